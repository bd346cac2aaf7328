/*
 * Implements the editor's one-column list on top of QListView. The rows live in a PluginRowModel,
 * and a private delegate hands each row's painting to the owner's cellBackgroundPaint and
 * cellTextPaint handlers, drawing only the folder triangle itself. Clicks on the triangle, the
 * arrow and plus/minus keys, and Return all go through setExpanded, which flips the model's flag
 * before raising ExpandRow or CollapseRow; other keys become DeleteKey, RenameKey and InsertKey.
 * Drags are told apart by a MIME entry holding this list's address. The list's own rows are
 * reported as a reorder through dragReorderRows, held in mPendingReorder while a drag started here
 * is running. Files go to the owner's dragEnter, dragOver and dropObject handlers.
 */
#include "editor/PluginListBox.h"

#include <QAbstractItemDelegate>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>
#include <QToolTip>
#include <QUrl>
#include <cmath>
#include <algorithm>

namespace zpc::editor {

namespace {

// Every row is painted by the owner's handlers; the delegate only places the
// painter and draws the disclosure triangle between background and cell.
class RowDelegate : public QAbstractItemDelegate {
public:
    // The list is both the delegate's QObject parent and its way to the model, the paint handlers
    // and the row geometry.
    explicit RowDelegate(PluginListBox* list) : QAbstractItemDelegate(list), mList(list) {}

    // Saving, clipping and translating the painter lets the handlers draw in row-local
    // coordinates, with (0,0) at the row's top-left. The layers go background, then triangle, then
    // text, so the text draws over the triangle where they overlap. restore() undoes the clip and
    // translation before the next row.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int row = index.row();
        const QRect r = option.rect;
        painter->save();
        painter->setClipRect(r);
        painter->translate(r.topLeft());
        // Either handler may be unset; that layer is then simply not drawn.
        if (mList->cellBackgroundPaint) mList->cellBackgroundPaint(*painter, row, 0);
        if (mList->rows()->isFolder(row)) {
            QStyleOption arrow;
            arrow.initFrom(mList);
            // disclosureRect is in viewport coordinates, so it is shifted by the row's top-left to
            // match the translated painter. For example, a depth-1 folder row at (0,68) has
            // disclosureRect (14,68,12,34), which becomes (14,0,12,34) here.
            arrow.rect = mList->disclosureRect(row).translated(-r.topLeft());
            arrow.state = QStyle::State_Children | QStyle::State_Item | QStyle::State_Enabled;
            // The rows stay light under a dark theme: the triangle takes the
            // row's ink, not the theme's text colour.
            const QColor ink = mList->inkForRow(row);
            // Each of these roles gets the ink, so whichever of them the style reads for the
            // branch indicator gives the row's colour.
            for (const QPalette::ColorRole role :
                 {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Dark,
                  QPalette::Shadow})
                arrow.palette.setColor(role, ink);
            // State_Open makes the style draw the indicator of an open branch.
            if (mList->Expanded(row)) arrow.state |= QStyle::State_Open;
            mList->style()->drawPrimitive(QStyle::PE_IndicatorBranch, &arrow, painter, mList);
        }
        // The pen and font are reset so nothing the background handler or the style left on the
        // painter reaches the text. The text handler is offered x = kDisclosureWidth (14), just
        // past the gutter, and the list's baseline.
        painter->setPen(Qt::black);
        painter->setFont(mList->font());
        if (mList->cellTextPaint)
            mList->cellTextPaint(*painter, row, 0, PluginListBox::kDisclosureWidth,
                                 mList->textBaseline());
        painter->restore();
    }

    // Every row is the viewport's width and kDefaultRowHeight (34) pixels high. With uniform item
    // sizes, the view can take one row's hint for all of them.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {mList->viewport()->width(), PluginListBox::kDefaultRowHeight};
    }

private:
    PluginListBox* mList;
};

// A row without a node counts as depth 0, so its triangle sits at the left edge.
int depthOf(const model::PluginItemPtr& node) {
    return node ? node->identation() : 0;
}

}  // namespace

QColor PluginListBox::inkOn(const QColor& background) {
    // Whichever of black and white contrasts more with the background (their
    // contrast ratios are equal at a relative luminance of 0.179).
    auto linear = [](qreal c) {
        // Turns an sRGB channel in 0..1 into linear light.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // For example, pure blue gives 0.0722, so the ink is white. Mid grey (128,128,128) gives about
    // 0.216, so the ink is black.
    const qreal luminance = 0.2126 * linear(background.redF()) +
                            0.7152 * linear(background.greenF()) +
                            0.0722 * linear(background.blueF());
    return luminance >= 0.179 ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

QColor PluginListBox::inkForRow(int row) const {
    // Only the row that ListIndex reports gets ink derived from the highlight colour. Every other
    // row gets black, other selected rows included.
    return row == ListIndex() ? inkOn(palette().color(QPalette::Highlight)) : QColor(0, 0, 0);
}

// markRowDrag stores this list's address under this type, and isOwnRowDrag compares against it.
const QString PluginListBox::kRowMimeType = QStringLiteral("application/x-zpc-plugin-row");

// The model is created as a child of the list, so it is owned and deleted with it.
PluginListBox::PluginListBox(QWidget* parent) : QListView(parent), mRows(new PluginRowModel(this)) {
    setModel(mRows);
    setItemDelegate(new RowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // One wheel or arrow step scrolls exactly one row (34 px), even though scrolling is per pixel.
    verticalScrollBar()->setSingleStep(kDefaultRowHeight);
    setFrameShape(QFrame::StyledPanel);
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(12);
    setFont(f);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The view's own drop indicator is off; the owner shows drop targets through dragOver and
    // dragExit.
    setDropIndicatorShown(false);
    // Each change of the selection reaches the owner as Change.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit Change(); });
    // The selected row is the current one among several.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        // With a single selected row, moving the current row also changes the selection, which
        // already emits Change. With several selected, the current row can move alone, and that
        // can change what ListIndex reports.
        if (SelectedRows().size() > 1) emit Change();
    });
}

// For example, with rows 2 to 5 selected and current row 4, the answer is 4. If the current row is
// 7 and not selected, the answer is 2. With nothing selected, it is -1.
int PluginListBox::ListIndex() const {
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isSelected(current)) return current.row();
    const QList<int> rows = SelectedRows();
    return rows.isEmpty() ? -1 : rows.first();
}

QList<int> PluginListBox::SelectedRows() const {
    QList<int> rows;
    // Selection ranges may overlap or come in any order. Sorting and removing duplicates makes
    // each row appear once, top to bottom: ranges 5–6 and 1–2 give [1,2,5,6].
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r) rows << r;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// The rows may be unsorted, repeated or out of range. Take {4,1,2,2,9} with 9 invalid: sorted they
// are 1,2,2,4,9. Rows 1 and 2 merge into one range, the repeated 2 is skipped, 4 starts a new
// range and 9 is dropped. The result is ranges 1–2 and 4–4, with the current row defaulting to 1.
void PluginListBox::setSelectedRows(const QList<int>& rows, int current) {
    QItemSelection selection;
    int first = -1, last = -1;
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    auto flush = [&] {
        if (first >= 0) selection.select(mRows->index(first), mRows->index(last));
    };
    // Runs of rows become one range each.
    for (int r : sorted) {
        // Out-of-range rows are skipped before they can start or extend a range.
        if (!mRows->validRow(r)) continue;
        if (first >= 0 && r == last + 1) {
            last = r;
            continue;
        }
        // A repeated row neither extends nor splits the current run.
        if (first >= 0 && r == last) continue;
        // Each new run first adds the finished one; the last run is added after the loop.
        flush();
        first = last = r;
    }
    flush();
    // The default current row is the smallest one given, even when it is invalid; validRow then
    // leaves the current index untouched.
    if (current < 0 && !sorted.isEmpty()) current = sorted.first();
    // NoUpdate moves the current index without touching the selection. The ClearAndSelect that
    // follows then replaces the whole selection with the ranges built above.
    if (mRows->validRow(current))
        selectionModel()->setCurrentIndex(mRows->index(current), QItemSelectionModel::NoUpdate);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// An invalid row, -1 included, clears only the selection, not the current index. ListIndex then
// reports -1, because the current row is no longer selected.
void PluginListBox::setListIndex(int row) {
    if (!mRows->validRow(row)) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex i = mRows->index(row);
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
}

void PluginListBox::setExpanded(int row, bool expanded) {
    // The flag is written before the signal, so an ExpandRow handler that inserts the child rows
    // already sees the folder as open.
    if (!mRows->isFolder(row) || mRows->isExpanded(row) == expanded) return;
    mRows->setExpandedFlag(row, expanded);
    if (expanded)
        emit ExpandRow(row);
    else
        emit CollapseRow(row);
}

void PluginListBox::AddFolder(const model::PluginItemPtr& node) {
    // ListCount as the position appends after the last row.
    InsertFolder(ListCount(), node);
}

void PluginListBox::InsertFolder(int row, const model::PluginItemPtr& node) {
    std::vector<PluginRowModel::Row> one(1);
    one[0].node = node;
    one[0].folder = true;
    mRows->insert(row, std::move(one));
}

void PluginListBox::InsertRow(int row, const model::PluginItemPtr& node) {
    std::vector<PluginRowModel::Row> one(1);
    one[0].node = node;
    // The folder flag keeps Row's default, unlike InsertFolder.
    mRows->insert(row, std::move(one));
}

void PluginListBox::RemoveRow(int row) {
    // The view would select a neighbour; a removed selection leaves none.
    if (row == ListIndex()) selectionModel()->clear();
    mRows->removeRange(row, 1);
}

void PluginListBox::DeleteAllRows() {
    // A reset clears the selection without telling anybody.
    const bool hadSelection = ListIndex() >= 0;
    mRows->clear();
    if (hadSelection) emit Change();
}

void PluginListBox::AcceptFileDrop(const QString& fileType) {
    // Each type is recorded once, and any call switches drops on. acceptsFiles only checks that
    // the list is not empty; it does not compare a dropped item with the recorded types.
    if (!mAcceptedFileTypes.contains(fileType)) mAcceptedFileTypes << fileType;
    setAcceptDrops(true);
}

int PluginListBox::RowFromXY(int x, int y) const {
    // Points below the last row, or outside the viewport, hit no index and give -1.
    const QModelIndex i = indexAt(QPoint(x, y));
    return i.isValid() ? i.row() : -1;
}

int PluginListBox::columnWidth() const {
    return viewport()->width();
}

int PluginListBox::textBaseline() const {
    const QFontMetrics fm(font());
    // Centres the span from ascent to descent in the 34-pixel row. For example, ascent 11 and
    // descent 3 give (34+11−3)/2 = 21 pixels below the row's top.
    return (kDefaultRowHeight + fm.ascent() - fm.descent()) / 2;
}

QRect PluginListBox::disclosureRect(int row) const {
    // Plain rows get an empty rect, so toggleAt's contains() check fails on them.
    if (!mRows->isFolder(row)) return {};
    const QRect r = visualRect(mRows->index(row));
    // For example, a depth-2 folder whose row starts at x 0 gets x = 0+4+20 = 24 and width 14−4+2
    // = 12, over the full row height.
    return QRect(r.left() + kDisclosureInset + kIndentStep * depthOf(mRows->node(row)), r.top(),
                 kDisclosureWidth - kDisclosureInset + 2, r.height());
}

bool PluginListBox::toggleAt(const QPoint& pos) {
    const int row = RowFromXY(pos.x(), pos.y());
    // Returning true tells the mouse handlers to skip the view's own press handling, so the
    // selection is left alone.
    if (row < 0 || !disclosureRect(row).contains(pos)) return false;
    setExpanded(row, !Expanded(row));
    return true;
}

void PluginListBox::mousePressEvent(QMouseEvent* event) {
    // The modifiers are recorded first, so clickModifiers is current even for clicks on a
    // triangle.
    mClickModifiers = event->modifiers();
    // A click on a triangle opens or closes the row without selecting it.
    if (event->button() == Qt::LeftButton && toggleAt(event->position().toPoint())) return;
    QListView::mousePressEvent(event);
}

void PluginListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    mClickModifiers = event->modifiers();
    // The second press of a double-click arrives here, not in mousePressEvent, so a triangle still
    // toggles on it. DoubleClick is raised only for double-clicks on a row outside any triangle.
    if (event->button() == Qt::LeftButton && toggleAt(event->position().toPoint())) return;
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton &&
        RowFromXY(event->position().toPoint().x(), event->position().toPoint().y()) >= 0)
        emit DoubleClick();
}

int PluginListBox::parentRow(int row) const {
    // This relies on an owner's row being shown above its children. The scan goes upwards and
    // stops at the first row whose node is the owner, compared by pointer. Nodes without an owner
    // give -1 at once.
    const model::PluginItemPtr node = mRows->node(row);
    const model::PluginItemPtr owner = node ? node->owner() : nullptr;
    if (!owner) return -1;
    for (int i = row - 1; i >= 0; --i)
        if (mRows->node(i) == owner) return i;
    return -1;
}

void PluginListBox::keyPressEvent(QKeyEvent* event) {
    const int row = ListIndex();
    // Shift may be needed to type "+"; command keys are left to the menus.
    const bool plain =
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    // Keys act only with a selected row and none of Control, Alt or Meta held. Each handled case
    // returns, so the view does not also move the selection.
    if (row >= 0 && plain) {
        const bool folder = mRows->isFolder(row);
        const bool open = Expanded(row);
        switch (event->key()) {
            case Qt::Key_Right:
            case Qt::Key_Plus:
                // Right or plus opens a closed folder. Right on an open folder steps to the next
                // row only when that row's parent is this folder, so an empty open folder keeps
                // the selection.
                if (folder && !open) {
                    setExpanded(row, true);
                } else if (folder && event->key() == Qt::Key_Right && row + 1 < ListCount() &&
                           parentRow(row + 1) == row) {
                    setListIndex(row + 1);
                    scrollTo(mRows->index(row + 1));
                }
                return;
            case Qt::Key_Left:
            case Qt::Key_Minus:
                // Left or minus closes an open folder. Left anywhere else climbs to the parent
                // row; minus on a plain row does nothing.
                if (folder && open) {
                    setExpanded(row, false);
                } else if (event->key() == Qt::Key_Left) {
                    const int up = parentRow(row);
                    if (up >= 0) {
                        setListIndex(up);
                        scrollTo(mRows->index(up));
                    }
                }
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // Return toggles a folder and renames a plain row.
                if (folder)
                    setExpanded(row, !open);
                else
                    emit RenameKey();
                return;
            case Qt::Key_F2:
                emit RenameKey();
                return;
            case Qt::Key_Delete:
            case Qt::Key_Backspace:
                emit DeleteKey();
                return;
            case Qt::Key_Insert:
                emit InsertKey();
                return;
            default:
                break;
        }
    }
    // The view would put the row's name on the clipboard when the Edit
    // menu's Copy is disabled; the clipboard holds only what Copy puts there.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::Paste)) {
        // Copy, cut and paste are accepted here even when held with Control, which skipped the
        // switch above.
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

bool PluginListBox::viewportEvent(QEvent* event) {
    // Tooltips come from the model's ToolTipRole text for the row (set through setCellHelpTag),
    // falling back to the list's own tooltip. Returning true keeps the view's default tooltip
    // handling from running as well.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex i = indexAt(help->pos());
        QString tag = i.isValid() ? mRows->data(i, Qt::ToolTipRole).toString() : QString();
        if (tag.isEmpty()) tag = toolTip();
        if (tag.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tag, viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}

void PluginListBox::setMouseCursor(Qt::CursorShape shape) {
    mCursor = shape;
    // Arrow unsets the cursor, so the viewport falls back to its parent's. mCursor records the
    // shape either way.
    if (shape == Qt::ArrowCursor)
        viewport()->unsetCursor();
    else
        viewport()->setCursor(shape);
}

int PluginListBox::dropTargetRow(int x, int y) const {
    // For example, a point on a plain row whose node's owner is shown at row 3 gives 3. A plain
    // row without an owner gives -1, as does a point below the rows.
    const int row = RowFromXY(x, y);
    if (row < 0) return -1;
    if (mRows->isFolder(row)) return row;
    return parentRow(row);
}

void PluginListBox::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    QPoint p;
    // Without a selected row, the keyboard opens no menu. The 40 pixels past the gutter put the
    // point at the name.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard: at the selected row, where its name starts.
        const int row = ListIndex();
        if (row < 0) return;
        const QRect r = visualRect(mRows->index(row));
        p = QPoint(r.left() + kDisclosureWidth + 40, r.center().y());
    } else {
        // Mouse requests are mapped from global to viewport coordinates, which is what RowFromXY
        // and the owner's handler expect.
        p = viewport()->mapFromGlobal(event->globalPos());
    }
    // The commands act on the selected rows: a row clicked outside them
    // becomes the selection, one inside them the current one.
    const int row = RowFromXY(p.x(), p.y());
    if (row >= 0 && !selectionModel()->isSelected(mRows->index(row)))
        setListIndex(row);
    else if (row >= 0 && row != ListIndex())
        selectionModel()->setCurrentIndex(mRows->index(row), QItemSelectionModel::NoUpdate);
    // A new, empty menu is made for each request. It shows only when the owner's handler exists
    // and answers true, and PopUp's choice goes to contextualMenuAction only when one was made.
    const controls::MenuItemPtr menu = controls::MenuItem::create();
    if (!constructContextualMenu || !constructContextualMenu(menu, p.x(), p.y())) return;
    const controls::MenuItemPtr chosen = menu->PopUp(viewport()->mapToGlobal(p));
    if (chosen && contextualMenuAction) contextualMenuAction(chosen);
}

QMimeData* PluginListBox::rowDragData() const {
    auto* data = new QMimeData;
    markRowDrag(data);
    return data;
}

void PluginListBox::markRowDrag(QMimeData* data) const {
    // The mark is this object's address as decimal text, so only drags started by this same list
    // match it in isOwnRowDrag.
    data->setData(kRowMimeType, QByteArray::number(quintptr(this)));
}

bool PluginListBox::isOwnRowDrag(const QMimeData* data) const {
    return data && data->data(kRowMimeType) == QByteArray::number(quintptr(this));
}

bool PluginListBox::acceptsFiles(const QMimeData* data) const {
    // Without a prior AcceptFileDrop call, nothing from outside is accepted. Otherwise the drop is
    // accepted when the owner takes the data or it carries at least one local-file URL.
    if (!data || mAcceptedFileTypes.isEmpty()) return false;
    // Asked first: rows of another window carry their files too, but must not
    // be made into files for the asking.
    if (acceptsData && acceptsData(data)) return true;
    if (!data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return true;
    return false;
}

void PluginListBox::startDrag(Qt::DropActions) {
    const int row = ListIndex();
    // Drags start only with a selected row, and the pixmap shows just the row that ListIndex
    // reports.
    if (row < 0) return;
    auto* drag = new QDrag(this);
    // The owner's data is used when it gives some; otherwise a bare QMimeData carries only the
    // mark.
    QMimeData* data = dragData ? dragData() : nullptr;
    if (!data) data = new QMimeData;
    markRowDrag(data);
    drag->setMimeData(data);
    const QRect r = visualRect(mRows->index(row));
    drag->setPixmap(viewport()->grab(r));
    // The hot spot is the cursor's offset inside the row, so the row image stays where it was
    // grabbed.
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - r.topLeft());
    // exec blocks until the drag ends, and drops on this list run inside it. mDragging makes
    // dropEvent defer the reorder until then.
    mDragging = true;
    // Only a copy is offered: a file manager told to move would take a linked
    // file away from where the plugin keeps it. Within the list, the reorder
    // moves the rows whatever the action.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    // Clears any drop target the owner still shows, whatever the drag's outcome.
    mDragging = false;
    clearDropTarget();
    if (mPendingReorder) {
        // The function is moved out and the member reset before running it, so it runs at most
        // once and the member is already empty while it runs.
        const std::function<void()> reorder = std::move(mPendingReorder);
        mPendingReorder = nullptr;
        reorder();
    }
}

void PluginListBox::clearDropTarget() {
    if (dragExit) dragExit(nullptr);
}

void PluginListBox::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    const bool ownRow = isOwnRowDrag(data);
    // Anything that is neither this list's rows nor acceptable files is refused at entry, and it
    // gets no dragMoveEvent.
    if (!ownRow && !acceptsFiles(data)) {
        event->ignore();
        return;
    }
    // mFileDrag remembers that this entry accepted files; dragMoveEvent and dropEvent refuse file
    // drops without it.
    mFileDrag = !ownRow;
    if (dragEnter) dragEnter(data);
    event->setDropAction(ownRow ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}

void PluginListBox::dragMoveEvent(QDragMoveEvent* event) {
    const QMimeData* data = event->mimeData();
    const QPoint p = event->position().toPoint();
    // Rows scroll into view while the drag nears the list's top or bottom.
    if (p.y() < autoScrollMargin() || p.y() > viewport()->height() - autoScrollMargin())
        startAutoScroll();
    // For files, dragOver answering true refuses the drop there. A missing handler, or files not
    // accepted at entry, also refuse. For the list's own rows, dragOver's answer is ignored and
    // only the row of ListIndex is refused.
    bool refuse;
    if (isOwnRowDrag(data)) {
        // A row dropped on itself stays where it is.
        const int under = RowFromXY(p.x(), p.y());
        refuse = under >= 0 && under == ListIndex();
        if (refuse)
            clearDropTarget();
        else if (dragOver)
            dragOver(p.x(), p.y(), data);
    } else {
        refuse = !mFileDrag || !dragOver || dragOver(p.x(), p.y(), data);
    }
    if (refuse) {
        event->ignore();
        return;
    }
    // Own rows are reported as moves and files as copies, matching dragEnterEvent.
    event->setDropAction(isOwnRowDrag(data) ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}

void PluginListBox::dragLeaveEvent(QDragLeaveEvent* event) {
    stopAutoScroll();
    // Resetting mFileDrag makes any later drop without a new entry be refused.
    mFileDrag = false;
    clearDropTarget();
    event->accept();
}

void PluginListBox::dropEvent(QDropEvent* event) {
    stopAutoScroll();
    const QMimeData* data = event->mimeData();
    const QPoint p = event->position().toPoint();
    if (isOwnRowDrag(data)) {
        clearDropTarget();
        const int under = RowFromXY(p.x(), p.y());
        // A drop on the dragged row itself is ignored, as the dragMoveEvent refusal promised.
        if (under >= 0 && under == ListIndex()) {
            event->ignore();
            return;
        }
        event->setDropAction(Qt::MoveAction);
        event->accept();
        // For example, a drop on plain row 7 whose folder is at row 3 reports position 7 and
        // parent 3. A drop below the rows reports ListCount and −1.
        const int newPosition = under < 0 ? ListCount() : under;
        const int parent = dropTargetRow(p.x(), p.y());
        auto reorder = [this, newPosition, parent] {
            if (dragReorderRows) dragReorderRows(newPosition, parent);
        };
        // While this list's drag is still inside exec, the reorder waits in mPendingReorder for
        // startDrag to run it.
        if (mDragging)
            mPendingReorder = reorder;
        else
            reorder();
        return;
    }
    // Files reach dropObject only when the entry accepted them; mFileDrag is reset first, so each
    // drag delivers once.
    if (!mFileDrag) {
        event->ignore();
        return;
    }
    mFileDrag = false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (dropObject) dropObject(data);
}

}  // namespace zpc::editor
