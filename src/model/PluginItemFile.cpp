#include "model/PluginItemFile.h"

#include "model/PluginItemFolder.h"

#include "platform/BinaryStream.h"
#include "platform/BundlePictures.h"
#include "platform/DiskFolderItem.h"
#include "platform/Exceptions.h"
#include "platform/MacRoman.h"
#include "platform/NameBytes.h"
#include "platform/PackageTime.h"
#include "platform/ProblemReport.h"
#include "platform/ResourceFork.h"
#include "platform/Text.h"
#include "platform/VolumeFolderItem.h"
#include "platform/WholeFile.h"
#include "platform/Yield.h"
#include "util/WytFramework.h"

namespace zpc::model {

using namespace zpc::platform;

namespace {
constexpr qint64 kChunkSize = 4096;

// A classic name may hold "/", which a file name here cannot: it becomes ":",
// as a Mac shows such names on a disk of its own. A name that still cannot
// name a file gives none.
QString libraryName(const ResourceEntry& resource) {
    if (!resource.hasName) return {};
    QString name = resource.name;
    name.replace(QLatin1Char('/'), QLatin1Char(':'));
    name.remove(QChar(0));
    if (name == QLatin1String(".") || name == QLatin1String("..")) return {};
    return name;
}

// The file's name without its extension.
QString baseName(const FolderItemPtr& file) {
    if (!file) return {};
    const QString name = file->Name();
    const QString extension = util::WytFramework::fileExtension(file);
    return extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
}
}  // namespace

std::shared_ptr<PluginItemFile> PluginItemFile::create(const FolderItemPtr& source, bool stored) {
    auto item = std::shared_ptr<PluginItemFile>(new PluginItemFile());
    item->constructEmpty();
    if (source && text::contains(source->Name(), QStringLiteral(".bundle")) && source->Directory())
        item->_createWithBundle(source);
    else
        item->_createWithFolderitem(source, stored);
    return item;
}

std::shared_ptr<PluginItemFile> PluginItemFile::linkListedEntry(const FolderItemPtr& folder,
                                                                const QString& name) {
    auto item = std::shared_ptr<PluginItemFile>(new PluginItemFile());
    item->constructEmpty();
    item->mLinkFolder = folder;
    item->mData = name;
    item->assignName(name);
    return item;
}

std::shared_ptr<PluginItemFile> PluginItemFile::create(const QString& name, bool mutableName) {
    auto item = std::shared_ptr<PluginItemFile>(new PluginItemFile());
    item->constructNamed(name, mutableName);
    return item;
}

std::vector<std::shared_ptr<PluginItemFile>> PluginItemFile::createWithResourceFork(
    const OldFormatResources& resources, const QString& type, int id, const FolderItemPtr& file) {
    std::vector<std::shared_ptr<PluginItemFile>> out;
    if (!resources) return out;
    const QByteArray code = macroman::fromUnicode(type);
    if (code.size() != 4) return out;
    const QString fallback = baseName(file);
    FolderNames names;
    for (const ResourceEntry& resource : resources->resources(code)) {
        if (id != -1 && resource.id != id) continue;
        QString name = libraryName(resource);
        if (name.isEmpty()) name = fallback + QString::number(resource.id);
        name = names.claim(name);
        auto item = std::shared_ptr<PluginItemFile>(new PluginItemFile());
        item->constructEmpty();
        item->assignName(name);
        item->setRawData(resource.data);
        item->mStored = true;
        out.push_back(std::move(item));
        yield();
    }
    return out;
}

void FolderNames::take(const QString& name) {
    mTaken.insert(text::foldKey(name));
}

QString FolderNames::claim(const QString& name) {
    const QString key = text::foldKey(name);
    QString candidate = name;
    if (mTaken.contains(key)) {
        int& next = mNextSuffix[key];
        if (next < 2) next = 2;
        do {
            candidate = name + QLatin1Char(' ') + QString::number(next++);
        } while (mTaken.contains(text::foldKey(candidate)));
    }
    mTaken.insert(text::foldKey(candidate));
    return candidate;
}

void PluginItemFile::_createWithFolderitem(const FolderItemPtr& source, bool stored) {
    if (!stored || !_isFolderitemValid(source)) {
        setDataSource(source);
        return;
    }
    assignName(source->Name());
    if (takeRow(source)) return;
    auto stream = BinaryStream::Open(source);
    // A file that cannot be read leaves the node without contents, so no
    // folder takes it; a partial copy would be taken for the whole file.
    if (!stream) return;
    QByteArray bytes = stream->Read(stream->Length());
    stream->Close();
    if (stream->hasError()) return;
    setRawData(bytes);
    mStored = true;
}

bool PluginItemFile::_isFolderitemValid(const FolderItemPtr& source) const {
    return source && source->IsFile();
}

void PluginItemFile::_createWithBundle(const FolderItemPtr& bundle) {
    auto contents = bundle->Child(QStringLiteral("Contents"));
    if (!contents->Exists() || !contents->Directory()) return;
    auto macos = contents->Child(QStringLiteral("MacOS"));
    if (!macos->Exists()) return;
    const int n = macos->Count();
    for (int i = 1; i <= n; ++i) {
        auto entry = macos->Item(i);
        if (entry && entry->Visible()) {
            setDataSource(entry);
            return;
        }
        yield();
    }
}

bool PluginItemFile::isValid() const {
    return !name().isEmpty() && (holdsBytes() || dataSource() != nullptr);
}

int PluginItemFile::count() const {
    return (holdsBytes() || dataSource()) ? 1 : 0;
}

bool PluginItemFile::takeRow(const FolderItemPtr& entry) {
    const auto inPackage = std::dynamic_pointer_cast<VolumeFolderItem>(entry);
    VolumeFile row = inPackage ? inPackage->file() : VolumeFile();
    if (!row) return false;
    mRow = std::move(row);
    mStored = true;
    return true;
}

QByteArray PluginItemFile::rawData() const {
    if (mHoldsBytes || !mRow) return mRawData;
    const std::unique_ptr<BinaryStream> stream = mRow.open();
    if (!stream) return {};
    QByteArray bytes = stream->Read(stream->Length());
    stream->Close();
    return stream->hasError() ? QByteArray() : bytes;
}

QByteArray PluginItemFile::sourceIdentity() const {
    if (mHoldsBytes) return {};
    if (mRow) return mRow.packageIdentity();
    const FolderItemPtr source = dataSource();
    return source ? source->fileIdentity() : QByteArray();
}

FolderItemPtr PluginItemFile::dataSource() const {
    const FolderItemPtr entry = linkedEntry();
    return entry && entry->Exists() ? entry : nullptr;
}

QByteArray PluginItemFile::diskPath() const {
    if (holdsBytes()) return {};
    const auto disk = std::dynamic_pointer_cast<DiskFolderItem>(linkedEntry());
    return disk ? disk->encodedPath() : QByteArray();
}

FolderItemPtr PluginItemFile::linkedEntry() const {
    if (mData.isEmpty()) return nullptr;
    if (mLinkFolder) {
        // By path, links followed, as the URL path would lead.
        if (const auto* disk = dynamic_cast<const DiskFolderItem*>(mLinkFolder.get()))
            return disk->pathChild(mData);
        try {
            return mLinkFolder->Child(mData)->Resolved();
        } catch (const UnsupportedFormatException&) {
            return nullptr;
        }
    }
    if (!mResolvedSet) {
        mResolvedSet = true;
        try {
            mResolved = GetFolderItem(mData);
        } catch (const UnsupportedFormatException&) {
            mResolved = nullptr;
        }
    }
    return mResolved;
}

QString PluginItemFile::urlData() const {
    if (!mLinkFolder) return mData;
    const FolderItemPtr entry = linkedEntry();
    return entry ? entry->URLPath() : QString();
}

void PluginItemFile::setLink(const QString& url) {
    mData = url;
    mLinkFolder.reset();
    mResolved.reset();
    mResolvedSet = false;
}

void PluginItemFile::link(const FolderItemPtr& entry) {
    setLink(entry->URLPath());
    mResolvedSet = true;
    try {
        mResolved = entry->Resolved();
    } catch (const UnsupportedFormatException&) {
        mResolved = nullptr;
    }
}

void PluginItemFile::setDataSource(const FolderItemPtr& value) {
    if (!_isFolderitemValid(value)) return;
    // A bundle's executable inside a package is read from the package.
    if (!takeRow(value)) link(value);
    if (name().isEmpty()) setName(value->Name());
}

PicturePtr PluginItemFile::icon() const {
    return pictures::fileicon();
}

PluginItemPtr PluginItemFile::copy() const {
    auto file = std::shared_ptr<PluginItemFile>(new PluginItemFile(*this));
    file->renewIdentity();
    return file;
}

std::unique_ptr<BinaryStream> PluginItemFile::openContents() const {
    if (mHoldsBytes) return BinaryStream::onBytes(mRawData);
    if (mRow) return mRow.open();
    return BinaryStream::Open(dataSource());
}

bool PluginItemFile::store(const FolderItemPtr& destination) {
    if (!destination || name().isEmpty()) return false;
    // The source is looked up once, where its link was last resolved,
    // without asking the disk first: a file that is gone fails the open.
    FolderItemPtr file;
    if (!holdsBytes()) {
        file = linkedEntry();
        if (!file) return false;
    }
    // A folder the save holds open is there; one of a tree the save is
    // building privately holds nothing but what the save put in it.
    const auto diskDestination = std::dynamic_pointer_cast<DiskFolderItem>(destination);
    const std::shared_ptr<SaveFolder> held =
        diskDestination ? SaveFolder::held(diskDestination->encodedPath()) : nullptr;
    if (!held && !destination->Exists()) return false;
    const bool fresh = held && held->isPrivate();
    FolderItemPtr target = destination->Child(mName);
    if (!WrittenFiles::claim(target->NativePath())) return false;

    if (file) {
        // Saving a plugin over its own folder: the file is already in place,
        // and opening it for writing would empty it before it is read.
        if (!fresh && target->sameFileAs(*file)) {
            WrittenFiles::stored(this);
            return true;
        }
        auto disk = std::dynamic_pointer_cast<DiskFolderItem>(file);
        // A conversion's own unpacked copy moves into the new tree.
        UnpackedSources* unpacked = UnpackedSources::current();
        if (fresh && unpacked && disk && !mRow && unpacked->take(disk->encodedPath(), target)) {
            WrittenFiles::stored(this);
            return true;
        }
        // A working tree only zip reads takes a second link, not a copy.
        SourceLinks* links = SourceLinks::current();
        if (links && disk && !mRow &&
            links->link(
                disk->encodedPath(), target, [](qint64 t) { return zipTime(packageTime(t)); },
                mName)) {
            WrittenFiles::stored(this);
            return true;
        }
    }
    const QByteArray targetIdentity = fresh ? QByteArray() : target->fileIdentity();
    // A file named like the package it is read from, written over it, would
    // destroy the rows still to be read.
    if (mRow && !mHoldsBytes && !targetIdentity.isEmpty() &&
        targetIdentity == mRow.packageIdentity())
        return false;
    std::unique_ptr<BinaryStream> source = file ? BinaryStream::Open(file) : openContents();
    if (!source) return false;
    // Over its own folder, a file renamed to the name of another (two
    // swapped) would empty that one's source before it is read.
    if (WrittenFiles::isPendingSource(targetIdentity, this)) return false;
    int error = 0;
    std::unique_ptr<SaveStream> out = SaveStream::create(target, error);
    if (!out) return false;
    out->setModificationTime(source->modificationTime());
    // Lets a package take a large file in bounded pieces instead of buffering it.
    out->reserve(source->Length());
    // A copy cut short (an unreadable or changing source, a full disk) never
    // takes the place of the file that was there.
    const bool copied = copyWhole(*source, *out, kChunkSize);
    source->Close();
    if (!copied || !out->commit()) return false;
    WrittenFiles::stored(this);
    return true;
}

void PluginItemFile::storeXml(const XmlNodePtr& parent) {
    if (!parent || !isValid()) return;
    XmlDocumentPtr document = parent->OwnerDocument();
    XmlNodePtr element = parent->AppendChild(document->CreateElement(QStringLiteral("pluginitem")));
    const bool raw = holdsBytes();
    writeItemName(element, name());
    element->SetAttribute(QStringLiteral("type"), QStringLiteral("file"));
    element->SetAttribute(QStringLiteral("mutable"),
                          mutableName() ? QStringLiteral("true") : QStringLiteral("false"));
    element->SetAttribute(QStringLiteral("content"),
                          raw ? QStringLiteral("raw") : QStringLiteral("url"));
    // The bytes are shared with the node, not copied, or read from the
    // package only then: their text is made piece by piece as the document
    // is written.
    if (raw && !mHoldsBytes)
        element->AppendChild(
            document->CreateBase64TextNode([row = mRow] { return row.open(); }, 76));
    else
        element->AppendChild(raw ? document->CreateBase64TextNode(mRawData, 76)
                                 : document->CreateTextNode(urlData()));
}

void PluginItemFile::loadXml(const XmlNodePtr& node) {
    const XmlNodePtr text = node->FirstChild();
    const QString content = node->GetAttribute(QStringLiteral("content"));
    const bool raw = text::equals(content, QStringLiteral("raw"));
    auto leftOut = [&](const QString& why) {
        ProblemReport::note(
            QStringLiteral("Left out \"%1\": %2").arg(shownPath(owner().get(), name()), why));
    };
    // A "raw" element with nothing inside is an empty file, as our writer
    // writes one.
    if (!text && raw) {
        setRawData({});
        return;
    }
    if (!raw && !text::equals(content, QStringLiteral("url"))) {
        leftOut(QStringLiteral("its \"content\" is neither \"raw\" nor \"url\""));
        return;
    }
    if (!text || text->Type() != XmlNode::Text) {
        leftOut(QStringLiteral("its contents are missing"));
        return;
    }
    if (raw) {
        bool ok = false;
        const QByteArray bytes = text->DecodeBase64Value(&ok);
        if (ok)
            setRawData(bytes);
        else
            leftOut(QStringLiteral("its contents are not valid Base64"));
        return;
    }
    setLink(text->Value());
    if (!dataSource()) {
        // A save or conversion would go on without it, unnoticed.
        QString shown = mData;
        try {
            shown = escapeName(GetFolderItem(mData)->NativePath());
        } catch (const UnsupportedFormatException&) {
        }
        ProblemReport::note(QStringLiteral("Can't find the linked file \"%1\"").arg(shown));
    } else if (const FolderItemPtr linked = dataSource();
               linked->Kind() != EntryKind::File && linked->Kind() != EntryKind::Link) {
        // A folder gives no bytes, and a pipe or device may give them forever.
        leftOut(
            QStringLiteral("the linked \"%1\" is no file").arg(escapeName(linked->NativePath())));
        setLink({});
    }
}

WrittenFiles* WrittenFiles::sCurrent = nullptr;

WrittenFiles::WrittenFiles() : mOutermost(sCurrent == nullptr) {
    if (mOutermost) sCurrent = this;
}

WrittenFiles::~WrittenFiles() {
    if (mOutermost) sCurrent = nullptr;
}

bool WrittenFiles::claim(const QString& path) {
    if (!sCurrent) return true;
    if (sCurrent->mPaths.contains(path)) return false;
    sCurrent->mPaths.insert(path);
    return true;
}

void WrittenFiles::collectSources(const PluginItem& root) {
    if (!sCurrent || sCurrent->mRoot) return;
    sCurrent->mRoot = &root;
    // Every node is claimed and stored once: the sets are sized for them at
    // once instead of growing step by step.
    qsizetype nodes = 0;
    std::vector<const PluginItem*> stack{&root};
    while (!stack.empty()) {
        const PluginItem* node = stack.back();
        stack.pop_back();
        ++nodes;
        if (const PluginItemFolder* folder = node->asFolder())
            for (const PluginItemPtr& child : const_cast<PluginItemFolder*>(folder)->items())
                stack.push_back(child.get());
    }
    sCurrent->mPaths.reserve(nodes);
    sCurrent->mStoredBeforeCollecting.reserve(nodes);
}

// Until now the save only made new files, so every source is as it was;
// those of the items stored meanwhile are no longer pending.
void WrittenFiles::collect() {
    mCollected = true;
    if (!mRoot) return;
    std::vector<const PluginItem*> stack{mRoot};
    while (!stack.empty()) {
        const PluginItem* node = stack.back();
        stack.pop_back();
        if (const PluginItemFolder* folder = node->asFolder()) {
            for (const PluginItemPtr& child : const_cast<PluginItemFolder*>(folder)->items())
                stack.push_back(child.get());
        } else if (auto* file = dynamic_cast<const PluginItemFile*>(node);
                   file && !mStoredBeforeCollecting.contains(file)) {
            // A package row reads from the package: no other item may write
            // over it before every row has been read.
            const QByteArray identity = file->sourceIdentity();
            if (identity.isEmpty()) continue;
            mPending[identity].insert(file);
            mSourceOf.insert(file, identity);
        }
    }
}

bool WrittenFiles::isPendingSource(const QByteArray& identity, const PluginItem* writer) {
    if (!sCurrent || identity.isEmpty()) return false;
    if (!sCurrent->mCollected) sCurrent->collect();
    const auto it = sCurrent->mPending.constFind(identity);
    if (it == sCurrent->mPending.constEnd()) return false;
    return it->size() > 1 || !it->contains(writer);
}

void WrittenFiles::stored(const PluginItem* item) {
    if (!sCurrent) return;
    if (!sCurrent->mCollected) {
        sCurrent->mStoredBeforeCollecting.insert(item);
        return;
    }
    const auto it = sCurrent->mSourceOf.constFind(item);
    if (it == sCurrent->mSourceOf.constEnd()) return;
    auto pending = sCurrent->mPending.find(*it);
    if (pending != sCurrent->mPending.end()) {
        pending->remove(item);
        if (pending->isEmpty()) sCurrent->mPending.erase(pending);
    }
}

}  // namespace zpc::model
