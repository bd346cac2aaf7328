#include "archive/PluginArchive.h"

#include "model/PluginItemFile.h"
#include "model/ZanthPackage.h"
#include "platform/BundlePictures.h"
#include "platform/DiskFolderItem.h"
#include "platform/Exceptions.h"
#include "platform/NameBytes.h"
#include "platform/PackageTime.h"
#include "platform/ProblemReport.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "platform/UIServices.h"
#include "platform/VirtualVolume.h"
#include "platform/VolumeStore.h"
#include "platform/WholeFile.h"
#include "platform/Xml.h"
#include "platform/Yield.h"
#include "util/WytFramework.h"

#include <QLocale>
#include <climits>

namespace zpc::archive {

using namespace zpc::platform;
using model::PluginItemFolder;
using model::ZanthPackage;

namespace {
void reportStoreFailure(const QString& name) {
    ProblemReport::note(QStringLiteral("Can't store file ") + QLatin1Char('"') + name +
                        QLatin1Char('"'));
}

// A package whose times cannot be the ones asked for is not made at all.
bool refusedTimes(const QString& packageName) {
    const QString problem = packageTimeProblem();
    if (problem.isEmpty()) return false;
    ProblemReport::note(QStringLiteral("Can't save \"%1\": %2").arg(packageName, problem));
    return true;
}

// What one save could not write is told in one message.
const QString kSaveHeading = QStringLiteral("The plugin was not saved completely (%1 problems):");

// The first node below that a project cannot hold (a linked file that is
// gone), or nil. Names it can hold all: those that are not text go escaped.
model::PluginItemPtr firstUnwritable(model::PluginItemFolder& top) {
    std::vector<std::pair<model::PluginItemFolder*, size_t>> stack{{&top, 0}};
    while (!stack.empty()) {
        auto& [folder, next] = stack.back();
        if (next >= folder->items().size()) {
            stack.pop_back();
            continue;
        }
        const model::PluginItemPtr child = folder->items()[next++];
        if (!child->isValid()) return child;
        if (model::PluginItemFolder* sub = child->asFolder()) stack.emplace_back(sub, 0);
    }
    return nullptr;
}

// About what a package of the plugin holds, counted only until it is plainly
// large (a few files' worth), so a large plugin costs no look at every file.
// Every entry counts for its row too. The same plugin gives the same figure.
qint64 packageContentBytes(model::PluginItemFolder& top) {
    constexpr qint64 kPerEntry = 512;
    qint64 total = 0;
    std::vector<std::pair<model::PluginItemFolder*, size_t>> stack{{&top, 0}};
    while (!stack.empty() && total < VolumeStore::kLargePackage) {
        auto& [folder, next] = stack.back();
        if (next >= folder->items().size()) {
            stack.pop_back();
            continue;
        }
        const model::PluginItemPtr child = folder->items()[next++];
        total += kPerEntry;
        if (model::PluginItemFolder* sub = child->asFolder()) {
            stack.emplace_back(sub, 0);
        } else if (auto* file = dynamic_cast<model::PluginItemFile*>(child.get())) {
            if (const auto stream = file->openContents()) total += stream->Length();
        }
    }
    return total;
}

// zip reaches each entry by its path from the folder above the plugin's and
// passes over, still succeeding, one it cannot reach: a path of PATH_MAX bytes
// or more. The first such node below the plugin, with its path's length.
std::pair<model::PluginItemPtr, qint64> firstBeyondZip(model::PluginItemFolder& top) {
    std::vector<std::pair<model::PluginItemFolder*, size_t>> stack{{&top, 0}};
    std::vector<qint64> lengths{encodeName(top.name()).size()};
    while (!stack.empty()) {
        auto& [folder, next] = stack.back();
        if (next >= folder->items().size()) {
            stack.pop_back();
            lengths.pop_back();
            continue;
        }
        const model::PluginItemPtr child = folder->items()[next++];
        const qint64 length = lengths.back() + 1 + encodeName(child->name()).size();
        if (length >= PATH_MAX) return {child, length};
        if (model::PluginItemFolder* sub = child->asFolder()) {
            stack.emplace_back(sub, 0);
            lengths.push_back(length);
        }
    }
    return {nullptr, 0};
}
}  // namespace

std::shared_ptr<PluginArchive> PluginArchive::create(bool classic) {
    auto archive = std::shared_ptr<PluginArchive>(new PluginArchive());
    archive->mClassicHierarchyStyle = classic;
    archive->constructEmpty();
    return archive;
}

std::shared_ptr<PluginArchive> PluginArchive::create(const FolderItemPtr& source, bool mutableName,
                                                     model::DecompressDelegate decompressor) {
    auto archive = std::shared_ptr<PluginArchive>(new PluginArchive());
    archive->constructFromSource(source, mutableName, std::move(decompressor));
    // An old plugin has made the archive classic already.
    if (source && source->Exists() && !source->Directory() && !archive->mClassicHierarchyStyle)
        archive->mClassicHierarchyStyle =
            text::equals(util::WytFramework::fileExtension(source), fileExtension());
    return archive;
}

std::shared_ptr<PluginArchive> PluginArchive::createWithOldPlugin(const FolderItemPtr& file) {
    auto archive = create(true);
    if (!file || !file->Exists() || file->Directory() || !archive->_readOldPluginFormat(file))
        return nullptr;
    return archive;
}

bool PluginArchive::_readOldPluginFormat(const FolderItemPtr& file) {
    const model::OldFormatResources resources = _oldPluginFormatResources(file);
    if (!hasOldFormatResources(resources)) return false;
    mClassicHierarchyStyle = true;
    mItems.clear();
    _init();
    setName(file->Name());
    _scanPluginOldFormat(resources, file);
    // Also when the file's name gives the plugin none: Revert reads it again.
    mDataSource = file;
    return true;
}

void PluginArchive::_init() {
    PluginItemFolder::_init();
    for (const QString& topName : defaultTopHierarchyPluginItemsName()) {
        auto top = PluginItemFolder::create(topName, false);
        QStringList subNames;
        if (topName == QLatin1String("Build Resources"))
            subNames = mClassicHierarchyStyle ? defaultBuildResourcesFoldersListName()
                                              : modernBuildResourcesFoldersListName();
        else if (topName == QLatin1String("IDE Resources"))
            subNames = defaultIDEResourcesFoldersListName();
        for (const QString& subName : subNames) {
            top->add(PluginItemFolder::create(subName, false));
            yield();
        }
        add(top);
        yield();
    }
}

QString PluginArchive::name() const {
    return mName.isEmpty() ? QStringLiteral("Untitled") : mName;
}

void PluginArchive::setName(const QString& value) {
    if (value.isEmpty()) return;
    assignName(value.section(QLatin1Char('.'), 0, 0));
}

PicturePtr PluginArchive::icon() const {
    return mClassicHierarchyStyle ? pictures::kvxplugin() : pictures::kvplugin();
}

bool PluginArchive::_isValidDirectory(const FolderItemPtr& directory) const {
    if (!directory) return false;
    for (const QString& topName : defaultTopHierarchyPluginItemsName())
        if (directory->Child(topName)->Exists()) return true;
    return false;
}

bool PluginArchive::isPluginDirectory(const FolderItemPtr& item) {
    return item && item->Directory() &&
           (item->Child(QStringLiteral("Build Resources"))->Exists() ||
            item->Child(QStringLiteral("IDE Resources"))->Exists());
}

bool PluginArchive::storeItems(const FolderItemPtr& destination) {
    if (!destination || !destination->Exists()) return false;
    // On disk the destination is held open while the items are written.
    int error = 0;
    const std::shared_ptr<SaveFolder> held = SaveFolder::hold(destination, error);
    if (error != 0) return false;
    bool complete = true;
    model::WrittenFiles save;
    model::WrittenFiles::collectSources(*this);
    for (size_t i = 0; i < mItems.size(); ++i) {
        const model::PluginItemPtr child = mItems[i];
        if (!child->store(destination)) {
            complete = false;
            // A folder names what it could not store itself; a file does not.
            if (!child->asFolder()) reportStoreFailure(child->name());
        }
        ProgressScope::advance();
        yield();
    }
    return complete;
}

bool PluginArchive::store(const FolderItemPtr& destination) {
    storeItems(destination);
    return true;
}

// Into a folder of the plugin's name that is there, each file replaces its
// old version whole. A new folder is built under a hidden name and renamed
// into place at the end, so it appears whole or not at all. A link or a file
// at the plugin's name is never written through.
bool PluginArchive::saveAsFolder(const FolderItemPtr& directory) {
    if (empty() || !directory || !directory->Directory()) return false;
    ProblemReport report(kSaveHeading);
    const QString pluginName = name();
    const FolderItemPtr folder = directory->Child(pluginName);
    int error = 0;
    const std::shared_ptr<SaveFolder> in = SaveFolder::hold(directory, error);
    if (!in) {
        if (error != 0) return storeFailed(pluginName);
        // A folder inside a package: the package's save is whole as one.
        folder->CreateAsFolder();
        return storeItems(folder);
    }
    if (folder->Exists() || folder->IsSymbolicLink()) {
        // What killed saves of a new folder left goes, as the next such save would.
        PrivateFolder::removeAbandoned(in);
        const std::shared_ptr<SaveFolder> held = SaveFolder::make(folder, error);
        if (!held) return storeFailed(pluginName);
        return storeItems(folder);
    }
    const std::unique_ptr<PrivateFolder> building = PrivateFolder::create(in, error);
    if (!building) return storeFailed(pluginName);
    const FolderItemPtr built = DiskFolderItem::fromBytes(building->path())->Child(pluginName);
    const QByteArray entry = entryName(built);
    std::shared_ptr<SaveFolder> held = SaveFolder::make(built, error);
    if (entry.isEmpty() || !held) return storeFailed(pluginName);
    if (!storeItems(built)) return false;
    held.reset();
    if (!building->moveOut(entry, entry, error)) return storeFailed(pluginName);
    return true;
}

bool PluginArchive::storeFailed(const QString& name) {
    reportStoreFailure(name);
    return false;
}

bool PluginArchive::saveAsPluginFile(const FolderItemPtr& directory) {
    if (empty() || !directory || !directory->Directory()) return false;
    ProblemReport report(kSaveHeading);
    const FolderItemPtr file = directory->Child(name() + QLatin1Char('.') + fileExtension());
    if (refusedTimes(file->Name())) return false;
    // Released before Flush, the volume would drop everything written into it.
    const std::shared_ptr<VirtualVolume> volume =
        file->CreateVirtualVolume(packageContentBytes(*this));
    if (!volume) return storeFailed(file->Name());
    FolderItemPtr folder = volume->Root()->Child(name());
    folder->CreateAsFolder();
    // A package missing an item must not replace the one there: unflushed,
    // the volume is dropped and the previous package stays. The user must
    // know this save did not happen.
    if (!storeItems(folder) || !volume->Flush()) return storeFailed(file->Name());
    return true;
}

// The package is made in a hidden folder private to this save and renamed
// into place only once zip has succeeded: zip adds to an archive that is
// there already, so an item removed since the last save would survive, and a
// failed save would spoil the package it was to replace. The working folder
// is made in the private folder too, so the save writes and deletes only what
// it made itself, and whatever ends it (a failure, Cancel, a signal) leaves
// nothing behind but, when zip fails, the working folder beside the package
// (unless an entry of its name is there). A killed save leaves its marked
// private folder, which the next save into the directory removes.
bool PluginArchive::saveAsZanthPluginFile(const FolderItemPtr& directory) {
    if (empty() || !directory || !directory->Directory()) return false;
    ProblemReport report(kSaveHeading);
    const QString pluginName = name();
    const QString packageName = pluginName + QLatin1Char('.') + zanthFileExtension();
    if (refusedTimes(packageName)) return false;
    if (const auto [node, length] = firstBeyondZip(*this); node) {
        ProblemReport::note(
            QStringLiteral("Can't store \"%1\" in a zipped package: its path in the package holds "
                           "%2 bytes, and zip takes fewer than %3")
                .arg(escapeName(node->name()), QLocale(QLocale::English).toString(length),
                     QLocale(QLocale::English).toString(PATH_MAX)));
        return storeFailed(packageName);
    }
    int error = 0;
    const std::shared_ptr<SaveFolder> in = SaveFolder::hold(directory, error);
    const QByteArray packageEntry = entryName(directory->Child(packageName));
    // A locked package or a folder in its place is refused before any work.
    if (!in || packageEntry.isEmpty() || in->refusal(packageEntry) != 0)
        return storeFailed(packageName);
    const std::unique_ptr<PrivateFolder> privateFolder = PrivateFolder::create(in, error);
    if (!privateFolder) return storeFailed(packageName);
    const FolderItemPtr workingFolder =
        DiskFolderItem::fromBytes(privateFolder->path())->Child(pluginName);
    std::shared_ptr<SaveFolder> working = SaveFolder::make(workingFolder, error);
    if (!working) return storeFailed(pluginName);
    // Files zip may read where they are are linked, not copied; each takes
    // the mode a copy would.
    SourceLinks links(*privateFolder, 0644);
    bool stored;
    {
        // The same plugin must pack to the same bytes, whenever and by whom.
        PackageTimesScope times;
        stored = storeItems(workingFolder) && ZanthPackage::normaliseWorkingFolder(workingFolder);
    }
    // A package missing an item must not replace the one there.
    if (!stored) return storeFailed(packageName);
    working.reset();
    return compressZanth(workingFolder, *privateFolder, packageEntry, links);
}

bool PluginArchive::compressZanth(const FolderItemPtr& workingFolder, PrivateFolder& privateFolder,
                                  const QByteArray& packageEntry, SourceLinks& links) {
    const QString packageName = workingFolder->Name() + QLatin1Char('.') + zanthFileExtension();
    const FolderItemPtr made = workingFolder->Parent()->Child(packageName);
    bool compressed = false;
    if (compressorAgent) {
        compressed = compressorAgent(workingFolder, made);
    } else {
        Shell shell;
        const ZanthPackage::ListFile list = ZanthPackage::writeZipList(workingFolder);
        shell.Execute(ZanthPackage::zipCommand(workingFolder, ZanthPackage::nameWord(packageName),
                                               list.path(), list.names()),
                      ZanthPackage::writeBehind(workingFolder->Parent()));
        compressed = shell.ErrorCode() == 0;
        if (!compressed) ProblemReport::note(shell.Result());
    }
    int error = 0;
    if (!compressed) {
        // What zip left goes; the working folder stays for the user to see,
        // and what the user does to it must not reach the sources.
        ZanthPackage::removeTree(made);
        const QByteArray working = entryName(workingFolder);
        if (links.detach()) privateFolder.moveOut(working, working, error);
        return false;
    }
    // A source written to while zip read it may be in the package half old.
    const QStringList changed = links.changed();
    if (!changed.isEmpty()) {
        for (const QString& name : changed)
            ProblemReport::note(
                QStringLiteral("Can't store file \"%1\": it changed while it was packed")
                    .arg(name));
        return storeFailed(packageName);
    }
    if (!privateFolder.moveOut(entryName(made), packageEntry, error))
        return storeFailed(packageName);
    return true;
}

bool PluginArchive::saveAsProject(const FolderItemPtr& directory) {
    if (!isValid() || empty() || !directory || !directory->Directory()) return false;
    ProblemReport report(kSaveHeading);
    const FolderItemPtr file = directory->Child(name() + QStringLiteral(".prjkvx"));
    // The writer would leave such a node out, or change its name, without a
    // word, as a folder save would not.
    if (const model::PluginItemPtr gone = firstUnwritable(*this)) {
        reportStoreFailure(gone->name());
        reportStoreFailure(file->Name());
        return false;
    }
    const XmlDocumentPtr document = XmlDocument::create();
    const XmlNodePtr root =
        document->AppendChild(document->CreateElement(QStringLiteral("pluginarchive")));
    storeItemsXml(root);
    if (!document->SaveXml(file)) return storeFailed(file->Name());
    return true;
}

void PluginArchive::_loadProject(const FolderItemPtr& file) {
    mItems.clear();
    XmlDocumentPtr document;
    try {
        document = XmlDocument::parseFile(file);
    } catch (const XmlException& failure) {
        ProblemReport::note(failure.message());
        return;
    }
    const XmlNodePtr root = document->FirstChild();
    if (!root || root->Type() != XmlNode::Element ||
        !text::equals(root->Name(), QStringLiteral("pluginarchive")))
        return;
    const QStringList pieces = text::split(file->Name(), QStringLiteral("."));
    if (!pieces.isEmpty() && !pieces.first().isEmpty()) setName(pieces.first());
    // Every element that makes no node is named: a linked file that moved, a
    // damaged Base64 text. A save would go on without them, unnoticed.
    loadXml(root);
}

QStringList PluginArchive::defaultTopHierarchyPluginItemsName() {
    return {QStringLiteral("Build Resources"), QStringLiteral("IDE Resources")};
}

QStringList PluginArchive::defaultBuildResourcesFoldersListName() {
    return {QStringLiteral("Mac Classic"),       QStringLiteral("Mac Carbon"),
            QStringLiteral("Mac Carbon Mach-O"), QStringLiteral("Mac Carbon Mach-O Universal"),
            QStringLiteral("Mac Cocoa"),         QStringLiteral("Windows"),
            QStringLiteral("Linux X86")};
}

QStringList PluginArchive::modernBuildResourcesFoldersListName() {
    return {QStringLiteral("Mac Carbon Mach-O Universal"), QStringLiteral("Mac Cocoa"),
            QStringLiteral("Windows"), QStringLiteral("Linux X86")};
}

QStringList PluginArchive::defaultIDEResourcesFoldersListName() {
    return {QStringLiteral("Controls Palette"), QStringLiteral("Help")};
}

QString PluginArchive::fileExtension() {
    return QStringLiteral("kvx");
}
QString PluginArchive::zanthFileExtension() {
    return model::zanthPackageExtension();
}

}  // namespace zpc::archive
