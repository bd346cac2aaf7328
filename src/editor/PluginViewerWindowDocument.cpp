// The window as a document: saving in the four forms, reverting, closing.
#include "archive/ItemCount.h"
#include "editor/DocumentHost.h"
#include "editor/PluginListBox.h"
#include "editor/PluginViewerWindow.h"
#include "editor/PluginViewerWindowBusy.h"
#include "editor/TreeEdit.h"
#include "platform/Exceptions.h"
#include "platform/NameBytes.h"
#include "platform/ProblemReport.h"
#include "platform/Text.h"
#include "platform/UIServices.h"
#include "platform/Yield.h"

#include "controls/ContainerControlBubble.h"

#include <QAction>
#include <QUndoStack>
#include <functional>

namespace zpc::editor {

using namespace zpc::platform;
using archive::PluginArchive;

namespace {

const QString kChooseDestination = QStringLiteral("Please, choose a destination folder.");

}  // namespace

// The flag follows the undo stack: set away from its clean state, and at the
// clean state when the plugin as it was then was never saved. A save makes the
// present state the clean one.
void PluginViewerWindow::_handleChanges(bool changed) {
    if (changed) ++mEditCount;
    if (!changed) mUndoStack->setClean();
    mChangedAtClean = changed;
    updateChanged();
}

bool PluginViewerWindow::acceptsEdits() const {
    return !busy() && ProgressScope::depth() == 0;
}

void PluginViewerWindow::AddMenuHandlers() {
    addMenuHandler(QStringLiteral("FileSave"), [this] { return _FileSave_Action(); });
    addMenuHandler(QStringLiteral("FileSaveAsFolderHierarchy"),
                   [this] { return _FileSaveAsFolderHierarchy_Action(); });
    addMenuHandler(QStringLiteral("FileSaveAsProject"),
                   [this] { return _FileSaveAsProject_Action(); });
    addMenuHandler(QStringLiteral("SaveKVXFormat"), [this] { return _SaveKVXFormat_Action(); });
    addMenuHandler(QStringLiteral("SaveZanthFormat"), [this] { return _SaveZanthFormat_Action(); });
    addMenuHandler(QStringLiteral("EditRevert"), [this] { return _EditRevert_Action(); });
    addMenuHandler(QStringLiteral("EditUndo"), [this] { return _EditUndo_Action(); });
    addMenuHandler(QStringLiteral("EditRedo"), [this] { return _EditRedo_Action(); });
    addMenuHandler(QStringLiteral("EditCut"), [this] { return _EditCut_Action(); });
    addMenuHandler(QStringLiteral("EditCopy"), [this] { return _EditCopy_Action(); });
    addMenuHandler(QStringLiteral("EditPaste"), [this] { return _EditPaste_Action(); });
    addMenuHandler(QStringLiteral("EditClear"), [this] { return _EditClear_Action(); });
    addMenuHandler(QStringLiteral("FileCheckPlugin"), [this] { return _FileCheckPlugin_Action(); });
}

void PluginViewerWindow::Event_EnableMenuItems() {
    const bool valid = mArchive && mArchive->isValid();
    for (const char* name : {"FileSaveAsProject", "EditRevert", "FileCheckPlugin"})
        if (QAction* item = menuItem(QLatin1String(name))) item->setEnabled(valid);
    enableEditItems();
}

// While an operation runs, the commands wait for it: none of them may start
// in the middle of another.
bool PluginViewerWindow::_FileSave_Action() {
    if (acceptsEdits()) _savePlugin(1);
    return true;
}
bool PluginViewerWindow::_SaveKVXFormat_Action() {
    if (acceptsEdits()) _savePlugin(1);
    return true;
}
bool PluginViewerWindow::_SaveZanthFormat_Action() {
    if (acceptsEdits()) _savePlugin(2);
    return true;
}
bool PluginViewerWindow::_FileSaveAsFolderHierarchy_Action() {
    if (acceptsEdits()) _savePluginAsFolderHierarchy();
    return true;
}
bool PluginViewerWindow::_FileSaveAsProject_Action() {
    if (acceptsEdits()) _savePluginAsProject();
    return true;
}
bool PluginViewerWindow::_EditRevert_Action() {
    if (acceptsEdits()) _revert();
    return true;
}

namespace {

// One save of the plugin, its progress counted in the nodes it writes. A
// cancelled save is a failed save: the window stays changed.
bool saveWithProgress(PluginArchive& plugin, const std::function<bool()>& save) {
    try {
        ProgressScope progress(QStringLiteral("Saving \"%1\"").arg(plugin.name()),
                               archive::itemsBelow(plugin));
        return save();
    } catch (const CancelledException&) {
        return false;
    }
}

}  // namespace

// The package goes into the chosen file's folder under the plugin's name and
// the form's extension; a chosen name other than the plugin's renames the
// plugin first. The changed flag is cleared only once the package is written.
void PluginViewerWindow::_savePlugin(int format) {
    if (!mArchive) return;
    FileDialogRequest request;
    request.kind = FileDialogRequest::SaveAs;
    request.title =
        format == 2 ? QStringLiteral("Save in Zanth Format") : QStringLiteral("Save in KVX Format");
    request.suggestedFileName = mArchive->name();
    const FolderItemPtr chosen = ui().fileDialog(request);
    if (!chosen) return;
    // The new name is a step of its own, so undo and redo never bring back
    // a name other than the saved one while the window says nothing changed.
    // Pushed past pushEdit: the close prompt, which saves too, holds the
    // window busy against other edits.
    const QString kept = chosen->Name().section(QLatin1Char('.'), 0, 0);
    if (!text::equals(chosen->Name(), mArchive->name()) && !kept.isEmpty() &&
        kept != mArchive->name()) {
        auto* edit = new TreeEdit(this, TreeEdit::describe(QStringLiteral("Rename"), {mArchive}));
        edit->rename(mArchive, chosen->Name());
        edit->keepTitle();
        mUndoStack->push(edit);
    }
    const FolderItemPtr directory = chosen->Parent();
    if (!directory) return;
    const quint64 edits = mEditCount;
    bool written;
    {
        Busy busy(this);
        written = saveWithProgress(*mArchive, [&] {
            return format == 1   ? mArchive->saveAsPluginFile(directory)
                   : format == 2 ? mArchive->saveAsZanthPluginFile(directory)
                                 : false;
        });
    }
    if (written && mEditCount == edits) _handleChanges(false);
}

FolderItemPtr PluginViewerWindow::chooseDestinationFolder(const QString& title) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::SelectFolder;
    request.title = title;
    request.promptText = kChooseDestination;
    request.window = this;
    return ui().fileDialog(request);
}

void PluginViewerWindow::_savePluginAsFolderHierarchy() {
    if (!mArchive) return;
    const FolderItemPtr folder =
        chooseDestinationFolder(QStringLiteral("Save As Folder Hierarchy"));
    if (!folder) return;
    const quint64 edits = mEditCount;
    bool written;
    {
        Busy busy(this);
        written = saveWithProgress(*mArchive, [&] { return mArchive->saveAsFolder(folder); });
    }
    if (written && mEditCount == edits) _handleChanges(false);
}

void PluginViewerWindow::_savePluginAsProject() {
    if (!mArchive) return;
    const FolderItemPtr folder = chooseDestinationFolder(QStringLiteral("Save As Project"));
    if (!folder) return;
    const quint64 edits = mEditCount;
    bool written;
    {
        Busy busy(this);
        written = saveWithProgress(*mArchive, [&] { return mArchive->saveAsProject(folder); });
    }
    if (written && mEditCount == edits) _handleChanges(false);
}

// The tree goes back to its source (or to the standard folders alone); the
// changed flag stays as it is. The steps on the undo stack belong to the tree
// that is gone, so they go too. A cancelled read leaves the tree as it was,
// and its steps with it.
void PluginViewerWindow::_revert() {
    if (!mArchive || busy()) return;
    if (mCurrentBubble) mCurrentBubble->Close();
    const std::vector<model::PluginItemPtr> before = mArchive->items();
    const QString name = mArchive->name();
    {
        // What the source no longer gives is named, in one message.
        ProblemReport report(QStringLiteral("%1 problems reading \"%2\":"),
                             escapeName(mArchive->name()));
        Busy busy(this);
        try {
            ProgressScope progress(QStringLiteral("Reading \"%1\"").arg(mArchive->name()));
            mArchive->revert();
        } catch (const CancelledException&) {
            mArchive->setItems(before);
            if (mArchive->name() != name) mArchive->setName(name);
            return;
        }
    }
    mChangedAtClean = ContentsChanged();
    mUndoStack->clear();
    updateChanged();
    RepopulateListbox();
    editStateChanged();
    checkPlugin(false);
}

bool PluginViewerWindow::Event_CancelClose(bool appQuitting) {
    if (appQuitting || !ContentsChanged()) return false;
    DocumentHost* host = documentHost();
    switch (host ? host->documentRequiresSave(this) : 0) {
        case 1:
            _savePlugin(1);
            // A save that was cancelled or failed keeps the window, and the
            // changes, open.
            return ContentsChanged();
        case 2:
            return false;
        default:
            return true;
    }
}

}  // namespace zpc::editor
