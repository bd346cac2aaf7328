/*
 * A tool window over an editor that is deleted when closed. setFindings fills a flat tree with one
 * line per finding and stores each line's position in mItems as user data. Activating a line looks
 * its item up by that position and passes it to reveal.
 */
#include "editor/FindingsWindow.h"

#include "editor/PluginFindings.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zpc::editor {

FindingsWindow::FindingsWindow(QWidget* editor) : QWidget(editor, Qt::Tool) {
    setObjectName(QStringLiteral("FindingsWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(620, 300);
    auto* layout = new QVBoxLayout(this);
    mSummary = new QLabel(this);
    mSummary->setObjectName(QStringLiteral("FindingsSummary"));
    mList = new QTreeWidget(this);
    mList->setObjectName(QStringLiteral("FindingsList"));
    mList->setRootIsDecorated(false);
    mList->setUniformRowHeights(true);
    mList->setHeaderLabels({QStringLiteral("Item"), QStringLiteral("Problem")});
    mList->header()->setStretchLastSection(true);
    mList->setColumnWidth(0, 260);
    mList->setAccessibleName(QStringLiteral("Findings of the plugin check"));
    layout->addWidget(mSummary);
    layout->addWidget(mList);
    connect(mList, &QTreeWidget::itemActivated, this, &FindingsWindow::activated);
}

void FindingsWindow::setFindings(const std::vector<archive::Finding>& findings,
                                 const QString& summary) {
    QString title = parentWidget() ? parentWidget()->windowTitle() : QString();
    // The title is built from the editor's title with the "[*]" marker removed. For example,
    // "Foo[*]" becomes "Check of Foo".
    setWindowTitle(QStringLiteral("Check of %1").arg(title.remove(QStringLiteral("[*]"))));
    mSummary->setText(summary);
    mList->clear();
    // The list and mItems are cleared together, so stored positions always match mItems.
    mItems.clear();
    QList<QTreeWidgetItem*> lines;
    for (const archive::Finding& f : findings) {
        auto* line = new QTreeWidgetItem(
            {f.path.isEmpty() ? QStringLiteral("(plugin)") : f.path, f.message});
        line->setIcon(0, PluginFindings::badgePixmap(f.severity));
        line->setToolTip(1, archive::severityName(f.severity) + QStringLiteral(": ") + f.message);
        line->setData(0, Qt::UserRole, int(mItems.size()));
        mItems.push_back(f.item);
        lines << line;
    }
    // All lines are added at once.
    mList->addTopLevelItems(lines);
}

void FindingsWindow::activate(int line) {
    // A line number out of range gives a null item, which activated ignores.
    activated(mList->topLevelItem(line));
}

void FindingsWindow::activated(QTreeWidgetItem* item) {
    // Without a reveal callback, activation does nothing.
    if (!item || !reveal) return;
    const int i = item->data(0, Qt::UserRole).toInt();
    if (i >= 0 && i < int(mItems.size())) reveal(mItems[size_t(i)]);
}

}  // namespace zpc::editor
