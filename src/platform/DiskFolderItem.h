#pragma once

#include "platform/FolderItem.h"

#include <QByteArray>
#include <sys/stat.h>
#include <vector>

namespace zpc::platform {

// An open folder that entries listed in it are reached through (defined in
// DiskFolderItem.cpp).
class DirHandle;

// An entry on disk. One listed in a folder (Item, TrueItem, or Child of a
// listed folder) is reached relative to that folder's open handle, so no path
// is too long and a folder renamed or replaced meanwhile is never followed
// into; others go by their path, in pieces when it is longer than the system
// takes at once. Only a few handles stay open at a time: the others are opened
// again by their path when needed, and must then still be the same folder.
class DiskFolderItem final : public FolderItem {
public:
    // The path is made absolute and clean. noFollow: the entry is a link's own
    // entry (TrueItem) and its tests never look through the link.
    explicit DiskFolderItem(const QString& path, bool noFollow = false);
    // From the path's bytes as the file system holds them (names need not be UTF-8).
    static std::shared_ptr<DiskFolderItem> fromBytes(const QByteArray& path, bool noFollow = false);
    // An entry that can never exist (a refused child name).
    static FolderItemPtr invalid(const QByteArray& parentPath, const QString& name);

    QString Name() const override;
    FolderItemPtr Parent() const override;
    FolderItemPtr Child(const QString& name) const override;
    int Count() const override;
    FolderItemPtr Item(int index) const override;
    FolderItemPtr TrueItem(int index) const override;
    std::optional<EntryKind> ListedKind(int index) const override;
    bool Directory() const override;
    bool Exists() const override;
    bool IsFile() const override;
    bool Locked() const override;
    bool IsSymbolicLink() const override;
    EntryKind Kind() const override;
    qint64 Length() const override;
    QString NativePath() const override;
    QString URLPath() const override;
    FolderItemPtr Resolved() const override;
    void CreateAsFolder() override;
    bool Delete() override;
    QString MacType() const override;
    QString MacCreator() const override;
    void setMacType(const QString& code) override;
    void setMacCreator(const QString& code) override;
    std::unique_ptr<BinaryStream> openForReading() const override;
    std::unique_ptr<BinaryStream> openForWriting(bool replace) override;
    bool sameFileAs(const FolderItem& other) const override;
    QByteArray fileIdentity() const override;
    std::shared_ptr<VirtualVolume> CreateVirtualVolume(qint64 contentBytes = -1) override;
    std::shared_ptr<VirtualVolume> OpenAsVirtualVolume() const override;

    // The path's bytes, built when asked for an entry reached through a folder.
    QByteArray encodedPath() const;
    // The entry of that name in this folder reached by its path, links
    // followed, as its URL path would lead.
    FolderItemPtr pathChild(const QString& name) const;
    // The bytes of path this entry keeps by itself: what a tree read from
    // disk pays per folder for knowing where it is.
    qsizetype heldPathBytes() const { return mEncoded.size() + mLeaf.size(); }

private:
    struct Token {};

public:
    explicit DiskFolderItem(Token) {}
    ~DiskFolderItem() override;

private:
    // Where the *at() calls find the entry: a folder descriptor (or AT_FDCWD)
    // and a name in it. False, with errno set, when the folder is gone.
    struct Place {
        int folder = -1;
        const char* name = nullptr;
        int owned = -1;  // a descriptor opened for this call, closed with it
        Place() = default;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();
    };
    bool place(Place& out) const;
    // This folder's own handle, opened on first use; nil (errno set) when it
    // cannot be opened.
    std::shared_ptr<DirHandle> ownHandle() const;
    // An entry of this folder by the bytes of its name.
    std::shared_ptr<DiskFolderItem> entry(const QByteArray& name, bool noFollow) const;
    // A path for calls that take only paths (extended attributes): the path
    // itself, or one through /proc to the open folder when that is too long.
    QByteArray pathForCall(const Place& at) const;

    // This folder's path joined with a name from a listing or a valid child name.
    QByteArray childPath(const QByteArray& name) const;
    bool statEntry(struct ::stat& st) const;
    QString finderCode(int offset) const;
    void setFinderCode(int offset, const QString& code);

    mutable QString mName;
    // The path; empty for an entry reached through mIn, whose path is built
    // from the folders' names when asked.
    QByteArray mEncoded;
    bool mNoFollow = false;
    bool mInvalid = false;
    QString mInvalidName;
    mutable std::vector<QByteArray> mListing;  // names of the latest listing
    mutable std::vector<unsigned char> mListedTypes;  // and their d_type
    mutable bool mListed = false;
    // The open folder that holds this entry, and the entry's name in it.
    mutable std::shared_ptr<DirHandle> mIn;
    mutable QByteArray mLeaf;
    mutable std::shared_ptr<DirHandle> mSelf;  // this folder, once opened
};

// Percent-encoding of a path for URLs (unreserved characters and "/" stay),
// after the prefix.
QString encodeUrlPath(const QByteArray& path, const char* prefix = "");
// Inverse of encodeUrlPath; false when the text holds a malformed escape.
bool decodeUrlPath(const QString& encoded, QByteArray& out);

}  // namespace zpc::platform
