/*
 * Carries out and takes back one planned tree edit on a window's folders. Planning only appends
 * steps, and the edit does nothing until its redo runs them. Redo runs the steps in order, with
 * removals from one folder batched into a single pass, and saves the selection, the open folders
 * and the title on its first run. Undo splits the steps into the same groups and takes them back
 * from last to first, so each node returns to its old index and owner. Both redo and undo then
 * refresh the affected rows and reselect.
 */
#include "editor/TreeEdit.h"

#include "archive/PluginArchive.h"
#include "editor/PluginListBox.h"
#include "editor/PluginViewerWindow.h"
#include "editor/PluginViewerWindowBusy.h"
#include "model/PluginItemFolder.h"

#include <algorithm>
#include <unordered_map>

namespace zpc::editor {

using model::PluginItemFolder;
using model::PluginItemPtr;

namespace {

// A name short enough for a menu item.
QString quoted(const QString& name) {
    // A 50-character name shows as its first 39 characters plus an ellipsis, 40 in all, and then
    // gets its quotes.
    constexpr int kLongest = 40;
    const QString shown = name.size() > kLongest ? name.left(kLongest - 1) + QChar(0x2026) : name;
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

}  // namespace

TreeEdit::TreeEdit(PluginViewerWindow* window, const QString& text)
    : QUndoCommand(text), mWindow(window) {}

// An empty list takes the plural form too, as in "Paste 0 Items".
QString TreeEdit::describe(const QString& verb, const std::vector<PluginItemPtr>& nodes) {
    if (nodes.size() == 1) return verb + QLatin1Char(' ') + quoted(nodes.front()->name());
    return QStringLiteral("%1 %2 Items").arg(verb).arg(nodes.size());
}

void TreeEdit::insert(const PluginItemPtr& folder, const PluginItemPtr& node) {
    // The index -1 makes run append the node and record the place it took.
    mSteps.push_back({Step::Insert, node, folder, -1, {}, {}});
}

void TreeEdit::remove(const PluginItemPtr& node) {
    // The folder is the node's owner at planning time, not when the edit runs.
    mSteps.push_back({Step::Remove, node, node->owner(), -1, {}, {}});
}

void TreeEdit::rename(const PluginItemPtr& node, const QString& name) {
    mSteps.push_back({Step::Rename, node, nullptr, -1, name, {}});
}

void TreeEdit::selectAfter(std::vector<PluginItemPtr> nodes) {
    mSelectionAfter = std::move(nodes);
}

// Rename steps have no folder and are left out. Each folder appears once, in the order its first
// step comes.
std::vector<PluginItemPtr> TreeEdit::folders() const {
    std::vector<PluginItemPtr> out;
    for (const Step& step : mSteps)
        if (step.folder && std::find(out.begin(), out.end(), step.folder) == out.end())
            out.push_back(step.folder);
    return out;
}

// Children are found by the node itself, not its identifier: copies pasted
// from one window into another are told apart even if an identifier repeats.
// Removals go by runs (runRemovals).
void TreeEdit::run(Step& step) {
    PluginItemFolder* folder = step.folder ? step.folder->asFolder() : nullptr;
    if (step.kind == Step::Insert) {
        if (!folder) return;
        auto& items = folder->items();
        // On the first run the index is -1 and the node goes last. Later runs reuse the recorded
        // index, so a redo after an undo puts the node back at the same place.
        if (step.index < 0 || step.index > int(items.size())) step.index = int(items.size());
        items.insert(items.begin() + step.index, step.node);
        step.node->setOwner(step.folder);
    } else if (step.kind == Step::Rename) {
        // The old name is saved only on the first run. A later redo would otherwise save the new
        // name as the old one.
        if (!mDone) step.oldName = step.node->name();
        step.node->setName(step.name);
    }
}

void TreeEdit::takeBack(Step& step) {
    PluginItemFolder* folder = step.folder ? step.folder->asFolder() : nullptr;
    if (step.kind == Step::Insert) {
        if (!folder) return;
        auto& items = folder->items();
        // The search runs from the back, and std::next(at).base() turns the reverse iterator into
        // the forward position of that same element. A node that is no longer in the folder is
        // left alone.
        const auto at = std::find(items.rbegin(), items.rend(), step.node);
        if (at == items.rend()) return;
        items.erase(std::next(at).base());
        step.node->setOwner(nullptr);
    } else if (step.kind == Step::Rename) {
        step.node->setName(step.oldName);
    }
}

size_t TreeEdit::removalRunEnd(size_t first) const {
    size_t end = first;
    // Steps Remove A from F, Remove B from F, Remove C from G give a run of 0 to 2 from first = 0.
    while (end < mSteps.size() && mSteps[end].kind == Step::Remove &&
           mSteps[end].folder == mSteps[first].folder)
        ++end;
    return end;
}

// Each removed node's index is its place before the run.
void TreeEdit::runRemovals(size_t first, size_t end) {
    PluginItemFolder* folder = mSteps[first].folder ? mSteps[first].folder->asFolder() : nullptr;
    std::unordered_map<const model::PluginItem*, Step*> leaving;
    for (size_t i = first; i < end; ++i) {
        // Any step whose node is not found keeps index -1, and takeBackRemovals then skips it. If
        // a node appears in two steps, emplace keeps only the first of them.
        mSteps[i].index = -1;
        leaving.emplace(mSteps[i].node.get(), &mSteps[i]);
    }
    if (!folder) return;
    auto& items = folder->items();
    std::vector<PluginItemPtr> kept;
    kept.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const auto hit = leaving.find(items[i].get());
        // A child that is not leaving, or a second copy of a node already taken out, stays in the
        // folder.
        if (hit == leaving.end() || hit->second->index >= 0) {
            kept.push_back(std::move(items[i]));
            continue;
        }
        // i counts positions in the folder before the run, so each index records the node's
        // original place.
        hit->second->index = int(i);
        hit->second->node->setOwner(nullptr);
    }
    items = std::move(kept);
}

void TreeEdit::takeBackRemovals(size_t first, size_t end) {
    PluginItemFolder* folder = mSteps[first].folder ? mSteps[first].folder->asFolder() : nullptr;
    if (!folder) return;
    std::vector<const Step*> back;
    for (size_t i = first; i < end; ++i)
        if (mSteps[i].index >= 0) back.push_back(&mSteps[i]);
    // With items [a,b,c,d], removing b and d leaves [a,c] and records the indices 1 and 3. Merging
    // in ascending order pushes a, then b at size 1, then c, then d at size 3, which rebuilds
    // [a,b,c,d].
    std::sort(back.begin(), back.end(),
              [](const Step* a, const Step* b) { return a->index < b->index; });
    auto& items = folder->items();
    std::vector<PluginItemPtr> merged;
    merged.reserve(items.size() + back.size());
    size_t from = 0;
    for (const Step* step : back) {
        // If the folder has fewer children than the index, the node goes at the end.
        while (int(merged.size()) < step->index && from < items.size())
            merged.push_back(std::move(items[from++]));
        merged.push_back(step->node);
        step->node->setOwner(step->folder);
    }
    while (from < items.size()) merged.push_back(std::move(items[from++]));
    items = std::move(merged);
}

void TreeEdit::showTitle(bool after) {
    for (const Step& step : mSteps) {
        if (step.kind != Step::Rename ||
            !dynamic_cast<const archive::PluginArchive*>(step.node.get()))
            continue;
        // Only the first rename of the archive itself sets the title. Undo restores the title
        // saved on the first redo.
        mWindow->setTitle(after ? step.node->name() : mTitleBefore);
        return;
    }
}

void TreeEdit::redo() {
    PluginViewerWindow::Busy busy(mWindow);
    // The rows are read before any step changes the folders, so refreshRows can compare against
    // them.
    const PluginViewerWindow::ShownRows shown = mWindow->shownRowsOf(folders());
    if (!mDone) {
        mSelectionBefore = mWindow->selectedNodes();
        mCurrentBefore = mWindow->currentSelection();
        mExpandedBefore = shown.expanded;
        mTitleBefore = mWindow->Title();
    }
    PluginViewerWindow::ExpandRule rule;
    for (size_t i = 0; i < mSteps.size();) {
        if (mSteps[i].kind == Step::Remove) {
            const size_t end = removalRunEnd(i);
            runRemovals(i, end);
            i = end;
            continue;
        }
        run(mSteps[i]);
        // New rows come collapsed, also those of a folder moved while open.
        if (mSteps[i].kind == Step::Insert) rule.collapsed.insert(mSteps[i].node.get());
        ++i;
    }
    mWindow->refreshRows(shown, rule);
    // On the first run, an edit without selectAfter keeps the selection it found.
    if (!mDone && !mSelectionAfter) mSelectionAfter = mSelectionBefore;
    mDone = true;
    // The old current node stays current if it is still selected. Otherwise the first selected
    // node becomes current, or nothing if none is selected.
    const PluginItemPtr current =
        std::find(mSelectionAfter->begin(), mSelectionAfter->end(), mCurrentBefore) !=
                mSelectionAfter->end()
            ? mCurrentBefore
            : (mSelectionAfter->empty() ? nullptr : mSelectionAfter->front());
    mWindow->selectNodes(*mSelectionAfter, current);
    showTitle(true);
    // Renamed rows show their names.
    mWindow->ListBox1()->viewport()->update();
}

void TreeEdit::undo() {
    PluginViewerWindow::Busy busy(mWindow);
    const PluginViewerWindow::ShownRows shown = mWindow->shownRowsOf(folders());
    PluginViewerWindow::ExpandRule rule;
    // Folders that were open before the first redo open again as their rows come back.
    rule.expandedBefore = &mExpandedBefore;
    // The runs of removals as redo found them, taken back last to first.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < mSteps.size();) {
        // The steps are the same ones redo ran, so the grouping is the same.
        const size_t end = mSteps[i].kind == Step::Remove ? removalRunEnd(i) : i + 1;
        runs.emplace_back(i, end);
        i = end;
    }
    for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
        if (mSteps[r->first].kind == Step::Remove) {
            takeBackRemovals(r->first, r->second);
            for (size_t i = r->first; i < r->second; ++i)
                rule.restored.insert(mSteps[i].node.get());
        } else {
            takeBack(mSteps[r->first]);
        }
    }
    mWindow->refreshRows(shown, rule);
    mWindow->selectNodes(mSelectionBefore, mCurrentBefore);
    showTitle(false);
    mWindow->ListBox1()->viewport()->update();
}

}  // namespace zpc::editor
