#pragma once

#include "archive/PluginArchive.h"
#include "controls/MenuCommandTarget.h"
#include "controls/MenuItem.h"

#include <QMainWindow>
#include <QPointer>
#include <unordered_set>
#include <vector>

class QMimeData;
class QPainter;
class QUndoStack;
class QPushButton;

namespace zpc::controls {
class ContainerControlBubble;
}

namespace zpc::editor {

class BevelButton;
class FindingsWindow;
class PluginFindings;
class PluginListBox;
class TreeEdit;

// The editor window: one plugin tree shown as an indented, expandable list,
// and a document that is saved in one of four forms, reverted, and asks
// before it closes with unsaved changes. It owns its archive. Windows delete
// themselves when closed.
//
// The window's source is split by concern: the window and its controls here,
// the rows and their painting in PluginViewerWindowPresentation.cpp, the edits
// (selection, adding, removing, drops, moves, renaming) in
// PluginViewerWindowEditing.cpp, the contextual menu and double-clicks in
// PluginViewerWindowActions.cpp, saving, reverting and closing in
// PluginViewerWindowDocument.cpp, the clipboard, taking files out and undo in
// PluginViewerWindowTransfer.cpp, the plugin check in
// PluginViewerWindowCheck.cpp.
//
// Every edit is a TreeEdit pushed on the window's undo stack (pushEdit, the
// one place that refuses edits while the window is busy); the changed flag
// follows the stack's clean state.
class PluginViewerWindow : public QMainWindow, public controls::MenuCommandTarget {
    Q_OBJECT
public:
    static constexpr int kWidth = 541;
    static constexpr int kHeight = 546;

    // Constructor(archive): shows the plugin; answers nil when the archive is
    // not valid (the window then closes at once).
    static PluginViewerWindow* create(std::shared_ptr<archive::PluginArchive> archive);
    // Constructor(classic): a new, empty plugin with the classic or the
    // modern standard folders.
    static PluginViewerWindow* create(bool classic);
    ~PluginViewerWindow() override;

    // The editor windows that are open, in the order they were made.
    static QList<PluginViewerWindow*> windows();

    PluginListBox* ListBox1() const { return mListBox1; }
    BevelButton* BtnAdd() const { return mBtnAdd; }
    BevelButton* BtnDelete() const { return mBtnDelete; }
    std::shared_ptr<archive::PluginArchive> archive() const { return mArchive; }
    // The title, without the platform's modified marker.
    QString Title() const { return mTitle; }
    // The unsaved-changes flag.
    bool ContentsChanged() const { return isWindowModified(); }
    // True while one of this window's operations runs.
    bool busy() const { return mBusy > 0; }
    // Whether an edit may be made now: never while an operation runs, in this
    // window or another (an operation's yields serve window-system events,
    // drops from the desktop among them, and an edit made then would be lost
    // or half done). Every edit, and every save and revert, asks first.
    bool acceptsEdits() const;
    // The number of edits made so far (each marks the window changed). A
    // save clears the changed flag only when this did not move while it ran.
    quint64 editCount() const { return mEditCount; }
    // Every edit, to undo and redo.
    QUndoStack* undoStack() const { return mUndoStack; }

    // The list's events.
    void ListBox1_Open();
    void ListBox1_ExpandRow(int row);
    void ListBox1_CollapseRow(int row);
    bool ListBox1_CellBackgroundPaint(QPainter& g, int row, int column);
    bool ListBox1_CellTextPaint(QPainter& g, int row, int column, int x, int y);
    void ListBox1_DoubleClick();
    void ListBox1_Change();
    // Files and folders dragged from outside; DragOver answers true to refuse
    // a drop at that point (viewport coordinates).
    bool ListBox1_DragEnter(const QMimeData* items);
    bool ListBox1_DragOver(int x, int y, const QMimeData* items);
    void ListBox1_DragExit(const QMimeData* items);
    void ListBox1_DropObject(const QMimeData* items);
    // The selected row was dragged onto the folder row parentRow (-1: none).
    bool ListBox1_DragReorderRows(int newPosition, int parentRow);
    // Fills the menu for the row at x, y; true shows it.
    bool ListBox1_ConstructContextualMenu(const controls::MenuItemPtr& base, int x, int y);
    bool ListBox1_ContextualMenuAction(const controls::MenuItemPtr& hitItem);
    // The buttons' events.
    void BtnAdd_Open();
    void BtnAdd_Action();
    void BtnDelete_Action();

    // The rename bubble's delegates.
    void RenameRow(const QString& newName);
    void BubbleClosed();

    // The node of the selected row, or nil.
    model::PluginItemPtr currentSelection() const { return mCurrentSelection; }
    // The nodes of every selected row, top to bottom.
    std::vector<model::PluginItemPtr> selectedNodes() const;
    // The folder row shown as the drop target, or -1.
    int dragRowTarget() const { return mDragRowTarget; }
    // The rename bubble open over the list, or nil.
    controls::ContainerControlBubble* currentBubble() const;

    // The document.
    void AddMenuHandlers();
    void Event_EnableMenuItems();
    // True keeps the window open.
    bool Event_CancelClose(bool appQuitting);
    bool _FileSave_Action();
    bool _FileSaveAsFolderHierarchy_Action();
    bool _FileSaveAsProject_Action();
    bool _SaveKVXFormat_Action();
    bool _SaveZanthFormat_Action();
    bool _EditRevert_Action();
    // The Edit menu on the rows (a text field with the focus, the rename
    // bubble's, takes these items first).
    bool _EditUndo_Action();
    bool _EditRedo_Action();
    bool _EditCut_Action();
    bool _EditCopy_Action();
    bool _EditPaste_Action();
    bool _EditClear_Action();
    // Writes the selected items into a folder the user chooses.
    void extractSelection();
    // What a drag of the selected rows carries to other windows and programs.
    QMimeData* dragData();

    // The plugin check: run after every open and edit, and by "Check Plugin"
    // (which reads every file again). Its findings badge the rows; the
    // summary line below the list opens their list.
    bool _FileCheckPlugin_Action();
    PluginFindings* findings() const { return mFindings; }
    QPushButton* CheckSummary() const { return mCheckSummary; }
    // The list of findings, shown (nil while closed).
    FindingsWindow* findingsWindow() const;
    void showFindings();
    // Selects the node's row, opening the folders above it.
    void revealNode(const model::PluginItemPtr& node);

    // How a node's row is written: the root bold at 14, folders bold at 12,
    // files at 12 with " (Stored)" when their contents are held in memory.
    struct RowStyle {
        bool bold = false;
        int size = 12;
        QString text;
    };
    static RowStyle rowStyle(const model::PluginItem& node);

    static const QString kListHelpTag;
    static const QString kRootHelpTag;

protected:
    // The framework's window constructor: layout and controls, title "Untitled".
    PluginViewerWindow();

    void enableMenuItems() override { Event_EnableMenuItems(); }
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class PluginViewerWindowTestAccess;
    friend class TreeEdit;
    class Busy;

    // The rows shown under the outermost open rows of some folders, taken
    // before the tree changes, and which folders were open among them.
    struct ShownBlock {
        model::PluginItemPtr folder;
        int row;
        int count;
    };
    struct ShownRows {
        std::vector<ShownBlock> blocks;  // bottom first
        std::unordered_set<const model::PluginItem*> expanded;
    };
    // Which folder rows come out open: none of those collapsed; nodes put
    // back (and everything below them) as they were before; the others as
    // they are now.
    struct ExpandRule {
        std::unordered_set<const model::PluginItem*> collapsed;
        std::unordered_set<const model::PluginItem*> restored;
        const std::unordered_set<const model::PluginItem*>* expandedBefore = nullptr;
    };
    ShownRows shownRowsOf(const std::vector<model::PluginItemPtr>& folders) const;
    // Brings the rows of those blocks into step with the tree, changing only
    // the rows that differ.
    void refreshRows(const ShownRows& before, const ExpandRule& rule);
    void selectNodes(const std::vector<model::PluginItemPtr>& nodes,
                     const model::PluginItemPtr& current);
    // Runs an edit and keeps it for undo; false when there was nothing to do
    // or the window is busy.
    bool pushEdit(TreeEdit* edit);
    // Removes the selected items (not those inside another selected one) as
    // one edit named by the verb; false when they may not be removed.
    bool removeNodes(const QString& verb);
    // The selected nodes without those inside another selected one.
    std::vector<model::PluginItemPtr> outermostSelectedNodes() const;
    // Why the nodes may not leave their folders, or empty when they may.
    static QString removalRefusal(const std::vector<model::PluginItemPtr>& nodes);
    // The folder a paste or the add button puts things into: the selected
    // folder, or the folder of the selected file.
    model::PluginItemPtr pasteTarget() const;
    // Adds copies of the nodes, or files from the desktop, to the folder as
    // one edit named by the verb.
    bool addFromData(const QMimeData* data, const model::PluginItemPtr& folder,
                     const QString& verb);
    // Puts copies of the selected items on the clipboard; false when there
    // were none (or making them was cancelled).
    bool copySelection();
    // Copies of the selected items (not the plugin itself), made as an
    // operation of the window that may be cancelled; none while it is busy.
    std::vector<model::PluginItemPtr> copiesOfSelection();
    // Writes the items into the folder, asking before it replaces anything.
    void writeOut(const std::vector<model::PluginItemPtr>& nodes,
                  const platform::FolderItemPtr& destination);
    // Undo and Redo with the steps' names, Cut, Copy, Paste and Clear.
    void enableEditItems();
    // The changed flag: set when the plugin was never saved (or a revert
    // kept it), or while the stack is away from its clean state.
    void updateChanged();
    // The menus are brought up to date (undo texts, paste).
    void editStateChanged();

    void CreateControls();
    void Layout();
    // Shown once constructed: the host sets up the menu bar first.
    void present();
    void setTitle(const QString& title);

    // Presentation.
    void RepopulateListbox();
    void _expandRow(int row, bool onlyIfCollapsed);
    void _collapseRow(int row, bool onlyIfExpanded);
    int _countDisplayedChildForItem(const model::PluginItemPtr& folder, int row);
    // How many rows after `row` show nodes inside the folder (by identifier).
    int shownRowsUnder(model::PluginItemFolder& folder, int row);

    // Editing.
    void _handleSelectionChanged();
    void _addItemToSelection(const model::PluginItemPtr& item, const model::PluginItemPtr& target,
                             int row);
    void _removeSelection();
    void _reorderRows(int newPosition, int parentRow);
    // At the pointer, when it is over the list; else at the selected row.
    void _startRename();
    // At a point of the list's viewport.
    void startRenameAt(const QPoint& inList);
    // Where a bubble opened from the keyboard points: just right of the
    // row's icon, halfway down.
    QPoint renameAnchor(int row) const;
    // The drop highlight moves to the row (-1: none).
    void setDragRowTarget(int row);
    // Why a node may not go into a folder, or empty when it may.
    static QString moveRefusal(const model::PluginItemPtr& node,
                               const model::PluginItemPtr& destination);

    // Item actions.
    void openFileItem(const model::PluginItemPtr& node);
    void showDataSource(const model::PluginItemPtr& node);

    // Document.
    void _handleChanges(bool changed);
    void _savePlugin(int format);
    void _savePluginAsFolderHierarchy();
    void _savePluginAsProject();
    void _revert();
    platform::FolderItemPtr chooseDestinationFolder(const QString& title);

    // The check.
    void createCheckControls();
    void checkPlugin(bool fresh);
    void updateCheckSummary();

    std::shared_ptr<archive::PluginArchive> mArchive;
    int mDragRowTarget = -1;
    QPointer<controls::ContainerControlBubble> mCurrentBubble;
    model::PluginItemPtr mCurrentSelection;
    // Where the last contextual click was, in the list's viewport: a rename
    // chosen from the menu opens its bubble there.
    QPoint mContextPoint;

    QWidget* mContent = nullptr;
    PluginListBox* mListBox1 = nullptr;
    BevelButton* mBtnAdd = nullptr;
    BevelButton* mBtnDelete = nullptr;
    PluginFindings* mFindings = nullptr;
    QPushButton* mCheckSummary = nullptr;
    QPointer<FindingsWindow> mFindingsWindow;
    QString mTitle;
    QUndoStack* mUndoStack = nullptr;
    bool mChangedAtClean = false;
    int mBusy = 0;
    quint64 mEditCount = 0;
    bool mClosed = false;
};

}  // namespace zpc::editor
