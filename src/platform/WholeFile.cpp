/*
 * Saves files and folders on disk so that a target is replaced only once its new content is whole.
 * A plain save writes into a randomly named, locked temporary beside the target and renames it
 * over the target at commit, while a save into a PrivateFolder builds entries in a marked, locked
 * folder of its own and moves or swaps each one out at the end. SaveFolder keeps a process-wide
 * map from path to an open folder descriptor, so later steps of a save reuse the folder it already
 * holds, and every file operation works on names relative to such descriptors. Non-blocking
 * exclusive flocks tell live work from leftovers: temporaries and private folders of this user
 * that nobody holds are removed when a later save in that folder starts. SourceLinks and
 * UnpackedSources, each kept as a stack of current instances, let a save into a private folder
 * hard-link an unchanged source file or move an unpacked file in instead of copying it.
 */
#include "platform/WholeFile.h"

#include "platform/DiskFolderItem.h"
#include "platform/Termination.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <vector>

namespace zpc::platform {

// kPrefix starts each private folder's name, followed by kPrivateLetters random letters; kMark
// names the file inside it that holds markText of the folder's name.
const char PrivateFolder::kPrefix[] = ".zanth-save-";
const char PrivateFolder::kMark[] = ".zanth-save";

// Lists the folder at path, relative to dirFd, without "." and "..". A symbolic link at path is
// not followed, and any failure to open gives an empty list, so callers cannot tell an unreadable
// folder from an empty one.
std::vector<QByteArray> namesIn(int dirFd, const char* path) {
    std::vector<QByteArray> names;
    const int fd = ::openat(dirFd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    // fdopendir failed, so the descriptor is still ours to close; once it succeeds, closedir
    // closes it.
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        names.emplace_back(n);
    }
    ::closedir(dir);
    return names;
}

namespace {

// Both counts are parsed back: kLetters by targetOfTemporary, kPrivateLetters by
// isAbandonedPrivateFolder, so names made with them must keep these exact lengths.
constexpr int kLetters = 8;
constexpr int kPrivateLetters = 6;

// Maps each live SaveFolder's path to the object through a raw pointer; the constructor adds the
// entry, the destructor removes it, and SaveFolder::held turns it back into shared ownership.
QHash<QByteArray, SaveFolder*>& heldFolders() {
    static QHash<QByteArray, SaveFolder*> held;
    return held;
}

// True for a single path component usable with the *at calls: not empty, not "." or "..", with no
// slash and no NUL.
bool isEntryName(const QByteArray& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Each byte is one of the 62 letters and digits drawn from the system generator, exactly the set
// isLetter accepts, so targetOfTemporary recognizes names built from them.
QByteArray randomLetters(int count) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray out(count, 'x');
    for (char& c : out) c = letters[QRandomGenerator::system()->bounded(62)];
    return out;
}

// Short enough for any file system, whatever the target's name.
QByteArray temporaryNameFor(const QByteArray& name) {
    // For example "report.txt" becomes ".report.txt.Ab3dE9xZ.tmp"; of a longer target only the
    // first 100 bytes are kept.
    return '.' + name.left(100) + '.' + randomLetters(kLetters) + ".tmp";
}

// The target a temporary was made for (its first 100 bytes), or empty.
QByteArray targetOfTemporary(const QByteArray& entry) {
    // The tail is 13 bytes: a dot, kLetters letters and ".tmp".
    const qsizetype tail = 1 + kLetters + 4;  // ".XXXXXXXX.tmp"
    // At least 15 bytes are needed: the leading dot, one byte of target name and the 13-byte tail.
    if (entry.size() < 1 + 1 + tail || entry[0] != '.' || !entry.endsWith(".tmp")) return {};
    const qsizetype dot = entry.size() - tail;
    if (entry[dot] != '.') return {};
    for (qsizetype i = dot + 1; i < dot + 1 + kLetters; ++i)
        if (!isLetter(entry[i])) return {};
    // Traced with ".report.txt.Ab3dE9xZ.tmp": 24 bytes, dot is 11, bytes 12 to 19 are letters, and
    // the 10 bytes from 1 give "report.txt".
    return entry.mid(1, dot - 1);
}

// True when fd still refers to what is at name in the folder.
bool sameFileAt(int fd, int dirFd, const QByteArray& name) {
    struct stat held {
    }, named{};
    // Inode and device both have to match, so a name renamed away or replaced since fd was opened
    // reads as different; a symbolic link at name is compared as itself.
    return ::fstat(fd, &held) == 0 &&
           ::fstatat(dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

std::vector<QByteArray> listNames(int dirFd) { return namesIn(dirFd, "."); }

// The folder above a file or folder to be saved, held by this save or opened
// for it, and the entry's own name in it.
std::shared_ptr<SaveFolder> folderAbove(const QByteArray& path, QByteArray& name, int& error) {
    // With the slash at 0 ("/x") or no slash at all the parent is "/"; without a slash the whole
    // path becomes the name.
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray parentPath = slash <= 0 ? QByteArray("/") : path.left(slash);
    name = path.mid(slash + 1);
    // Reusing the folder a save holds keeps one descriptor for it, and keeps a private folder
    // known as private; otherwise the parent is opened anew, with error set on failure.
    std::shared_ptr<SaveFolder> folder = SaveFolder::held(parentPath);
    return folder ? folder : SaveFolder::open(parentPath, error);
}

// A file there that the save must not replace: a folder, or a file its owner
// may not write (also when we could: root writes anything).
int refusalAt(int dirFd, const QByteArray& name, struct stat& st) {
    // A missing name is no refusal; st_mode 0 tells callers there is no old file whose permissions
    // to carry over.
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        st.st_mode = 0;
        return 0;
    }
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // Only the owner's write bit counts, whoever runs the save; symbolic links and other kinds
    // pass.
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return EACCES;
    return 0;
}

// Whether the folder is a private folder a killed save left: ours, held by
// nobody, and marked as a save's own. One killed before its mark was whole
// (it holds nothing else) is removed here at once, while it is locked, so a
// save that is just making it never loses it.
bool isAbandonedPrivateFolder(int dirFd, const QByteArray& name) {
    const QByteArray prefix(PrivateFolder::kPrefix);
    // The name must be kPrefix followed by exactly kPrivateLetters bytes, as PrivateFolder::create
    // makes them.
    if (!name.startsWith(prefix) || name.size() != prefix.size() + kPrivateLetters) return false;
    struct stat st {};
    // Only a real folder owned by our user is considered; anything else is left alone.
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid())
        return false;
    const int fd =
        ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool abandoned = false;
    // The non-blocking lock succeeds only while no live save holds the folder locked; sameFileAt
    // then makes sure the name was not replaced between the stat and the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFileAt(fd, dirFd, name)) {
        const std::vector<QByteArray> inside = listNames(fd);
        const int mark =
            ::openat(fd, PrivateFolder::kMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat ms {};
        // No mark and nothing inside: a save died between making the folder and creating its mark.
        bool unmarked = mark < 0 && inside.empty();
        if (mark >= 0 && ::fstat(mark, &ms) == 0 && S_ISREG(ms.st_mode) &&
            ms.st_uid == ::getuid()) {
            const QByteArray expected = PrivateFolder::markText(name);
            // Reading one byte more than expected makes a longer mark fail the comparison rather
            // than match on its prefix.
            QByteArray text(expected.size() + 1, '\0');
            const ssize_t n = ::read(mark, text.data(), size_t(text.size()));
            abandoned = n == expected.size() && text.left(n) == expected;
            // A mark holding a strict prefix of the expected text, alone in the folder, was being
            // written when its save died; for example 10 bytes that begin the expected text give
            // unmarked, not abandoned.
            unmarked = n >= 0 && n < expected.size() && expected.startsWith(text.left(n)) &&
                       inside.size() == 1;
        }
        if (mark >= 0) ::close(mark);
        // Removing a folder fails when anything is in it.
        if (unmarked) {
            if (!inside.empty()) ::unlinkat(fd, PrivateFolder::kMark, 0);
            ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR);
        }
    }
    // Closing lets go of the lock; a marked folder is removed only now, so
    // another save that locks it meanwhile finds it gone or still marked.
    ::close(fd);
    return abandoned;
}

// Opens a folder for removal, giving its owner the rights removal needs.
int openForRemoval(int dirFd, const QByteArray& name) {
    // A missing entry or one that is no folder gives -1, which removeTreeAt takes as a file to
    // unlink.
    struct stat st {};
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    // The owner needs read to list, write to unlink and search to reach entries inside; the mask
    // 07777 keeps the set-ID and sticky bits and drops the file type.
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(dirFd, name.constData(), (st.st_mode | S_IRWXU) & 07777, 0);
    return ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Unlinks everything in the folder that is no folder; answers the folders.
std::vector<QByteArray> removeFilesIn(int fd, bool& ok) {
    std::vector<QByteArray> folders;
    // ENOENT counts as removed: the entry vanished meanwhile.
    for (const QByteArray& name : listNames(fd)) {
        // Unlinked without a look first: a folder refuses (EISDIR), and one
        // in a folder that cannot be written is still gone through.
        if (::unlinkat(fd, name.constData(), 0) == 0 || errno == ENOENT) continue;
        struct stat st {};
        // Linux answers EISDIR for a folder, EPERM and EACCES are accepted too, and fstatat
        // decides; any other failure, or a non-folder that refuses, clears ok while the rest still
        // goes.
        if ((errno == EISDIR || errno == EPERM || errno == EACCES) &&
            ::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(name);
        else
            ok = false;
    }
    return folders;
}

}  // namespace

// ---- SaveFolder ----

SaveFolder::SaveFolder(int fd, QByteArray path) : mFd(fd), mPath(std::move(path)) {
    // Registers under its path; a newer SaveFolder of the same path replaces the older entry.
    heldFolders().insert(mPath, this);
}

SaveFolder::~SaveFolder() {
    auto& held = heldFolders();
    const auto it = held.constFind(mPath);
    // Erased only while the entry still points here, so destroying an older folder never drops a
    // newer one's entry.
    if (it != held.constEnd() && it.value() == this) held.erase(it);
    ::close(mFd);
}

std::shared_ptr<SaveFolder> SaveFolder::open(const QByteArray& path, int& error) {
    // Unlike folder(), symbolic links in path are followed; errno becomes error.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    // Made inside a shared_ptr, which weak_from_this in held() relies on.
    return std::shared_ptr<SaveFolder>(new SaveFolder(fd, path));
}

std::shared_ptr<SaveFolder> SaveFolder::held(const QByteArray& path) {
    SaveFolder* folder = heldFolders().value(path);
    // lock() gives null once the last owner is gone, including while the destructor is still
    // running.
    return folder ? folder->weak_from_this().lock() : nullptr;
}

QByteArray SaveFolder::pathOf(const QByteArray& name) const {
    // A path ending in a slash, as "/" does, gives "/name" rather than "//name".
    return (mPath.endsWith('/') ? mPath : mPath + '/') + name;
}

std::shared_ptr<SaveFolder> SaveFolder::folder(const QByteArray& name, int& error) {
    if (!isEntryName(name)) {
        error = EINVAL;
        return nullptr;
    }
    // An existing folder is reused rather than refused; a new one gets 0777 narrowed by the umask.
    if (::mkdirat(mFd, name.constData(), 0777) != 0 && errno != EEXIST) {
        error = errno;
        return nullptr;
    }
    // O_NOFOLLOW makes a symbolic link at name fail here instead of leading elsewhere.
    const int fd = ::openat(mFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    auto child = std::shared_ptr<SaveFolder>(new SaveFolder(fd, pathOf(name)));
    // A folder made inside a private folder is private too, so WholeFile::create writes its files
    // directly under their final names.
    child->mPrivate = mPrivate;
    return child;
}

// Null with error 0 means the item is not on disk and the caller must save another way; an invalid
// name gives EINVAL.
std::shared_ptr<SaveFolder> SaveFolder::make(const FolderItemPtr& folder, int& error) {
    error = 0;
    auto disk = std::dynamic_pointer_cast<DiskFolderItem>(folder);
    if (!disk) return nullptr;
    if (!isValidEntryName(disk->Name())) {
        error = EINVAL;
        return nullptr;
    }
    QByteArray name;
    const std::shared_ptr<SaveFolder> parent = folderAbove(disk->encodedPath(), name, error);
    if (!parent) return nullptr;
    return parent->folder(name, error);
}

std::shared_ptr<SaveFolder> SaveFolder::hold(const FolderItemPtr& folder, int& error) {
    error = 0;
    auto disk = std::dynamic_pointer_cast<DiskFolderItem>(folder);
    if (!disk) return nullptr;
    // A folder already held by this save is reused; otherwise the folder itself, not its parent,
    // is opened.
    if (std::shared_ptr<SaveFolder> held = SaveFolder::held(disk->encodedPath())) return held;
    return open(disk->encodedPath(), error);
}

int SaveFolder::refusal(const QByteArray& name) const {
    struct stat st {};
    return refusalAt(mFd, name, st);
}

void SaveFolder::removeAbandonedTemporariesOf(const QByteArray& name) {
    // The folder is listed once, on the first call, and every temporary is grouped by its target
    // prefix; later calls use that map, so temporaries made after the first call are not
    // considered.
    if (!mListed) {
        mListed = true;
        for (const QByteArray& entry : listNames(mFd)) {
            const QByteArray target = targetOfTemporary(entry);
            if (!target.isEmpty()) mAbandoned[target] << entry;
        }
    }
    if (mAbandoned.isEmpty()) return;
    // take() removes the target's list, so each target is cleaned at most once; keying by the
    // first 100 bytes matches temporaryNameFor.
    const QList<QByteArray> strays = mAbandoned.take(name.left(100));
    for (const QByteArray& stray : strays) {
        // O_NONBLOCK and O_NOCTTY keep a FIFO or terminal bearing such a name from blocking the
        // open or becoming our terminal.
        const int fd = ::openat(mFd, stray.constData(),
                                O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        // Only a lock taken here proves no save holds it; another user's file
        // of that look is never ours to remove.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::getuid() && sameFileAt(fd, mFd, stray))
            ::unlinkat(mFd, stray.constData(), 0);
        ::close(fd);
    }
}

// ---- WholeFile ----

std::unique_ptr<WholeFile> WholeFile::create(std::shared_ptr<SaveFolder> folder,
                                             const QByteArray& name, bool sync, int& error) {
    if (!folder || !isEntryName(name)) {
        error = EINVAL;
        return nullptr;
    }
    // In a private folder the file gets its final name at once: O_EXCL refuses an existing entry,
    // nothing is registered, and mDirect makes commit only close it, since the private folder's
    // removal takes whatever is left.
    if (folder->isPrivate()) {
        const int fd =
            ::openat(folder->fd(), name.constData(),
                     O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        std::unique_ptr<WholeFile> file(new WholeFile());
        file->mFolder = std::move(folder);
        file->mName = name;
        file->mTemporary = name;
        file->mFd = fd;
        file->mSync = sync;
        file->mDirect = true;
        error = 0;
        return file;
    }
    struct stat st {};
    // Refused before writing anything; commit checks again, as the target can change meanwhile.
    if ((error = refusalAt(folder->fd(), name, st)) != 0) return nullptr;
    folder->removeAbandonedTemporariesOf(name);
    // Up to 100 random names; a taken name or a lost lock tries the next, and after the last
    // EEXIST is reported.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temporary = temporaryNameFor(name);
        // Registered before it exists, so no moment is left when a signal
        // could leave it behind.
        const int slot = registerTemporary(folder->fd(), temporary.constData());
        const int fd =
            ::openat(folder->fd(), temporary.constData(),
                     O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
        // The registration is dropped whenever the open fails; EEXIST is a name collision and
        // retries, any other error ends the save.
        if (fd < 0) {
            unregisterTemporary(slot);
            if (errno == EEXIST) continue;
            error = errno;
            return nullptr;
        }
        // Another save may take it for abandoned before it is locked.
        if (!lockInUse(fd) || !sameFileAt(fd, folder->fd(), temporary)) {
            // lockInUse fails only when another holder has the lock, and sameFileAt catches a
            // temporary already removed by another save's cleanup; either way this name is given
            // up.
            unregisterTemporary(slot);
            ::close(fd);
            continue;
        }
        std::unique_ptr<WholeFile> file(new WholeFile());
        file->mSlot = slot;
        file->mFolder = std::move(folder);
        file->mName = name;
        file->mTemporary = temporary;
        file->mFd = fd;
        file->mSync = sync;
        error = 0;
        return file;
    }
    error = EEXIST;
    return nullptr;
}

// An uncommitted file is discarded, unlinking its temporary.
WholeFile::~WholeFile() {
    discard();
}

// The duplicate lets a stream own and close its descriptor while mFd stays open for commit's
// fsync, fchmod and rename.
int WholeFile::duplicateFd() const {
    return ::fcntl(mFd, F_DUPFD_CLOEXEC, 0);
}

bool WholeFile::commit(int& error) {
    error = 0;
    // mFd is -1 after commit or discard, so a second commit gives EBADF.
    if (mFd < 0) {
        error = EBADF;
        return false;
    }
    const int dirFd = mFolder->fd();
    struct stat old {};
    // A failed fsync sets error, which skips the steps below and ends in discard.
    if (mSync && ::fsync(mFd) != 0) error = errno;
    // The direct file already has its final name; discard unlinks it there, since mTemporary
    // equals mName.
    if (mDirect) {
        if (error) {
            discard();
            return false;
        }
        ::close(mFd);
        mFd = -1;
        return true;
    }
    // Checked again because the target may have become a folder or read-only since create.
    if (!error) error = refusalAt(dirFd, mName, old);
    // A replaced file keeps its permissions.
    if (!error && S_ISREG(old.st_mode)) ::fchmod(mFd, old.st_mode & 0777);
    if (!error && ::renameat(dirFd, mTemporary.constData(), dirFd, mName.constData()) != 0)
        error = errno;
    if (error) {
        discard();
        return false;
    }
    // Syncing the folder makes the rename itself durable; its failure is not reported.
    if (mSync) ::fsync(dirFd);
    // After the rename the temporary name no longer exists, so it is no longer registered.
    unregisterTemporary(mSlot);
    mSlot = -1;
    ::close(mFd);
    mFd = -1;
    return true;
}

void WholeFile::discard() {
    // Safe to call repeatedly: after the first call mFd is -1.
    if (mFd < 0) return;
    ::unlinkat(mFolder->fd(), mTemporary.constData(), 0);
    unregisterTemporary(mSlot);
    mSlot = -1;
    ::close(mFd);
    mFd = -1;
}

// ---- SaveStream ----

namespace {

class DiskSaveStream final : public SaveStream {
public:
    // mStream works on the duplicate from WholeFile::duplicateFd, while mFile keeps its own
    // descriptor for commit.
    DiskSaveStream(std::unique_ptr<WholeFile> file, int fd)
        : mFile(std::move(file)), mStream(fd, true) {}
    QByteArray Read(qint64) override { return {}; }
    void Write(const char* data, qint64 count) override { mStream.Write(data, count); }
    qint64 Length() const override { return mStream.Length(); }
    qint64 Position() const override { return mStream.Position(); }
    bool isEOF() const override { return true; }
    // The stream applies the time (a package's times) as it closes.
    void Close() override {
        mStream.setModificationTime(modificationTime());
        mStream.Close();
    }
    bool hasError() const override { return mStream.hasError(); }
    FileBinaryStream* fileStream() override { return &mStream; }
    // Close comes first, so all output has ended before the decision; a stream error discards the
    // temporary and leaves the target untouched, and commit's error code is dropped.
    bool commit() override {
        Close();
        int error = 0;
        if (mStream.hasError()) {
            mFile->discard();
            return false;
        }
        return mFile->commit(error);
    }

private:
    std::unique_ptr<WholeFile> mFile;
    FileBinaryStream mStream;
};

// For targets not on disk: bytes go straight to the target's own stream, with no temporary, so
// commit only closes it and reports its error.
class PlainSaveStream final : public SaveStream {
public:
    explicit PlainSaveStream(std::unique_ptr<BinaryStream> stream) : mStream(std::move(stream)) {}
    QByteArray Read(qint64) override { return {}; }
    void Write(const char* data, qint64 count) override { mStream->Write(data, count); }
    void reserve(qint64 expectedSize) override {
        // The time is handed over before reserve as well as at Close.
        mStream->setModificationTime(modificationTime());
        mStream->reserve(expectedSize);
    }
    qint64 Length() const override { return mStream->Length(); }
    qint64 Position() const override { return mStream->Position(); }
    bool isEOF() const override { return true; }
    void Close() override {
        mStream->setModificationTime(modificationTime());
        mStream->Close();
    }
    bool hasError() const override { return mStream->hasError(); }
    bool commit() override {
        Close();
        return !mStream->hasError();
    }

private:
    std::unique_ptr<BinaryStream> mStream;
};

}  // namespace

// A null target gives EINVAL; for non-disk targets openForWriting supplies the stream, with
// LastErrorCode as the error, or EIO when that is 0.
std::unique_ptr<SaveStream> SaveStream::create(const FolderItemPtr& target, int& error) {
    error = 0;
    if (!target) {
        error = EINVAL;
        return nullptr;
    }
    auto disk = std::dynamic_pointer_cast<DiskFolderItem>(target);
    if (!disk) {
        std::unique_ptr<BinaryStream> stream = target->openForWriting(true);
        if (!stream) {
            error = target->LastErrorCode() ? target->LastErrorCode() : EIO;
            return nullptr;
        }
        return std::make_unique<PlainSaveStream>(std::move(stream));
    }
    if (!isValidEntryName(disk->Name())) {
        error = EINVAL;
        return nullptr;
    }
    QByteArray name;
    std::shared_ptr<SaveFolder> folder = folderAbove(disk->encodedPath(), name, error);
    if (!folder) return nullptr;
    // sync is false, so this save fsyncs neither the file nor its folder.
    std::unique_ptr<WholeFile> file = WholeFile::create(std::move(folder), name, false, error);
    if (!file) return nullptr;
    // On failure here file is destroyed on return, which discards its temporary.
    const int fd = file->duplicateFd();
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return std::make_unique<DiskSaveStream>(std::move(file), fd);
}

// ---- PrivateFolder ----

std::unique_ptr<PrivateFolder> PrivateFolder::create(const std::shared_ptr<SaveFolder>& in,
                                                     int& error) {
    if (!in) {
        error = EINVAL;
        return nullptr;
    }
    // Leftovers of killed saves in this folder go before a new private folder is made.
    removeAbandoned(in);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = kPrefix + randomLetters(kPrivateLetters);
        // 0700 keeps the folder to its owner; EEXIST retries with new letters, up to 100 times.
        if (::mkdirat(in->fd(), name.constData(), 0700) != 0) {
            if (errno == EEXIST) continue;
            error = errno;
            return nullptr;
        }
        const int fd =
            ::openat(in->fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Another save may take it for abandoned before it is locked; it is
        // marked only once locked.
        if (fd < 0 || !lockInUse(fd) || !sameFileAt(fd, in->fd(), name)) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        // The lock now lives on the descriptor given to mFolder, held as long as that SaveFolder
        // lives; its constructor registers the path, so privateEntry and held() find it as
        // private.
        std::unique_ptr<PrivateFolder> made(new PrivateFolder());
        made->mParent = in;
        made->mName = name;
        made->mFolder = std::shared_ptr<SaveFolder>(new SaveFolder(fd, in->pathOf(name)));
        made->mFolder->mPrivate = true;
        const int mark =
            ::openat(fd, kMark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        const QByteArray text = PrivateFolder::markText(name);
        const bool marked = mark >= 0 && ::write(mark, text.constData(), size_t(text.size())) ==
                                             ssize_t(text.size());
        if (mark >= 0) ::close(mark);
        // On failure made is destroyed, and its destructor, with mParent set, removes the folder
        // and anything in it; EIO stands in when errno is 0.
        if (!marked) {
            error = errno ? errno : EIO;
            return nullptr;
        }
        error = 0;
        return made;
    }
    error = EEXIST;
    return nullptr;
}

QByteArray PrivateFolder::markText(const QByteArray& folderName) {
    // The folder's own name is part of the text, so a mark copied or renamed from another private
    // folder does not match.
    return "private folder of a save: " + folderName + '\n';
}

namespace {

// The mark goes last: a save killed while it removes a private folder leaves
// one that the next save still knows for a save's own.
void removePrivateTree(int parentFd, const QByteArray& name) {
    // Every entry but the mark goes first; removeTreeAt on the folder then takes the mark with it.
    const int fd =
        ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        for (const QByteArray& entry : listNames(fd))
            if (entry != PrivateFolder::kMark) removeTreeAt(fd, entry);
        ::close(fd);
    }
    removeTreeAt(parentFd, name);
}

}  // namespace

// Each entry of the folder is checked; ones still locked, owned by others or not private folders
// are skipped.
void PrivateFolder::removeAbandoned(const std::shared_ptr<SaveFolder>& in) {
    for (const QByteArray& name : listNames(in->fd()))
        if (isAbandonedPrivateFolder(in->fd(), name)) removePrivateTree(in->fd(), name);
}

// The mark goes last here too.
PrivateFolder::~PrivateFolder() {
    // Without a parent nothing was made.
    if (!mParent) return;
    for (const QByteArray& name : listNames(mFolder->fd()))
        if (name != kMark) removeTreeAt(mFolder->fd(), name);
    // mFolder's descriptor, which holds the lock, is released only after this body, so the folder
    // stays locked until it is gone.
    removeTreeAt(mParent->fd(), mName);
}

bool PrivateFolder::moveOut(const QByteArray& name, const QByteArray& target, int& error) {
    error = 0;
    struct stat st {
    }, old{};
    if (::fstatat(mFolder->fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return false;
    }
    // A folder never replaces anything: RENAME_NOREPLACE gives EEXIST when the target exists.
    if (S_ISDIR(st.st_mode)) {
        if (::renameat2(mFolder->fd(), name.constData(), mParent->fd(), target.constData(),
                        RENAME_NOREPLACE) != 0)
            error = errno;
        return error == 0;
    }
    // A file is refused over a folder or over a file its owner may not write.
    if ((error = refusalAt(mParent->fd(), target, old)) != 0) return false;
    const int fd = ::openat(mFolder->fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // A replaced file keeps its permissions.
    if (S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 0777);
    // The content reaches the disk before the rename that makes it visible under target.
    if (::fsync(fd) != 0) error = errno;
    ::close(fd);
    if (!error &&
        ::renameat(mFolder->fd(), name.constData(), mParent->fd(), target.constData()) != 0)
        error = errno;
    // Syncing the parent makes the rename durable; its failure is not reported.
    if (!error) ::fsync(mParent->fd());
    return error == 0;
}

// Unlike moveOut it checks no write permission, syncs nothing, and can swap folders when
// replacing.
bool PrivateFolder::place(const QByteArray& name, const QByteArray& target, bool replacing,
                          int& error) {
    error = 0;
    if (!isEntryName(target)) {
        error = EINVAL;
        return false;
    }
    struct stat st {
    }, old{};
    if (::fstatat(mFolder->fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return false;
    }
    const bool taken =
        ::fstatat(mParent->fd(), target.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    // Without replacing, an existing target, even one made after the stat, makes the rename fail
    // with EEXIST instead of being overwritten.
    if (!replacing || !taken) {
        if (::renameat2(mFolder->fd(), name.constData(), mParent->fd(), target.constData(),
                        RENAME_NOREPLACE) != 0)
            error = errno;
        return error == 0;
    }
    // A file replacing a file takes the old one's permissions.
    if (S_ISREG(old.st_mode) && S_ISREG(st.st_mode))
        ::fchmodat(mFolder->fd(), name.constData(), old.st_mode & 0777, 0);
    // A plain rename cannot put a folder over a file or a file over a folder, so the two are
    // exchanged and the old entry ends up in the private folder under name, where the folder's
    // removal takes it.
    const bool swap = S_ISDIR(old.st_mode) || S_ISDIR(st.st_mode);
    const int moved = swap ? ::renameat2(mFolder->fd(), name.constData(), mParent->fd(),
                                         target.constData(), RENAME_EXCHANGE)
                           : ::renameat(mFolder->fd(), name.constData(), mParent->fd(),
                                        target.constData());
    if (moved != 0) error = errno;
    return error == 0;
}

// ---- SourceLinks ----

namespace {
// Innermost SourceLinks; each instance keeps the one before it in mOuter.
SourceLinks* gLinks = nullptr;

// The whole of one open file into another, in large steps.
bool copyFd(int from, int to, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        // copy_file_range uses and advances both file offsets; a result of 0 or less stops the
        // loop, be it an early end or a refusal.
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(size - done), 0);
        if (n <= 0) break;
        done += n;
    }
    if (done == size) return true;
    // Where the kernel cannot copy between these files, by hand.
    if (::lseek(from, done, SEEK_SET) != done || ::lseek(to, done, SEEK_SET) != done) return false;
    std::vector<char> buffer(1 << 20);
    while (done < size) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        // A read that ends before size means the source shrank: failure.
        if (n <= 0) return false;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(to, buffer.data() + written, size_t(n - written));
            if (w <= 0) return false;
            written += w;
        }
        done += n;
    }
    return true;
}
// The folder, held by a save in a private folder, of an entry on disk that
// can be written there, and the entry's name in it; nil for any other entry.
std::shared_ptr<SaveFolder> privateEntry(const FolderItemPtr& target, QByteArray& name) {
    // Any entry not on disk or with an invalid name gives null.
    auto disk = std::dynamic_pointer_cast<DiskFolderItem>(target);
    if (!disk || !isValidEntryName(disk->Name())) return nullptr;
    const QByteArray targetPath = disk->encodedPath();
    const qsizetype slash = targetPath.lastIndexOf('/');
    // Only folders already held count, and one must be private; a subfolder qualifies because
    // folder() passes mPrivate on.
    std::shared_ptr<SaveFolder> folder = SaveFolder::held(targetPath.left(slash));
    name = targetPath.mid(slash + 1);
    if (!folder || !folder->isPrivate() || !isEntryName(name)) return nullptr;
    return folder;
}

UnpackedSources* gUnpacked = nullptr;
}  // namespace

// The descriptor is duplicated so links can be checked later through it; the instance becomes
// current until destroyed. mMode is the only mode a linked file may have.
SourceLinks::SourceLinks(const PrivateFolder& within, mode_t mode)
    : mFd(::fcntl(within.folder()->fd(), F_DUPFD_CLOEXEC, 0)),
      mPath(within.path()),
      mMode(mode),
      mOuter(gLinks) {
    gLinks = this;
}

SourceLinks::~SourceLinks() {
    // Restores the outer instance, so instances must end in the reverse order of their creation.
    gLinks = mOuter;
    if (mFd >= 0) ::close(mFd);
    if (mSourceFd >= 0) ::close(mSourceFd);
}

SourceLinks* SourceLinks::current() {
    return gLinks;
}

bool SourceLinks::link(const QByteArray& source, const FolderItemPtr& target,
                       qint64 (*time)(qint64), const QString& shown) {
    QByteArray name;
    const std::shared_ptr<SaveFolder> folder = privateEntry(target, name);
    // The target's folder must be the private folder or lie under it: with mPath "/s/p",
    // "/s/p/sub" passes and "/s/pq" does not.
    if (mFd < 0 || !folder || !(folder->path() == mPath || folder->path().startsWith(mPath + '/')))
        return false;
    const qsizetype slash = source.lastIndexOf('/');
    const QByteArray sourceName = source.mid(slash + 1);
    if (slash <= 0 || !isEntryName(sourceName)) return false;
    // The source folder stays open while consecutive sources share it, and is reopened when it
    // changes.
    if (source.left(slash) != mSourceFolder) {
        if (mSourceFd >= 0) ::close(mSourceFd);
        mSourceFolder = source.left(slash);
        mSourceFd = ::open(mSourceFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    struct stat st {};
    // A source whose time or mode the copy would not keep is copied.
    if (mSourceFd < 0 ||
        ::fstatat(mSourceFd, sourceName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || (st.st_mode & 07777) != mMode ||
        time(qint64(st.st_mtim.tv_sec)) != st.st_mtim.tv_sec)
        return false;
    // Fails for instance across file systems; false sends the caller to copying.
    if (::linkat(mSourceFd, sourceName.constData(), folder->fd(), name.constData(), 0) != 0)
        return false;
    struct stat linked {};
    // Replaced between the look and the link: the link is not that file.
    if (::fstatat(folder->fd(), name.constData(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
        linked.st_ino != st.st_ino || linked.st_dev != st.st_dev || !S_ISREG(linked.st_mode) ||
        (linked.st_mode & 07777) != mMode || linked.st_size != st.st_size ||
        linked.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        linked.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
        ::unlinkat(folder->fd(), name.constData(), 0);
        return false;
    }
    // The path relative to the private folder: with mPath "/s/p", folder "/s/p/sub" and name "a"
    // it is "sub/a", and just "a" at the top.
    const QByteArray within = folder->path().mid(mPath.size() + 1);
    // Size and mtime as linked, so changed() can tell later edits of the shared inode.
    mLinked.push_back({within.isEmpty() ? name : within + '/' + name, shown, qint64(linked.st_size),
                       linked.st_mtim});
    return true;
}

// A link shares its inode with the source, so edits to the source after linking show up here; the
// shown name of every file whose size, mode or mtime differs, or that cannot be stat-ed, is
// listed.
QStringList SourceLinks::changed() const {
    QStringList names;
    for (const Linked& file : mLinked) {
        struct stat st {};
        if (::fstatat(mFd, file.path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            qint64(st.st_size) != file.size || (st.st_mode & 07777) != mMode ||
            st.st_mtim.tv_sec != file.mtime.tv_sec || st.st_mtim.tv_nsec != file.mtime.tv_nsec)
            names << file.shown;
    }
    return names;
}

// Each link is replaced, under the same name, by a copy of its own, so later changes to the source
// no longer reach the saved file.
bool SourceLinks::detach() {
    bool ok = true;
    for (const Linked& file : mLinked) {
        const qsizetype slash = file.path.lastIndexOf('/');
        // A path with no slash lies in the private folder itself.
        const QByteArray folder = slash < 0 ? QByteArray(".") : file.path.left(slash);
        const QByteArray name = file.path.mid(slash + 1);
        const int dirFd =
            ::openat(mFd, folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) {
            ok = false;
            continue;
        }
        const QByteArray temporary = temporaryNameFor(name);
        const int from = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const int to = ::openat(dirFd, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        bool copied = from >= 0 && to >= 0 && ::fstat(from, &st) == 0 &&
                      copyFd(from, to, qint64(st.st_size)) && ::fchmod(to, mMode) == 0;
        if (copied) {
            // Access and modification times both take the source's mtime.
            const struct timespec times[2] = {st.st_mtim, st.st_mtim};
            copied = ::futimens(to, times) == 0;
        }
        // A failing close counts as a failed copy.
        if (to >= 0 && ::close(to) != 0) copied = false;
        if (from >= 0) ::close(from);
        // The rename replaces the link in one step; on failure the temporary is removed and the
        // link stays.
        if (!copied || ::renameat(dirFd, temporary.constData(), dirFd, name.constData()) != 0) {
            if (to >= 0) ::unlinkat(dirFd, temporary.constData(), 0);
            ok = false;
        }
        ::close(dirFd);
    }
    // Cleared even after failures, so changed() no longer tracks any of these files.
    mLinked.clear();
    return ok;
}

// ---- UnpackedSources ----

namespace {
// Whether the folder has a default ACL, which gives what is made in it modes
// and entries of its own; also when that cannot be told.
bool hasDefaultAcl(int fd) {
    // With a null buffer fgetxattr returns the attribute's size, so any result of 0 or more means
    // the default ACL exists.
    if (::fgetxattr(fd, "system.posix_acl_default", nullptr, 0) >= 0) return true;
    // ENODATA means no default ACL and ENOTSUP a file system without them; any other error counts
    // as having one.
    return errno != ENODATA && errno != ENOTSUP;
}
}  // namespace

UnpackedSources::UnpackedSources(QByteArray root, bool dated)
    : mRoot(std::move(root)), mDated(dated), mOuter(gUnpacked) {
    // umask can only be read by setting it, so the old mask is restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // What the files and folders a save creates take.
    mMode = 0666 & ~mask;
    // With a umask of 022, files get 0644 and folders 0755.
    mFolderMode = 0777 & ~mask;
    // Unpacked under a default ACL, every file carries one a copy would not.
    const int fd =
        mRoot.isEmpty() ? -1 : ::open(mRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // An empty root makes below() refuse every path, so take and takeFolder always decline.
    if (fd < 0 || hasDefaultAcl(fd)) mRoot.clear();
    if (fd >= 0) ::close(fd);
    gUnpacked = this;
}

bool UnpackedSources::receives(const std::shared_ptr<SaveFolder>& folder) {
    // The answer is kept per folder through a weak pointer and worked out again for another
    // folder, or once the previous one is gone.
    if (mChecked.lock() == folder) return mReceives;
    mChecked = folder;
    struct stat st {};
    mReceives = ::fstat(folder->fd(), &st) == 0 && !hasDefaultAcl(folder->fd());
    // A folder that passes its group on passes it to new folders too.
    const bool passesGroup = st.st_mode & S_ISGID;
    // A set-group-ID folder gives new entries its own group; otherwise they get the effective
    // group ID.
    mGroup = passesGroup ? st.st_gid : ::getegid();
    mFolderBits = mFolderMode | (passesGroup ? S_ISGID : 0);
    return mReceives;
}

UnpackedSources::~UnpackedSources() {
    gUnpacked = mOuter;
}

UnpackedSources* UnpackedSources::current() {
    return gUnpacked;
}

// Gives a moved-in file the group, mode and, when dated, time that a newly created file would
// have.
bool UnpackedSources::asNew(int dirFd, const QByteArray& name, const struct stat& st) const {
    const char* const n = name.constData();
    // The group first: a new owning group drops the set-ID bits.
    const bool regroup = st.st_gid != mGroup;
    if (regroup && ::fchownat(dirFd, n, uid_t(-1), mGroup, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // The mode is set again after any regroup, and whenever it differs from mMode.
    if ((regroup || (st.st_mode & 07777) != mMode) && ::fchmodat(dirFd, n, mMode, 0) != 0)
        return false;
    // When dated, null times set both access and modification time to now.
    return !mDated || ::utimensat(dirFd, n, nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

bool UnpackedSources::below(const QByteArray& path) const {
    // With root "/u", "/u/a/b" passes while "/u2/a", "/u/../a" and "/u//a" fail: every part must
    // be an entry name.
    if (mRoot.isEmpty() || !path.startsWith(mRoot + '/')) return false;
    for (const QByteArray& part : path.mid(mRoot.size() + 1).split('/'))
        if (!isEntryName(part)) return false;
    return true;
}

bool UnpackedSources::take(const QByteArray& source, const FolderItemPtr& target) {
    if (!below(source)) return false;
    QByteArray name;
    // The source is renamed into the target's private folder with RENAME_NOREPLACE, so an existing
    // target is never overwritten.
    const std::shared_ptr<SaveFolder> folder = privateEntry(target, name);
    // Another file system (EXDEV) answers here, and the file is copied.
    if (!folder || !receives(folder) ||
        ::renameat2(AT_FDCWD, source.constData(), folder->fd(), name.constData(),
                    RENAME_NOREPLACE) != 0)
        return false;
    // What moved is looked at once there: only a file of one link stays.
    struct stat moved {};
    // One link means no other name shares the inode and its later changes.
    if (::fstatat(folder->fd(), name.constData(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(moved.st_mode) && moved.st_nlink == 1 && asNew(folder->fd(), name, moved))
        return true;
    // Back where it was, for the copy; where even that fails, the target
    // is taken and the store fails on it.
    ::renameat2(folder->fd(), name.constData(), AT_FDCWD, source.constData(), RENAME_NOREPLACE);
    return false;
}

// Moves a whole folder of unpacked files, only when it holds exactly the given names, each a
// regular file with one link.
bool UnpackedSources::takeFolder(const QByteArray& source, std::vector<QByteArray> names,
                                 const FolderItemPtr& target) {
    QByteArray name;
    const std::shared_ptr<SaveFolder> folder = below(source) ? privateEntry(target, name) : nullptr;
    if (!folder || !receives(folder)) return false;
    const int fd = ::open(source.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Both lists are sorted and compared, so any extra, missing or repeated name declines.
    std::vector<QByteArray> listed = namesIn(fd, ".");
    std::sort(names.begin(), names.end());
    std::sort(listed.begin(), listed.end());
    if (listed != names) return false;
    // Each a file of one link, looked at before anything moves.
    std::vector<struct stat> seen(names.size());
    // Every file is checked before the move, so a refusal leaves the source untouched.
    for (size_t i = 0; i < names.size(); ++i)
        if (::fstatat(fd, names[i].constData(), &seen[i], AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(seen[i].st_mode) || seen[i].st_nlink != 1)
            return false;
    // fd follows the folder through the rename, so its entries are adjusted through it afterwards.
    if (::renameat2(AT_FDCWD, source.constData(), folder->fd(), name.constData(),
                    RENAME_NOREPLACE) != 0)
        return false;
    bool ok = true;
    // Stops at the first file that cannot be adjusted.
    for (size_t i = 0; ok && i < names.size(); ++i) ok = asNew(fd, names[i], seen[i]);
    struct stat st {};
    if (ok) ok = ::fstat(fd, &st) == 0;
    const bool regrouped = ok && st.st_gid != mGroup;
    if (regrouped) ok = ::fchown(fd, uid_t(-1), mGroup) == 0;
    // mFolderBits carries the set-group-ID bit when the receiving folder passes its group on.
    if (ok && (regrouped || (st.st_mode & 07777) != mFolderBits))
        ok = ::fchmod(fd, mFolderBits) == 0;
    if (ok && mDated) ok = ::futimens(fd, nullptr) == 0;
    if (ok) return true;
    ::renameat2(folder->fd(), name.constData(), AT_FDCWD, source.constData(), RENAME_NOREPLACE);
    // Every failure after the move has renamed the folder back for the copy.
    return false;
}

// ---- Removal and locks ----

QByteArray entryName(const FolderItemPtr& item) {
    // The last component of a disk item's path; empty for other items or an invalid name.
    auto disk = std::dynamic_pointer_cast<DiskFolderItem>(item);
    if (!disk || !isValidEntryName(disk->Name())) return {};
    const QByteArray path = disk->encodedPath();
    return path.mid(path.lastIndexOf('/') + 1);
}

// Removes the file or whole tree at name in dirFd, with one folder descriptor open at a time.
bool removeTreeAt(int dirFd, const QByteArray& name) {
    int fd = openForRemoval(dirFd, name);
    // Not a folder: unlinked as a file, and a missing entry counts as removed.
    if (fd < 0) return ::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT;
    // One folder open at a time, whatever the depth: a level keeps the names
    // of the folders it still has to remove.
    struct Level {
        QByteArray name;
        std::vector<QByteArray> folders;
    };
    bool ok = true;
    std::vector<Level> levels;
    // The top level starts with its files removed and its subfolders listed.
    levels.push_back({name, removeFilesIn(fd, ok)});
    while (true) {
        Level& level = levels.back();
        if (!level.folders.empty()) {
            const QByteArray next = level.folders.back();
            level.folders.pop_back();
            // A subfolder that cannot be opened stays, which also makes its parent's removal fail.
            const int child = openForRemoval(fd, next);
            if (child < 0) {
                ok = false;
                continue;
            }
            ::close(fd);
            fd = child;
            levels.push_back({next, removeFilesIn(fd, ok)});
            continue;
        }
        const QByteArray done = level.name;
        levels.pop_back();
        if (levels.empty()) break;
        // Only one descriptor is kept, so the way back up is through "..".
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        if (fd < 0) return false;
        // For a/b/c: c is finished, the walk climbs to b and removes c, then climbs to a and
        // removes b.
        if (::unlinkat(fd, done.constData(), AT_REMOVEDIR) != 0) ok = false;
    }
    ::close(fd);
    // The top folder is removed last through dirFd, and the result also reflects every earlier
    // failure.
    return ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 && ok;
}

// True when the lock is taken, or when the file system cannot lock at all (those four errors), so
// saves there go on without locks; false when another descriptor holds it.
bool lockInUse(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
}

}  // namespace zpc::platform
