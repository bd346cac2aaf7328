#pragma once

#include "model/PluginItem.h"

#include <QUndoCommand>
#include <optional>
#include <unordered_set>
#include <vector>

namespace zpc::editor {

class PluginViewerWindow;

// One edit of a window's tree, as its undo stack keeps it: steps that insert,
// remove or rename nodes, run in order by redo and taken back in reverse by
// undo. The steps hold the nodes themselves, so undo puts back the very nodes
// (identifiers, contents, sources) where they were, shows their rows as they
// were shown (open folders open) and selects what was selected.
//
// Nothing in it yields: an edit changes the tree and the rows in one go, and
// no event or Cancel can come between the two.
class TreeEdit : public QUndoCommand {
public:
    TreeEdit(PluginViewerWindow* window, const QString& text);

    // The steps, planned: nothing changes until the edit is pushed.
    // Appends the node to the folder.
    void insert(const model::PluginItemPtr& folder, const model::PluginItemPtr& node);
    // Takes the node out of the folder that holds it now.
    void remove(const model::PluginItemPtr& node);
    void rename(const model::PluginItemPtr& node, const QString& name);
    bool isEmpty() const { return mSteps.empty(); }
    // What is selected after the edit (where it has rows); without it, the
    // selection stays.
    void selectAfter(std::vector<model::PluginItemPtr> nodes);

    void redo() override;
    void undo() override;

    // A step's name: the verb and the node's name in quotes, or the number
    // of nodes ("Remove "Help"", "Remove 3 Items").
    static QString describe(const QString& verb, const std::vector<model::PluginItemPtr>& nodes);

private:
    struct Step {
        enum Kind { Insert, Remove, Rename };
        Kind kind;
        model::PluginItemPtr node;
        // Insert: where it goes; Remove: where it was.
        model::PluginItemPtr folder;
        // Its place among the folder's children, once the step has run.
        int index = -1;
        QString name, oldName;
    };
    void run(Step& step);
    void takeBack(Step& step);
    // Removals from one folder in a row go in one pass over its children,
    // and come back in one: thousands of rows cost no more than one.
    void runRemovals(size_t first, size_t end);
    void takeBackRemovals(size_t first, size_t end);
    // The end of the run of removals from one folder starting at first.
    size_t removalRunEnd(size_t first) const;
    // The folders whose children the edit changes.
    std::vector<model::PluginItemPtr> folders() const;
    void showTitle(bool after);

    PluginViewerWindow* mWindow;
    std::vector<Step> mSteps;
    bool mDone = false;
    std::vector<model::PluginItemPtr> mSelectionBefore;
    model::PluginItemPtr mCurrentBefore;
    std::optional<std::vector<model::PluginItemPtr>> mSelectionAfter;
    // Folders shown open, among the rows the edit changed, before it ran.
    std::unordered_set<const model::PluginItem*> mExpandedBefore;
    QString mTitleBefore;
};

}  // namespace zpc::editor
