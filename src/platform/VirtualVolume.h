#pragma once

#include "platform/FolderItem.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

namespace zpc::platform {

class VolumeStore;

// A whole folder tree kept in one package file. Its entries are used through
// FolderItem and BinaryStream exactly like entries on disk.
//
// A volume made for writing fills a hidden temporary file beside its target;
// Flush puts that file in the target's place in one step. A volume released
// without Flush leaves the target as it was.
class VirtualVolume {
public:
    ~VirtualVolume();
    VirtualVolume(const VirtualVolume&) = delete;
    VirtualVolume& operator=(const VirtualVolume&) = delete;

    // The volume's top folder.
    FolderItemPtr Root();
    // Completes the package under its target name. False when something could
    // not be written (the previous file, if any, is then left untouched).
    // Later writes into the volume fail. A volume opened for reading answers false.
    bool Flush();
    // How many rows of a package read could not be made entries (links,
    // damaged rows, a name that another entry has already, perhaps in another
    // case), and the first of them with the reason each was left out.
    int droppedEntries() const;
    struct DroppedEntry {
        QString name;  // the row's name as stored
        QString reason;
    };
    std::vector<DroppedEntry> namedDroppedEntries() const;

    // A new, empty volume to be stored at the given path; nil when it cannot
    // be made there. contentBytes: about what it will hold (-1: unknown).
    static std::shared_ptr<VirtualVolume> create(const QByteArray& targetPath,
                                                 qint64 contentBytes = -1);
    // The volume kept in the file at the given path, read-only; nil when the
    // file is not a package.
    static std::shared_ptr<VirtualVolume> open(const QByteArray& path);

private:
    explicit VirtualVolume(std::shared_ptr<VolumeStore> store);

    std::shared_ptr<VolumeStore> mStore;
};

// One file inside a package being read: the package kept open, and the
// file's place in it. Small enough for every file node of a large tree to
// hold one; its bytes are read only when a stream asks for them.
class VolumeFile {
public:
    VolumeFile() = default;
    explicit operator bool() const { return mStore != nullptr; }
    qint64 size() const;
    // The bytes, streamed (a compressed row inflated as it is read); nil when
    // they cannot be read. What cannot be read is named in the problem report.
    std::unique_ptr<BinaryStream> open() const;
    // "dev:inode" of the package file, as FolderItem::fileIdentity gives it.
    QByteArray packageIdentity() const;

private:
    friend class VolumeFolderItem;
    VolumeFile(std::shared_ptr<VolumeStore> store, int node)
        : mStore(std::move(store)), mNode(node) {}

    std::shared_ptr<VolumeStore> mStore;
    int mNode = -1;
};

}  // namespace zpc::platform
