// The rows of the list and how they are painted.
#include "editor/PluginFindings.h"
#include "editor/PluginListBox.h"
#include "editor/PluginViewerWindow.h"
#include "editor/PluginViewerWindowBusy.h"
#include "model/PluginItemFile.h"
#include "platform/NameBytes.h"
#include "platform/Picture.h"
#include "platform/Yield.h"

#include <QPainter>
#include <QSet>
#include <algorithm>
#include <unordered_map>

namespace zpc::editor {

using model::PluginItemFolder;
using model::PluginItemPtr;

namespace {

// The identifiers of everything below the folder.
void collectUids(PluginItemFolder& folder, QSet<QString>& into) {
    for (size_t i = 0; i < folder.items().size(); ++i) {
        const PluginItemPtr child = folder.items()[i];
        into.insert(child->uid());
        if (PluginItemFolder* sub = child->asFolder()) collectUids(*sub, into);
        platform::yield();
    }
}

// Whether the folder holds the node somewhere below, by the owner links.
bool isInside(const PluginItemPtr& node, const model::PluginItem* folder) {
    for (PluginItemPtr up = node ? node->owner() : nullptr; up; up = up->owner())
        if (up.get() == folder) return true;
    return false;
}

}  // namespace

std::vector<PluginItemPtr> PluginViewerWindow::selectedNodes() const {
    std::vector<PluginItemPtr> nodes;
    for (int row : mListBox1->SelectedRows())
        if (PluginItemPtr node = mListBox1->RowTag(row)) nodes.push_back(std::move(node));
    return nodes;
}

void PluginViewerWindow::selectNodes(const std::vector<PluginItemPtr>& nodes,
                                     const PluginItemPtr& current) {
    std::unordered_set<const model::PluginItem*> wanted;
    for (const PluginItemPtr& n : nodes) wanted.insert(n.get());
    QList<int> rows;
    int currentRow = -1;
    for (int i = 0, n = mListBox1->ListCount(); i < n && !wanted.empty(); ++i) {
        const PluginItemPtr node = mListBox1->RowTag(i);
        if (!wanted.erase(node.get())) continue;
        rows << i;
        if (node == current) currentRow = i;
    }
    mListBox1->setSelectedRows(rows, currentRow);
    _handleSelectionChanged();
}

// One pass over the rows finds the folders' rows; each block ends at the
// first row whose node the folder does not hold.
PluginViewerWindow::ShownRows PluginViewerWindow::shownRowsOf(
    const std::vector<PluginItemPtr>& folders) const {
    std::unordered_set<const model::PluginItem*> touched;
    for (const PluginItemPtr& f : folders) touched.insert(f.get());
    // A folder inside another of them is shown, if at all, in that one's block.
    std::unordered_set<const model::PluginItem*> outermost;
    for (const PluginItemPtr& f : folders) {
        bool inner = false;
        for (PluginItemPtr up = f->owner(); up && !inner; up = up->owner())
            inner = touched.count(up.get()) > 0;
        if (!inner) outermost.insert(f.get());
    }
    ShownRows shown;
    const PluginRowModel* rows = mListBox1->rows();
    const int count = rows->count();
    for (int i = 0; i < count && !outermost.empty(); ++i) {
        const PluginItemPtr node = rows->node(i);
        if (!outermost.erase(node.get()) || !rows->isExpanded(i)) continue;
        int end = i + 1;
        while (end < count && isInside(rows->node(end), node.get())) {
            if (rows->isExpanded(end)) shown.expanded.insert(rows->node(end).get());
            ++end;
        }
        shown.blocks.push_back({node, i, end - i - 1});
        i = end - 1;
    }
    std::sort(shown.blocks.begin(), shown.blocks.end(),
              [](const ShownBlock& a, const ShownBlock& b) { return a.row > b.row; });
    return shown;
}

void PluginViewerWindow::refreshRows(const ShownRows& before, const ExpandRule& rule) {
    PluginRowModel* rows = mListBox1->rows();
    auto opens = [&](const model::PluginItem* node, bool underRestored) {
        if (rule.collapsed.count(node)) return false;
        if (underRestored || rule.restored.count(node))
            return rule.expandedBefore && rule.expandedBefore->count(node) > 0;
        return before.expanded.count(node) > 0;
    };
    // Bottom block first, so the rows of the blocks above keep their indices.
    for (const ShownBlock& block : before.blocks) {
        std::vector<PluginRowModel::Row> fresh;
        struct Level {
            PluginItemFolder* folder;
            size_t next;
            bool underRestored;
        };
        std::vector<Level> stack{{block.folder->asFolder(), 0, false}};
        while (!stack.empty()) {
            Level& level = stack.back();
            if (!level.folder || level.next >= level.folder->items().size()) {
                stack.pop_back();
                continue;
            }
            const PluginItemPtr child = level.folder->items()[level.next++];
            const bool underRestored = level.underRestored;
            PluginRowModel::Row row;
            row.node = child;
            row.folder = child->asFolder() != nullptr;
            row.expanded = row.folder && opens(child.get(), underRestored);
            fresh.push_back(row);
            if (row.expanded)
                stack.push_back(
                    {child->asFolder(), 0, underRestored || rule.restored.count(child.get()) > 0});
        }
        // Only what differs changes: the rows before and after it stay, and
        // so do their selection and the scroll position.
        const int start = block.row + 1, oldCount = block.count, newCount = int(fresh.size());
        auto same = [&](int oldIndex, int newIndex) {
            const PluginRowModel::Row& r = fresh[size_t(newIndex)];
            return rows->node(start + oldIndex) == r.node &&
                   rows->isExpanded(start + oldIndex) == r.expanded;
        };
        int head = 0;
        while (head < oldCount && head < newCount && same(head, head)) ++head;
        int tail = 0;
        while (tail < oldCount - head && tail < newCount - head &&
               same(oldCount - 1 - tail, newCount - 1 - tail))
            ++tail;
        rows->removeRange(start + head, oldCount - head - tail);
        rows->insert(start + head,
                     std::vector<PluginRowModel::Row>(fresh.begin() + head, fresh.end() - tail));
    }
}

void PluginViewerWindow::RepopulateListbox() {
    if (!mArchive) return;
    mListBox1->DeleteAllRows();
    mListBox1->AddFolder(mArchive);
    mListBox1->setCellHelpTag(0, kRootHelpTag);
}

void PluginViewerWindow::ListBox1_ExpandRow(int row) {
    _expandRow(row, false);
}

void PluginViewerWindow::ListBox1_CollapseRow(int row) {
    _collapseRow(row, false);
}

// One level is added: the folder's children in their order, folder rows
// collapsed. The rows are gathered first and go into the list in one batch.
void PluginViewerWindow::_expandRow(int row, bool onlyIfCollapsed) {
    if (row == -1) return;
    if (onlyIfCollapsed && mListBox1->Expanded(row)) return;
    const PluginItemPtr node = mListBox1->RowTag(row);
    PluginItemFolder* folder = node ? node->asFolder() : nullptr;
    if (!folder || folder->items().empty()) return;

    Busy busy(this);
    platform::ProgressScope progress(QStringLiteral("Expanding \"%1\"").arg(node->name()));
    std::vector<PluginRowModel::Row> rows;
    rows.reserve(folder->items().size());
    for (size_t i = 0; i < folder->items().size(); ++i) {
        PluginRowModel::Row r;
        r.node = folder->items()[i];
        r.folder = r.node->asFolder() != nullptr;
        rows.push_back(std::move(r));
        platform::yield();
    }
    mListBox1->rows()->insert(row + 1, std::move(rows));
}

int PluginViewerWindow::shownRowsUnder(PluginItemFolder& folder, int row) {
    // Searching the subtree once per row, as a plain walk would, grows with
    // rows times nodes; the identifiers are collected once instead.
    QSet<QString> inside;
    collectUids(folder, inside);
    int end = row + 1;
    const int count = mListBox1->ListCount();
    while (end < count) {
        const PluginItemPtr node = mListBox1->RowTag(end);
        if (!node || !inside.contains(node->uid())) break;
        ++end;
        platform::yield();
    }
    return end - row - 1;
}

// Everything shown under the folder row goes, down to the deepest expanded
// level, in one batch; sub-folders come back collapsed.
void PluginViewerWindow::_collapseRow(int row, bool onlyIfExpanded) {
    if (row < 0 || row >= mListBox1->ListCount() - 1) return;
    if (onlyIfExpanded && !mListBox1->Expanded(row)) return;
    const PluginItemPtr node = mListBox1->RowTag(row);
    PluginItemFolder* folder = node ? node->asFolder() : nullptr;
    if (!folder) return;

    Busy busy(this);
    platform::ProgressScope progress(QStringLiteral("Collapsing \"%1\"").arg(node->name()));
    mListBox1->rows()->removeRange(row + 1, shownRowsUnder(*folder, row));
}

int PluginViewerWindow::_countDisplayedChildForItem(const PluginItemPtr& folder, int row) {
    const auto asFolder = model::castItem<PluginItemFolder>(folder);
    if (!asFolder) return 0;
    return shownRowsUnder(*asFolder, row);
}

PluginViewerWindow::RowStyle PluginViewerWindow::rowStyle(const model::PluginItem& node) {
    RowStyle style;
    // A name that is not UTF-8 shows its bytes as "\xNN", and says so.
    style.text = platform::escapeName(node.name());
    if (platform::hasRawBytes(node.name())) style.text += QStringLiteral(" (Name not UTF-8)");
    if (dynamic_cast<const archive::PluginArchive*>(&node)) {
        style.bold = true;
        style.size = 14;
    } else if (node.asFolder()) {
        style.bold = true;
    } else if (const auto* file = dynamic_cast<const model::PluginItemFile*>(&node)) {
        if (file->isStored()) style.text += QStringLiteral(" (Stored)");
    }
    return style;
}

bool PluginViewerWindow::ListBox1_CellBackgroundPaint(QPainter& g, int row, int) {
    QColor colour;
    if (row == mListBox1->ListIndex())
        colour = mListBox1->palette().color(QPalette::Highlight);
    else
        colour = row % 2 == 0 ? QColor(255, 255, 255) : QColor(244, 247, 251);
    g.fillRect(0, 0, mListBox1->width(), mListBox1->DefaultRowHeight(), colour);
    return true;
}

bool PluginViewerWindow::ListBox1_CellTextPaint(QPainter& g, int row, int column, int x, int y) {
    if (column != 0) return true;
    QColor ink = mListBox1->inkForRow(row);
    if (row == mDragRowTarget) {
        ink = QColor(0, 0, 255);
        // A pen 4 pixels wide, lying inside the rectangle as the framework draws it.
        const int w = mListBox1->columnWidth(), h = mListBox1->DefaultRowHeight(), pen = 4;
        g.fillRect(0, 0, w, pen, ink);
        g.fillRect(0, h - pen, w, pen, ink);
        g.fillRect(0, 0, pen, h, ink);
        g.fillRect(w - pen, 0, pen, h, ink);
    }
    const PluginItemPtr node = mListBox1->RowTag(row);
    if (!node) return true;

    const RowStyle style = rowStyle(*node);
    // x: where the list proposes the text, after the triangle's gutter.
    const int left = x + 5 + PluginListBox::kIndentStep * node->identation();
    const platform::PicturePtr picture = node->icon();
    int textLeft = left + 5;
    if (picture) {
        picture->drawOn(g, QPoint(left, 0));
        textLeft += picture->Width();
    }
    QFont font = mListBox1->font();
    font.setBold(style.bold);
    font.setPixelSize(style.size);
    g.setFont(font);
    g.setPen(ink);
    g.drawText(textLeft, y, style.text);
    if (mFindings)
        mFindings->paintBadge(g, row, mListBox1->columnWidth(), mListBox1->DefaultRowHeight());
    return true;
}

}  // namespace zpc::editor
