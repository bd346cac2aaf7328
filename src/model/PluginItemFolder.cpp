#include "model/PluginItemFolder.h"

#include "model/PluginItemFile.h"
#include "model/ZanthPackage.h"
#include "platform/BundlePictures.h"
#include "platform/DiskFolderItem.h"
#include "platform/Exceptions.h"
#include "platform/NameBytes.h"
#include "platform/ProblemReport.h"
#include "platform/ResourceFork.h"
#include "platform/Text.h"
#include "platform/TreeWalk.h"
#include "platform/UIServices.h"
#include "platform/VirtualVolume.h"
#include "platform/WholeFile.h"
#include "platform/Yield.h"
#include "util/WytFramework.h"

#include <QHash>

namespace zpc::model {

using namespace zpc::platform;

namespace {

void checkIndex(int index, size_t count) {
    if (index < 0 || size_t(index) >= count)
        throw OutOfBoundsException(
            QStringLiteral("Index %1 out of bounds (count %2)").arg(index).arg(qulonglong(count)));
}

// Into the report of the work, when one is open: one message for all.
void reportStoreFailure(const QString& name) {
    ProblemReport::note(QStringLiteral("Can't store file ") + QLatin1Char('"') + name +
                        QLatin1Char('"'));
}

// The folder whose store failed last because it could not be made, and
// which named itself: its parent must not name it again.
const PluginItemFolder* gNamedItself = nullptr;

}  // namespace

std::shared_ptr<PluginItemFolder> PluginItemFolder::create(const QString& name, bool mutableName) {
    auto folder = std::shared_ptr<PluginItemFolder>(new PluginItemFolder());
    folder->constructNamed(name, mutableName);
    return folder;
}

std::shared_ptr<PluginItemFolder> PluginItemFolder::create(const FolderItemPtr& source,
                                                           bool mutableName,
                                                           DecompressDelegate decompressor) {
    auto folder = std::shared_ptr<PluginItemFolder>(new PluginItemFolder());
    folder->constructFromSource(source, mutableName, std::move(decompressor));
    return folder;
}

std::shared_ptr<PluginItemFolder> PluginItemFolder::createStored(const FolderItemPtr& directory) {
    if (!directory || !directory->Directory()) return nullptr;
    auto folder = create(directory->Name(), true);
    folder->_scanDirectory(directory, true);
    return folder;
}

PluginItemFolder::~PluginItemFolder() {
    std::vector<PluginItemPtr> pending = std::move(mItems);
    while (!pending.empty()) {
        PluginItemPtr node = std::move(pending.back());
        pending.pop_back();
        // The last owner empties it first, so its own end goes no deeper.
        if (PluginItemFolder* folder = node.use_count() == 1 ? node->asFolder() : nullptr) {
            for (PluginItemPtr& child : folder->mItems) pending.push_back(std::move(child));
            folder->mItems.clear();
        }
    }
}

void PluginItemFolder::constructFromSource(const FolderItemPtr& source, bool mutableName,
                                           DecompressDelegate decompressor) {
    constructEmpty();
    decompressorAgent = std::move(decompressor);
    _createWithFolderitem(source);
    mMutableName = mutableName;
}

int PluginItemFolder::count() const {
    return int(mItems.size());
}
FolderItemPtr PluginItemFolder::dataSource() const {
    return mDataSource;
}
PicturePtr PluginItemFolder::icon() const {
    return pictures::foldericon();
}

bool PluginItemFolder::holds(const PluginItem* node) const {
    std::vector<const PluginItemFolder*> pending{this};
    while (!pending.empty()) {
        const PluginItemFolder* folder = pending.back();
        pending.pop_back();
        for (const PluginItemPtr& child : folder->mItems) {
            if (child.get() == node) return true;
            if (const PluginItemFolder* sub = child->asFolder()) pending.push_back(sub);
        }
    }
    return false;
}

bool PluginItemFolder::wouldCycle(const PluginItem* item) const {
    if (item == this) return true;
    const PluginItemFolder* folder = item->asFolder();
    return folder && folder->holds(this);
}

void PluginItemFolder::add(const PluginItemPtr& item) {
    if (!item || !item->isValid() || wouldCycle(item.get())) return;
    item->setOwner(shared_from_this());
    mItems.push_back(item);
}

// Level by level, so that no depth of folders runs out of stack.
PluginItemPtr PluginItemFolder::copy() const {
    auto top = std::shared_ptr<PluginItemFolder>(new PluginItemFolder(*this));
    top->renewIdentity();
    std::vector<PluginItemFolder*> pending{top.get()};
    while (!pending.empty()) {
        PluginItemFolder* folder = pending.back();
        pending.pop_back();
        std::vector<PluginItemPtr> originals;
        originals.swap(folder->mItems);
        folder->mItems.reserve(originals.size());
        const PluginItemPtr self = folder->shared_from_this();
        for (const PluginItemPtr& original : originals) {
            // A sub-folder is copied alone here; its children follow in turn.
            PluginItemPtr child;
            if (const PluginItemFolder* sub = original->asFolder()) {
                auto shallow = std::shared_ptr<PluginItemFolder>(new PluginItemFolder(*sub));
                shallow->renewIdentity();
                pending.push_back(shallow.get());
                child = shallow;
            } else {
                child = original->copy();
            }
            child->setOwner(self);
            folder->mItems.push_back(std::move(child));
            yield();
        }
    }
    return top;
}

PluginItemPtr PluginItemFolder::item(int index) const {
    checkIndex(index, mItems.size());
    return mItems[size_t(index)];
}

void PluginItemFolder::setItem(int index, const PluginItemPtr& item) {
    checkIndex(index, mItems.size());
    requireNonNil(item, "setItem");
    if (!item->isValid() || wouldCycle(item.get())) return;
    item->setOwner(shared_from_this());
    mItems[size_t(index)] = item;
}

void PluginItemFolder::setItems(const std::vector<PluginItemPtr>& list) {
    // Copied first: the list may be this folder's own.
    const std::vector<PluginItemPtr> incoming = list;
    mItems.clear();
    for (const PluginItemPtr& element : incoming) {
        add(element);
        yield();
    }
}

void PluginItemFolder::remove(int index) {
    checkIndex(index, mItems.size());
    mItems.erase(mItems.begin() + index);
}

bool PluginItemFolder::remove(const PluginItemPtr& item) {
    requireNonNil(item, "remove");
    for (size_t i = 0; i < mItems.size(); ++i) {
        if (mItems[i]->sameIdentity(*item)) {
            mItems.erase(mItems.begin() + std::ptrdiff_t(i));
            return true;
        }
        yield();
    }
    return false;
}

namespace {

// Where a depth-first search stands in one folder. The searches index the
// list afresh on every step and hold on to a folder while they are inside
// it: a yield may let other code change the tree. Their own stack: a tree of
// any depth is searched.
struct SearchLevel {
    const PluginItemFolder* folder;
    PluginItemPtr keep;
    size_t next = 0;
};

// Pre-order: the first node for which hit() holds, or nil. Yields after each
// child, once what it holds has been searched.
template <class Hit>
PluginItemPtr searchBelow(const PluginItemFolder* top, Hit hit) {
    std::vector<SearchLevel> stack{{top, nullptr}};
    while (!stack.empty()) {
        SearchLevel& level = stack.back();
        const std::vector<PluginItemPtr>& items =
            const_cast<PluginItemFolder*>(level.folder)->items();
        if (level.next >= items.size()) {
            stack.pop_back();
            if (!stack.empty()) {
                ++stack.back().next;
                yield();
            }
            continue;
        }
        const size_t i = level.next;
        // The walk waits on memory more than on anything else.
        if (i + 4 < items.size()) __builtin_prefetch(items[i + 4].get());
        if (hit(*items[i])) return items[i];
        if (const PluginItemFolder* folder = items[i]->asFolder()) {
            stack.push_back({folder, items[i]});
            continue;
        }
        ++level.next;
        yield();
    }
    return nullptr;
}

}  // namespace

PluginItemPtr PluginItemFolder::findUid(const PluginItem& item) const {
    return searchBelow(this, [&](const PluginItem& node) { return node.sameIdentity(item); });
}

PluginItemPtr PluginItemFolder::findName(const QString& name, const QString& key,
                                         size_t hash) const {
    return searchBelow(this, [&](const PluginItem& node) {
        if (node.nameHash() == hash && node.nameKey() == key) return true;
        // Without a stored name a folder may answer one of its own ("Untitled").
        const PluginItemFolder* folder = node.asFolder();
        return folder && folder->mName.isEmpty() && text::equals(folder->name(), name);
    });
}

PluginItemPtr PluginItemFolder::hasItem(const PluginItemPtr& item) const {
    if (!item || !item->isValid()) return nullptr;
    return findUid(*item);
}

PluginItemPtr PluginItemFolder::hasItem(const QString& name) const {
    if (name.isEmpty()) return nullptr;
    const QString key = text::foldKey(name);
    return findName(name, key, qHash(key));
}

// Reads a directory tree into a folder: the visitor of the tree walk. Each
// folder entries go into is a target; the walk is depth first, so the targets
// form a stack.
class DirectoryScan final : public TreeWalk::Visitor {
public:
    DirectoryScan(PluginItemFolder& top, bool stored) : mStored(stored) {
        mTargets.push_back({&top, nullptr});
    }

    int folder(const TreeWalk::Entry& entry) override {
        Target& target = mTargets[size_t(entry.in)];
        index(target);
        const QString key = text::foldKey(entry.name);
        PluginItemFolder* into = target.own.value(key);
        if (!into) into = target.standard.value(key);
        if (into) return push(into, into->shared_from_this());
        if (text::contains(entry.name, QStringLiteral(".bundle"))) {
            if (!take(target, PluginItemFile::create(entry.item, false)))
                ProblemReport::note(
                    QStringLiteral("Left out the bundle \"%1\": it holds no program in "
                                   "\"Contents/MacOS\"")
                        .arg(entry.path()));
            return -1;
        }
        const std::shared_ptr<PluginItemFolder> created =
            PluginItemFolder::create(entry.name, true);
        if (!mStored) created->mDataSource = entry.item;
        if (!take(target, created)) {
            ProblemReport::note(QStringLiteral("Can't read the folder \"%1\"").arg(entry.path()));
            return -1;
        }
        if (!target.own.contains(key)) target.own.insert(key, created.get());
        return push(created.get(), created);
    }

    void file(const TreeWalk::Entry& entry) override {
        Target& target = mTargets[size_t(entry.in)];
        if (!mStored) {
            // The walk has just seen a file there: asking the disk again by
            // the link's path would cost a walk down the whole path per file.
            const PluginItemPtr node = PluginItemFile::linkListedEntry(entry.folder, entry.name);
            node->setOwner(target.folder->shared_from_this());
            target.folder->mItems.push_back(node);
            return;
        }
        if (!take(target, PluginItemFile::create(entry.item, true)))
            ProblemReport::note(QStringLiteral("Can't read \"%1\"").arg(entry.path()));
    }

    void leave(int) override { mTargets.pop_back(); }

private:
    struct Target {
        PluginItemFolder* folder;
        PluginItemPtr keep;
        bool indexed = false;
        // The child folders by name, the first of each name.
        QHash<QString, PluginItemFolder*> own{};
        // The standard folders below, the first of each name in pre-order.
        QHash<QString, PluginItemFolder*> standard{};
    };

    static QString keyOf(const PluginItemFolder& folder) { return text::foldKey(folder.name()); }

    // Built when the target's first folder entry comes: most targets hold
    // files only. The standard folders are few, and the scan never makes one.
    static void index(Target& target) {
        if (target.indexed) return;
        target.indexed = true;
        for (const PluginItemPtr& child : target.folder->mItems)
            if (const PluginItemFolder* sub = child->asFolder()) {
                const QString key = keyOf(*sub);
                if (!target.own.contains(key))
                    target.own.insert(key, const_cast<PluginItemFolder*>(sub));
            }
        std::vector<std::pair<PluginItemFolder*, size_t>> stack{{target.folder, 0}};
        while (!stack.empty()) {
            auto& [folder, next] = stack.back();
            if (next >= folder->mItems.size()) {
                stack.pop_back();
                continue;
            }
            PluginItemFolder* sub = folder->mItems[next++]->asFolder();
            if (!sub || sub->mutableName()) continue;
            const QString key = keyOf(*sub);
            if (!target.standard.contains(key)) target.standard.insert(key, sub);
            stack.emplace_back(sub, 0);
        }
    }

    // Adds the node; false when the folder refused it (no valid node).
    static bool take(Target& target, const PluginItemPtr& node) {
        const size_t before = target.folder->mItems.size();
        target.folder->add(node);
        return target.folder->mItems.size() > before;
    }

    int push(PluginItemFolder* folder, PluginItemPtr keep) {
        mTargets.push_back({folder, std::move(keep)});
        return int(mTargets.size()) - 1;
    }

    std::vector<Target> mTargets;
    const bool mStored;
};

void PluginItemFolder::_scanDirectory(const FolderItemPtr& directory, bool stored) {
    if (!directory) return;
    DirectoryScan scan(*this, stored);
    TreeWalk::walk(directory, scan, directory->Name());
}

bool PluginItemFolder::_isValidDirectory(const FolderItemPtr& directory) const {
    return directory && directory->Directory();
}

void PluginItemFolder::_createWithFolderitem(const FolderItemPtr& source) {
    if (!source || !source->Exists()) return;
    if (source->Directory() && _isValidDirectory(source)) {
        setName(source->Name());
        _scanDirectory(source, false);
    } else if (text::contains(source->Name(), QStringLiteral(".prjkvx"))) {
        _loadProject(source);
    } else if (text::equals(util::WytFramework::fileExtension(source), zanthPackageExtension())) {
        decompressZanth(source);
    } else if (!readPackageVolume(source)) {
        _readOldPluginFormat(source);
    }
    if (!mName.isEmpty()) mDataSource = source;
}

void PluginItemFolder::_loadProject(const FolderItemPtr&) {}

void PluginItemFolder::decompressZanth(const FolderItemPtr& package) {
    const FolderItemPtr extraction = ZanthPackage::newExtractionFolder();
    if (!extraction) return;
    FolderItemPtr pluginFolder;
    try {
        if (decompressorAgent) {
            pluginFolder = decompressorAgent(package, extraction);
            // Whoever unpacked it, nothing is read through a link out of the folder.
            if (pluginFolder && !ZanthPackage::secure(extraction)) pluginFolder = nullptr;
        } else {
            pluginFolder =
                ZanthPackage::unpack(package, extraction, [](const QString& output, int code) {
                    MessageDialogRequest request;
                    request.icon = kIconStop;
                    request.message = output;
                    request.explanation = QStringLiteral("Error code: ") + QString::number(code);
                    ui().messageDialog(request);
                });
        }
    } catch (...) {
        ZanthPackage::discardExtractionFolder(extraction);
        throw;
    }
    const bool readable = pluginFolder &&
                          pluginFolder->NativePath().startsWith(extraction->NativePath() + '/') &&
                          pluginFolder->Directory() && _isValidDirectory(pluginFolder);
    // The files read link into the extraction folder, which stays as long as
    // the program runs; one that gave nothing goes at once.
    if (!readable) {
        ZanthPackage::discardExtractionFolder(extraction);
        return;
    }
    try {
        _createWithFolderitem(pluginFolder);
    } catch (...) {
        // A read that was cancelled half-way leaves nothing that reads from it.
        ZanthPackage::discardExtractionFolder(extraction);
        throw;
    }
}

// File nodes keep the package open and read their rows only when their bytes
// are wanted, so opening costs the rows' headers, whatever the rows hold.
bool PluginItemFolder::readPackageVolume(const FolderItemPtr& source) {
    const std::shared_ptr<VirtualVolume> volume = source->OpenAsVirtualVolume();
    if (!volume) return false;
    // What gives no entry is named, so that a save cannot pass the rest off
    // as the whole plugin.
    const QString package = source->Name();
    ProblemReport report(QStringLiteral("%1 problems reading \"%2\":"), escapeName(package));
    const std::vector<VirtualVolume::DroppedEntry> dropped = volume->namedDroppedEntries();
    for (const VirtualVolume::DroppedEntry& entry : dropped)
        ProblemReport::note(QStringLiteral("Can't read \"%1\" in \"%2\": %3")
                                .arg(escapeName(entry.name), escapeName(package), entry.reason));
    const int unnamed = volume->droppedEntries() - int(dropped.size());
    if (unnamed > 0)
        ProblemReport::note(QStringLiteral("Can't read %1 more entries of \"%2\"")
                                .arg(unnamed)
                                .arg(escapeName(package)));
    try {
        const FolderItemPtr root = volume->Root();
        const int n = root->Count();
        for (int i = 1; i <= n; ++i) {
            const FolderItemPtr entry = root->Item(i);
            if (entry && entry->Directory() && _isValidDirectory(entry)) {
                setName(entry->Name());
                _scanDirectory(entry, true);
            } else if (entry && entry->Visible()) {
                ProblemReport::note(
                    QStringLiteral("Left out \"%1\" in \"%2\": it is beside the plugin's folder")
                        .arg(escapeName(entry->Name()), escapeName(package)));
            }
            yield();
        }
    } catch (...) {
        // Nothing was opened: there is nothing to tell.
        report.take();
        throw;
    }
    return true;
}

QStringList PluginItemFolder::defaultOldFormatResourcesListName() {
    return {QStringLiteral("PL86"), QStringLiteral("PLPC"), QStringLiteral("PLCN")};
}

QString PluginItemFolder::oldFormatPlatformFolderName(const QString& type) {
    if (type == QLatin1String("PL86")) return QStringLiteral("Windows");
    if (type == QLatin1String("PLPC")) return QStringLiteral("Mac Classic");
    if (type == QLatin1String("PLCN")) return QStringLiteral("Mac Carbon");
    return {};
}

bool PluginItemFolder::hasOldFormatResources(const OldFormatResources& resources) {
    if (!resources) return false;
    const QList<QByteArray> types = resources->types();
    for (const QString& type : defaultOldFormatResourcesListName())
        if (types.contains(type.toLatin1())) return true;
    return false;
}

OldFormatResources PluginItemFolder::_oldPluginFormatResources(const FolderItemPtr& file) {
    return openResourceFork(file);
}

void PluginItemFolder::_scanPluginOldFormat(const OldFormatResources& resources,
                                            const FolderItemPtr& file) {
    for (const QString& type : defaultOldFormatResourcesListName()) {
        const QString folderName = oldFormatPlatformFolderName(type);
        const PluginItemPtr found = folderName.isEmpty() ? nullptr : hasItem(folderName);
        if (PluginItemFolder* folder = found ? found->asFolder() : nullptr) {
            const PluginItemPtr keep = found;
            // What the folder holds already keeps its name.
            FolderNames names;
            for (const PluginItemPtr& child : folder->mItems) names.take(child->name());
            for (const auto& library :
                 PluginItemFile::createWithResourceFork(resources, type, -1, file)) {
                library->assignName(names.claim(library->name()));
                folder->add(library);
                yield();
            }
        }
        yield();
    }
}

bool PluginItemFolder::_readOldPluginFormat(const FolderItemPtr&) {
    return false;
}

bool PluginItemFolder::store(const FolderItemPtr& destination) {
    if (!destination || !destination->Exists() || !isValid()) return false;
    const QString folderName = name();
    FolderItemPtr directory = destination->Child(folderName);
    if (moveUnpacked(directory)) return true;
    // On disk the folder is held open while its items are written into it,
    // and entered only when it is one: never through a link put in its place.
    int error = 0;
    const std::shared_ptr<SaveFolder> held = SaveFolder::make(directory, error);
    if (!held && error == 0) {
        directory->CreateAsFolder();
        error = directory->LastErrorCode();
    }
    if (error != 0) {
        reportStoreFailure(folderName);
        gNamedItself = this;
        return false;
    }
    WrittenFiles save;
    WrittenFiles::collectSources(*this);
    for (size_t i = 0; i < mItems.size(); ++i) {
        const PluginItemPtr child = mItems[i];
        gNamedItself = nullptr;
        if (!child->store(directory)) {
            if (gNamedItself != child.get()) reportStoreFailure(child->name());
            gNamedItself = nullptr;
            return false;
        }
        ProgressScope::advance();
        yield();
    }
    return true;
}

bool PluginItemFolder::moveUnpacked(const FolderItemPtr& directory) {
    UnpackedSources* unpacked = UnpackedSources::current();
    if (!unpacked || mItems.empty()) return false;
    // The folder the first file was read from (a standard folder of the
    // tree has no source of its own); every file must be read from it,
    // under the name it is saved as.
    QByteArray folder;
    std::vector<QByteArray> names;
    names.reserve(mItems.size());
    for (const PluginItemPtr& child : mItems) {
        const auto* file = dynamic_cast<const PluginItemFile*>(child.get());
        const QByteArray path = file ? file->diskPath() : QByteArray();
        if (folder.isEmpty()) folder = path.left(path.lastIndexOf('/') + 1);
        QByteArray name = path.mid(folder.size());
        if (folder.isEmpty() || !path.startsWith(folder) || name != encodeName(child->name()))
            return false;
        names.push_back(std::move(name));
    }
    folder.chop(1);
    if (!unpacked->takeFolder(folder, std::move(names), directory)) return false;
    for (const PluginItemPtr& child : mItems) WrittenFiles::stored(child.get());
    ProgressScope::advance(qint64(mItems.size()));
    yield();
    return true;
}

void PluginItemFolder::revert() {
    mItems.clear();
    _init();
    const FolderItemPtr source = mDataSource;
    if (source) _createWithFolderitem(source);
}

XmlNodePtr PluginItemFolder::appendXmlElement(const XmlNodePtr& parent) const {
    if (!parent || !isValid()) return nullptr;
    XmlNodePtr element =
        parent->AppendChild(parent->OwnerDocument()->CreateElement(QStringLiteral("pluginitem")));
    writeItemName(element, name());
    element->SetAttribute(QStringLiteral("type"), QStringLiteral("folder"));
    element->SetAttribute(QStringLiteral("mutable"),
                          mutableName() ? QStringLiteral("true") : QStringLiteral("false"));
    return element;
}

void PluginItemFolder::storeXml(const XmlNodePtr& parent) {
    if (const XmlNodePtr element = appendXmlElement(parent)) storeItemsXml(element);
}

void PluginItemFolder::storeItemsXml(const XmlNodePtr& parent) {
    struct Level {
        const PluginItemFolder* folder;
        PluginItemPtr keep;
        XmlNodePtr element;
        size_t next = 0;
    };
    std::vector<Level> stack{{this, nullptr, parent}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next >= level.folder->mItems.size()) {
            stack.pop_back();
            continue;
        }
        const PluginItemPtr child = level.folder->mItems[level.next++];
        const XmlNodePtr into = level.element;
        ProgressScope::advance();
        if (const PluginItemFolder* folder = child->asFolder()) {
            if (XmlNodePtr element = folder->appendXmlElement(into))
                stack.push_back({folder, child, std::move(element)});
        } else {
            child->storeXml(into);
        }
        yield();
    }
}

void PluginItemFolder::loadXml(const XmlNodePtr& node) {
    struct Level {
        PluginItemFolder* folder;
        PluginItemPtr keep;
        XmlNodePtr next;
    };
    std::vector<Level> stack{{this, nullptr, node->FirstChild()}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (!level.next) {
            stack.pop_back();
            continue;
        }
        const XmlNodePtr child = level.next;
        level.next = child->NextSibling();
        ProgressScope::advance();
        PluginItemFolder* into = level.folder;
        const PluginItemPtr item = nodeForElement(child, into);
        if (item) {
            PluginItemFolder* folder = item->asFolder();
            // A file reads its contents in place, to name itself if it cannot.
            if (!folder) {
                item->setOwner(into->shared_from_this());
                item->loadXml(child);
            }
            into->add(item);
            if (folder && item->owner().get() == into)
                stack.push_back({folder, item, child->FirstChild()});
        }
        yield();
    }
}

}  // namespace zpc::model
