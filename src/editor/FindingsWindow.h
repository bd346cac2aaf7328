#pragma once

#include "archive/PluginCheck.h"

#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace zpc::editor {

// The list of what the plugin check found in one editor window: severity,
// item and message per line. A double-click (or Return) on a line hands its
// item to `reveal`, which selects the item's row.
class FindingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit FindingsWindow(QWidget* editor);

    void setFindings(const std::vector<archive::Finding>& findings, const QString& summary);
    QTreeWidget* list() const { return mList; }
    // Reveals the item of a line, as a double-click does.
    void activate(int line);

    std::function<void(const model::PluginItemPtr&)> reveal;

private:
    void activated(QTreeWidgetItem* item);

    QLabel* mSummary;
    QTreeWidget* mList;
    std::vector<model::PluginItemPtr> mItems;
};

}  // namespace zpc::editor
