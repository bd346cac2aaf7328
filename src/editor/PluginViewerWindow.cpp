/*
 * Hosts one plugin archive in a main window: the list, add and delete buttons and a check summary,
 * placed by hand, plus a QUndoStack whose changes drive the unsaved mark, the edit state and
 * re-checking of the plugin. Windows come only from the two create functions, which set the
 * archive and title, fill the list through RepopulateListbox and show the window through present.
 * CreateControls binds the list's handlers to this window's ListBox1_ methods and its key signals
 * to the buttons. Closing is refused while busy or while a progress scope is open; otherwise
 * Event_CancelClose decides, and the window is then marked closed and reported to the
 * DocumentHost.
 */
#include "editor/PluginViewerWindow.h"

#include "controls/ContainerControlBubble.h"
#include "editor/BevelButton.h"
#include "editor/DocumentHost.h"
#include "editor/NodeMimeData.h"
#include "editor/PluginListBox.h"
#include "editor/PluginViewerWindowBusy.h"
#include "platform/BundlePictures.h"
#include "platform/Yield.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QUndoStack>
#include <QPushButton>
#include <algorithm>
#include <vector>

namespace zpc::editor {

using archive::PluginArchive;

// The list's own tooltip, which viewportEvent shows over rows without a help tag of their own.
const QString PluginViewerWindow::kListHelpTag = QStringLiteral(
    "You can drag and drop files/folders and drag reorder them, click Save to save changes.");
const QString PluginViewerWindow::kRootHelpTag = QStringLiteral("Right click to rename the plugin");

namespace {
std::vector<PluginViewerWindow*>& registry() {
    // Built on first use, it holds each window from construction until its destructor, closed ones
    // included; windows() filters out those marked closed.
    static std::vector<PluginViewerWindow*> windows;
    return windows;
}
}  // namespace

PluginViewerWindow::PluginViewerWindow() {
    // An accepted close deletes the window, and the destructor then takes it out of the registry.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    mContent = new QWidget(this);
    setCentralWidget(mContent);
    resize(kWidth, kHeight);
    setTitle(QStringLiteral("Untitled"));
    mUndoStack = new QUndoStack(this);
    connect(mUndoStack, &QUndoStack::cleanChanged, this, [this] { updateChanged(); });
    connect(mUndoStack, &QUndoStack::indexChanged, this, [this] {
        // Undo and redo are edits too: a save that was running must not
        // take their result for what it wrote.
        ++mEditCount;
        updateChanged();
        editStateChanged();
        // Every edit, undone or redone too, changes the tree: the findings follow it.
        checkPlugin(false);
    });
    // Paste follows what the clipboard holds.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            [this] { editStateChanged(); });
    CreateControls();
    AddMenuHandlers();
    // Registration comes last, after the controls exist.
    registry().push_back(this);
}

PluginViewerWindow::~PluginViewerWindow() {
    // The stack goes with the window's children, after this class is gone;
    // its last signals must not reach it.
    mUndoStack->disconnect(this);
    QGuiApplication::clipboard()->disconnect(this);
    auto& all = registry();
    // Removes every entry for this pointer.
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

QList<PluginViewerWindow*> PluginViewerWindow::windows() {
    // A window whose close was accepted may still exist until it is deleted; mClosed keeps it out
    // here.
    QList<PluginViewerWindow*> open;
    for (PluginViewerWindow* w : registry())
        if (!w->mClosed) open << w;
    return open;
}

PluginViewerWindow* PluginViewerWindow::create(std::shared_ptr<PluginArchive> archive) {
    auto* window = new PluginViewerWindow();
    // An invalid archive still builds a window. mClosed is set before the delete, so the window
    // never counts as open and is never shown.
    if (!archive || !archive->isValid()) {
        // Closed during construction: never shown.
        window->mClosed = true;
        delete window;
        return nullptr;
    }
    // A file-backed archive is titled by its file's name.
    if (platform::FolderItemPtr source = archive->dataSource()) {
        window->setTitle(source->Name());
    } else {
        window->setTitle(archive->name() + QLatin1Char('.') + PluginArchive::fileExtension());
        // A plugin that exists only in memory counts as unsaved.
        window->_handleChanges(true);
    }
    // The archive is assigned before RepopulateListbox, which fills the list from it. The check
    // runs only once the window is shown.
    window->mArchive = std::move(archive);
    window->RepopulateListbox();
    window->present();
    window->checkPlugin(false);
    return window;
}

PluginViewerWindow* PluginViewerWindow::create(bool classic) {
    auto* window = new PluginViewerWindow();
    // New archives get the host's compress delegate when there is a host, and always start as
    // unsaved.
    window->mArchive = PluginArchive::create(classic);
    if (DocumentHost* host = documentHost())
        window->mArchive->compressorAgent = host->compressDelegate();
    window->setTitle(window->mArchive->name() + QLatin1Char('.') + PluginArchive::fileExtension());
    window->RepopulateListbox();
    window->_handleChanges(true);
    window->present();
    return window;
}

void PluginViewerWindow::present() {
    if (DocumentHost* host = documentHost()) host->documentWindowOpened(this);
    // The layout's size is the content's; a menu bar of the window's own
    // comes on top of it.
    const int bar = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    // For example, a bar whose size hint is 22 pixels high makes the window kHeight + 22 pixels
    // tall, so the content keeps kHeight.
    resize(kWidth, kHeight + bar);
    show();
    raise();
    activateWindow();
}

void PluginViewerWindow::setTitle(const QString& title) {
    mTitle = title;
    // Qt shows the modified mark where "[*]" stands; mTitle keeps the bare title.
    setWindowTitle(title + QStringLiteral("[*]"));
}

void PluginViewerWindow::CreateControls() {
    mListBox1 = new PluginListBox(mContent);
    mListBox1->setObjectName(QStringLiteral("ListBox1"));
    mListBox1->setToolTip(kListHelpTag);
    mListBox1->setAccessibleName(QStringLiteral("Plugin items"));
    mListBox1->cellBackgroundPaint = [this](QPainter& g, int row, int column) {
        return ListBox1_CellBackgroundPaint(g, row, column);
    };
    mListBox1->cellTextPaint = [this](QPainter& g, int row, int column, int x, int y) {
        return ListBox1_CellTextPaint(g, row, column, x, y);
    };
    connect(mListBox1, &PluginListBox::ExpandRow, this, &PluginViewerWindow::ListBox1_ExpandRow);
    connect(mListBox1, &PluginListBox::CollapseRow, this,
            &PluginViewerWindow::ListBox1_CollapseRow);
    connect(mListBox1, &PluginListBox::DoubleClick, this,
            &PluginViewerWindow::ListBox1_DoubleClick);
    connect(mListBox1, &PluginListBox::Change, this, &PluginViewerWindow::ListBox1_Change);
    mListBox1->dragEnter = [this](const QMimeData* items) { return ListBox1_DragEnter(items); };
    mListBox1->dragOver = [this](int x, int y, const QMimeData* items) {
        return ListBox1_DragOver(x, y, items);
    };
    mListBox1->dragExit = [this](const QMimeData* items) { ListBox1_DragExit(items); };
    mListBox1->dropObject = [this](const QMimeData* items) { ListBox1_DropObject(items); };
    mListBox1->dragReorderRows = [this](int newPosition, int parentRow) {
        return ListBox1_DragReorderRows(newPosition, parentRow);
    };
    mListBox1->constructContextualMenu = [this](const controls::MenuItemPtr& menu, int x, int y) {
        return ListBox1_ConstructContextualMenu(menu, x, y);
    };
    mListBox1->contextualMenuAction = [this](const controls::MenuItemPtr& item) {
        return ListBox1_ContextualMenuAction(item);
    };
    mListBox1->dragData = [this] { return dragData(); };
    mListBox1->acceptsData = [](const QMimeData* data) {
        const NodeMimeData* nodes = NodeMimeData::from(data);
        return nodes && !nodes->nodes().empty();
    };
    // Keys: Delete removes as the button does, Insert pops up the add
    // button's menu, F2 renames at the row.
    connect(mListBox1, &PluginListBox::DeleteKey, this, [this] {
        // Delete follows the button's enabled state, so it does nothing where the button could not
        // be pressed.
        if (mBtnDelete->isEnabled()) BtnDelete_Action();
    });
    connect(mListBox1, &PluginListBox::InsertKey, this, [this] { mBtnAdd->openMenu(); });
    connect(mListBox1, &PluginListBox::RenameKey, this, [this] {
        const int row = mListBox1->ListIndex();
        if (row >= 0) startRenameAt(renameAnchor(row));
    });

    mBtnAdd = new BevelButton(mContent);
    mBtnAdd->setObjectName(QStringLiteral("BtnAdd"));
    mBtnAdd->setPicture(platform::pictures::FolderAdd());
    // The add button starts with an empty pop-up menu, and both buttons start disabled.
    mBtnAdd->setPopUpMenu(controls::MenuItem::create());
    mBtnAdd->setBevel(3);
    mBtnAdd->setIconAlign(BevelButton::kIconAlignLeft);
    mBtnAdd->setEnabled(false);
    mBtnAdd->setAccessibleName(QStringLiteral("Add"));
    mBtnAdd->setToolTip(QStringLiteral("Add a new folder or a file to the selected folder"));
    mBtnAdd->setAccessibleDescription(mBtnAdd->toolTip());
    connect(mBtnAdd, &BevelButton::Action, this, &PluginViewerWindow::BtnAdd_Action);

    mBtnDelete = new BevelButton(mContent);
    mBtnDelete->setObjectName(QStringLiteral("BtnDelete"));
    mBtnDelete->setPicture(platform::pictures::FolderRemove());
    mBtnDelete->setBevel(3);
    mBtnDelete->setIconAlign(BevelButton::kIconAlignCenter);
    mBtnDelete->setEnabled(false);
    mBtnDelete->setAccessibleName(QStringLiteral("Remove"));
    mBtnDelete->setToolTip(QStringLiteral("Remove the selected item from the plugin"));
    mBtnDelete->setAccessibleDescription(mBtnDelete->toolTip());
    connect(mBtnDelete, &BevelButton::Action, this, &PluginViewerWindow::BtnDelete_Action);

    createCheckControls();
    ListBox1_Open();
    BtnAdd_Open();
    // Layout runs once all controls exist, since it places each one of them.
    Layout();
}

// The controls keep their distances to the edges they are anchored to: the
// list to all four, the buttons to the left and bottom ones.
void PluginViewerWindow::Layout() {
    // For example, a 600×400 content area puts the list at (20,14) at 560×332 and the buttons and
    // summary at y 353, with the summary 442 wide. std::max keeps sizes from going negative in
    // small windows.
    const int w = mContent->width(), h = mContent->height();
    mListBox1->setGeometry(20, 14, std::max(0, w - 40), std::max(0, h - 68));
    mBtnAdd->setGeometry(20, h - 47, 47, 34);
    mBtnDelete->setGeometry(79, h - 47, 47, 34);
    mCheckSummary->setGeometry(138, h - 47, std::max(0, w - 158), 34);
}

void PluginViewerWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    Layout();
}

void PluginViewerWindow::ListBox1_Open() {
    // Any call turns on file drops, and acceptsFiles then only needs the type list to be
    // non-empty.
    mListBox1->AcceptFileDrop(QStringLiteral("special/any"));
}

void PluginViewerWindow::closeEvent(QCloseEvent* event) {
    // A window already marked closed accepts at once, without asking again.
    if (mClosed) {
        event->accept();
        return;
    }
    // Never in the middle of a read, a save or an expansion.
    if (busy() || platform::ProgressScope::depth() > 0) {
        event->ignore();
        return;
    }
    DocumentHost* host = documentHost();
    bool keepOpen;
    {
        // Busy is held while Event_CancelClose runs; the quitting flag tells it whether the whole
        // application is quitting.
        Busy busy(this);
        keepOpen = Event_CancelClose(host && host->quitting());
    }
    if (keepOpen) {
        event->ignore();
        return;
    }
    // mClosed is set before the host is told, so windows() already leaves this window out and a
    // repeated close event is accepted at once.
    mClosed = true;
    event->accept();
    if (host) host->documentWindowClosed(this);
}

}  // namespace zpc::editor
