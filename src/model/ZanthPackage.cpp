#include "model/ZanthPackage.h"

#include "platform/DiskFolderItem.h"
#include "platform/PackageTime.h"
#include "platform/ProblemReport.h"
#include "platform/SaveTemporary.h"
#include "platform/Shell.h"
#include "platform/SpecialFolder.h"
#include "platform/Text.h"
#include "platform/Yield.h"
#include "util/WytFramework.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace zpc::model {

using namespace zpc::platform;

namespace {

const char kRootPrefix[] = "ZanthPluginConverter-";

// This process's folder for unpacked packages; empty until one is needed.
QByteArray gRoot;

// The path of an entry on disk; empty for anything else, and for an entry
// whose name can be no entry (its path would be its folder's).
QByteArray pathOf(const FolderItemPtr& item) {
    auto disk = std::dynamic_pointer_cast<DiskFolderItem>(item);
    if (!disk || !isValidEntryName(disk->Name())) return {};
    return disk->encodedPath();
}

std::vector<QByteArray> listNames(const QByteArray& folder) {
    std::vector<QByteArray> names;
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        names.emplace_back(n);
    }
    ::closedir(dir);
    return names;
}

bool removePath(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.constData()) == 0;
    // A package may hold folders its owner may not change.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.constData(), st.st_mode | S_IRWXU);
    bool removed = true;
    for (const QByteArray& name : listNames(path))
        removed = removePath(path + '/' + name) && removed;
    return ::rmdir(path.constData()) == 0 && removed;
}

// A link is kept only when it leads to a file inside the root.
bool secureFolder(const QByteArray& folder, const QByteArray& realRoot) {
    bool safe = true;
    for (const QByteArray& name : listNames(folder)) {
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) {
            safe = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.constData(), st.st_mode | S_IRWXU);
            safe = secureFolder(path, realRoot) && safe;
        } else if (S_ISREG(st.st_mode)) {
            if (!(st.st_mode & S_IRUSR)) ::chmod(path.constData(), st.st_mode | S_IRUSR);
        } else {
            bool keep = false;
            if (S_ISLNK(st.st_mode)) {
                if (char* real = ::realpath(path.constData(), nullptr)) {
                    struct stat target {};
                    keep = QByteArray(real).startsWith(realRoot + '/') &&
                           ::stat(real, &target) == 0 && S_ISREG(target.st_mode);
                    ::free(real);
                }
            }
            if (!keep && ::unlink(path.constData()) != 0) safe = false;
        }
    }
    return safe;
}

QByteArray extractionRoot() {
    struct stat st {};
    if (!gRoot.isEmpty() && ::lstat(gRoot.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return gRoot;
    const QByteArray base = pathOf(SpecialFolder::Temporary());
    if (base.isEmpty()) return {};
    QByteArray pattern = base + '/' + kRootPrefix + QByteArray::number(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    gRoot = pattern;
    return gRoot;
}

bool hasWildcard(const QString& path) {
    return path.contains(QLatin1Char('*')) || path.contains(QLatin1Char('?')) ||
           path.contains(QLatin1Char('['));
}

// What a package declares it holds, from unzip's own listing; bytes is -1
// when the listing says nothing (the unpacking then reports what is wrong).
struct Declared {
    qint64 bytes = -1;
    qint64 entries = 0;
    // The space it needs once unpacked: every entry takes a block of its own.
    qint64 space() const { return bytes < 0 ? -1 : bytes + entries * 4096; }
};

Declared declaredSize(const QString& packageWord) {
    Shell shell;
    shell.Execute(QStringLiteral("unzip -Zt ") + packageWord);
    if (shell.ErrorCode() != 0) return {};
    static const QRegularExpression totals(
        QStringLiteral("(\\d+) files?, (\\d+) bytes? uncompressed"));
    const auto match = totals.match(shell.Result());
    if (!match.hasMatch()) return {};
    return {match.captured(2).toLongLong(), match.captured(1).toLongLong()};
}

// The bytes of the files (and links) below a folder, as their sizes give
// them; links are never followed.
qint64 treeBytes(const QByteArray& folder) {
    qint64 total = 0;
    std::vector<QByteArray> pending{folder};
    while (!pending.empty()) {
        const QByteArray path = std::move(pending.back());
        pending.pop_back();
        for (const QByteArray& name : listNames(path)) {
            const QByteArray child = path + '/' + name;
            struct stat st {};
            if (::lstat(child.constData(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode))
                pending.push_back(child);
            else
                total += qint64(st.st_size);
        }
    }
    return total;
}

qint64 usedSpace(const QByteArray& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.constData(), &fs) != 0) return -1;
    return qint64(fs.f_blocks - fs.f_bfree) * qint64(fs.f_frsize);
}

// Watches an unpacking that may write no more than a bound. Looking at the
// file system's use costs one call; only when that grew past what the
// package may take (other programs write there too) is the tree itself
// measured, and the bound held against it.
class UnpackWatch {
public:
    UnpackWatch(QByteArray folder, qint64 bound, qint64 space)
        : mFolder(std::move(folder)), mBound(bound), mBase(usedSpace(mFolder)), mAllowed(space) {}

    bool mayGoOn() {
        if (mBound < 0 || mBase < 0 || mExceeded) return !mExceeded;
        const qint64 grown = usedSpace(mFolder) - mBase;
        if (grown <= mAllowed) return true;
        const qint64 written = treeBytes(mFolder);
        if (written > mBound) {
            mExceeded = true;
            return false;
        }
        // Someone else's files: the tree may still grow by what is left.
        mAllowed = grown + (mBound - written) + (8 << 20);
        return true;
    }
    bool exceeded() const { return mExceeded; }

private:
    QByteArray mFolder;
    qint64 mBound;
    qint64 mBase;
    qint64 mAllowed;
    bool mExceeded = false;
};

std::function<qint64(const QByteArray&)> gFreeSpaceQuery;

qint64 freeSpace(const QByteArray& folder) {
    if (gFreeSpaceQuery) return gFreeSpaceQuery(folder);
    struct statvfs fs {};
    if (::statvfs(folder.constData(), &fs) != 0) return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

}  // namespace

FolderItemPtr ZanthPackage::newExtractionFolder() {
    const QByteArray root = extractionRoot();
    if (root.isEmpty()) return nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = root + '/' + util::WytFramework::createUID().toLatin1();
        if (::mkdir(path.constData(), 0700) == 0) return DiskFolderItem::fromBytes(path);
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

void ZanthPackage::discardExtractionFolder(const FolderItemPtr& folder) {
    const QByteArray path = pathOf(folder);
    if (path.isEmpty() || gRoot.isEmpty() || !path.startsWith(gRoot + '/')) return;
    removePath(path);
    if (::rmdir(gRoot.constData()) == 0) gRoot.clear();
}

void ZanthPackage::removeExtractionFolders() {
    if (gRoot.isEmpty()) return;
    removePath(gRoot);
    gRoot.clear();
}

void ZanthPackage::removeStaleExtractionFolders() {
    const QByteArray base = pathOf(SpecialFolder::Temporary());
    if (base.isEmpty()) return;
    for (const QByteArray& name : listNames(base)) {
        if (!name.startsWith(kRootPrefix)) continue;
        bool isNumber = false;
        const qint64 pid =
            name.mid(int(sizeof kRootPrefix) - 1).split('-').value(0).toLongLong(&isNumber);
        if (!isNumber || pid <= 0 || pid == ::getpid()) continue;
        // Only a process that no longer runs has left its folder for good.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        const QByteArray path = base + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        removePath(path);
    }
}

FolderItemPtr ZanthPackage::unpack(const FolderItemPtr& package,
                                   const FolderItemPtr& extractionFolder,
                                   const std::function<void(const QString&, int)>& report) {
    const QString missing = Shell::missingProgramMessage(QStringLiteral("unzip"));
    if (!missing.isEmpty()) {
        ProblemReport::note(missing);
        return nullptr;
    }
    // unzip reads wildcards in the name of the package and would open other
    // files than the one asked for, so such a name is reached through a link.
    QString packageWord = package->ShellPath();
    FolderItemPtr alias;
    if (hasWildcard(package->NativePath())) {
        FolderItemPtr link = extractionFolder->Parent()->Child(extractionFolder->Name() +
                                                               QStringLiteral(".zanth_plugin"));
        const QByteArray target = pathOf(package), where = pathOf(link);
        if (!hasWildcard(link->NativePath()) && !target.isEmpty() && !where.isEmpty() &&
            ::symlink(target.constData(), where.constData()) == 0) {
            alias = link;
            packageWord = link->ShellPath();
        }
    }
    struct AliasRemover {
        FolderItemPtr& alias;
        ~AliasRemover() {
            if (alias) alias->Delete();
        }
    } removeAlias{alias};

    const Declared declared = declaredSize(packageWord);
    const qint64 needed = declared.space();
    const QByteArray extractionPath = pathOf(extractionFolder);
    const qint64 available = freeSpace(extractionPath);
    if (needed >= 0 && available >= 0 && needed > available) {
        const qint64 mb = 1024 * 1024;
        report(QStringLiteral("The package \"%1\" needs %2 MB once unpacked, more than the %3 MB "
                              "free in the temporary folder.")
                   .arg(package->Name())
                   .arg((needed + mb - 1) / mb)
                   .arg(available / mb),
               kNoRoomCode);
        return nullptr;
    }

    // Headers may understate what an entry inflates to, and unzip believes
    // what it inflates: what it writes is bounded while it runs. No file may
    // outgrow the package's declared total (the limit makes the write fail),
    // and the tree as a whole is watched. A package that says nothing of its
    // size may take the free space.
    const qint64 honest = declared.bytes >= 0 ? declared.bytes : available;
    const qint64 slack = kUnpackMargin + std::max(declared.bytes, qint64(0)) / 8;
    const qint64 bound = honest >= 0 ? honest + slack : -1;
    QString command = QStringLiteral("unzip -u -^ ") + packageWord + QStringLiteral(" -d ") +
                      extractionFolder->ShellPath();
    if (bound >= 0)
        command = QStringLiteral("trap '' XFSZ; ulimit -f %1 2>/dev/null; ")
                      .arg((bound + 511) / 512 + 1) +
                  command;
    UnpackWatch watch(extractionPath, bound, std::max(needed, qint64(0)) + slack);

    // Without -^ unzip drops control characters from names ("a\nb" becomes "ab").
    Shell shell;
    shell.Execute(command, [&] { return watch.mayGoOn(); });
    if (watch.exceeded() || (honest >= 0 && treeBytes(extractionPath) > honest)) {
        report(declared.bytes >= 0
                   ? QStringLiteral("The package \"%1\" unpacks to more than the %2 bytes it "
                                    "declares, so it was not read.")
                         .arg(package->Name())
                         .arg(declared.bytes)
                   : QStringLiteral("The package \"%1\" unpacks to more than the free space of "
                                    "the temporary folder, so it was not read.")
                         .arg(package->Name()),
               kNoRoomCode);
        return nullptr;
    }
    if (shell.ErrorCode() != 0) {
        report(shell.Result(), shell.ErrorCode());
        return nullptr;
    }
    if (!secure(extractionFolder)) return nullptr;
    return pluginFolderIn(extractionFolder);
}

bool ZanthPackage::secure(const FolderItemPtr& extractionFolder) {
    const QByteArray path = pathOf(extractionFolder);
    if (path.isEmpty()) return false;
    char* real = ::realpath(path.constData(), nullptr);
    if (!real) return false;
    const QByteArray realRoot(real);
    ::free(real);
    return secureFolder(path, realRoot);
}

FolderItemPtr ZanthPackage::pluginFolderIn(const FolderItemPtr& extractionFolder) {
    const int n = extractionFolder->Count();
    for (int i = 1; i <= n; ++i) {
        FolderItemPtr entry = extractionFolder->Item(i);
        if (entry && entry->Visible() && entry->Directory() &&
            !text::equals(entry->Name(), QStringLiteral("__MACOSX")))
            return entry;
        yield();
    }
    return nullptr;
}

QString ZanthPackage::zipCommand(const FolderItemPtr& folder, const QString& packageWord,
                                 const QByteArray& listFile) {
    const QString cd = QStringLiteral("cd ") + folder->Parent()->ShellPath() + QLatin1Char(';');
    if (listFile.isEmpty())
        return cd + QStringLiteral("TZ=UTC0 zip -X -r ") + packageWord + QLatin1Char(' ') +
               nameWord(folder->Name());
    return cd + QStringLiteral("TZ=UTC0 zip -X -@ ") + packageWord + QStringLiteral(" <") +
           DiskFolderItem::fromBytes(listFile)->ShellPath();
}

namespace {

struct TreeEntry {
    QByteArray path;  // from the top folder's parent
    bool dir;
    qint64 mtime;
};

// The top folder and everything below it in pre-order, each folder's entries
// by their bytes; false when a folder cannot be read, a path grows past what
// the system takes, or an entry is neither file nor folder (zip follows links,
// into folders too, which a list of names would not).
bool sortedTree(const QByteArray& parent, const QByteArray& top, std::vector<TreeEntry>& out) {
    struct Pending {
        QByteArray path;
        bool dir;
    };
    std::vector<Pending> stack{{top, true}};
    while (!stack.empty()) {
        const Pending next = std::move(stack.back());
        stack.pop_back();
        const QByteArray full = parent + '/' + next.path;
        struct stat st {};
        if (full.size() >= PATH_MAX || ::lstat(full.constData(), &st) != 0) return false;
        out.push_back({next.path, next.dir, qint64(st.st_mtim.tv_sec)});
        if (!next.dir) continue;
        std::vector<QByteArray> names = listNames(full);
        std::sort(names.begin(), names.end());
        std::vector<Pending> children;
        children.reserve(names.size());
        for (const QByteArray& name : names) {
            const QByteArray path = next.path + '/' + name;
            struct stat child {};
            if (::lstat((parent + '/' + path).constData(), &child) != 0 ||
                !(S_ISDIR(child.st_mode) || S_ISREG(child.st_mode)))
                return false;
            children.push_back({path, S_ISDIR(child.st_mode)});
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        yield();
    }
    return true;
}

}  // namespace

ZanthPackage::ListFile::~ListFile() {
    if (!mPath.isEmpty()) ::unlink(mPath.constData());
}

ZanthPackage::ListFile ZanthPackage::writeZipList(const FolderItemPtr& folder) {
    const QByteArray path = pathOf(folder);
    const int slash = path.lastIndexOf('/');
    if (slash < 0) return ListFile();
    std::vector<TreeEntry> entries;
    if (!sortedTree(slash == 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1), entries))
        return ListFile();
    QByteArray list;
    for (const TreeEntry& e : entries) {
        if (e.path.contains('\n') || e.path.contains('\r')) return ListFile();
        list += e.path;
        if (e.dir) list += '/';
        list += '\n';
    }
    const QByteArray temporary = pathOf(SpecialFolder::Temporary());
    if (temporary.isEmpty()) return ListFile();
    QByteArray file = temporary + "/zpc-zip-names-XXXXXX";
    const int fd = ::mkostemp(file.data(), O_CLOEXEC);
    if (fd < 0) return ListFile();
    const bool written = ::write(fd, list.constData(), size_t(list.size())) == list.size();
    ::close(fd);
    if (!written) {
        ::unlink(file.constData());
        return ListFile();
    }
    return ListFile(file);
}

bool ZanthPackage::normaliseWorkingFolder(const FolderItemPtr& folder) {
    const QByteArray path = pathOf(folder);
    const int slash = path.lastIndexOf('/');
    if (slash < 0) return false;
    const QByteArray parent = slash == 0 ? QByteArray("/") : path.left(slash);
    std::vector<TreeEntry> entries;
    if (!sortedTree(parent, path.mid(slash + 1), entries)) return false;
    // Pre-order: going backwards meets every entry before its folder.
    std::map<QByteArray, qint64> newest;
    bool ok = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        qint64 t = it->mtime;
        if (it->dir) {
            const auto found = newest.find(it->path);
            t = found != newest.end() ? found->second : packageTime(-1);
            const QByteArray full = parent + '/' + it->path;
            const struct timespec times[2] = {{time_t(t), 0}, {time_t(t), 0}};
            ok = ::chmod(full.constData(), 0755) == 0 &&
                 ::utimensat(AT_FDCWD, full.constData(), times, AT_SYMLINK_NOFOLLOW) == 0 && ok;
        }
        const int up = it->path.lastIndexOf('/');
        if (up < 0) continue;
        qint64& slot = newest.try_emplace(it->path.left(up), t).first->second;
        slot = std::max(slot, t);
    }
    return ok;
}

QString ZanthPackage::nameWord(const QString& name) {
    return shellQuote(name.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + name : name);
}

bool ZanthPackage::createNewFolder(const FolderItemPtr& folder) {
    const QByteArray path = pathOf(folder);
    return !path.isEmpty() && ::mkdir(path.constData(), 0777) == 0;
}

namespace {

// Private folders of saves in progress, each held by a lock on it, so that a
// save tells them from those of saves that were killed.
std::map<QByteArray, int> gHeldFolders;

const char kPrivatePrefix[] = ".zanth-save-";

// Locks the folder at path: the descriptor holding the lock, or -1 when it is
// held elsewhere or is no longer the folder that was there. Only abandoned
// folders need a real lock; a new one may go unlocked where there are none.
int lockFolder(const QByteArray& path, bool abandoned) {
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    const bool locked = abandoned ? ::flock(fd, LOCK_EX | LOCK_NB) == 0 : platform::lockInUse(fd);
    if (!locked || !platform::sameFile(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void removeAbandonedPrivateFolders(const QByteArray& directory) {
    for (const QByteArray& name : listNames(directory)) {
        if (!name.startsWith(kPrivatePrefix) || name.size() != int(sizeof kPrivatePrefix) - 1 + 6)
            continue;
        const QByteArray path = directory + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        const int fd = lockFolder(path, true);
        if (fd < 0) continue;
        removePath(path);
        ::close(fd);
    }
}

}  // namespace

FolderItemPtr ZanthPackage::createPrivateFolder(const FolderItemPtr& directory) {
    const QByteArray path = pathOf(directory);
    if (path.isEmpty()) return nullptr;
    removeAbandonedPrivateFolders(path);
    for (int attempt = 0; attempt < 10; ++attempt) {
        QByteArray pattern = path + '/' + kPrivatePrefix + "XXXXXX";
        if (!::mkdtemp(pattern.data())) return nullptr;
        // Another save may take it for abandoned before it is locked.
        const int fd = lockFolder(pattern, false);
        if (fd < 0) continue;
        gHeldFolders[pattern] = fd;
        return DiskFolderItem::fromBytes(pattern);
    }
    return nullptr;
}

void ZanthPackage::releasePrivateFolder(const FolderItemPtr& privateFolder) {
    const auto held = gHeldFolders.find(pathOf(privateFolder));
    if (held == gHeldFolders.end()) return;
    ::close(held->second);
    gHeldFolders.erase(held);
}

void ZanthPackage::setFreeSpaceQuery(std::function<qint64(const QByteArray&)> query) {
    gFreeSpaceQuery = std::move(query);
}

bool ZanthPackage::replace(const FolderItemPtr& target, const FolderItemPtr& file) {
    const QByteArray to = pathOf(target), from = pathOf(file);
    if (to.isEmpty() || from.isEmpty()) return false;
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::chmod(from.constData(), st.st_mode & 07777);
    return ::rename(from.constData(), to.constData()) == 0;
}

bool ZanthPackage::exchange(const FolderItemPtr& a, const FolderItemPtr& b) {
    const QByteArray first = pathOf(a), second = pathOf(b);
    return !first.isEmpty() && !second.isEmpty() &&
           ::renameat2(AT_FDCWD, first.constData(), AT_FDCWD, second.constData(),
                       RENAME_EXCHANGE) == 0;
}

bool ZanthPackage::isTemporaryCopy(const FolderItemPtr& item) {
    const QByteArray base = pathOf(SpecialFolder::Temporary());
    const QByteArray path = pathOf(item);
    return !base.isEmpty() && path.startsWith(base + '/' + kRootPrefix);
}

bool ZanthPackage::moveToNew(const FolderItemPtr& item, const FolderItemPtr& target) {
    const QByteArray from = pathOf(item), to = pathOf(target);
    return !from.isEmpty() && !to.isEmpty() &&
           ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
}

bool ZanthPackage::removeTree(const FolderItemPtr& item) {
    const QByteArray path = pathOf(item);
    return !path.isEmpty() && removePath(path);
}

}  // namespace zpc::model
