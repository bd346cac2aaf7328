/*
 * A package volume is a thin owner of a VolumeStore. The factories return null when the store
 * cannot be made or read. Root and VolumeFile hand out handles sharing that store, which keeps it
 * alive beyond the volume. Dropped-row counts and reasons come straight from the store.
 */
#include "platform/VirtualVolume.h"

#include "platform/BinaryStream.h"
#include "platform/NameBytes.h"
#include "platform/VolumeFolderItem.h"
#include "platform/VolumeStore.h"

namespace zpc::platform {

VirtualVolume::VirtualVolume(std::shared_ptr<VolumeStore> store) : mStore(std::move(store)) {}

// Entries may outlive the volume, but a package that was never completed
// must not: its temporary file goes now.
VirtualVolume::~VirtualVolume() {
    // The store's discard acts only while it is still writing, so a flushed or read-only package
    // is left alone.
    mStore->discard();
}

FolderItemPtr VirtualVolume::Root() {
    // Each call makes a new top-folder entry with an empty path.
    return std::make_shared<VolumeFolderItem>(mStore, QStringList());
}

bool VirtualVolume::Flush() {
    return mStore->flush();
}

int VirtualVolume::droppedEntries() const {
    return mStore->droppedRows();
}

std::vector<VirtualVolume::DroppedEntry> VirtualVolume::namedDroppedEntries() const {
    std::vector<DroppedEntry> out;
    // Stored names are decoded from their bytes; reasons are stored as UTF-8.
    for (const VolumeStore::DroppedRow& row : mStore->namedDrops())
        out.push_back({decodeName(row.name), QString::fromUtf8(row.reason)});
    return out;
}

qint64 VolumeFile::size() const {
    // A node that was dropped, or a closed store, reads as size 0.
    return mStore && mStore->alive(mNode) ? mStore->node(mNode).size : 0;
}

std::unique_ptr<BinaryStream> VolumeFile::open() const {
    return mStore ? mStore->openForReading(mNode) : nullptr;
}

QByteArray VolumeFile::packageIdentity() const {
    return mStore ? mStore->packageIdentity() : QByteArray();
}

std::shared_ptr<VirtualVolume> VirtualVolume::create(const QByteArray& targetPath,
                                                     qint64 contentBytes) {
    auto store = VolumeStore::create(targetPath, contentBytes);
    // The constructor is private, so make_shared cannot reach it.
    return store ? std::shared_ptr<VirtualVolume>(new VirtualVolume(std::move(store))) : nullptr;
}

std::shared_ptr<VirtualVolume> VirtualVolume::open(const QByteArray& path) {
    auto store = VolumeStore::open(path);
    return store ? std::shared_ptr<VirtualVolume>(new VirtualVolume(std::move(store))) : nullptr;
}

}  // namespace zpc::platform
