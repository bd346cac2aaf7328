/*
 * Converts a plugin source into a package written on a virtual volume, by one of two paths. A
 * source that is a directory is located with findPluginDirectory and copied through a TreeWalk
 * visitor. Any other source is read once as an old single-file plugin, and its two top folders are
 * written node by node. Either path flushes the destination volume only after every write
 * succeeded and the surrounding ProblemReport stayed empty. mWriteFailed is shared by
 * AddFolderToVV and the CopyIntoVolume visitor, so the first failed write stops every later one.
 */
#include "archive/PluginConverter.h"

#include "archive/PluginArchive.h"
#include "archive/PluginSearch.h"
#include "model/PluginItemFolder.h"
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "platform/ProblemReport.h"
#include "platform/Text.h"
#include "platform/TreeWalk.h"
#include "platform/Yield.h"

#include <QSet>
#include <functional>

namespace zpc::archive {

using namespace zpc::platform;

namespace {
// Bytes moved per read/write pass in copyFile: 1 MiB (1 << 20).
constexpr qint64 kChunkSize = 1 << 20;
}

PluginConverter::PluginConverter(FolderItemPtr source, std::shared_ptr<VirtualVolume> destination)
    : mPluginSource(std::move(source)), mPluginDest(std::move(destination)) {}

PluginConverter::~PluginConverter() = default;

bool PluginConverter::Convert() {
    // A nil source raises before any branch runs, so both paths below may dereference
    // mPluginSource.
    requireNonNil(mPluginSource, "Convert");
    // A package without what a reader had to leave out (or had to pass over,
    // like a companion another user could have planted) is no copy of the
    // plugin: it is not completed, and the report says why.
    if (mPluginSource->Directory()) return ConvertFromDirectory();
    // Opened before the two halves run, so problems noted while they write are collected here. A
    // report that is not empty makes the conversion false, and Flush is then never reached.
    ProblemReport report;
    // Both halves write into the volume; only then is the package completed.
    return ConvertBuildResources() && ConvertIDEResources() && report.empty() && mPluginDest &&
           mPluginDest->Flush();
}

std::shared_ptr<PluginArchive> PluginConverter::oldPlugin() {
    // Memoised with a separate flag rather than a null test, so a source that gives no old plugin
    // is read only once. Both halves then share the same nil or the same tree.
    if (!mOldPluginRead) {
        mOldPluginRead = true;
        mOldPlugin = PluginArchive::createWithOldPlugin(mPluginSource);
    }
    return mOldPlugin;
}

namespace {

// Counts the leaves below a node: a file counts as 1 and a folder as the sum of its children. An
// empty folder gives 0, and so does a tree made only of empty folders.
int countFiles(const model::PluginItemPtr& node) {
    model::PluginItemFolder* folder = node->asFolder();
    if (!folder) return 1;
    int n = 0;
    for (const model::PluginItemPtr& child : folder->items()) n += countFiles(child);
    return n;
}

}  // namespace

bool PluginConverter::ConvertBuildResources() {
    // oldPlugin() fills mOldPlugin on its first call, so it must run before the member is read on
    // the next line.
    if (!mPluginDest || !oldPlugin()) return false;
    const model::PluginItemPtr build =
        mOldPlugin->hasItem(PluginArchive::defaultTopHierarchyPluginItemsName().value(0));
    // The first default top item fails the conversion before anything is created in the volume
    // when it is absent, not a folder, or holds no file at all.
    if (!build || !build->asFolder() || countFiles(build) == 0) return false;
    // Creates the plugin's folder in the volume root under the plugin's name. writeTopFolder
    // reopens this child by name for both halves, so this half must run first.
    const FolderItemPtr folder = mPluginDest->Root()->Child(mOldPlugin->name());
    folder->CreateAsFolder();
    if (folder->LastErrorCode() != 0) return false;
    return writeTopFolder(build->name());
}

bool PluginConverter::ConvertIDEResources() {
    if (!mPluginDest || !oldPlugin()) return false;
    // Relies on ConvertBuildResources having created the plugin's folder. Convert runs this half
    // only after that one answered true.
    return writeTopFolder(PluginArchive::defaultTopHierarchyPluginItemsName().value(1));
}

bool PluginConverter::writeTopFolder(const QString& name) {
    const model::PluginItemPtr top = mOldPlugin->hasItem(name);
    // A missing top item, or one that is not a folder, answers false and writes nothing.
    if (!top || !top->asFolder()) return false;
    return writeNode(top, mPluginDest->Root()->Child(mOldPlugin->name()));
}

bool PluginConverter::writeNode(const model::PluginItemPtr& node,
                                const FolderItemPtr& destination) {
    model::PluginItemFolder* folder = node->asFolder();
    // A file item writes itself into the destination through store. A folder becomes a child
    // folder of the same name and is filled recursively.
    if (!folder) return node->store(destination);
    const FolderItemPtr directory = destination->Child(node->name());
    directory->CreateAsFolder();
    if (directory->LastErrorCode() != 0) return false;
    // Stops at the first child that fails, leaving later siblings unwritten. Progress advances and
    // a yield point passes after each child that was written.
    for (size_t i = 0; i < folder->items().size(); ++i) {
        const model::PluginItemPtr child = folder->items()[i];
        if (!writeNode(child, directory)) return false;
        ProgressScope::advance();
        yield();
    }
    return true;
}

bool PluginConverter::ConvertFromDirectory() {
    if (!mPluginDest) return false;
    // Searches at or below the source for the plugin folder. When none is found, the call answers
    // false without writing anything.
    const FolderItemPtr plugin = findPluginDirectory(mPluginSource);
    if (!plugin) return false;
    bool complete;
    {
        // Scoped so this report covers only the walk. An entry the walk left out, or a failed
        // store, makes complete false, and the volume is then not flushed.
        ProblemReport walk;
        AddFolderToVV(plugin, mPluginDest->Root());
        complete = walk.empty() && !mWriteFailed;
    }
    return complete && mPluginDest->Flush();
}

namespace {

// Copies what the walk meets into the package; stops writing at the first
// failure, which it names.
class CopyIntoVolume final : public TreeWalk::Visitor {
public:
    // Slot 0 of mFolders is the top folder. folder() returns the slot of each new folder, and
    // claim() expects that index back as entry.in for the folder's entries.
    CopyIntoVolume(FolderItemPtr top, bool& failed,
                   std::function<bool(const FolderItemPtr&, const FolderItemPtr&)> copy)
        : mFailed(failed), mCopy(std::move(copy)) {
        mFolders.push_back({std::move(top), {}});
    }

    // Answers -1 when the folder was not created: the copy had already failed, the name was taken,
    // or creation failed. Otherwise it answers the index of the new slot.
    int folder(const TreeWalk::Entry& entry) override {
        const FolderItemPtr target = claim(entry);
        if (!target) return -1;
        target->CreateAsFolder();
        if (target->LastErrorCode() != 0) return fail(entry);
        mFolders.push_back({target, {}});
        return int(mFolders.size()) - 1;
    }

    // A file whose place could not be claimed is skipped. A copy that fails is named and stops all
    // later writes.
    void file(const TreeWalk::Entry& entry) override {
        const FolderItemPtr target = claim(entry);
        if (target && !mCopy(entry.item, target)) fail(entry);
    }

    // Drops the innermost slot. While a folder's entries are visited, its slot stays the last one.
    void leave(int) override { mFolders.pop_back(); }

private:
    struct Folder {
        FolderItemPtr target;
        QSet<QString> names;  // letter case ignored, as the package matches them
    };

    // The entry's place in the package; nil once the copy has failed, or when
    // an entry of that name is there already (it would be replaced).
    FolderItemPtr claim(const TreeWalk::Entry& entry) {
        // Once the copy has failed, every later entry is refused, so nothing more is written.
        if (mFailed) return nullptr;
        Folder& in = mFolders[size_t(entry.in)];
        // Names that differ only in letter case fold to one key, such as "Read Me" and "read me".
        // The second one is then treated as a failure rather than replacing the first.
        const QString key = text::foldKey(entry.name);
        if (in.names.contains(key)) {
            fail(entry);
            return nullptr;
        }
        in.names.insert(key);
        return in.target->Child(entry.name);
    }

    // Answers -1 so that folder() can return this result directly.
    int fail(const TreeWalk::Entry& entry) {
        mFailed = true;
        ProblemReport::note(QStringLiteral("Can't store file \"%1\"").arg(entry.path()));
        return -1;
    }

    std::vector<Folder> mFolders;
    bool& mFailed;
    std::function<bool(const FolderItemPtr&, const FolderItemPtr&)> mCopy;
};

}  // namespace

void PluginConverter::AddFolderToVV(const FolderItemPtr& source, const FolderItemPtr& destination) {
    // A write that already failed, or a nil source or destination, fails this call too and is
    // recorded in mWriteFailed.
    if (mWriteFailed || !source || !destination) {
        mWriteFailed = true;
        return;
    }
    // The copy goes under a folder named after the source, so the source's own name becomes the
    // top of the package.
    const FolderItemPtr folder = destination->Child(source->Name());
    folder->CreateAsFolder();
    if (folder->LastErrorCode() != 0) {
        mWriteFailed = true;
        return;
    }
    CopyIntoVolume copy(
        folder, mWriteFailed,
        [this](const FolderItemPtr& from, const FolderItemPtr& to) { return copyFile(from, to); });
    TreeWalk::walk(source, copy, source->Name());
}

// Reserves the source's length in the target and copies in 1 MiB chunks. Both streams are closed
// before the result is judged, so an error that only shows on close still fails the copy.
bool PluginConverter::copyFile(const FolderItemPtr& source, const FolderItemPtr& target) {
    std::unique_ptr<BinaryStream> in = BinaryStream::Open(source);
    if (!in) return false;
    std::unique_ptr<BinaryStream> out = BinaryStream::Create(target, true);
    if (!out) return false;
    out->reserve(source->Length());
    // A file that changes while it is copied would go in cut short.
    const bool copied = copyWhole(*in, *out, kChunkSize);
    in->Close();
    out->Close();
    return copied && !out->hasError();
}

}  // namespace zpc::archive
