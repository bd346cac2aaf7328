#include "platform/VolumeStore.h"

#include "platform/BinaryStream.h"
#include "platform/DiskFolderItem.h"
#include "platform/NameBytes.h"
#include "platform/PackageTime.h"
#include "platform/ProblemReport.h"
#include "platform/VolumeStreams.h"
#include "platform/WholeFile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace zpc::platform {

namespace {

constexpr qint64 kDirMode = S_IFDIR | 0755;
constexpr qint64 kFileMode = S_IFREG | 0644;
// Longer names could not be unpacked on disk anyway; the cap also bounds the depth.
constexpr int kMaxNameBytes = 4096;
// Files stored as they are, up to this size, are read with one query; larger
// ones, and every compressed one, are streamed through a blob handle.
constexpr qint64 kSmallFile = 1 << 20;
// Deflate cannot shrink data by much more than 1032 to 1.
constexpr qint64 kMaxInflateRatio = 1040;

QString fold(const QString& name) {
    return name.toCaseFolded();
}

QByteArray sqliteUri(const QByteArray& path, const char* query) {
    QByteArray uri = "file:" + encodeUrlPath(path).toLatin1();
    if (query) uri += query;
    return uri;
}

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

int VolumeStore::pageSizeFor(qint64 contentBytes) {
    constexpr int kSmallest = 4096, kLargest = 65536;
    if (contentBytes < 0 || contentBytes >= kLargePackage) return kLargest;
    // A sixteenth of the content: the package's fixed pages stay a fraction of it.
    int page = kSmallest;
    while (page < kLargest && qint64(page) * 2 * 16 <= contentBytes) page *= 2;
    return page;
}

std::shared_ptr<VolumeStore> VolumeStore::create(const QByteArray& targetPath,
                                                 qint64 contentBytes) {
    const int slash = targetPath.lastIndexOf('/');
    if (slash < 0 || slash == targetPath.size() - 1) return nullptr;
    const QByteArray folder = slash == 0 ? QByteArray("/") : targetPath.left(slash);
    const QByteArray name = targetPath.mid(slash + 1);
    int error = 0;
    std::shared_ptr<SaveFolder> directory = SaveFolder::held(folder);
    if (!directory) directory = SaveFolder::open(folder, error);
    if (!directory) return nullptr;
    std::unique_ptr<WholeFile> file = WholeFile::create(directory, name, true, error);
    if (!file) return nullptr;

    std::shared_ptr<VolumeStore> s(new VolumeStore());
    s->mPath = targetPath;
    s->mTempPath = file->temporaryPath();
    s->mFile = std::move(file);
    s->mMode = Mode::Writing;  // from here on the destructor removes the file

    if (sqlite3_open_v2(sqliteUri(s->mTempPath, nullptr).constData(), &s->mDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
        return nullptr;
    // The file is renamed into place only when complete, so a rollback journal
    // buys nothing; durability comes from the fsync before the rename. Large
    // pages for large packages: SQLite writes a page a call, and 4 KB pages
    // made a save of many small files a quarter slower. The size follows from
    // the content alone, so one plugin still packs to the same bytes.
    const QByteArray setup =
        "PRAGMA page_size=" + QByteArray::number(pageSizeFor(contentBytes)) +
        "; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
        "PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-16384; BEGIN;"
        "CREATE TABLE sqlar(name TEXT PRIMARY KEY, mode INT, mtime INT, sz INT, data BLOB);";
    if (!exec(s->mDb, setup.constData())) return nullptr;
    if (sqlite3_prepare_v3(s->mDb,
                           "REPLACE INTO sqlar(name, mode, mtime, sz, data) "
                           "VALUES(?1, ?2, ?3, ?4, ?5)",
                           -1, SQLITE_PREPARE_PERSISTENT, &s->mInsert, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(s->mDb, "SELECT data FROM sqlar WHERE rowid = ?1", -1,
                           SQLITE_PREPARE_PERSISTENT, &s->mSelectData, nullptr) != SQLITE_OK)
        return nullptr;
    s->addNode(-1, QString(), true);
    return s;
}

std::shared_ptr<VolumeStore> VolumeStore::open(const QByteArray& path) {
    // Anything without the database header is turned away before SQLite sees
    // it; a pipe named like a package must not keep the open waiting.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    char header[16] = {};
    const bool looksRight = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                            ::read(fd, header, sizeof header) == sizeof header &&
                            std::memcmp(header, "SQLite format 3", 16) == 0;
    if (!looksRight) {
        ::close(fd);
        return nullptr;
    }

    std::shared_ptr<VolumeStore> s(new VolumeStore());
    s->mPath = path;
    s->mMode = Mode::Reading;
    // The descriptor stays open beside SQLite's: its file is the one read, and
    // a change made to it in place shows in its size and time.
    s->mWatchFd = fd;
    s->mWatchSize = qint64(st.st_size);
    s->mWatchMtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s->mIdentity =
        QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino));
    // Nobody writes a package in place (saves rename a new file over it), so
    // it is read without locks.
    if (sqlite3_open_v2(sqliteUri(path, "?mode=ro&immutable=1").constData(), &s->mDb,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
        return nullptr;
    // A file renamed over the path meanwhile would be another package than
    // the one watched.
    struct stat now {};
    if (::stat(path.constData(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return nullptr;
    if (!s->loadTree()) return nullptr;
    return s;
}

bool VolumeStore::loadTree() {
    // The file comes from anywhere: its schema gets no say.
    sqlite3_db_config(mDb, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    exec(mDb, "PRAGMA trusted_schema=OFF");

    sqlite3_stmt* st = nullptr;
    bool isTable = false;
    if (sqlite3_prepare_v2(mDb,
                           "SELECT type FROM sqlite_master WHERE name = 'sqlar' COLLATE NOCASE", -1,
                           &st, nullptr) != SQLITE_OK)
        return false;
    while (sqlite3_step(st) == SQLITE_ROW)
        isTable = isTable ||
                  qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "table") == 0;
    sqlite3_finalize(st);
    if (!isTable) return false;

    int columns = 0;
    if (sqlite3_prepare_v2(mDb, "SELECT lower(name) FROM pragma_table_info('sqlar')", -1, &st,
                           nullptr) != SQLITE_OK)
        return false;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const char* c = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        for (const char* want : {"name", "mode", "mtime", "sz", "data"})
            if (qstrcmp(c, want) == 0) ++columns;
    }
    sqlite3_finalize(st);
    if (columns != 5) return false;

    struct Row {
        qint64 rowid, mode, sz, length, mtime;
        int type;
        QByteArray name;
    };
    std::vector<Row> rows;
    // length() and typeof() alone leave the data unread: the listing costs no
    // more than the rows' headers.
    if (sqlite3_prepare_v2(
            mDb, "SELECT rowid, name, mode, sz, length(data), typeof(data), mtime FROM sqlar", -1,
            &st, nullptr) != SQLITE_OK)
        return false;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        Row r;
        r.rowid = sqlite3_column_int64(st, 0);
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        r.name = QByteArray(name ? name : "", sqlite3_column_bytes(st, 1));
        r.mode = sqlite3_column_int64(st, 2);
        r.sz = sqlite3_column_int64(st, 3);
        r.length = sqlite3_column_int64(st, 4);
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 5));
        r.type = qstrcmp(type, "blob") == 0   ? SQLITE_BLOB
                 : qstrcmp(type, "null") == 0 ? SQLITE_NULL
                                              : SQLITE_TEXT;
        r.mtime = sqlite3_column_type(st, 6) == SQLITE_INTEGER ? sqlite3_column_int64(st, 6) : -1;
        rows.push_back(std::move(r));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return false;
    if (sqlite3_prepare_v3(mDb, "SELECT data FROM sqlar WHERE rowid = ?1", -1,
                           SQLITE_PREPARE_PERSISTENT, &mSelectData, nullptr) != SQLITE_OK)
        return false;

    // A fixed order, so that of two names differing only in case the same one
    // is kept every time; a folder also comes before its entries.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const int c = std::memcmp(a.name.constData(), b.name.constData(),
                                  size_t(std::min(a.name.size(), b.name.size())));
        if (c != 0) return c < 0;
        if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
        return a.rowid < b.rowid;
    });

    // Folders named only by their entries come on top of the rows.
    mNodes.reserve(rows.size() + rows.size() / 8 + 1);
    addNode(-1, QString(), true);
    QStringList parts;
    // Rows come sorted, so the files of a folder mostly follow each other:
    // the folder last found is reused instead of walking down from the top.
    QByteArray lastFolder;
    int lastFolderNode = -1;
    for (const Row& r : rows) {
        const qint64 kind = r.mode & S_IFMT;
        const bool dir = kind == S_IFDIR;
        // A link would have to be resolved inside the package, and a device
        // or pipe has no bytes to give: both are named, never followed.
        if (kind == S_IFLNK) {
            drop(r.name, "a symbolic link");
            continue;
        }
        if (!dir && kind != S_IFREG && kind != 0) {
            drop(r.name, "a special file, not a file or folder");
            continue;
        }
        if (r.name.isEmpty() || r.name.size() > kMaxNameBytes) {
            drop(r.name, "its name is empty or too long");
            continue;
        }
        if (!dir) {
            const bool storedAsIs = r.type == SQLITE_BLOB && r.length == r.sz;
            const bool emptyWithoutData = r.type == SQLITE_NULL && r.sz == 0;
            const bool compressed = r.type == SQLITE_BLOB && r.length > 0 && r.length < r.sz &&
                                    r.sz <= r.length * kMaxInflateRatio + 4096;
            if (r.sz < 0 || r.sz > kMaxFileSize ||
                !(storedAsIs || emptyWithoutData || compressed)) {
                drop(r.name, "its size does not fit its data");
                continue;
            }
        }
        const qsizetype slash = r.name.lastIndexOf('/');
        int cur = 0, depth = 0;
        if (lastFolderNode > 0 && slash == lastFolder.size() &&
            std::memcmp(r.name.constData(), lastFolder.constData(), size_t(slash)) == 0) {
            cur = lastFolderNode;
            parts = QStringList{decodeName(r.name.mid(slash + 1))};
        } else {
            parts = decodeName(r.name).split(QLatin1Char('/'));
        }
        if (!std::all_of(parts.begin(), parts.end(), isValidEntryName)) {
            drop(r.name, "its name leads outside its folder or has an empty part");
            continue;
        }

        // Walk the folders that exist; a file on the way refuses the row.
        bool refused = false;
        for (; depth < parts.size(); ++depth) {
            const int next = mNodes[size_t(cur)].byFold.value(fold(parts[depth]), -1);
            if (next < 0) break;
            // The name is taken (perhaps in another case), or a file is in the way.
            if (depth == parts.size() - 1 || !mNodes[size_t(next)].dir) {
                refused = true;
                // A folder named twice is one folder; anything else loses a file.
                if (depth < parts.size() - 1)
                    drop(r.name, "a file stands where its folder should be");
                else if (!(dir && mNodes[size_t(next)].dir))
                    drop(r.name, "another entry has its name (perhaps in another letter case)");
                break;
            }
            cur = next;
        }
        if (refused) continue;
        // Folders named only by their entries are made as if they had rows.
        for (; depth < parts.size() - 1; ++depth) cur = addNode(cur, parts[depth], true);
        if (slash > 0 && cur != lastFolderNode) {
            lastFolder = r.name.left(slash);
            lastFolderNode = cur;
        }
        const int leaf = addNode(cur, parts.last(), dir);
        if (!dir) {
            Node& n = mNodes[size_t(leaf)];
            n.rowid = r.rowid;
            n.size = r.sz;
            n.stored = r.type == SQLITE_NULL ? 0 : r.length;
            n.mtime = r.mtime;
        }
    }
    return true;
}

VolumeStore::~VolumeStore() {
    if (mMode == Mode::Writing) discard();
    closeDatabase();
    if (mWatchFd >= 0) ::close(mWatchFd);
}

void VolumeStore::drop(const QByteArray& name, const char* reason) {
    ++mDropped;
    if (int(mNamedDrops.size()) < kMaxNamedDrops) mNamedDrops.push_back({name, reason});
}

bool VolumeStore::unchanged() {
    if (mWatchFd < 0 || mChanged) return !mChanged;
    struct stat st {};
    mChanged = ::fstat(mWatchFd, &st) != 0 || qint64(st.st_size) != mWatchSize ||
               qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec != mWatchMtime;
    return !mChanged;
}

void VolumeStore::unreadable(int index, const QString& why) {
    if (!mUnreadable.insert(index).second) return;
    const int slash = mPath.lastIndexOf('/');
    ProblemReport::note(
        QStringLiteral("Can't read \"%1\" in \"%2\": %3")
            .arg(decodeName(rowName(index)), decodeName(mPath.mid(slash + 1)), why));
}

void VolumeStore::closeDatabase() {
    sqlite3_finalize(mInsert);
    sqlite3_finalize(mSelectData);
    mInsert = mSelectData = nullptr;
    if (mDb) sqlite3_close_v2(mDb);
    mDb = nullptr;
}

sqlite3* VolumeStore::db() {
    // After Flush the package is read back from its final place.
    if (mMode == Mode::Flushed && !mDb) {
        if (sqlite3_open_v2(sqliteUri(mPath, "?mode=ro&immutable=1").constData(), &mDb,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v3(mDb, "SELECT data FROM sqlar WHERE rowid = ?1", -1,
                               SQLITE_PREPARE_PERSISTENT, &mSelectData, nullptr) != SQLITE_OK) {
            closeDatabase();
            mMode = Mode::Closed;
        }
    }
    return mMode == Mode::Closed ? nullptr : mDb;
}

int VolumeStore::addNode(int parent, const QString& name, bool dir) {
    const int index = int(mNodes.size());
    Node n;
    n.name = name;
    n.fold = fold(name);
    n.parent = parent;
    n.dir = dir;
    if (dir && parent > 0)
        n.row = mNodes[size_t(parent)].row + '/' + encodeName(name);
    else if (dir && parent == 0)
        n.row = encodeName(name);
    mNodes.push_back(std::move(n));
    if (parent >= 0) {
        Node& p = mNodes[size_t(parent)];
        p.children.push_back(index);
        p.byFold.insert(mNodes[size_t(index)].fold, index);
        p.sorted = false;
    }
    return index;
}

bool VolumeStore::alive(int index) const {
    return mMode != Mode::Closed && index >= 0 && index < int(mNodes.size()) &&
           mNodes[size_t(index)].alive;
}

int VolumeStore::childNamed(int folder, const QString& name) const {
    if (mMode == Mode::Closed || !alive(folder) || !mNodes[size_t(folder)].dir) return -1;
    return mNodes[size_t(folder)].byFold.value(fold(name), -1);
}

int VolumeStore::find(const QStringList& path) const {
    if (mMode == Mode::Closed || mNodes.empty()) return -1;
    int cur = 0;
    for (const QString& name : path) {
        if (!mNodes[size_t(cur)].dir) return -1;
        cur = mNodes[size_t(cur)].byFold.value(fold(name), -1);
        if (cur < 0) return -1;
    }
    return cur;
}

const std::vector<int>& VolumeStore::children(int folder) {
    Node& n = mNodes[size_t(folder)];
    if (!n.sorted) {
        // Case-insensitive with a byte tie-break, as disk folders are listed.
        std::sort(n.children.begin(), n.children.end(), [this](int a, int b) {
            const Node& x = mNodes[size_t(a)];
            const Node& y = mNodes[size_t(b)];
            const int c = x.fold.compare(y.fold);
            return c != 0 ? c < 0 : encodeName(x.name) < encodeName(y.name);
        });
        n.sorted = true;
    }
    return n.children;
}

QByteArray VolumeStore::rowName(int index) const {
    if (index > 0) {
        const Node& n = mNodes[size_t(index)];
        if (n.dir) return n.row;
        const QByteArray& up = mNodes[size_t(n.parent)].row;
        return up.isEmpty() ? encodeName(n.name) : up + '/' + encodeName(n.name);
    }
    QByteArray out;
    for (int i = index; i > 0; i = mNodes[size_t(i)].parent) {
        const QByteArray part = encodeName(mNodes[size_t(i)].name);
        out = out.isEmpty() ? part : part + '/' + out;
    }
    return out;
}

int VolumeStore::parentFolder(const QStringList& path, int& error, int hint) const {
    if (mMode != Mode::Writing) {
        error = EROFS;
        return -1;
    }
    const int parent = hint >= 0 && alive(hint) ? hint : find(path.mid(0, path.size() - 1));
    if (parent < 0) {
        error = ENOENT;
        return -1;
    }
    if (!mNodes[size_t(parent)].dir) {
        error = ENOTDIR;
        return -1;
    }
    // The name as stored: the parent's names plus this one.
    if (mNodes[size_t(parent)].row.size() + 1 + encodeName(path.last()).size() > kMaxNameBytes) {
        error = ENAMETOOLONG;
        return -1;
    }
    error = 0;
    return parent;
}

int VolumeStore::createFolder(const QStringList& path, int parentHint) {
    if (path.isEmpty()) return mMode == Mode::Closed ? EIO : 0;
    if (mMode != Mode::Writing) {
        const int existing = find(path);
        return existing >= 0 && mNodes[size_t(existing)].dir ? 0 : EROFS;
    }
    int error = 0;
    const int parent = parentFolder(path, error, parentHint);
    if (parent < 0) return error;
    const int existing = mNodes[size_t(parent)].byFold.value(fold(path.last()), -1);
    // A package holds one of two names that differ only in letter case: refuse
    // the second instead of merging it into the first.
    if (existing >= 0)
        return mNodes[size_t(existing)].dir && mNodes[size_t(existing)].name == path.last()
                   ? 0
                   : EEXIST;

    // Its row comes at flush, with its time: the newest of what it holds.
    addNode(parent, path.last(), true);
    return 0;
}

std::unique_ptr<BinaryStream> VolumeStore::openForWriting(const QStringList& path, bool replace,
                                                          int& error, int parentHint) {
    if (path.isEmpty()) {
        error = mMode == Mode::Writing ? EISDIR : EROFS;
        return nullptr;
    }
    const int parent = parentFolder(path, error, parentHint);
    if (parent < 0) return nullptr;
    int node = mNodes[size_t(parent)].byFold.value(fold(path.last()), -1);
    if (node >= 0 && mNodes[size_t(node)].dir) {
        error = EISDIR;
        return nullptr;
    }
    if (node >= 0 && (!replace || mNodes[size_t(node)].name != path.last())) {
        // Replacing a file of another letter case would lose one of the two.
        error = EEXIST;
        return nullptr;
    }
    // A replaced file's old row goes when the new one comes.
    if (node < 0) node = addNode(parent, path.last(), false);
    error = 0;
    return std::make_unique<VolumeWriteStream>(shared_from_this(), node);
}

std::unique_ptr<BinaryStream> VolumeStore::openForReading(int index) {
    if (!alive(index)) return nullptr;
    const Node& n = mNodes[size_t(index)];
    if (n.dir || n.rowid == 0 || !db()) return nullptr;
    if (!unchanged()) {
        unreadable(index, QStringLiteral("the package was changed since it was opened"));
        return nullptr;
    }
    // Nothing is held whole that can be streamed: a compressed row is
    // inflated as it is read, whatever size it claims.
    if (n.stored != n.size || n.size > kSmallFile) {
        auto stream =
            VolumeBlobReadStream::open(shared_from_this(), index, n.rowid, n.stored, n.size);
        if (!stream) unreadable(index, QStringLiteral("its data cannot be read"));
        if (stream) stream->setModificationTime(n.mtime);
        return stream;
    }

    sqlite3_bind_int64(mSelectData, 1, n.rowid);
    QByteArray data;
    bool ok = sqlite3_step(mSelectData) == SQLITE_ROW;
    if (ok) {
        const qint64 length = sqlite3_column_bytes(mSelectData, 0);
        ok = length == n.stored;
        if (ok)
            data =
                QByteArray(static_cast<const char*>(sqlite3_column_blob(mSelectData, 0)), length);
    }
    sqlite3_reset(mSelectData);
    if (!ok) {
        unreadable(index, QStringLiteral("its data cannot be read"));
        return nullptr;
    }
    auto stream = BinaryStream::onBytes(std::move(data));
    stream->setModificationTime(n.mtime);
    return stream;
}

sqlite3_blob* VolumeStore::openBlob(qint64 rowid, bool write) {
    sqlite3* handle = db();
    if (!handle || (write && mMode != Mode::Writing)) return nullptr;
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(handle, "main", "sqlar", "data", rowid, write ? 1 : 0, &blob) !=
        SQLITE_OK) {
        sqlite3_blob_close(blob);
        return nullptr;
    }
    return blob;
}

qint64 VolumeStore::insertFile(int index, const char* data, qint64 size, qint64 mtime) {
    if (mMode != Mode::Writing || !alive(index)) return 0;
    const QByteArray name = rowName(index);
    mNodes[size_t(index)].mtime = packageTime(mtime);
    sqlite3_bind_text(mInsert, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(mInsert, 2, kFileMode);
    sqlite3_bind_int64(mInsert, 3, mNodes[size_t(index)].mtime);
    sqlite3_bind_int64(mInsert, 4, size);
    if (data && size > 0)
        sqlite3_bind_blob64(mInsert, 5, data, sqlite3_uint64(size), SQLITE_STATIC);
    else
        sqlite3_bind_zeroblob64(mInsert, 5, sqlite3_uint64(size));
    const int rc = sqlite3_step(mInsert);
    sqlite3_reset(mInsert);
    sqlite3_clear_bindings(mInsert);
    if (rc != SQLITE_DONE) {
        fail();
        return 0;
    }
    return sqlite3_last_insert_rowid(mDb);
}

void VolumeStore::deleteRow(qint64 rowid) {
    if (mMode != Mode::Writing) return;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(mDb, "DELETE FROM sqlar WHERE rowid = ?1", -1, &st, nullptr) !=
        SQLITE_OK) {
        fail();
        return;
    }
    sqlite3_bind_int64(st, 1, rowid);
    if (sqlite3_step(st) != SQLITE_DONE) fail();
    sqlite3_finalize(st);
}

void VolumeStore::fileWritten(int index, qint64 rowid, qint64 size) {
    if (!alive(index)) return;
    Node& n = mNodes[size_t(index)];
    n.rowid = rowid;
    n.size = n.stored = size;
}

void VolumeStore::dropFile(int index) {
    if (mMode != Mode::Writing || !alive(index) || index == 0) return;
    sqlite3_stmt* st = nullptr;
    const QByteArray name = rowName(index);
    if (sqlite3_prepare_v2(mDb, "DELETE FROM sqlar WHERE name = ?1", -1, &st, nullptr) !=
        SQLITE_OK) {
        fail();
        return;
    }
    sqlite3_bind_text(st, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) fail();
    sqlite3_finalize(st);
    Node& n = mNodes[size_t(index)];
    n.alive = false;
    Node& p = mNodes[size_t(n.parent)];
    p.byFold.remove(n.fold);
    p.children.erase(std::find(p.children.begin(), p.children.end(), index));
}

qint64 VolumeStore::maxFileSize() const {
    // Room for the rest of the row within SQLite's size limit.
    const qint64 limit = mDb ? qint64(sqlite3_limit(mDb, SQLITE_LIMIT_LENGTH, -1)) - 65536 : 0;
    return std::min(kMaxFileSize, limit);
}

// A folder's row takes the newest time of the files below it (a folder holding
// none, the time of an unknown source), so the package does not carry the
// time of the save. The rows go in after the files, in the order the folders
// were made: written once at the end of the table, instead of being written
// early and then read back and rewritten to change their time.
bool VolumeStore::insertFolders() {
    std::vector<qint64> newest(mNodes.size(), -1);
    // Children come after their folder.
    for (size_t i = mNodes.size(); i-- > 1;) {
        const Node& n = mNodes[i];
        if (!n.alive) continue;
        const qint64 t = n.dir ? newest[i] : n.mtime;
        if (n.parent >= 0) newest[size_t(n.parent)] = std::max(newest[size_t(n.parent)], t);
    }
    bool ok = true;
    for (size_t i = 1; i < mNodes.size() && ok; ++i) {
        Node& n = mNodes[i];
        if (!n.alive || !n.dir) continue;
        sqlite3_bind_text(mInsert, 1, n.row.constData(), int(n.row.size()), SQLITE_STATIC);
        sqlite3_bind_int64(mInsert, 2, kDirMode);
        sqlite3_bind_int64(mInsert, 3, newest[i] >= 0 ? newest[i] : packageTime(-1));
        sqlite3_bind_int64(mInsert, 4, 0);
        sqlite3_bind_null(mInsert, 5);
        ok = sqlite3_step(mInsert) == SQLITE_DONE;
        sqlite3_reset(mInsert);
        sqlite3_clear_bindings(mInsert);
        if (ok) n.rowid = sqlite3_last_insert_rowid(mDb);
    }
    return ok;
}

bool VolumeStore::flush() {
    if (mMode == Mode::Flushed) return true;
    if (mMode != Mode::Writing) return false;
    // Streams still open store what they were given, as closing them would.
    for (VolumeHandleUser* user : std::vector<VolumeHandleUser*>(mUsers.begin(), mUsers.end()))
        user->finish();
    if (mFailed || !insertFolders() || !exec(mDb, "COMMIT")) {
        discard();
        return false;
    }
    closeDatabase();
    int error = 0;
    if (!mFile->commit(error)) {
        discard();
        return false;
    }
    mFile.reset();
    mTempPath.clear();
    mMode = Mode::Flushed;
    return true;
}

void VolumeStore::discard() {
    if (mMode != Mode::Writing) return;
    for (VolumeHandleUser* user : std::vector<VolumeHandleUser*>(mUsers.begin(), mUsers.end()))
        user->detach();
    closeDatabase();
    mFile.reset();
    mTempPath.clear();
    mMode = Mode::Closed;
}

}  // namespace zpc::platform
