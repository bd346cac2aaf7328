#pragma once

#include "platform/BinaryStream.h"
#include "platform/FolderItem.h"

#include <sys/stat.h>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <memory>
#include <vector>

namespace zpc::platform {

// How every save writes: each file whole or not at all.
//
// A file's bytes go to a temporary ".NAME.XXXXXXXX.tmp" beside its final
// name and replace it in one rename once complete; until then the final name
// keeps what it had, whatever happens (a failure, an exception, a kill). The
// rename replaces a link at the final name, never writing through it. A
// locked file (its owner may not write it) or a folder at the final name
// refuses the file. A temporary is locked while it is written; one that nobody
// holds was left by a killed save and goes when a later save writes the same
// name. The temporaries of the saves in progress are removed on SIGINT,
// SIGTERM and SIGHUP (see Termination.h).

// The names in the folder at `path` relative to the open folder `dirFd`
// ("." for that folder), without "." and ".."; none when it is no folder
// (a link to one included) or cannot be read.
std::vector<QByteArray> namesIn(int dirFd, const char* path);

// A folder a save writes into, held open: what the save makes inside it is
// made relative to the open folder, and a folder is entered only when it is
// one (never through a link), so nothing the save writes lands outside it.
class SaveFolder : public std::enable_shared_from_this<SaveFolder> {
public:
    // The folder the user chose, by its path. Errors are errno values.
    static std::shared_ptr<SaveFolder> open(const QByteArray& path, int& error);
    // The open folder of that path a save is writing into, or nil.
    static std::shared_ptr<SaveFolder> held(const QByteArray& path);
    // The folder `name` inside this one, made when missing. ELOOP when a link
    // is there, ENOTDIR for anything else that is not a folder.
    std::shared_ptr<SaveFolder> folder(const QByteArray& name, int& error);
    // A folder on disk for a save to write into: made when missing, through
    // the open folder of its parent when a save holds one. Nil (error set)
    // when it cannot be made or entered; also nil, with error 0, for a folder
    // that is not on disk (inside a package), which is made as usual.
    static std::shared_ptr<SaveFolder> make(const FolderItemPtr& folder, int& error);
    // The folder on disk a save writes into, as it is: the one a save holds,
    // or else opened by its path. Nil with error 0 for one not on disk.
    static std::shared_ptr<SaveFolder> hold(const FolderItemPtr& folder, int& error);

    ~SaveFolder();
    SaveFolder(const SaveFolder&) = delete;
    SaveFolder& operator=(const SaveFolder&) = delete;

    int fd() const { return mFd; }
    const QByteArray& path() const { return mPath; }
    QByteArray pathOf(const QByteArray& name) const;
    // Why a file may not be written at the name (EISDIR: a folder is there;
    // EACCES: a locked file), or 0.
    int refusal(const QByteArray& name) const;

    // Removes the temporaries that killed saves of `name` left here. The
    // folder is listed once, at the first call.
    void removeAbandonedTemporariesOf(const QByteArray& name);
    // Inside a private folder: everything here is the save's own and new,
    // and appears with the whole private tree, so files go straight to
    // their names.
    bool isPrivate() const { return mPrivate; }

private:
    friend class PrivateFolder;
    SaveFolder(int fd, QByteArray path);
    int mFd;
    QByteArray mPath;
    bool mPrivate = false;
    bool mListed = false;
    QHash<QByteArray, QList<QByteArray>> mAbandoned;  // target name -> temporaries
};

// One file of a save, under its temporary name until commit.
class WholeFile {
public:
    // sync: the bytes and the rename reach the disk before commit answers
    // (packages; a folder's many files need not wait for the disk to survive
    // a killed process). Errors: EACCES for a locked file at the name, EISDIR
    // for a folder there, EINVAL for a name that can be no entry.
    static std::unique_ptr<WholeFile> create(std::shared_ptr<SaveFolder> folder,
                                             const QByteArray& name, bool sync, int& error);
    // Without commit, the temporary goes and the final name is untouched.
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Open for reading and writing; it holds the lock, so writers that close
    // their descriptor take a duplicate.
    int fd() const { return mFd; }
    int duplicateFd() const;
    QByteArray temporaryPath() const { return mFolder->pathOf(mTemporary); }
    // Puts the file in its place; a replaced file's permissions carry over.
    // False (the temporary gone, the final name as it was) when that failed.
    bool commit(int& error);
    void discard();

private:
    WholeFile() = default;
    std::shared_ptr<SaveFolder> mFolder;
    QByteArray mName;
    QByteArray mTemporary;
    int mFd = -1;
    int mSlot = -1;
    bool mSync = false;
    bool mDirect = false;  // written under its final name (a private folder)
};

// A stream that writes one file of a save whole or not at all: until commit
// the destination keeps what it had, and dropped without commit it never
// changes. On disk it is a WholeFile; inside a package, whose save is whole
// as one, a plain stream.
class SaveStream : public BinaryStream {
public:
    // The file `target` (an entry inside a folder); nil, with an errno value,
    // when it cannot be written there.
    static std::unique_ptr<SaveStream> create(const FolderItemPtr& target, int& error);
    // Closes the stream and puts the file in place; false when anything
    // written did not reach it.
    virtual bool commit() = 0;
};

// A hidden folder ".zanth-save-XXXXXX" private to one save, where the save
// builds what must appear whole (a zipped package, a new plugin folder) and
// from where it renames it into place. It carries the save's mark, a file
// ".zanth-save" naming the folder, and is locked while the save runs; a save
// first removes the private folders of killed saves (marked, ours, held by
// nobody), and never a folder without the mark. Removed with everything in it
// when dropped.
class PrivateFolder {
public:
    static std::unique_ptr<PrivateFolder> create(const std::shared_ptr<SaveFolder>& in, int& error);
    // Removes the private folders that killed saves left in the folder.
    static void removeAbandoned(const std::shared_ptr<SaveFolder>& in);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Held open while the save writes into it.
    const std::shared_ptr<SaveFolder>& folder() const { return mFolder; }
    QByteArray path() const { return mFolder->path(); }
    // Renames `name` inside it to `target` in the folder around it. Only a
    // file replaces what is there; a folder goes only where nothing is.
    bool moveOut(const QByteArray& name, const QByteArray& target, int& error);
    // Puts `name` in the place of `target` in the folder around it, whatever
    // either is, in one step: over a file a rename; over a folder, or a folder
    // over a file, a swap, after which the old entry is in here and goes with
    // this folder. Without `replacing` only where nothing (not even a link) is.
    bool place(const QByteArray& name, const QByteArray& target, bool replacing, int& error);

    static const char kPrefix[];
    static const char kMark[];
    // What the mark of the private folder of that name holds.
    static QByteArray markText(const QByteArray& folderName);

private:
    PrivateFolder() = default;
    std::shared_ptr<SaveFolder> mParent;
    std::shared_ptr<SaveFolder> mFolder;
    QByteArray mName;
};

// A working tree that only a reader goes through (zip's) may hold its files
// as second links to their sources instead of copies, where the file system
// allows: the source a regular file on the same device whose mode and time
// are those its copy would take. While one lives, each file of a save into
// the private folder is linked when it may be. Nothing here writes to a
// linked file: the tree is removed by unlinking.
class SourceLinks {
public:
    SourceLinks(const PrivateFolder& within, mode_t mode);
    ~SourceLinks();
    SourceLinks(const SourceLinks&) = delete;
    SourceLinks& operator=(const SourceLinks&) = delete;
    static SourceLinks* current();

    // Links the file `source` (a path) at `target` (an entry on disk in a
    // folder the save holds in the private folder) when it may be, as the
    // copy that `time` (what the copy's time would be, from the source's)
    // allows; false leaves nothing at the target.
    bool link(const QByteArray& source, const FolderItemPtr& target, qint64 (*time)(qint64),
              const QString& shown);
    // The files (as given to link) written to, or given another mode, since
    // they were linked.
    QStringList changed() const;
    // Replaces each link by a copy of its own, for a tree handed to the user.
    bool detach();

private:
    struct Linked {
        QByteArray path;  // from the private folder
        QString shown;
        qint64 size;
        struct timespec mtime;
    };
    int mFd;
    QByteArray mPath;
    mode_t mMode;
    std::vector<Linked> mLinked;
    SourceLinks* mOuter;
    // The folder of the last source, open: files come folder by folder.
    QByteArray mSourceFolder;
    int mSourceFd = -1;
};

// Files this process unpacked below `root`, read by nothing once one save has
// written them (a conversion that ends with its save): while one lives, a
// save into a private folder moves each such file into place instead of
// copying it, and gives it what a copy would have: the mode new files take,
// the group the folder gives them, and the time of the save (nothing moves
// into or out of a folder under a default ACL). A file reached by a second
// name (a link, or another node) must not be moved, since that name would then
// lead nowhere: only regular files of one link, under a root that holds no
// symbolic links.
class UnpackedSources {
public:
    // dated: whether the unpacked files carry their entries' times, which
    // a moved file must not keep; without, each has the time it was written
    // in this conversion, as a copy has.
    explicit UnpackedSources(QByteArray root, bool dated = true);
    ~UnpackedSources();
    UnpackedSources(const UnpackedSources&) = delete;
    UnpackedSources& operator=(const UnpackedSources&) = delete;
    static UnpackedSources* current();

    // Moves the file `source` (a path below the root) to `target` (an entry
    // in a folder the save holds in a private folder). False when it may not
    // or cannot be moved: the source is then where it was, unchanged.
    bool take(const QByteArray& source, const FolderItemPtr& target);
    // Moves the folder `source` to `target` whole, when what it holds is
    // exactly the files named (a folder of the tree whose items are all
    // files, under their own names); false leaves it where it was.
    bool takeFolder(const QByteArray& source, std::vector<QByteArray> names,
                    const FolderItemPtr& target);

private:
    bool below(const QByteArray& path) const;
    // Gives the file `name` in the open folder, moved there and last seen as
    // `st`, the group, mode and time a new file there has.
    bool asNew(int dirFd, const QByteArray& name, const struct stat& st) const;
    // Whether what moves into the folder can be given what it gives a new
    // entry (not under a default ACL); sets the group and folder mode that is.
    bool receives(const std::shared_ptr<SaveFolder>& folder);
    QByteArray mRoot;
    mode_t mMode;
    mode_t mFolderMode;
    bool mDated;
    std::weak_ptr<SaveFolder> mChecked;
    bool mReceives = false;
    gid_t mGroup = 0;
    mode_t mFolderBits = 0;
    UnpackedSources* mOuter;
};

// The bytes of an entry's name on disk; empty for an entry that is not on
// disk or whose name can be no entry.
QByteArray entryName(const FolderItemPtr& item);

// Removes the entry `name` in the open folder, a whole tree when it is a
// folder, whatever its permissions and however deep; links are removed, never
// followed. True when it is gone.
bool removeTreeAt(int dirFd, const QByteArray& name);

// Takes the lock that marks a temporary file or folder as in use. Where the
// file system has no locks the save goes on unlocked: what it leaves is then
// never removed, since no later save can lock it either.
bool lockInUse(int fd);

}  // namespace zpc::platform
