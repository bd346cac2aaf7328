#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace zpc::platform {

class BinaryStream;
class WholeFile;

// Holds SQLite handles of a store's connection and must let go of them
// before the connection closes.
class VolumeHandleUser {
public:
    // The package is being completed: a writer stores what it has.
    virtual void finish() = 0;
    // The package is being dropped: give up at once.
    virtual void detach() = 0;

protected:
    ~VolumeHandleUser() = default;
};

// The package file behind a VirtualVolume and its folder tree, kept in memory
// so listings cost no query. Entries are looked up ignoring letter case, as in
// the file systems packages come from; a folder never holds two names that
// differ only in case.
class VolumeStore : public std::enable_shared_from_this<VolumeStore> {
public:
    struct Node {
        QString name;
        QString fold;  // case-folded name
        int parent = -1;
        bool dir = false;
        bool alive = true;
        qint64 size = 0;    // a file's length
        qint64 stored = 0;  // bytes in its row: fewer than size when compressed
        qint64 rowid = 0;   // 0 while a file is still being written
        qint64 mtime = -1;  // the row's time; -1 when none is known yet
        std::vector<int> children;
        QHash<QString, int> byFold;
        bool sorted = true;
        QByteArray row;  // a folder's row name (bytes), so its files' are made in one step
    };

    // Largest file a package holds.
    static constexpr qint64 kMaxFileSize = qint64(1) << 30;

    // contentBytes: about how much the package will hold (-1: unknown), which
    // picks its page size.
    static std::shared_ptr<VolumeStore> create(const QByteArray& targetPath,
                                               qint64 contentBytes = -1);
    // The page size of a new package holding that much: small packages take
    // small pages, so the few pages every package has cost little; from
    // kLargePackage on (or unknown) the largest, which writes many rows faster.
    static int pageSizeFor(qint64 contentBytes);
    static constexpr qint64 kLargePackage = qint64(1) << 20;
    static std::shared_ptr<VolumeStore> open(const QByteArray& path);
    ~VolumeStore();
    VolumeStore(const VolumeStore&) = delete;
    VolumeStore& operator=(const VolumeStore&) = delete;

    bool writable() const { return mMode == Mode::Writing; }
    const QByteArray& packagePath() const { return mPath; }

    // The node at a path of entry names, or -1.
    int find(const QStringList& path) const;
    // The entry of that name in the folder, or -1.
    int childNamed(int folder, const QString& name) const;
    bool alive(int index) const;
    const Node& node(int index) const { return mNodes[size_t(index)]; }
    // A folder's children in the order disk listings use.
    const std::vector<int>& children(int folder);

    // errno-style results, 0 on success.
    // parentHint: the node of the path's folder when known (checked), or -1.
    int createFolder(const QStringList& path, int parentHint = -1);
    std::unique_ptr<BinaryStream> openForWriting(const QStringList& path, bool replace, int& error,
                                                 int parentHint = -1);
    std::unique_ptr<BinaryStream> openForReading(int index);

    // A row of the package that gives no entry, and why.
    struct DroppedRow {
        QByteArray name;
        const char* reason;
    };
    // How many rows gave no entry; the first kMaxNamedDrops of them by name.
    int droppedRows() const { return mDropped; }
    const std::vector<DroppedRow>& namedDrops() const { return mNamedDrops; }
    static constexpr int kMaxNamedDrops = 1000;

    // The row's name as stored (bytes), for messages.
    QByteArray rowName(int index) const;
    // "dev:inode" of the package being read, as FolderItem::fileIdentity gives it.
    QByteArray packageIdentity() const { return mIdentity; }
    // A file's data could not be read: says so once, naming the row.
    void unreadable(int index, const QString& why);
    // False once the package being read was changed in place (a copy written
    // over it): its rows can no longer be trusted. Saves replace a package by
    // renaming a new file over it, which leaves the one read here as it was.
    bool unchanged();

    bool flush();
    // Drops everything written; the target is left as it was.
    void discard();

    // For the streams of this store.
    sqlite3_blob* openBlob(qint64 rowid, bool write);
    // Inserts a file's row with the bytes given, or with size zero bytes when
    // data is nil. Answers the rowid, 0 on failure.
    // mtime: the source's time (see packageTime).
    qint64 insertFile(int index, const char* data, qint64 size, qint64 mtime);
    void deleteRow(qint64 rowid);
    void fileWritten(int index, qint64 rowid, qint64 size);
    // A file that could not be stored: it leaves the tree (and the package).
    void dropFile(int index);
    // Something went wrong inside the database: the package must not be kept.
    void fail() { mFailed = true; }
    qint64 maxFileSize() const;
    void attach(VolumeHandleUser* user) { mUsers.insert(user); }
    void release(VolumeHandleUser* user) { mUsers.erase(user); }

private:
    enum class Mode { Writing, Flushed, Reading, Closed };

    VolumeStore() = default;
    bool loadTree();
    sqlite3* db();
    int addNode(int parent, const QString& name, bool dir);
    void drop(const QByteArray& name, const char* reason);
    // The parent of the entry at path, or an errno-style code in error.
    int parentFolder(const QStringList& path, int& error, int hint) const;
    void closeDatabase();
    bool insertFolders();

    Mode mMode = Mode::Closed;
    QByteArray mPath;      // the package (or the target, while writing)
    QByteArray mTempPath;  // the file being written
    std::unique_ptr<WholeFile> mFile;
    int mDropped = 0;
    std::vector<DroppedRow> mNamedDrops;
    std::unordered_set<int> mUnreadable;
    // Reading: the package as opened, to notice a change made in place.
    int mWatchFd = -1;
    qint64 mWatchSize = 0;
    qint64 mWatchMtime = 0;
    bool mChanged = false;
    QByteArray mIdentity;
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mInsert = nullptr;
    sqlite3_stmt* mSelectData = nullptr;
    bool mFailed = false;
    std::vector<Node> mNodes;
    std::unordered_set<VolumeHandleUser*> mUsers;
};

}  // namespace zpc::platform
