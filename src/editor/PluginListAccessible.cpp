/*
 * Accessibility for PluginListBox. A factory installed once gives the list a tree interface whose
 * children are RowAccessible objects, one per row. Each row interface is registered with
 * QAccessible and cached by node pointer. A row holds a QPointer to the list and a
 * QPersistentModelIndex, and reads its text, state and actions from the list's rows model, its
 * expansion and its selection. Its actions select the row or toggle a folder.
 */
#include "editor/PluginListAccessible.h"

#include "editor/PluginListBox.h"
#include "editor/PluginViewerWindow.h"

#include <QAccessibleActionInterface>
#include <QPersistentModelIndex>
#include <QPointer>

namespace zpc::editor {

namespace {

// One row. It follows its row through insertions and removals above it, and
// is no longer valid once the row is gone.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowAccessible(PluginListBox* list, const QPersistentModelIndex& index)
        : mList(list), mIndex(index) {}

    // Becomes invalid once the list is destroyed or its row is removed.
    bool isValid() const override { return mList && mIndex.isValid(); }
    // Rows are not QObjects, so there is no object to report.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return mList ? mList->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return mList ? QAccessible::queryAccessibleInterface(mList.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override {
        // Without a valid row node, every kind of text is empty.
        const model::PluginItemPtr node = isValid() ? mList->RowTag(row()) : nullptr;
        if (!node) return {};
        if (t == QAccessible::Name) return PluginViewerWindow::rowStyle(*node).text;
        if (t != QAccessible::Description) return {};
        QString text =
            mList->rows()->isFolder(row()) ? QStringLiteral("Folder") : QStringLiteral("File");
        // identation counts from 0 but is shown from 1, so a top-level row reads "level 1".
        text += QStringLiteral(", level %1").arg(node->identation() + 1);
        if (mList->rows()->isFolder(row()))
            text += mList->Expanded(row()) ? QStringLiteral(", expanded")
                                           : QStringLiteral(", collapsed");
        return text;
    }

    QRect rect() const override {
        if (!isValid()) return {};
        // visualRect is in viewport coordinates, so it is mapped to global screen coordinates.
        const QRect r = mList->visualRect(mIndex);
        return QRect(mList->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const int r = row();
        s.selectable = true;
        s.focusable = true;
        // Only the row at ListIndex is selected, and it is focused only while the list has focus.
        s.selected = mList->ListIndex() == r;
        s.focused = s.selected && mList->hasFocus();
        if (mList->rows()->isFolder(r)) {
            s.expandable = true;
            s.expanded = mList->Expanded(r);
            s.collapsed = !s.expanded;
        }
        // A row outside the visible part of the viewport is marked offscreen.
        if (!mList->viewport()->rect().intersects(mList->visualRect(mIndex))) s.offscreen = true;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // Selecting a row, and opening or closing a folder row.
    QStringList actionNames() const override {
        // Every row offers setFocus; only folder rows also offer toggle.
        QStringList names{setFocusAction()};
        if (isValid() && mList->rows()->isFolder(row())) names << toggleAction();
        return names;
    }
    void doAction(const QString& name) override {
        if (!isValid()) return;
        if (name == setFocusAction())
            mList->setListIndex(row());
        else if (name == toggleAction() && mList->rows()->isFolder(row()))
            mList->setExpanded(row(), !mList->Expanded(row()));
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    int row() const { return mIndex.row(); }

private:
    QPointer<PluginListBox> mList;
    QPersistentModelIndex mIndex;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // Only this exact class name gets an interface. Any other class gets nullptr, which leaves it
    // to other factories.
    if (className == QLatin1String("zpc::editor::PluginListBox") && object &&
        object->isWidgetType())
        return new PluginListAccessible(static_cast<PluginListBox*>(object));
    return nullptr;
}

}  // namespace

PluginListAccessible::PluginListAccessible(PluginListBox* list)
    : QAccessibleWidget(list, QAccessible::Tree) {}

void PluginListAccessible::install() {
    // The static initializer runs once, so the factory is installed once no matter how many times
    // install is called.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

PluginListBox* PluginListAccessible::list() const {
    return static_cast<PluginListBox*>(widget());
}

int PluginListAccessible::childCount() const {
    return list()->ListCount();
}

// The interfaces of the rows are made as they are asked for and kept, one per
// node shown, until their row goes.
QAccessibleInterface* PluginListAccessible::child(int index) const {
    PluginListBox* l = list();
    const model::PluginItemPtr node = l->RowTag(index);
    if (!node) return nullptr;
    // A cached interface is reused only if it is still valid and still at the requested row.
    // Otherwise it is deleted and replaced. For example, a node that moved from row 3 to 5 is
    // reused when row 5 is asked for, because its persistent index followed it.
    const auto cached = mRows.constFind(node.get());
    if (cached != mRows.constEnd()) {
        QAccessibleInterface* iface = QAccessible::accessibleInterface(*cached);
        if (iface && iface->isValid() && static_cast<RowAccessible*>(iface)->row() == index)
            return iface;
        if (iface) QAccessible::deleteAccessibleInterface(*cached);
    }
    auto* iface = new RowAccessible(l, QPersistentModelIndex(l->rows()->index(index)));
    // QAccessible owns the registered interface; the cache keeps only its id.
    mRows.insert(node.get(), QAccessible::registerAccessibleInterface(iface));
    return iface;
}

int PluginListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Only TreeItem children can be rows here, and the role is checked before the cast.
    if (!child || child->role() != QAccessible::TreeItem || !child->isValid()) return -1;
    return static_cast<const RowAccessible*>(child)->row();
}

QAccessibleInterface* PluginListAccessible::childAt(int x, int y) const {
    // Global coordinates are mapped into the viewport. A negative row from RowFromXY means no row,
    // and nullptr is returned.
    const QPoint inList = list()->viewport()->mapFromGlobal(QPoint(x, y));
    const int row = list()->RowFromXY(inList.x(), inList.y());
    return row >= 0 ? child(row) : nullptr;
}

}  // namespace zpc::editor
