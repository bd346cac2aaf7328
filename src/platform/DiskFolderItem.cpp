#include "platform/DiskFolderItem.h"

#include "platform/BinaryStream.h"
#include "platform/NameBytes.h"
#include "platform/VirtualVolume.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zpc::platform {

namespace {

// Paths up to this length go to the system whole; longer ones in pieces.
constexpr qsizetype kWholePath = 3072;
// Folder handles kept open at a time; the rest are opened again when needed.
// A quarter of the process's open-file limit at most: the cache must leave
// room for the files a save and its packages hold open.
int openHandles() {
    static const int cap = [] {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 64;
        return int(std::clamp<rlim_t>(limit.rlim_cur / 4, 4, 64));
    }();
    return cap;
}

// Opens a folder as a handle (O_PATH): the path relative to `at` (AT_FDCWD:
// the working folder, or an absolute path), in pieces of at most kWholePath
// bytes. noFollow: a link as the last piece is not followed. -1, errno set,
// when it cannot be opened.
int openFolderPath(int at, const QByteArray& path, bool noFollow) {
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (path.size() <= kWholePath)
        return ::openat(at, path.constData(), flags | (noFollow ? O_NOFOLLOW : 0));
    int current = -1;  // owned once set
    qsizetype start = 0;
    if (path.startsWith('/')) {
        current = ::open("/", flags);
        if (current < 0) return -1;
        start = 1;
    }
    while (start < path.size()) {
        qsizetype end = path.size();
        if (end - start > kWholePath) {
            end = path.lastIndexOf('/', start + kWholePath);
            if (end <= start) {
                if (current >= 0) ::close(current);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        const bool last = end == path.size();
        const QByteArray piece = path.mid(start, end - start);
        const int next = ::openat(current >= 0 ? current : at, piece.constData(),
                                  flags | (last && noFollow ? O_NOFOLLOW : 0));
        const int error = errno;
        if (current >= 0) ::close(current);
        if (next < 0) {
            errno = error;
            return -1;
        }
        current = next;
        start = end + 1;
    }
    return current;
}

// The folder that holds a path, and the last piece of it.
QByteArray parentPath(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// Makes a path absolute and resolves ".", ".." and repeated slashes on the
// bytes themselves, so names that are not valid UTF-8 survive.
// True when no piece of an absolute path is empty, "." or "..", so cleaning
// would give it back unchanged (the usual case: listings and children).
bool isCleanAbsolute(const QByteArray& path) {
    const int n = int(path.size());
    if (n == 0 || path[0] != '/') return false;
    if (n == 1) return true;
    if (path[n - 1] == '/') return false;
    int start = 1;  // first byte of the current piece
    for (int i = 1; i <= n; ++i) {
        if (i < n && path[i] != '/') continue;
        const int len = i - start;
        if (len == 0) return false;
        if (path[start] == '.' && (len == 1 || (len == 2 && path[start + 1] == '.'))) return false;
        start = i + 1;
    }
    return true;
}

QByteArray cleanAbsolute(QByteArray path) {
    if (isCleanAbsolute(path)) return path;
    if (!path.startsWith('/')) {
        // The working folder's own bytes; Qt would decode them as text.
        char buffer[PATH_MAX];
        const QByteArray cwd =
            ::getcwd(buffer, sizeof buffer) ? QByteArray(buffer) : encodeName(QDir::currentPath());
        path = cwd + '/' + path;
    }
    QList<QByteArray> parts;
    for (const QByteArray& piece : path.split('/')) {
        if (piece.isEmpty() || piece == ".") continue;
        if (piece == "..") {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts.append(piece);
    }
    QByteArray out;
    for (const QByteArray& piece : parts) out += '/' + piece;
    return out.isEmpty() ? QByteArray("/") : out;
}

// Finder info kept as an AppleDouble blob in an extended attribute, as file
// servers that share folders with Macs store it.
const char kFinderInfoAttr[] = "user.org.netatalk.Metadata";
constexpr quint32 kAppleDoubleMagic = 0x00051607;
constexpr quint32 kAppleDoubleVersion2 = 0x00020000;
constexpr quint32 kFinderInfoId = 9;
constexpr int kFinderInfoLength = 32;

quint32 readBE32(const QByteArray& b, int at) {
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) |
           (quint32(quint8(b[at + 2])) << 8) | quint32(quint8(b[at + 3]));
}
void writeBE32(QByteArray& b, int at, quint32 v) {
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

// Offset of the Finder info inside an AppleDouble blob, or -1.
int finderInfoOffset(const QByteArray& blob) {
    if (blob.size() < 26 || readBE32(blob, 0) != kAppleDoubleMagic) return -1;
    const int entries = (quint8(blob[24]) << 8) | quint8(blob[25]);
    for (int i = 0; i < entries; ++i) {
        const int at = 26 + i * 12;
        if (at + 12 > blob.size()) return -1;
        if (readBE32(blob, at) != kFinderInfoId) continue;
        const quint32 off = readBE32(blob, at + 4);
        const quint32 len = readBE32(blob, at + 8);
        if (len < 8 || off > quint32(blob.size()) || len > quint32(blob.size()) - off) return -1;
        return int(off);
    }
    return -1;
}

QByteArray newFinderInfoBlob() {
    QByteArray blob(26 + 12 + kFinderInfoLength, '\0');
    writeBE32(blob, 0, kAppleDoubleMagic);
    writeBE32(blob, 4, kAppleDoubleVersion2);
    blob[25] = 1;
    writeBE32(blob, 26, kFinderInfoId);
    writeBE32(blob, 30, 26 + 12);
    writeBE32(blob, 34, kFinderInfoLength);
    return blob;
}

QByteArray fourCharCode(const QString& code) {
    QByteArray b = code.toLatin1().left(4);
    while (b.size() < 4) b.append(' ');
    return b;
}

}  // namespace

class DirHandle {
public:
    // A folder by its absolute path.
    static std::shared_ptr<DirHandle> open(const QByteArray& path, bool noFollow) {
        const int fd = openFolderPath(AT_FDCWD, path, noFollow);
        if (fd < 0) return nullptr;
        auto handle = std::shared_ptr<DirHandle>(new DirHandle());
        handle->mName = path;
        handle->mNoFollow = noFollow;
        return handle->adopt(fd) ? handle : nullptr;
    }

    // A folder inside an open one, by the bytes of its name.
    static std::shared_ptr<DirHandle> open(const std::shared_ptr<DirHandle>& in,
                                           const QByteArray& name, bool noFollow) {
        const int at = in->fd();
        if (at < 0) return nullptr;
        const int fd = ::openat(at, name.constData(),
                                O_PATH | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
        if (fd < 0) return nullptr;
        auto handle = std::shared_ptr<DirHandle>(new DirHandle());
        handle->mIn = in;
        handle->mName = name;
        handle->mNoFollow = noFollow;
        if (!handle->adopt(fd)) return nullptr;
        in->mChild = handle;
        return handle;
    }

    // The folders above go one by one, not each inside the next one's end:
    // a chain of any depth.
    ~DirHandle() {
        close();
        std::shared_ptr<DirHandle> up = std::move(mIn);
        while (up && up.use_count() == 1) {
            std::shared_ptr<DirHandle> next = std::move(up->mIn);
            up = std::move(next);
        }
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;

    // The descriptor. One closed to keep few open is opened again from the
    // nearest folder still open (or by the absolute path), and must then be
    // the very folder it was: -1 (ESTALE) when it was replaced meanwhile.
    int fd() {
        if (mFd >= 0) {
            touch();
            return mFd;
        }
        // A walk coming back up from the folder it opened last finds this
        // one as that folder's "..", in one step however deep it is.
        if (const std::shared_ptr<DirHandle> child = mChild.lock(); child && child->mFd >= 0) {
            const int fd = ::openat(child->mFd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0 && adoptAgain(fd)) return mFd;
        }
        std::vector<const QByteArray*> names{&mName};
        DirHandle* base = mIn.get();
        for (; base && base->mFd < 0; base = base->mIn.get()) names.push_back(&base->mName);
        QByteArray relative;
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            if (!relative.isEmpty()) relative += '/';
            relative += **it;
        }
        const int fd = openFolderPath(base ? base->fd() : AT_FDCWD, relative, mNoFollow);
        if (fd < 0) return -1;
        if (!adoptAgain(fd)) {
            errno = ESTALE;
            return -1;
        }
        return mFd;
    }

    // The folder's path: the names of the folders above joined, built when
    // asked (a handle keeps only its own name, so a chain costs its length).
    QByteArray path() const {
        std::vector<const QByteArray*> names;
        qsizetype size = 0;
        for (const DirHandle* at = this; at; at = at->mIn.get()) {
            names.push_back(&at->mName);
            size += at->mName.size() + 1;
        }
        QByteArray out;
        out.reserve(size);
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            if (!out.isEmpty() && !out.endsWith('/')) out += '/';
            out += **it;
        }
        return out;
    }

private:
    DirHandle() = default;

    // Takes a descriptor opened anew when it is the very folder this was.
    bool adoptAgain(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != mDev || st.st_ino != mIno) {
            ::close(fd);
            return false;
        }
        link(fd);
        return true;
    }

    bool adopt(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return false;
        }
        mDev = st.st_dev;
        mIno = st.st_ino;
        link(fd);
        return true;
    }

    void link(int fd) {
        mFd = fd;
        mNext = sFirst;
        if (sFirst) sFirst->mPrev = this;
        sFirst = this;
        if (!sLast) sLast = this;
        ++sOpen;
        // The least recently used go, never this one.
        while (sOpen > openHandles() && sLast != this) sLast->close();
    }

    void unlink() {
        (mPrev ? mPrev->mNext : sFirst) = mNext;
        (mNext ? mNext->mPrev : sLast) = mPrev;
        mPrev = mNext = nullptr;
    }

    void touch() {
        if (sFirst == this) return;
        unlink();
        mNext = sFirst;
        if (sFirst) sFirst->mPrev = this;
        sFirst = this;
        if (!sLast) sLast = this;
    }

    void close() {
        if (mFd < 0) return;
        unlink();
        ::close(mFd);
        mFd = -1;
        --sOpen;
    }

    std::shared_ptr<DirHandle> mIn;  // nil: mName is an absolute path
    std::weak_ptr<DirHandle> mChild;  // the folder opened in this one last
    QByteArray mName;
    bool mNoFollow = false;
    dev_t mDev{};
    ino_t mIno{};
    int mFd = -1;
    DirHandle* mPrev = nullptr;
    DirHandle* mNext = nullptr;
    static DirHandle* sFirst;
    static DirHandle* sLast;
    static int sOpen;
};

DirHandle* DirHandle::sFirst = nullptr;
DirHandle* DirHandle::sLast = nullptr;
int DirHandle::sOpen = 0;

DiskFolderItem::DiskFolderItem(const QString& path, bool noFollow)
    : mEncoded(cleanAbsolute(encodeName(path))), mNoFollow(noFollow) {}

DiskFolderItem::~DiskFolderItem() = default;

std::shared_ptr<DiskFolderItem> DiskFolderItem::fromBytes(const QByteArray& path, bool noFollow) {
    auto item = std::make_shared<DiskFolderItem>(Token());
    item->mEncoded = cleanAbsolute(path);
    item->mNoFollow = noFollow;
    return item;
}

FolderItemPtr DiskFolderItem::invalid(const QByteArray& parentPath, const QString& name) {
    auto item = std::make_shared<DiskFolderItem>(Token());
    item->mInvalid = true;
    item->mInvalidName = name;
    item->mEncoded = parentPath;
    return item;
}

DiskFolderItem::Place::~Place() {
    if (owned >= 0) ::close(owned);
}

bool DiskFolderItem::place(Place& out) const {
    if (mInvalid) {
        errno = EINVAL;
        return false;
    }
    if (mIn) {
        out.folder = mIn->fd();
        out.name = mLeaf.constData();
        return out.folder >= 0;
    }
    if (mEncoded.size() <= kWholePath || mEncoded == "/") {
        out.folder = AT_FDCWD;
        out.name = mEncoded.constData();
        return true;
    }
    out.owned = openFolderPath(AT_FDCWD, parentPath(mEncoded), false);
    out.folder = out.owned;
    out.name = mEncoded.constData() + mEncoded.lastIndexOf('/') + 1;
    return out.folder >= 0;
}

QByteArray DiskFolderItem::pathForCall(const Place& at) const {
    if (at.folder == AT_FDCWD) return mEncoded;
    const QByteArray whole = encodedPath();
    if (whole.size() <= kWholePath) return whole;
    return "/proc/self/fd/" + QByteArray::number(at.folder) + '/' + at.name;
}

QByteArray DiskFolderItem::encodedPath() const {
    if (!mIn) return mEncoded;
    QByteArray path = mIn->path();
    if (!path.endsWith('/')) path += '/';
    return path + mLeaf;
}

std::shared_ptr<DirHandle> DiskFolderItem::ownHandle() const {
    if (mSelf || mInvalid) return mSelf;
    mSelf = mIn ? DirHandle::open(mIn, mLeaf, mNoFollow) : DirHandle::open(mEncoded, mNoFollow);
    return mSelf;
}

std::shared_ptr<DiskFolderItem> DiskFolderItem::entry(const QByteArray& name, bool noFollow) const {
    auto item = std::make_shared<DiskFolderItem>(Token());
    item->mNoFollow = noFollow;
    item->mIn = ownHandle();
    // Reached through the folder's handle, it keeps its name only: a chain of
    // folders costs its length, not the sum of its paths.
    if (item->mIn)
        item->mLeaf = name;
    else
        item->mEncoded = childPath(name);
    return item;
}

QString DiskFolderItem::Name() const {
    if (mInvalid) return mInvalidName;
    // Decoded once: a scan asks an entry for its name several times.
    if (!mName.isNull()) return mName;
    if (mIn) return mName = decodeName(mLeaf);
    if (mEncoded == "/") return QStringLiteral("/");
    mName = decodeName(QByteArrayView(mEncoded).sliced(mEncoded.lastIndexOf('/') + 1));
    return mName;
}

FolderItemPtr DiskFolderItem::Parent() const {
    if (mInvalid) return fromBytes(mEncoded);
    const QByteArray path = encodedPath();
    if (path == "/") return nullptr;
    return fromBytes(parentPath(path));
}

QByteArray DiskFolderItem::childPath(const QByteArray& name) const {
    QByteArray path = encodedPath();
    path.reserve(path.size() + 1 + name.size());
    if (!path.endsWith('/')) path += '/';
    path += name;
    return path;
}

FolderItemPtr DiskFolderItem::pathChild(const QString& name) const {
    if (mInvalid || !isValidEntryName(name)) return invalid(encodedPath(), name);
    return fromBytes(childPath(encodeName(name)));
}

FolderItemPtr DiskFolderItem::Child(const QString& name) const {
    if (mInvalid || !isValidEntryName(name)) return invalid(encodedPath(), name);
    const QByteArray bytes = encodeName(name);
    // Inside a folder reached through a handle, or too deep for its path.
    if (mSelf || mIn || mEncoded.size() + bytes.size() >= kWholePath) {
        auto item = entry(bytes, false);
        if (item->mIn) return item;
    }
    return fromBytes(childPath(bytes));
}

int DiskFolderItem::Count() const {
    mListing.clear();
    mListedTypes.clear();
    mListed = true;
    mLastErrorCode = 0;
    if (mInvalid) {
        mLastErrorCode = EINVAL;
        return 0;
    }
    // A folder named by its path is looked up again for every listing; one
    // listed in a folder stays the folder it was then.
    if (!mIn) mSelf.reset();
    const std::shared_ptr<DirHandle> self = ownHandle();
    const int at = self ? self->fd() : -1;
    const int fd = at >= 0 ? ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        mLastErrorCode = errno ? errno : EIO;
        if (fd >= 0) ::close(fd);
        return 0;
    }
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        mListing.emplace_back(n);
        mListedTypes.push_back(e->d_type);
        errno = 0;
    }
    // A listing cut short is no listing.
    if (errno != 0) {
        mLastErrorCode = errno;
        mListing.clear();
        mListedTypes.clear();
    }
    ::closedir(dir);
    // Case-insensitive order with a byte tie-break, the same on every machine.
    struct Keyed {
        QString key;
        QByteArray name;
        unsigned char type;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(mListing.size());
    for (size_t i = 0; i < mListing.size(); ++i)
        keyed.push_back({decodeName(mListing[i]).toCaseFolded(), std::move(mListing[i]),
                         mListedTypes[i]});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int c = a.key.compare(b.key);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    for (size_t i = 0; i < keyed.size(); ++i) {
        mListing[i] = std::move(keyed[i].name);
        mListedTypes[i] = keyed[i].type;
    }
    return int(mListing.size());
}

FolderItemPtr DiskFolderItem::Item(int index) const {
    if (!mListed) Count();
    if (index < 1 || index > int(mListing.size())) return nullptr;
    return entry(mListing[size_t(index - 1)], false);
}

FolderItemPtr DiskFolderItem::TrueItem(int index) const {
    if (!mListed) Count();
    if (index < 1 || index > int(mListing.size())) return nullptr;
    return entry(mListing[size_t(index - 1)], true);
}

// The walk of a large tree would otherwise spend most of its time looking
// at each file once more.
std::optional<EntryKind> DiskFolderItem::ListedKind(int index) const {
    if (index < 1 || index > int(mListedTypes.size())) return std::nullopt;
    switch (mListedTypes[size_t(index - 1)]) {
        case DT_REG:
            return EntryKind::File;
        case DT_DIR:
            return EntryKind::Folder;
        case DT_LNK:
            return EntryKind::Link;
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK:
            return EntryKind::Other;
        default:
            return std::nullopt;
    }
}

bool DiskFolderItem::statEntry(struct stat& st) const {
    Place at;
    if (!place(at)) return false;
    return ::fstatat(at.folder, at.name, &st, mNoFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

bool DiskFolderItem::Directory() const {
    struct stat st {};
    return statEntry(st) && S_ISDIR(st.st_mode);
}

bool DiskFolderItem::Exists() const {
    struct stat st {};
    return statEntry(st);
}

bool DiskFolderItem::IsFile() const {
    struct stat st {};
    return statEntry(st) && !S_ISDIR(st.st_mode);
}

bool DiskFolderItem::IsSymbolicLink() const {
    Place at;
    struct stat st {};
    return place(at) && ::fstatat(at.folder, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
}

EntryKind DiskFolderItem::Kind() const {
    struct stat st {};
    if (!statEntry(st)) {
        mLastErrorCode = errno ? errno : ENOENT;
        return EntryKind::Missing;
    }
    mLastErrorCode = 0;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    return EntryKind::Other;
}

bool DiskFolderItem::Locked() const {
    struct stat st {};
    if (!statEntry(st)) return false;
    if (!(st.st_mode & S_IWUSR)) return true;
    Place at;
    if (!place(at)) return false;
    int fd = ::openat(at.folder, at.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    int flags = 0;
    const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
    ::close(fd);
    return immutable;
}

qint64 DiskFolderItem::Length() const {
    struct stat st {};
    if (!statEntry(st) || S_ISDIR(st.st_mode)) return 0;
    return st.st_size;
}

QString DiskFolderItem::NativePath() const {
    // Decoded when asked: kept, the paths of a deep chain would cost its
    // length squared.
    const QString path = decodeName(encodedPath());
    if (mInvalid)
        return (path == QLatin1String("/") ? path : path + QLatin1Char('/')) + mInvalidName;
    return path;
}

QString DiskFolderItem::URLPath() const {
    // An entry that can never exist has no URL: none may resolve to a real entry.
    if (mInvalid) return QString();
    return encodeUrlPath(encodedPath(), "file://");
}

FolderItemPtr DiskFolderItem::Resolved() const {
    if (mInvalid) return GetFolderItem(URLPath());
    return fromBytes(encodedPath());
}

void DiskFolderItem::CreateAsFolder() {
    Place at;
    if (!place(at)) {
        mLastErrorCode = errno ? errno : EINVAL;
        return;
    }
    if (::mkdirat(at.folder, at.name, 0777) == 0) {
        mLastErrorCode = 0;
        return;
    }
    const int err = errno;
    struct stat st {};
    mLastErrorCode =
        (err == EEXIST && ::fstatat(at.folder, at.name, &st, 0) == 0 && S_ISDIR(st.st_mode)) ? 0
                                                                                             : err;
}

bool DiskFolderItem::Delete() {
    Place at;
    struct stat st {};
    if (!place(at) || ::fstatat(at.folder, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        mLastErrorCode = errno ? errno : EINVAL;
        return false;
    }
    const int rc = ::unlinkat(at.folder, at.name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    mLastErrorCode = rc == 0 ? 0 : errno;
    return rc == 0;
}

QString DiskFolderItem::finderCode(int offset) const {
    Place at;
    if (!place(at)) return {};
    const QByteArray path = pathForCall(at);
    QByteArray blob(512, '\0');
    ssize_t n = ::getxattr(path.constData(), kFinderInfoAttr, blob.data(), size_t(blob.size()));
    if (n < 0 && errno == ERANGE) {
        n = ::getxattr(path.constData(), kFinderInfoAttr, nullptr, 0);
        if (n <= 0 || n > 1 << 20) return {};
        blob.resize(int(n));
        n = ::getxattr(path.constData(), kFinderInfoAttr, blob.data(), size_t(blob.size()));
    }
    if (n <= 0) return {};
    blob.resize(int(n));
    const int offsetInBlob = finderInfoOffset(blob);
    if (offsetInBlob < 0) return {};
    const QByteArray code = blob.mid(offsetInBlob + offset, 4);
    if (code == QByteArray(4, '\0')) return {};
    return QString::fromLatin1(code);
}

void DiskFolderItem::setFinderCode(int offset, const QString& code) {
    Place at;
    if (!place(at)) return;
    const QByteArray path = pathForCall(at);
    QByteArray blob(4096, '\0');
    ssize_t n = ::getxattr(path.constData(), kFinderInfoAttr, blob.data(), size_t(blob.size()));
    blob = n > 0 ? blob.left(int(n)) : QByteArray();
    int offsetInBlob = finderInfoOffset(blob);
    if (offsetInBlob < 0) {
        blob = newFinderInfoBlob();
        offsetInBlob = 26 + 12;
    }
    const QByteArray bytes = fourCharCode(code);
    for (int i = 0; i < 4; ++i) blob[offsetInBlob + offset + i] = bytes[i];
    // File systems without extended attributes simply keep no codes.
    ::setxattr(path.constData(), kFinderInfoAttr, blob.constData(), size_t(blob.size()), 0);
}

QString DiskFolderItem::MacType() const { return finderCode(0); }
QString DiskFolderItem::MacCreator() const { return finderCode(4); }
void DiskFolderItem::setMacType(const QString& code) { setFinderCode(0, code); }
void DiskFolderItem::setMacCreator(const QString& code) { setFinderCode(4, code); }

std::unique_ptr<BinaryStream> DiskFolderItem::openForReading() const {
    Place at;
    if (!place(at)) return nullptr;
    // Non-blocking, so a named pipe cannot hang the open; only regular files
    // are streams (a pipe or device would never end or never answer).
    int fd = ::openat(at.folder, at.name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<FileBinaryStream>(fd, false, &st);
}

std::unique_ptr<BinaryStream> DiskFolderItem::openForWriting(bool replace) {
    Place at;
    if (!place(at)) {
        mLastErrorCode = errno ? errno : EINVAL;
        return nullptr;
    }
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (replace ? O_TRUNC : O_EXCL);
    int fd = ::openat(at.folder, at.name, flags, 0666);
    if (fd < 0) {
        mLastErrorCode = errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        mLastErrorCode = EINVAL;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    mLastErrorCode = 0;
    return std::make_unique<FileBinaryStream>(fd, true);
}

bool DiskFolderItem::sameFileAs(const FolderItem& other) const {
    auto* disk = dynamic_cast<const DiskFolderItem*>(&other);
    if (!disk) return false;
    struct stat a {}, b {};
    Place here, there;
    if (!place(here) || !disk->place(there) || ::fstatat(here.folder, here.name, &a, 0) != 0 ||
        ::fstatat(there.folder, there.name, &b, 0) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray DiskFolderItem::fileIdentity() const {
    struct stat st {};
    Place at;
    if (!place(at) || ::fstatat(at.folder, at.name, &st, 0) != 0) return {};
    return QByteArray::number(qulonglong(st.st_dev)) + ':' +
           QByteArray::number(qulonglong(st.st_ino));
}

std::shared_ptr<VirtualVolume> DiskFolderItem::CreateVirtualVolume(qint64 contentBytes) {
    const QByteArray path = encodedPath();
    if (mInvalid || path == "/") return nullptr;
    // The package replaces whatever is at its name (a link included, which is
    // never followed), unless that is a folder or a locked file.
    return VirtualVolume::create(path, contentBytes);
}

std::shared_ptr<VirtualVolume> DiskFolderItem::OpenAsVirtualVolume() const {
    if (mInvalid) return nullptr;
    return VirtualVolume::open(encodedPath());
}

QString encodeUrlPath(const QByteArray& path, const char* prefix) {
    static const char hex[] = "0123456789ABCDEF";
    // Built as ASCII bytes and converted once: every URL holds only ASCII.
    const size_t prefixLength = std::strlen(prefix);
    QByteArray out;
    out.resize(qsizetype(prefixLength) + path.size() * 3);
    char* o = out.data();
    std::memcpy(o, prefix, prefixLength);
    o += prefixLength;
    for (char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                          c == '~' || c == '/';
        if (keep) {
            *o++ = char(c);
        } else {
            *o++ = '%';
            *o++ = hex[c >> 4];
            *o++ = hex[c & 15];
        }
    }
    out.truncate(int(o - out.constData()));
    return QString::fromLatin1(out);
}

bool decodeUrlPath(const QString& encoded, QByteArray& out) {
    // Unescaped characters above ASCII are taken as the bytes of a name.
    const QByteArray in = encodeName(encoded);
    out.resize(in.size());
    char* o = out.data();
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int n = int(in.size());
    for (int i = 0; i < n; ++i) {
        if (in[i] != '%') {
            *o++ = in[i];
            continue;
        }
        if (i + 2 >= n) {
            out.clear();
            return false;
        }
        const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
        if (hi < 0 || lo < 0) {
            out.clear();
            return false;
        }
        *o++ = char(hi * 16 + lo);
        i += 2;
    }
    out.truncate(int(o - out.constData()));
    return true;
}

}  // namespace zpc::platform
