#include "model/ZanthPackage.h"

#include "platform/DiskFolderItem.h"
#include "platform/NameBytes.h"
#include "platform/PackageTime.h"
#include "platform/ProblemReport.h"
#include "platform/Shell.h"
#include "platform/SpecialFolder.h"
#include "platform/Text.h"
#include "platform/WholeFile.h"
#include "platform/Yield.h"
#include "util/WytFramework.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <chrono>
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
// Whether secure kept a link in any package this process unpacked.
bool gKeptLink = false;
// The extraction folder unpack has made safe, until secure is asked for it.
QByteArray gSecured;
// Whether unzip restores the entries' times (see setEntryTimes).
bool gEntryTimes = true;

// The path of an entry on disk; empty for anything else, and for an entry
// whose name can be no entry (its path would be its folder's).
QByteArray pathOf(const FolderItemPtr& item) {
    auto disk = std::dynamic_pointer_cast<DiskFolderItem>(item);
    if (!disk || !isValidEntryName(disk->Name())) return {};
    return disk->encodedPath();
}

// Through a link at the folder's own name too (the temporary folder may be one).
std::vector<QByteArray> listNames(const QByteArray& folder) {
    return namesIn(AT_FDCWD, (folder + "/.").constData());
}

// Relative to the open folder above, so a tree of any depth goes; folders
// its owner may not change included (a package may hold such).
bool removePath(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return false;
    const QByteArray parent = slash == 0 ? QByteArray("/") : path.left(slash);
    const int fd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    const bool removed = removeTreeAt(fd, path.mid(slash + 1));
    ::close(fd);
    return removed;
}

// A link is kept only when it leads to a file inside the root. What goes is
// named by its path in the package (shown: empty at the root; nothing is
// named within the Mac's metadata folder, which holds no entry of the plugin).
bool secureFolder(const QByteArray& folder, const QByteArray& realRoot, const QString& shown,
                  bool metadata, qint64& bytes) {
    bool safe = true;
    std::vector<QByteArray> names = listNames(folder);
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        const QByteArray path = folder + '/' + name;
        const QString entry = shown.isEmpty() ? escapeName(decodeName(name))
                                              : shown + '/' + escapeName(decodeName(name));
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) {
            safe = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.constData(), st.st_mode | S_IRWXU);
            safe = secureFolder(path, realRoot, entry,
                                metadata || (shown.isEmpty() && name == "__MACOSX"), bytes) &&
                   safe;
        } else {
            // Every entry but a folder counts, as the package declares it.
            bytes += qint64(st.st_size);
            if (S_ISREG(st.st_mode)) {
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
                if (keep) gKeptLink = true;
                if (!keep) {
                    if (::unlink(path.constData()) != 0) safe = false;
                    if (!metadata)
                        ProblemReport::note(
                            QStringLiteral("Left out \"%1\": %2")
                                .arg(entry,
                                     S_ISLNK(st.st_mode)
                                         ? QStringLiteral("the link leads out of the package")
                                         : QStringLiteral("it is no file or folder")));
                }
            }
        }
        yield();
    }
    return safe;
}

bool secureTree(const QByteArray& path, qint64& bytes) {
    char* real = ::realpath(path.constData(), nullptr);
    if (!real) return false;
    const QByteArray realRoot(real);
    ::free(real);
    return secureFolder(path, realRoot, QString(), false, bytes);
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
            // A tree of many thousand entries takes long enough to be seen.
            yield();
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

// unzip writes an entry over another of the same name: names every file
// the package lists more than once (its listing shows control characters as
// "^X", so only names found as files once unpacked count).
void nameRepeatedEntries(const QString& packageWord, const QByteArray& extractionPath) {
    Shell shell;
    shell.Execute(QStringLiteral("unzip -Z1 ") + packageWord);
    if (shell.ErrorCode() != 0) return;
    QHash<QByteArray, int> seen;
    for (const QByteArray& name : shell.ResultBytes().split('\n')) {
        if (name.isEmpty() || name.endsWith('/') || name.startsWith("__MACOSX/")) continue;
        if (++seen[name] != 2) continue;
        struct stat st {};
        if (::lstat((extractionPath + '/' + name).constData(), &st) == 0 && S_ISREG(st.st_mode))
            ProblemReport::note(QStringLiteral("Left out one of the entries named \"%1\": the "
                                               "package holds more than one")
                                    .arg(escapeName(decodeName(name))));
    }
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
    if (::rmdir(gRoot.constData()) == 0) {
        gRoot.clear();
        gKeptLink = false;
    }
}

void ZanthPackage::removeExtractionFolders() {
    if (gRoot.isEmpty()) return;
    removePath(gRoot);
    gRoot.clear();
    gKeptLink = false;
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
    // -n: a second entry of a name is left (and named afterwards) rather
    // than asked about, which without a terminal fails the whole package
    // whenever that entry is newer than the file already written.
    QString command = QStringLiteral("unzip -n -^ ") +
                      (gEntryTimes ? QString() : QStringLiteral("-DD ")) + packageWord +
                      QStringLiteral(" -d ") + extractionFolder->ShellPath();
    if (bound >= 0)
        command = QStringLiteral("trap '' XFSZ; ulimit -f %1 2>/dev/null; ")
                      .arg((bound + 511) / 512 + 1) +
                  command;
    UnpackWatch watch(extractionPath, bound, std::max(needed, qint64(0)) + slack);

    // Without -^ unzip drops control characters from names ("a\nb" becomes "ab").
    Shell shell;
    {
        ProgressScope unpacking(QStringLiteral("Unpacking \"%1\"").arg(package->Name()),
                                declared.entries);
        shell.Execute(command, [&] { return watch.mayGoOn(); });
    }
    // A whole tree is measured as it is made safe, in one walk; what a failed
    // unpacking left is only measured.
    qint64 written = 0;
    bool safe = false;
    if (!watch.exceeded()) {
        if (shell.ErrorCode() == 0)
            safe = secureTree(extractionPath, written);
        else if (honest >= 0)
            written = treeBytes(extractionPath);
    }
    if (watch.exceeded() || (honest >= 0 && written > honest)) {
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
    if (!safe) return nullptr;
    gSecured = extractionPath;
    nameRepeatedEntries(packageWord, extractionPath);
    return pluginFolderIn(extractionFolder);
}

bool ZanthPackage::secure(const FolderItemPtr& extractionFolder) {
    const QByteArray path = pathOf(extractionFolder);
    if (path.isEmpty()) return false;
    // Made safe by unpack just now, in a folder only this process writes in.
    if (path == gSecured) {
        gSecured.clear();
        return true;
    }
    qint64 bytes = 0;
    return secureTree(path, bytes);
}

FolderItemPtr ZanthPackage::pluginFolderIn(const FolderItemPtr& extractionFolder) {
    // A folder that holds a plugin's top folders comes before any other, so
    // that another folder listed first does not hide the plugin.
    auto holdsPlugin = [](const FolderItemPtr& folder) {
        return folder->Child(QStringLiteral("Build Resources"))->Exists() ||
               folder->Child(QStringLiteral("IDE Resources"))->Exists();
    };
    std::vector<FolderItemPtr> others;
    FolderItemPtr found, firstFolder;
    const int n = extractionFolder->Count();
    for (int i = 1; i <= n; ++i) {
        FolderItemPtr entry = extractionFolder->Item(i);
        yield();
        if (!entry || !entry->Visible() || text::equals(entry->Name(), QStringLiteral("__MACOSX")))
            continue;
        if (entry->Directory()) {
            if (!firstFolder) firstFolder = entry;
            if (!found && holdsPlugin(entry)) {
                found = entry;
                continue;
            }
        }
        others.push_back(entry);
    }
    if (!found) found = firstFolder;
    // Whatever else the package holds beside the plugin is no part of it.
    // Without a folder there is no plugin, and the package is refused whole.
    if (found)
        for (const FolderItemPtr& entry : others)
            if (entry != found)
                ProblemReport::note(
                    QStringLiteral(
                        "Left out \"%1\": it is beside the plugin's folder \"%2\" in the "
                        "package")
                        .arg(escapeName(entry->Name()), escapeName(found->Name())));
    return found;
}

QString ZanthPackage::zipCommand(const FolderItemPtr& folder, const QString& packageWord,
                                 const QByteArray& listFile, const QString& names) {
    const QString cd = QStringLiteral("cd ") + folder->Parent()->ShellPath() + QLatin1Char(';');
    if (listFile.isEmpty() && !names.isEmpty())
        return cd + QStringLiteral("TZ=UTC0 zip -X ") + packageWord + QLatin1Char(' ') + names;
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

// The tree the last normaliseWorkingFolder walked, if it succeeded, for
// writeZipList to name without walking it again: in between only the
// folders' times change. A failed one leaves none, so no older tree stays.
struct WalkedTree {
    QByteArray path;
    std::vector<TreeEntry> entries;
};
WalkedTree gWalked;

// The top folder and everything below it in pre-order, each folder's entries
// by their bytes, paths relative to the open folder `at` above the top (so
// only the path zip will see must stay under the system's limit); false when
// a folder cannot be read, a path grows past that limit, or an entry is
// neither file nor folder (zip follows links, into folders too, which a list
// of names would not).
bool sortedTree(int at, const QByteArray& top, std::vector<TreeEntry>& out) {
    // Each entry is looked at once, when its folder is listed.
    struct Pending {
        QByteArray path;
        bool dir;
        qint64 mtime;
    };
    struct stat topStat {};
    if (top.size() >= PATH_MAX ||
        ::fstatat(at, top.constData(), &topStat, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    std::vector<Pending> stack{{top, true, qint64(topStat.st_mtim.tv_sec)}};
    while (!stack.empty()) {
        const Pending next = std::move(stack.back());
        stack.pop_back();
        out.push_back({next.path, next.dir, next.mtime});
        if (!next.dir) continue;
        std::vector<QByteArray> names = namesIn(at, next.path.constData());
        std::sort(names.begin(), names.end());
        std::vector<Pending> children;
        children.reserve(names.size());
        for (const QByteArray& name : names) {
            const QByteArray path = next.path + '/' + name;
            struct stat child {};
            if (path.size() >= PATH_MAX ||
                ::fstatat(at, path.constData(), &child, AT_SYMLINK_NOFOLLOW) != 0 ||
                !(S_ISDIR(child.st_mode) || S_ISREG(child.st_mode)))
                return false;
            children.push_back({path, S_ISDIR(child.st_mode), qint64(child.st_mtim.tv_sec)});
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        yield();
    }
    return true;
}

// The open folder above `folder` and the folder's own name in it.
struct Above {
    int fd = -1;
    QByteArray name;
    ~Above() {
        if (fd >= 0) ::close(fd);
    }
};

bool openAbove(const FolderItemPtr& folder, Above& above) {
    const QByteArray path = pathOf(folder);
    const int slash = path.lastIndexOf('/');
    if (slash < 0) return false;
    const QByteArray parent = slash == 0 ? QByteArray("/") : path.left(slash);
    above.fd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    above.name = path.mid(slash + 1);
    return above.fd >= 0;
}

}  // namespace

ZanthPackage::ListFile::~ListFile() {
    if (!mPath.isEmpty()) ::unlink(mPath.constData());
}

ZanthPackage::ListFile ZanthPackage::writeZipList(const FolderItemPtr& folder) {
    Above above;
    std::vector<TreeEntry> entries;
    const QByteArray path = pathOf(folder);
    if (!path.isEmpty() && path == gWalked.path) {
        entries = std::move(gWalked.entries);
        gWalked = {};
    } else if (!openAbove(folder, above) || !sortedTree(above.fd, above.name, entries)) {
        return ListFile();
    }
    const bool lineBreak = std::any_of(entries.begin(), entries.end(), [](const TreeEntry& e) {
        return e.path.contains('\n') || e.path.contains('\r');
    });
    if (lineBreak) {
        // One argument of "sh -c" holds at most 128 KB (a character may take
        // three bytes there); a larger tree goes
        // with -r, in the file system's order.
        constexpr qsizetype kMaxWords = 40'000;
        QString words;
        for (const TreeEntry& e : entries) {
            if (!words.isEmpty()) words += QLatin1Char(' ');
            words += nameWord(decodeName(e.path));
            if (words.size() > kMaxWords) return ListFile();
        }
        return ListFile({}, words, qsizetype(entries.size()));
    }
    QByteArray list;
    for (const TreeEntry& e : entries) {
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
    return ListFile(file, {}, qsizetype(entries.size()));
}

std::function<bool()> ZanthPackage::writeBehind(const FolderItemPtr& folder) {
    return [path = pathOf(folder), last = std::chrono::steady_clock::time_point()]() mutable {
        const auto now = std::chrono::steady_clock::now();
        if (path.isEmpty() || now - last < std::chrono::milliseconds(100)) return true;
        last = now;
        const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return true;
        for (const QByteArray& name : platform::namesIn(dir, ".")) {
            struct stat st {};
            // Only files are opened, and never waited on: opening a pipe
            // or a device put there would block or act on it.
            if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            const int fd = ::openat(dir, name.constData(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
                ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            if (fd >= 0) ::close(fd);
        }
        ::close(dir);
        return true;
    };
}

bool ZanthPackage::normaliseWorkingFolder(const FolderItemPtr& folder) {
    gWalked = {};
    Above above;
    std::vector<TreeEntry> entries;
    if (!openAbove(folder, above) || !sortedTree(above.fd, above.name, entries)) return false;
    // Pre-order: going backwards meets every entry before its folder.
    std::map<QByteArray, qint64> newest;
    bool ok = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        qint64 t = it->mtime;
        if (it->dir) {
            const auto found = newest.find(it->path);
            t = found != newest.end() ? found->second : zipTime(packageTime(-1));
            const struct timespec times[2] = {{time_t(t), 0}, {time_t(t), 0}};
            ok = ::fchmodat(above.fd, it->path.constData(), 0755, 0) == 0 &&
                 ::utimensat(above.fd, it->path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0 && ok;
        }
        const int up = it->path.lastIndexOf('/');
        if (up < 0) continue;
        qint64& slot = newest.try_emplace(it->path.left(up), t).first->second;
        slot = std::max(slot, t);
    }
    if (ok) gWalked = {pathOf(folder), std::move(entries)};
    return ok;
}

QString ZanthPackage::nameWord(const QString& name) {
    return shellQuote(name.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + name : name);
}

void ZanthPackage::setEntryTimes(bool kept) {
    gEntryTimes = kept;
}

void ZanthPackage::setFreeSpaceQuery(std::function<qint64(const QByteArray&)> query) {
    gFreeSpaceQuery = std::move(query);
}

QByteArray ZanthPackage::linkFreeExtractionRoot() {
    return gKeptLink ? QByteArray() : gRoot;
}

bool ZanthPackage::isTemporaryCopy(const FolderItemPtr& item) {
    const QByteArray base = pathOf(SpecialFolder::Temporary());
    const QByteArray path = pathOf(item);
    return !base.isEmpty() && path.startsWith(base + '/' + kRootPrefix);
}

bool ZanthPackage::removeTree(const FolderItemPtr& item) {
    const QByteArray path = pathOf(item);
    return !path.isEmpty() && removePath(path);
}

}  // namespace zpc::model
