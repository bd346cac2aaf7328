/*
 * An entry is addressed by its path from the package's top folder and finds its node in the shared
 * store lazily, keeping it once found. Entries made by Child or Item remember their folder's node,
 * so they are looked up there instead of from the top. A name that is not a valid entry name marks
 * the entry invalid. An invalid entry never exists, and writes through it fail with EINVAL. Count
 * caches the listing that Item reads by one-based index.
 */
#include "platform/VolumeFolderItem.h"

#include "platform/BinaryStream.h"
#include "platform/DiskFolderItem.h"
#include "platform/NameBytes.h"
#include "platform/VolumeStore.h"

#include <QFile>
#include <cerrno>

namespace zpc::platform {

VolumeFolderItem::VolumeFolderItem(std::shared_ptr<VolumeStore> store, QStringList path,
                                   bool invalid)
    : mStore(std::move(store)), mPath(std::move(path)), mInvalid(invalid) {}

int VolumeFolderItem::node() const {
    if (mInvalid) return -1;
    // A kept node is reused while alive; a dropped file forces a fresh lookup, which may find a
    // newer node under the same name.
    if (mNode >= 0 && mStore->alive(mNode)) return mNode;
    // A miss stores -1, so the next call searches again.
    mNode = mParentNode >= 0 && mStore->alive(mParentNode)
                ? mStore->childNamed(mParentNode, mPath.last())
                : mStore->find(mPath);
    return mNode;
}

QString VolumeFolderItem::Name() const {
    if (!mPath.isEmpty()) return mPath.last();
    const QByteArray& package = mStore->packagePath();
    // Without a slash, lastIndexOf gives -1 and the whole path is the name; "/data/x.pkg" gives
    // "x.pkg".
    return decodeName(package.mid(package.lastIndexOf('/') + 1));
}

FolderItemPtr VolumeFolderItem::Parent() const {
    if (mPath.isEmpty()) return nullptr;
    return std::make_shared<VolumeFolderItem>(mStore, mPath.mid(0, mPath.size() - 1));
}

FolderItemPtr VolumeFolderItem::Child(const QString& name) const {
    auto child = std::make_shared<VolumeFolderItem>(mStore, mPath + QStringList{name},
                                                    mInvalid || !isValidEntryName(name));
    // If this entry was never resolved the hint is -1 and the child falls back to a lookup from
    // the top.
    child->mParentNode = mNode;
    return child;
}

int VolumeFolderItem::Count() const {
    // The listing is rebuilt on each Count; a file or missing entry lists nothing.
    mListing.clear();
    mListed = true;
    const int n = node();
    if (n < 0 || !mStore->node(n).dir) return 0;
    mListing = mStore->children(n);
    return int(mListing.size());
}

FolderItemPtr VolumeFolderItem::Item(int index) const {
    // Only a first Item lists; later changes in the volume show only after Count is called again.
    if (!mListed) Count();
    if (index < 1 || index > int(mListing.size())) return nullptr;
    const int at = mListing[size_t(index - 1)];
    auto child =
        std::make_shared<VolumeFolderItem>(mStore, mPath + QStringList{mStore->node(at).name});
    // The child gets its node directly and its name as stored, in the store's letter case.
    child->mNode = at;
    child->mParentNode = mNode;
    return child;
}

// A volume holds no links.
FolderItemPtr VolumeFolderItem::TrueItem(int index) const {
    return Item(index);
}

bool VolumeFolderItem::Directory() const {
    const int n = node();
    return n >= 0 && mStore->node(n).dir;
}

bool VolumeFolderItem::Exists() const {
    return node() >= 0;
}

bool VolumeFolderItem::Locked() const {
    // An existing entry is locked whenever the store is not writing; a missing one is not.
    return Exists() && !mStore->writable();
}

qint64 VolumeFolderItem::Length() const {
    const int n = node();
    return n >= 0 && !mStore->node(n).dir ? mStore->node(n).size : 0;
}

QString VolumeFolderItem::NativePath() const {
    // For package "/p/a.pkg" and path [d, f] this gives "/p/a.pkg//d/f"; the top folder ends in
    // "//".
    return decodeName(mStore->packagePath()) + QStringLiteral("//") + mPath.join(QLatin1Char('/'));
}

QString VolumeFolderItem::URLPath() const {
    return QStringLiteral("zpc-volume:") + encodeUrlPath(mStore->packagePath()) +
           QStringLiteral("//") + encodeUrlPath(encodeName(mPath.join(QLatin1Char('/'))));
}

void VolumeFolderItem::CreateAsFolder() {
    // The code is errno-style, 0 on success.
    mLastErrorCode = mInvalid ? EINVAL : mStore->createFolder(mPath, mParentNode);
}

std::unique_ptr<BinaryStream> VolumeFolderItem::openForReading() const {
    const int n = node();
    return n >= 0 ? mStore->openForReading(n) : nullptr;
}

std::unique_ptr<BinaryStream> VolumeFolderItem::openForWriting(bool replace) {
    if (mInvalid) {
        mLastErrorCode = EINVAL;
        return nullptr;
    }
    int error = 0;
    auto stream = mStore->openForWriting(mPath, replace, error, mParentNode);
    mLastErrorCode = error;
    return stream;
}

VolumeFile VolumeFolderItem::file() const {
    const int n = node();
    // Folders and missing entries give a VolumeFile that tests false.
    if (n < 0 || mStore->node(n).dir) return {};
    return VolumeFile(mStore, n);
}

bool VolumeFolderItem::sameFileAs(const FolderItem& other) const {
    auto* entry = dynamic_cast<const VolumeFolderItem*>(&other);
    // Both must share the store and resolve to the same live node, so two missing entries never
    // match.
    return entry && entry->mStore == mStore && node() >= 0 && node() == entry->node();
}

}  // namespace zpc::platform
