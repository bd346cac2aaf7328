#pragma once

#include "platform/FolderItem.h"

#include <QString>
#include <functional>
#include <utility>

namespace zpc::model {

// What writing and reading zipped packages share, whoever runs the commands
// (the application's routines or the model's own): where packages are
// unpacked, the command lines, and the checks around unpacking.
class ZanthPackage {
public:
    // A package too large for the free space is refused with the code unzip
    // itself gives for a full disk.
    static constexpr int kNoRoomCode = 50;
    // What an unpacking may write beyond what the package declares (plus an
    // eighth of that) before it is stopped and the package refused.
    static constexpr qint64 kUnpackMargin = 8 << 20;

    // A new empty folder to unpack one package into. All of them live in one
    // folder of this process, "ZanthPluginConverter-<pid>-<random>" in the
    // system's temporary folder. Nil when it cannot be made.
    static platform::FolderItemPtr newExtractionFolder();
    // Removes an extraction folder nothing was read from (and this process's
    // folder, when that leaves it empty).
    static void discardExtractionFolder(const platform::FolderItemPtr& folder);
    // Removes this process's folder with every package unpacked in it. The
    // program calls it as it ends, once its windows are closed.
    static void removeExtractionFolders();
    // The folder of this process that holds every package it unpacked, when
    // none of them held a link (see secure), else empty: its files have no
    // second name.
    static QByteArray linkFreeExtractionRoot();
    // Whether the entry lies in a folder where this program, in any run,
    // unpacks packages and puts temporary copies: it goes away when that run
    // ends.
    static bool isTemporaryCopy(const platform::FolderItemPtr& item);
    // Removes the folders that processes which no longer run left behind.
    static void removeStaleExtractionFolders();

    // Whether unpacking gives files the times their entries hold (so that a
    // package saved again keeps them). A conversion into a folder, whose
    // files take the time they are written, unpacks without them.
    static void setEntryTimes(bool kept);

    // The free space of a folder in bytes, -1 when unknown. Tests set their
    // own figure; nil restores the file system's.
    static void setFreeSpaceQuery(std::function<qint64(const QByteArray& folder)> query);

    // Unpacks the package with "unzip -n PACKAGE -d FOLDER" into the empty
    // extraction folder, makes what came out safe to read (see secure) and
    // answers the plugin's folder in it, or nil. A package that would not fit
    // in the free space is refused before anything is unpacked, and one that
    // unpacks to more than it declares is stopped while unzip runs. Failures
    // go to report with their message and code: the command's output and
    // exit code, or the refusal and kNoRoomCode. What a failed unpacking
    // wrote stays in the extraction folder, for the caller to discard.
    static platform::FolderItemPtr unpack(const platform::FolderItemPtr& package,
                                          const platform::FolderItemPtr& extractionFolder,
                                          const std::function<void(const QString&, int)>& report);
    // Makes an unpacked tree safe to read: unzip recreates links with any
    // target, and reading the tree would follow them, so every link is removed
    // unless it leads to a file inside the extraction folder; so is anything
    // that is neither file nor folder. Folders and files become readable by
    // their owner. False when something could not be made safe. The tree
    // unpack has just made safe is not walked again.
    static bool secure(const platform::FolderItemPtr& extractionFolder);
    // The first visible folder at the top of an unpacked tree, in listing
    // order, leaving out the metadata folder a Mac puts beside the plugin's
    // folder ("__MACOSX"). Nil when there is none.
    static platform::FolderItemPtr pluginFolderIn(const platform::FolderItemPtr& extractionFolder);

    // Zips the folder into the package, given as a shell word (a path, or a
    // name relative to the folder's parent): "cd PARENT;TZ=UTC0 zip -X -@
    // PACKAGE <LIST" with the names of writeZipList, or "zip -X -r PACKAGE
    // NAME" without them. -X and the fixed zone keep the time of the save and
    // the user's ids out of the package.
    // With names (shell words in that order) instead of a list, zip is given
    // them as its arguments.
    static QString zipCommand(const platform::FolderItemPtr& folder, const QString& packageWord,
                              const QByteArray& listFile = {}, const QString& names = {});
    // The folder and every entry below it, named from its parent, one a line,
    // in one order whatever the file system's (a folder before its entries,
    // names by their bytes), in a new temporary file, removed with the
    // answer. When a name holds a line break (zip reads one name a line)
    // there is no file: the same names in the same order are shell words
    // instead, while they fit in a command. Both are empty when they do
    // not, or the folder cannot be read through.
    class ListFile {
    public:
        explicit ListFile(QByteArray path = {}, QString names = {}, qsizetype entries = 0)
            : mPath(std::move(path)), mNames(std::move(names)), mEntries(entries) {}
        ListFile(ListFile&& other) noexcept
            : mPath(std::exchange(other.mPath, {})),
              mNames(std::exchange(other.mNames, {})),
              mEntries(std::exchange(other.mEntries, 0)) {}
        ListFile& operator=(ListFile&&) = delete;
        ~ListFile();
        const QByteArray& path() const { return mPath; }
        const QString& names() const { return mNames; }
        // How many entries it names (zip writes a line for each).
        qsizetype entries() const { return mEntries; }

    private:
        QByteArray mPath;
        QString mNames;
        qsizetype mEntries;
    };
    static ListFile writeZipList(const platform::FolderItemPtr& folder);
    // A watch for Shell::Execute while zip writes a package into `folder`:
    // now and then it starts the disk writing what zip wrote so far. A save
    // makes the package durable before it takes its place; begun early, that
    // wait mostly overlaps zip's own work. It never stops the command.
    static std::function<bool()> writeBehind(const platform::FolderItemPtr& folder);
    // A package's own working folder, once written (its files were written
    // under platform::PackageTimesScope): each folder takes the newest time
    // of what it holds and permissions 0755, so zip puts no time of the save
    // and no umask into the package.
    static bool normaliseWorkingFolder(const platform::FolderItemPtr& folder);
    // A bare name as one shell word that no command takes for an option.
    static QString nameWord(const QString& name);

    // Removes a file or folder tree whatever its permissions; links are
    // removed, never followed.
    static bool removeTree(const platform::FolderItemPtr& item);
};

}  // namespace zpc::model
