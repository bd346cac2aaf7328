#pragma once

#include "model/PluginItem.h"
#include "platform/BinaryStream.h"
#include "platform/VirtualVolume.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace zpc::model {

// The names given out within one folder, letter case ignored: a claim
// answers the name, or it with " 2", " 3", ... appended, the first not given
// out yet. Each repeated name costs about one step.
class FolderNames {
public:
    void take(const QString& name);
    QString claim(const QString& name);

private:
    QSet<QString> mTaken;
    QHash<QString, int> mNextSuffix;
};

// While one lives (the outermost of a save), the files the save has written:
// a second item of a name already written (a project file can list two, names
// on disk that are not UTF-8 can read as one, two folders of one name share
// their entry) must not silently replace the first.
class WrittenFiles {
public:
    WrittenFiles();
    ~WrittenFiles();
    WrittenFiles(const WrittenFiles&) = delete;
    WrittenFiles& operator=(const WrittenFiles&) = delete;
    // False when this save has written the file already.
    static bool claim(const QString& path);

    // The files on disk that the linked files below root read from: until
    // its reader has been stored, no other item may write over one. They are
    // looked up only when the save first meets a file that exists already,
    // so a save into a new place costs no lookup of every source.
    static void collectSources(const PluginItem& root);
    // True when the target is the source of another item not stored yet.
    static bool isPendingSource(const QByteArray& identity, const PluginItem* writer);
    // The item has been stored; its source may be written over.
    static void stored(const PluginItem* item);

private:
    QSet<QString> mPaths;
    QHash<QByteArray, QSet<const PluginItem*>> mPending;  // identity -> readers
    QHash<const PluginItem*, QByteArray> mSourceOf;
    QSet<const PluginItem*> mStoredBeforeCollecting;
    const PluginItem* mRoot = nullptr;
    bool mOutermost;
    bool mCollected = false;
    void collect();
    static WrittenFiles* sCurrent;
};

// One file of a plugin. Either linked to a file on disk (mData, its URL path,
// copied only when the tree is written), or carrying its bytes: in memory
// (mRawData), or in a row of the package it was read from (mRow: the package
// stays open while the node lives, and the row is read only when the bytes
// are asked for). Bytes carried win over the link. A ".bundle" directory is
// represented by the executable inside it.
class PluginItemFile : public PluginItem {
public:
    // Constructor(source, stored): a bundle directory, or a file linked (stored
    // false) or copied into memory (stored true).
    static std::shared_ptr<PluginItemFile> create(const platform::FolderItemPtr& source,
                                                  bool stored);
    // The named constructor: a node without contents yet (project files).
    static std::shared_ptr<PluginItemFile> create(const QString& name, bool mutableName);
    // One node per resource of the type (id -1: every one, in id order; else
    // the one of that id), holding the resource's bytes. A node is named after
    // its resource, or else after the plugin file without its extension and
    // the id; repeated names get " 2", " 3".
    static std::vector<std::shared_ptr<PluginItemFile>> createWithResourceFork(
        const OldFormatResources& resources, const QString& type, int id,
        const platform::FolderItemPtr& file);

    bool isStored() const { return mStored; }
    // The bytes the node carries; a package row is read whole for it, so
    // whatever may be large goes through openContents() instead.
    QByteArray rawData() const;
    // The node then holds its bytes in memory, also when there are none.
    void setRawData(const QByteArray& value) {
        mRawData = value;
        mHoldsBytes = true;
        mRow = {};
    }
    // True when the node carries its own bytes (in memory or in a package
    // row) rather than a link.
    bool holdsBytes() const { return mHoldsBytes || bool(mRow); }
    // The path on disk the node reads from (a link there is not resolved)
    // when it carries no bytes of its own; else empty.
    QByteArray diskPath() const;
    // "dev:inode" of the file on disk the bytes are read from (the linked
    // file, or the package of a row); empty for bytes in memory.
    QByteArray sourceIdentity() const;
    // The link as recorded (for a file read from a folder, its URL path);
    // set directly, unlike setDataSource.
    QString urlData() const;
    void setUrlData(const QString& value) { setLink(value); }

    // A name and contents: a linked file that exists, or bytes in memory.
    bool isValid() const override;
    int count() const override;
    // Writes the file into the destination folder; false when nothing
    // complete could be written (the folder reports it).
    bool store(const platform::FolderItemPtr& destination) override;
    // The linked file, looked up anew on every call; nil when it is gone.
    platform::FolderItemPtr dataSource() const override;
    // Links to an existing file (not a folder); a node without a name takes
    // the file's name.
    void setDataSource(const platform::FolderItemPtr& value) override;
    platform::PicturePtr icon() const override;
    // Shares the bytes in memory, or links the same file.
    PluginItemPtr copy() const override;

    // The file's bytes as a stream, wherever the node keeps them; nil when
    // they cannot be read. Everything that reads a node's contents (saves,
    // previews, checks) goes through it.
    std::unique_ptr<platform::BinaryStream> openContents() const;

protected:
    PluginItemFile() = default;
    PluginItemFile(const PluginItemFile&) = default;

    // The file's "pluginitem" element in a project file: its bytes in Base64
    // ("raw") or its link ("url"), and its reading.
    void storeXml(const platform::XmlNodePtr& parent) override;
    void loadXml(const platform::XmlNodePtr& node) override;

    virtual void _createWithFolderitem(const platform::FolderItemPtr& source, bool stored);
    virtual bool _isFolderitemValid(const platform::FolderItemPtr& source) const;
    virtual void _createWithBundle(const platform::FolderItemPtr& bundle);

    bool mStored = false;
    QByteArray mRawData;
    // An empty file is still a file: a node may hold zero bytes, and must then
    // be kept and written like any other (else a round trip would lose it).
    bool mHoldsBytes = false;

private:
    friend class PluginItemFolder;
    friend class DirectoryScan;
    // Constructor(entry, false) for an entry the walk has just seen as a file
    // in that folder: links it without asking the disk again, and without a
    // path of its own (the folder is shared with its other files).
    static std::shared_ptr<PluginItemFile> linkListedEntry(const platform::FolderItemPtr& folder,
                                                           const QString& name);
    // A link to the entry, as its URL path.
    void link(const platform::FolderItemPtr& entry);
    void setLink(const QString& url);
    // What the link leads to, whether or not it exists; nil without a link.
    platform::FolderItemPtr linkedEntry() const;
    // A file inside a package being read becomes the node's row, not a link
    // (which could lead nowhere on disk). False for any other entry.
    bool takeRow(const platform::FolderItemPtr& entry);

    platform::VolumeFile mRow;

    // The link: with mLinkFolder set, the file of the name mData in that
    // folder, reached by path; else mData is its URL path as recorded.
    QString mData;
    platform::FolderItemPtr mLinkFolder;
    // What the URL path last resolved to, so repeated lookups skip decoding
    // it and cost one stat.
    mutable platform::FolderItemPtr mResolved;
    mutable bool mResolvedSet = false;
};

}  // namespace zpc::model
