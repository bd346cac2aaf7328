#pragma once

#include "model/PluginItem.h"

#include <QAccessibleWidget>
#include <QHash>

namespace zpc::editor {

class PluginListBox;

// What assistive tools see of the editor's list: a tree whose items are its
// rows, each with the node's name, whether it is a folder that can be opened
// and whether it is open, and its depth in the plugin (the list itself is
// flat, so nothing else would tell them).
class PluginListAccessible : public QAccessibleWidget {
public:
    explicit PluginListAccessible(PluginListBox* list);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // Makes the list answer with this interface; called once per process.
    static void install();

private:
    PluginListBox* list() const;

    mutable QHash<const model::PluginItem*, QAccessible::Id> mRows;
};

}  // namespace zpc::editor
