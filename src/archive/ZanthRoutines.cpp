/*
 * Links plugin packages to zip. Compression runs the external zip program over a list file built
 * from the folder, with a progress scope sized to zip's output lines. Decompression hands off to
 * ZanthPackage::unpack, with an error-dialog callback. The two delegate factories hand these
 * functions to the archive code.
 */
#include "archive/ZanthRoutines.h"

#include "archive/ItemCount.h"
#include "model/ZanthPackage.h"
#include "platform/ProblemReport.h"
#include "platform/Shell.h"
#include "platform/UIServices.h"
#include "platform/Yield.h"

namespace zpc::archive {

using namespace zpc::platform;

bool compressZanthFolder(const FolderItemPtr& folder, const FolderItemPtr& package) {
    // Only an existing directory is compressed. Anything else answers false without a note.
    if (!folder || !folder->Directory()) return false;
    // When the zip program is missing, that is noted in the current problem report and nothing is
    // run.
    const QString missing = Shell::missingProgramMessage(QStringLiteral("zip"));
    if (!missing.isEmpty()) {
        ProblemReport::note(missing);
        return false;
    }
    // When the list counts no entries, the progress total falls back to the items below the folder
    // plus one for the folder itself. For example, 4 items below give 5 steps.
    const model::ZanthPackage::ListFile list = model::ZanthPackage::writeZipList(folder);
    // zip writes a line per entry: the folder's, then one for each below it.
    ProgressScope zipping(QStringLiteral("Compressing \"%1\"").arg(package->Name()),
                          list.entries() > 0 ? list.entries() : entriesBelow(folder) + 1);
    Shell shell;
    shell.Execute(
        model::ZanthPackage::zipCommand(folder, package->ShellPath(), list.path(), list.names()),
        model::ZanthPackage::writeBehind(package->Parent()));
    // A non-zero exit code fails the save, and the shell's output becomes the note.
    if (shell.ErrorCode() != 0) {
        // Told with whatever else the save could not do.
        ProblemReport::note(shell.Result());
        return false;
    }
    return true;
}

FolderItemPtr decompressZanthFolder(const FolderItemPtr& package,
                                    const FolderItemPtr& extractionFolder) {
    return model::ZanthPackage::unpack(package, extractionFolder, displayErrorDialog);
}

void displayErrorDialog(const QString& message, int code) {
    MessageDialogRequest request;
    request.icon = kIconStop;
    // An empty message falls back to a generic one. The error code is always shown in the
    // explanation.
    request.message = message.isEmpty() ? QStringLiteral("An error has occurred!") : message;
    request.explanation = QStringLiteral("Error code: ") + QString::number(code);
    ui().messageDialog(request);
}

CompressDelegate zanthCompressDelegate() {
    return compressZanthFolder;
}

model::DecompressDelegate zanthDecompressDelegate() {
    return decompressZanthFolder;
}

}  // namespace zpc::archive
