#include "editor/TreeEdit.h"

#include "archive/PluginArchive.h"
#include "editor/PluginListBox.h"
#include "editor/PluginViewerWindow.h"
#include "editor/PluginViewerWindowBusy.h"
#include "model/PluginItemFolder.h"

#include <algorithm>

namespace zpc::editor {

using model::PluginItemFolder;
using model::PluginItemPtr;

namespace {

// A name short enough for a menu item.
QString quoted(const QString& name) {
    constexpr int kLongest = 40;
    const QString shown = name.size() > kLongest ? name.left(kLongest - 1) + QChar(0x2026) : name;
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

}  // namespace

TreeEdit::TreeEdit(PluginViewerWindow* window, const QString& text)
    : QUndoCommand(text), mWindow(window) {}

QString TreeEdit::describe(const QString& verb, const std::vector<PluginItemPtr>& nodes) {
    if (nodes.size() == 1) return verb + QLatin1Char(' ') + quoted(nodes.front()->name());
    return QStringLiteral("%1 %2 Items").arg(verb).arg(nodes.size());
}

void TreeEdit::insert(const PluginItemPtr& folder, const PluginItemPtr& node) {
    mSteps.push_back({Step::Insert, node, folder, -1, {}, {}});
}

void TreeEdit::remove(const PluginItemPtr& node) {
    mSteps.push_back({Step::Remove, node, node->owner(), -1, {}, {}});
}

void TreeEdit::rename(const PluginItemPtr& node, const QString& name) {
    mSteps.push_back({Step::Rename, node, nullptr, -1, name, {}});
}

void TreeEdit::selectAfter(std::vector<PluginItemPtr> nodes) {
    mSelectionAfter = std::move(nodes);
}

std::vector<PluginItemPtr> TreeEdit::folders() const {
    std::vector<PluginItemPtr> out;
    for (const Step& step : mSteps)
        if (step.folder && std::find(out.begin(), out.end(), step.folder) == out.end())
            out.push_back(step.folder);
    return out;
}

// Children are found by the node itself, not its identifier: copies pasted
// from one window into another are told apart even if an identifier repeats.
void TreeEdit::run(Step& step) {
    PluginItemFolder* folder = step.folder ? step.folder->asFolder() : nullptr;
    switch (step.kind) {
        case Step::Insert: {
            if (!folder) return;
            auto& items = folder->items();
            if (step.index < 0 || step.index > int(items.size())) step.index = int(items.size());
            items.insert(items.begin() + step.index, step.node);
            step.node->setOwner(step.folder);
            break;
        }
        case Step::Remove: {
            step.index = -1;
            if (!folder) return;
            auto& items = folder->items();
            const auto at = std::find(items.begin(), items.end(), step.node);
            if (at == items.end()) return;
            step.index = int(at - items.begin());
            items.erase(at);
            step.node->setOwner(nullptr);
            break;
        }
        case Step::Rename:
            if (!mDone) step.oldName = step.node->name();
            step.node->setName(step.name);
            break;
    }
}

void TreeEdit::takeBack(Step& step) {
    PluginItemFolder* folder = step.folder ? step.folder->asFolder() : nullptr;
    switch (step.kind) {
        case Step::Insert: {
            if (!folder) return;
            auto& items = folder->items();
            const auto at = std::find(items.rbegin(), items.rend(), step.node);
            if (at == items.rend()) return;
            items.erase(std::next(at).base());
            step.node->setOwner(nullptr);
            break;
        }
        case Step::Remove: {
            if (!folder || step.index < 0) return;
            auto& items = folder->items();
            items.insert(items.begin() + std::min(step.index, int(items.size())), step.node);
            step.node->setOwner(step.folder);
            break;
        }
        case Step::Rename:
            step.node->setName(step.oldName);
            break;
    }
}

void TreeEdit::showTitle(bool after) {
    for (const Step& step : mSteps) {
        if (step.kind != Step::Rename ||
            !dynamic_cast<const archive::PluginArchive*>(step.node.get()))
            continue;
        mWindow->setTitle(after ? step.node->name() : mTitleBefore);
        return;
    }
}

void TreeEdit::redo() {
    PluginViewerWindow::Busy busy(mWindow);
    const PluginViewerWindow::ShownRows shown = mWindow->shownRowsOf(folders());
    if (!mDone) {
        mSelectionBefore = mWindow->selectedNodes();
        mCurrentBefore = mWindow->currentSelection();
        mExpandedBefore = shown.expanded;
        mTitleBefore = mWindow->Title();
    }
    PluginViewerWindow::ExpandRule rule;
    for (Step& step : mSteps) {
        run(step);
        // New rows come collapsed, also those of a folder moved while open.
        if (step.kind == Step::Insert) rule.collapsed.insert(step.node.get());
    }
    mWindow->refreshRows(shown, rule);
    if (!mDone && !mSelectionAfter) mSelectionAfter = mSelectionBefore;
    mDone = true;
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
    rule.expandedBefore = &mExpandedBefore;
    for (auto step = mSteps.rbegin(); step != mSteps.rend(); ++step) {
        takeBack(*step);
        if (step->kind == Step::Remove) rule.restored.insert(step->node.get());
    }
    mWindow->refreshRows(shown, rule);
    mWindow->selectNodes(mSelectionBefore, mCurrentBefore);
    showTitle(false);
    mWindow->ListBox1()->viewport()->update();
}

}  // namespace zpc::editor
