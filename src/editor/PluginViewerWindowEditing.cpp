// The edits: the selection and the buttons, adding, removing, drops from the
// desktop, moving rows by dragging, and renaming in the bubble. Every edit
// changes the tree first and then brings the rows into step with it.
#include "controls/ContainerControlBubble.h"
#include "editor/BevelButton.h"
#include "editor/PluginListBox.h"
#include "editor/PluginViewerWindow.h"
#include "editor/PluginViewerWindowBusy.h"
#include "editor/TreeEdit.h"
#include "model/PluginItemFile.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "platform/UIServices.h"
#include "platform/Yield.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <unordered_set>

namespace zpc::editor {

using namespace zpc::platform;
using archive::PluginArchive;
using model::PluginItemFile;
using model::PluginItemFolder;
using model::PluginItemPtr;

namespace {

const QString kAddToHierarchyOnly =
    QStringLiteral("You can add items to the current plugin hierarchy only");
const QString kCantMoveRoot = QStringLiteral("The plugin itself can't be moved into a folder.");
const QString kCantMoveIntoItself =
    QStringLiteral("A folder can't be moved into itself or into a folder inside it.");
const QString kUnusableName =
    QStringLiteral("A name can't contain \"/\", and can't be \".\" or \"..\".");
const QString kCantRemoveRoot = QStringLiteral("The plugin itself can't be removed.");
const QString kNothingSelected = QStringLiteral("Nothing is selected.");

bool isArchive(const PluginItemPtr& node) {
    return dynamic_cast<const PluginArchive*>(node.get()) != nullptr;
}

}  // namespace

// ---- Selection and buttons ----

void PluginViewerWindow::ListBox1_Change() {
    _handleSelectionChanged();
}

void PluginViewerWindow::_handleSelectionChanged() {
    const int row = mListBox1->ListIndex();
    mCurrentSelection = row == -1 ? nullptr : mListBox1->RowTag(row);
    const std::vector<PluginItemPtr> nodes = selectedNodes();
    mBtnDelete->setEnabled(removalRefusal(nodes).isEmpty());
    mBtnAdd->setEnabled(nodes.size() == 1 && nodes.front()->asFolder());
    editStateChanged();
}

void PluginViewerWindow::BtnAdd_Open() {
    mBtnAdd->AddRow(QStringLiteral("Add New Folder"));
    mBtnAdd->AddRow(QStringLiteral("Add File..."));
}

void PluginViewerWindow::BtnAdd_Action() {
    if (!acceptsEdits()) return;
    switch (mBtnAdd->MenuValue()) {
        case 0: {
            const auto folder = PluginItemFolder::create(QStringLiteral("Untitled"), true);
            _addItemToSelection(folder, mCurrentSelection, mListBox1->ListIndex());
            break;
        }
        case 1: {
            if (mCurrentSelection && !mCurrentSelection->asFolder()) return;
            FileDialogRequest request;
            request.kind = FileDialogRequest::Open;
            request.window = this;
            const FolderItemPtr chosen = ui().fileDialog(request);
            if (!chosen) return;
            const auto file = PluginItemFile::create(chosen, false);
            _addItemToSelection(file, mCurrentSelection, mListBox1->ListIndex());
            break;
        }
        default:
            break;
    }
}

void PluginViewerWindow::BtnDelete_Action() {
    _removeSelection();
}

// ---- Adding and removing ----

std::vector<PluginItemPtr> PluginViewerWindow::outermostSelectedNodes() const {
    const std::vector<PluginItemPtr> all = selectedNodes();
    std::unordered_set<const model::PluginItem*> selected;
    for (const PluginItemPtr& n : all) selected.insert(n.get());
    std::vector<PluginItemPtr> out;
    for (const PluginItemPtr& n : all) {
        bool inner = false;
        for (PluginItemPtr up = n->owner(); up && !inner; up = up->owner())
            inner = selected.count(up.get()) > 0;
        if (!inner) out.push_back(n);
    }
    return out;
}

QString PluginViewerWindow::removalRefusal(const std::vector<PluginItemPtr>& nodes) {
    if (nodes.empty()) return kNothingSelected;
    for (const PluginItemPtr& n : nodes)
        if (isArchive(n)) return kCantRemoveRoot;
    return {};
}

// The new child goes to the end of the folder; its row, when the folder row is
// open, after every row shown under it.
void PluginViewerWindow::_addItemToSelection(const PluginItemPtr& item, const PluginItemPtr& target,
                                             int) {
    if (!item || !item->isValid() || !target) {
        ui().msgBox(kAddToHierarchyOnly);
        return;
    }
    if (!target->asFolder() || !moveRefusal(item, target).isEmpty()) return;
    auto* edit = new TreeEdit(
        this,
        TreeEdit::describe(
            item->asFolder() ? QStringLiteral("Add Folder") : QStringLiteral("Add File"), {item}));
    edit->insert(target, item);
    pushEdit(edit);
}

// Only the tree changes; nothing on disk is touched. Every selected item
// goes in one step, and one undo brings them all back.
void PluginViewerWindow::_removeSelection() {
    removeNodes(QStringLiteral("Remove"));
}

bool PluginViewerWindow::removeNodes(const QString& verb) {
    const std::vector<PluginItemPtr> nodes = outermostSelectedNodes();
    if (!removalRefusal(nodes).isEmpty()) return false;
    auto* edit = new TreeEdit(this, TreeEdit::describe(verb, nodes));
    for (const PluginItemPtr& node : nodes) {
        const PluginItemPtr owner = node->owner();
        if (owner && owner->asFolder()) edit->remove(node);
    }
    edit->selectAfter({});
    return pushEdit(edit);
}

// ---- Drops from the desktop and from other windows ----

void PluginViewerWindow::setDragRowTarget(int row) {
    const int previous = mDragRowTarget;
    mDragRowTarget = row;
    if (previous == row) return;
    mListBox1->InvalidateCell(previous);
    mListBox1->InvalidateCell(row);
}

bool PluginViewerWindow::ListBox1_DragEnter(const QMimeData*) {
    setDragRowTarget(-1);
    return false;
}

void PluginViewerWindow::ListBox1_DragExit(const QMimeData*) {
    setDragRowTarget(-1);
    mListBox1->setMouseCursor(Qt::ArrowCursor);
}

// The folder row under the point takes the drop; over a file row, the row of
// the file's folder.
bool PluginViewerWindow::ListBox1_DragOver(int x, int y, const QMimeData*) {
    if (!acceptsEdits()) {
        setDragRowTarget(-1);
        return true;
    }
    int target = -1;
    const int row = mListBox1->RowFromXY(x, y);
    if (const PluginItemPtr node = mListBox1->RowTag(row)) {
        if (node->asFolder()) {
            target = row;
        } else if (const PluginItemPtr owner = node->owner()) {
            for (int i = row - 1; i >= 0; --i) {
                if (mListBox1->RowTag(i) == owner) {
                    target = i;
                    break;
                }
                yield();
            }
        }
    }
    setDragRowTarget(target);
    mListBox1->setMouseCursor(target >= 0 ? Qt::DragCopyCursor : Qt::ArrowCursor);
    return target == -1;
}

// A folder is read with its contents; a ".bundle" folder and a plain file each
// become one file node linked to the disk. Rows of another window come as
// copies. Everything dropped is one edit.
void PluginViewerWindow::ListBox1_DropObject(const QMimeData* items) {
    const int targetRow = mDragRowTarget;
    if (targetRow < 0) return;
    if (!acceptsEdits()) {
        setDragRowTarget(-1);
        return;
    }
    const PluginItemPtr target = mListBox1->RowTag(targetRow);
    setDragRowTarget(-1);
    mListBox1->setMouseCursor(Qt::ArrowCursor);
    if (target && target->asFolder() && items) addFromData(items, target, QStringLiteral("Drop"));
}

// ---- Moving rows ----

QString PluginViewerWindow::moveRefusal(const PluginItemPtr& node,
                                        const PluginItemPtr& destination) {
    if (isArchive(node)) return kCantMoveRoot;
    PluginItemFolder* folder = node ? node->asFolder() : nullptr;
    if (folder && (node == destination || folder->hasItem(destination))) return kCantMoveIntoItself;
    return {};
}

bool PluginViewerWindow::ListBox1_DragReorderRows(int newPosition, int parentRow) {
    if (!acceptsEdits()) return true;
    try {
        _reorderRows(newPosition, parentRow);
    } catch (const NilObjectException&) {
    } catch (const IllegalCastException&) {
    } catch (const OutOfBoundsException&) {
    }
    _handleSelectionChanged();
    return true;
}

// The moved nodes become the last children of the destination, in their
// order; where they were dropped among the rows does not matter.
void PluginViewerWindow::_reorderRows(int newPosition, int parentRow) {
    if (mListBox1->ListIndex() < 0) return;
    if (parentRow == -1) {
        _reorderRows(newPosition, 0);
        return;
    }
    const PluginItemPtr destination = mListBox1->RowTag(parentRow);
    if (!model::castItem<PluginItemFolder>(destination)) return;
    const std::vector<PluginItemPtr> moved = outermostSelectedNodes();
    if (moved.empty()) return;

    // Taken out and refused by its new folder, a node would be lost: the
    // tree and the list stay as they are.
    for (const PluginItemPtr& node : moved) {
        QString refusal = moveRefusal(node, destination);
        if (refusal.isEmpty() && !node->isValid()) refusal = kAddToHierarchyOnly;
        if (!refusal.isEmpty()) {
            ui().msgBox(refusal);
            return;
        }
    }
    auto* edit = new TreeEdit(this, TreeEdit::describe(QStringLiteral("Move"), moved));
    for (const PluginItemPtr& node : moved) {
        const PluginItemPtr owner = node->owner();
        if (owner && owner->asFolder()) edit->remove(node);
    }
    for (const PluginItemPtr& node : moved) edit->insert(destination, node);
    edit->selectAfter(moved);
    pushEdit(edit);
}

// ---- Renaming ----

void PluginViewerWindow::_startRename() {
    QPoint at = mListBox1->viewport()->mapFromGlobal(QCursor::pos());
    // From the keyboard, or with the pointer away from the list: at the row.
    const int row = mListBox1->ListIndex();
    if (row >= 0 && mListBox1->RowFromXY(at.x(), at.y()) != row) at = renameAnchor(row);
    startRenameAt(at);
}

QPoint PluginViewerWindow::renameAnchor(int row) const {
    const QRect r = mListBox1->visualRect(mListBox1->rows()->index(row));
    const PluginItemPtr node = mListBox1->RowTag(row);
    return QPoint(r.left() + PluginListBox::kDisclosureWidth + 45 +
                      PluginListBox::kIndentStep * (node ? node->identation() : 0),
                  r.center().y());
}

controls::ContainerControlBubble* PluginViewerWindow::currentBubble() const {
    return mCurrentBubble.data();
}

void PluginViewerWindow::startRenameAt(const QPoint& inList) {
    if (!acceptsEdits()) return;
    const int row = mListBox1->ListIndex();
    if (row < 0) return;
    const PluginItemPtr node = mListBox1->RowTag(row);
    if (!node || !node->mutableName()) return;
    // One bubble at a time.
    if (mCurrentBubble) mCurrentBubble->Close();

    auto* bubble = new controls::ContainerControlBubble(node->name());
    mCurrentBubble = bubble;
    bubble->applyDelegate = [this](const QString& name) { RenameRow(name); };
    bubble->closeDelegate = [this] { BubbleClosed(); };

    // Its pointer at the point, its middle a quarter row above, and all of it
    // inside the window where the window is large enough.
    const QPoint p = mListBox1->viewport()->mapTo(mContent, inList);
    int left = p.x();
    int top = int(p.y() - bubble->Height() / 2.0 - mListBox1->DefaultRowHeight() / 4.0);
    left = std::max(controls::ContainerControlBubble::kPointerOverhang,
                    std::min(left, mContent->width() - controls::ContainerControlBubble::kWidth));
    top = std::max(0, std::min(top, mContent->height() - bubble->Height()));
    bubble->EmbedWithin(mContent, left, top);
    bubble->TextField1->installEventFilter(this);
    bubble->TextField1->setFocus();
    bubble->TextField1->selectAll();
}

void PluginViewerWindow::RenameRow(const QString& newName) {
    if (!acceptsEdits()) return;
    const int row = mListBox1->ListIndex();
    if (row < 0) return;
    const PluginItemPtr node = mListBox1->RowTag(row);
    if (!node || !node->mutableName() || text::equals(newName, node->name())) return;
    // Such a name could never be written as a file or folder.
    if (newName.contains(QLatin1Char('/')) || newName == QLatin1String(".") ||
        newName == QLatin1String("..")) {
        ui().msgBox(kUnusableName);
        return;
    }
    // The plugin keeps the text before the first "."; a name that changes
    // nothing is no edit.
    const QString kept = isArchive(node) ? newName.section(QLatin1Char('.'), 0, 0) : newName;
    if (kept.isEmpty() || text::equals(kept, node->name())) return;
    auto* edit = new TreeEdit(this, TreeEdit::describe(QStringLiteral("Rename"), {node}));
    edit->rename(node, newName);
    pushEdit(edit);
}

void PluginViewerWindow::BubbleClosed() {
    mCurrentBubble.clear();
    mListBox1->setFocus();
}

// Escape in the bubble's field closes it without renaming.
bool PluginViewerWindow::eventFilter(QObject* watched, QEvent* event) {
    if (mCurrentBubble && watched == mCurrentBubble->TextField1 &&
        event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        mCurrentBubble->Close();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace zpc::editor
