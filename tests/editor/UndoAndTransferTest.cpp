#include "support/EditorTestSupport.h"

#include "app/Menu.h"
#include "controls/ContainerControlBubble.h"
#include "editor/BevelButton.h"
#include "editor/NodeMimeData.h"
#include "model/PluginItemFile.h"
#include "platform/NameBytes.h"
#include "platform/Yield.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUndoStack>
#include <QUrl>
#include <cstdio>
#include <functional>
#include <utility>

using namespace zpc;
using namespace zpc::editor;
using namespace zpc::platform;
using archive::PluginArchive;
using model::PluginItem;
using model::PluginItemPtr;
using test::rowLines;
using test::rowNamed;
using test::TempDir;

namespace {

// Everything a user can see of a window, and which nodes the tree holds.
struct State {
    QString tree;  // with every file's bytes
    std::vector<const PluginItem*> nodes;
    QStringList rows;
    QStringList selected;
    bool changed;
    QString title;
};

void collect(const PluginItemPtr& folder, std::vector<const PluginItem*>& into) {
    for (const PluginItemPtr& child : folder->asFolder()->items()) {
        into.push_back(child.get());
        if (child->asFolder()) collect(child, into);
    }
}

State stateOf(PluginViewerWindow* w) {
    State s;
    s.tree = test::bytesOutline(w->archive());
    collect(w->archive(), s.nodes);
    s.rows = rowLines(w->ListBox1());
    for (const PluginItemPtr& n : w->selectedNodes()) s.selected << n->name();
    s.changed = w->ContentsChanged();
    s.title = w->Title();
    return s;
}

void expectSame(const State& actual, const State& expected, const std::string& what) {
    EXPECT_EQ(actual.tree, expected.tree) << what;
    EXPECT_TRUE(actual.nodes == expected.nodes) << what << ": the very same nodes";
    EXPECT_EQ(actual.rows, expected.rows) << what;
    EXPECT_EQ(actual.selected, expected.selected) << what;
    EXPECT_EQ(actual.changed, expected.changed) << what;
    EXPECT_EQ(actual.title, expected.title) << what;
}

struct DragOutcome {
    bool entered = false;
    bool accepted = false;
};

// Entering, one move at the point, then the drop if the move was accepted.
DragOutcome drag(PluginListBox* list, QMimeData* data, QPoint at) {
    DragOutcome out;
    QWidget* vp = list->viewport();
    const Qt::DropActions actions = Qt::CopyAction;
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &enter);
    out.entered = enter.isAccepted();
    if (!out.entered) return out;
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &move);
    out.accepted = move.isAccepted();
    if (out.accepted) {
        QDropEvent drop(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &drop);
    } else {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(vp, &leave);
    }
    return out;
}

QPoint rowCentre(PluginListBox* list, int row) {
    return list->visualRect(list->rows()->index(row)).center();
}

QMimeData* filesData(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

class UndoTest : public test::EditorTest {
protected:
    UndoTest() { QGuiApplication::clipboard()->clear(); }
    ~UndoTest() override { QGuiApplication::clipboard()->clear(); }

    // "Sample" from disk, its name free to change: a library and a folder of
    // tools two levels deep, a help page, a picture, and a file held in memory.
    PluginViewerWindow* openSample() {
        dir.write("Sample/Build Resources/Windows/sample.dll", "dll");
        dir.write("Sample/Build Resources/Windows/Tools/Deep/tool.dll", "tool");
        dir.write("Sample/IDE Resources/Help/index.html", "<p>help</p>");
        dir.write("Sample/IDE Resources/Help/Images/logo.png", "png");
        dir.write("elsewhere/notes.txt", "notes in memory");
        auto plugin = PluginArchive::create(dir.item("Sample"), true, nullptr);
        plugin->item(1)->asFolder()->item(1)->asFolder()->add(
            model::PluginItemFile::create(dir.item("elsewhere/notes.txt"), true));
        QFile::remove(dir.path("elsewhere/notes.txt"));
        PluginViewerWindow* w = PluginViewerWindow::create(plugin);
        QCoreApplication::processEvents();
        return w;
    }

    static void expandAll(PluginListBox* list) {
        list->setExpanded(0, true);
        for (const char* name :
             {"Build Resources", "Windows", "Tools", "Deep", "IDE Resources", "Help", "Images"})
            list->setExpanded(rowNamed(list, name), true);
    }

    static void select(PluginListBox* list, const QStringList& names) {
        QList<int> rows;
        for (const QString& n : names) rows << rowNamed(list, n);
        list->setSelectedRows(rows, rows.value(0, -1));
    }

    TempDir dir;
};

}  // namespace

// Each edit, then undo, then redo, then undo again: the tree with its bytes,
// the very nodes, the rows (open folders open), the selection, the changed
// flag and the title are each time exactly as before or after the edit.
TEST_F(UndoTest, EveryEditUndoesAndRedoesExactly) {
    dir.write("extra/readme.html", "<p>readme</p>");
    dir.write("extra/Docs/guide.html", "<p>guide</p>");
    struct Case {
        const char* what;
        QStringList selection;  // before the edit, the first one current
        std::function<void(PluginViewerWindow*)> edit;
        QString step;  // the name the Edit menu gives it
        std::function<void(PluginViewerWindow*)> prepare = {};
    };
    const Case cases[] = {
        {"add a folder",
         {"Help"},
         [&](PluginViewerWindow* w) {
             ui->queuePopUpAnswer(0);
             QTest::mouseClick(w->BtnAdd(), Qt::LeftButton);
         },
         "Add Folder \"Untitled\""},
        {"add a file",
         {"Help"},
         [&](PluginViewerWindow* w) {
             ui->queueFileAnswer(dir.item("extra/readme.html"));
             ui->queuePopUpAnswer(1);
             QTest::mouseClick(w->BtnAdd(), Qt::LeftButton);
         },
         "Add File \"readme.html\""},
        {"drop files",
         {"sample.dll"},
         [&](PluginViewerWindow* w) {
             QMimeData* data = filesData({dir.path("extra/readme.html"), dir.path("extra/Docs")});
             drag(w->ListBox1(), data, rowCentre(w->ListBox1(), rowNamed(w->ListBox1(), "Help")));
             delete data;
         },
         "Drop 2 Items"},
        {"remove an open folder",
         {"Tools"},
         [](PluginViewerWindow* w) { QTest::mouseClick(w->BtnDelete(), Qt::LeftButton); },
         "Remove \"Tools\""},
        {"remove rows of two folders",
         {"logo.png", "Tools", "index.html"},
         [](PluginViewerWindow* w) { QTest::keyClick(w->ListBox1(), Qt::Key_Delete); },
         "Remove 3 Items"},
        {"remove a standard folder",
         {"Build Resources"},
         [](PluginViewerWindow* w) { QTest::mouseClick(w->BtnDelete(), Qt::LeftButton); },
         "Remove \"Build Resources\""},
        {"move a standard folder",
         {"Windows"},
         [](PluginViewerWindow* w) {
             PluginListBox* list = w->ListBox1();
             QMimeData* data = list->rowDragData();
             drag(list, data, rowCentre(list, rowNamed(list, "Help")));
             delete data;
         },
         "Move \"Windows\""},
        {"move by dragging",
         {"Tools"},
         [](PluginViewerWindow* w) {
             PluginListBox* list = w->ListBox1();
             QMimeData* data = list->rowDragData();
             drag(list, data, rowCentre(list, rowNamed(list, "Images")));
             delete data;
         },
         "Move \"Tools\""},
        {"rename",
         {"index.html"},
         [](PluginViewerWindow* w) { w->RenameRow("start.html"); },
         "Rename \"index.html\""},
        {"rename the plugin",
         {"Sample"},
         [](PluginViewerWindow* w) { w->RenameRow("Renamed"); },
         "Rename \"Sample\""},
        {"paste",
         {"Deep"},
         [](PluginViewerWindow* w) { w->_EditPaste_Action(); },
         "Paste \"notes.txt\"",
         [](PluginViewerWindow* w) {
             select(w->ListBox1(), {"notes.txt"});
             w->_EditCopy_Action();
         }},
        {"cut", {"Deep"}, [](PluginViewerWindow* w) { w->_EditCut_Action(); }, "Cut \"Deep\""},
        {"clear",
         {"logo.png"},
         [](PluginViewerWindow* w) { w->_EditClear_Action(); },
         "Remove \"logo.png\""},
    };
    for (const Case& c : cases) {
        PluginViewerWindow* w = openSample();
        expandAll(w->ListBox1());
        if (c.prepare) c.prepare(w);
        select(w->ListBox1(), c.selection);
        const State before = stateOf(w);
        ASSERT_FALSE(before.changed) << c.what;

        c.edit(w);
        const State after = stateOf(w);
        EXPECT_TRUE(after.changed) << c.what;
        EXPECT_TRUE(after.tree != before.tree || after.title != before.title) << c.what;
        EXPECT_EQ(w->undoStack()->count(), 1) << c.what << ": one step";
        EXPECT_EQ(w->undoStack()->undoText(), c.step) << c.what;

        w->_EditUndo_Action();
        expectSame(stateOf(w), before, std::string(c.what) + ", undone");
        w->_EditRedo_Action();
        expectSame(stateOf(w), after, std::string(c.what) + ", redone");
        w->_EditUndo_Action();
        expectSame(stateOf(w), before, std::string(c.what) + ", undone again");
        EXPECT_TRUE(ui->messages().isEmpty()) << c.what;
        delete w;
    }
}

// Undo and Redo name their steps and are enabled when there is one; the
// changed flag follows the stack back to the saved state; Revert leaves no
// step to undo.
TEST_F(UndoTest, TheEditMenuFollowsTheStack) {
    app::Menu& menu = app::Menu::instance();
    QAction* undo = menu.item("EditUndo");
    QAction* redo = menu.item("EditRedo");
    ASSERT_TRUE(undo && redo);
    const QList<QAction*> items = menu.menu("UntitledMenu0")->actions();
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[0], undo);
    EXPECT_EQ(items[1], redo) << "Redo sits right after Undo";
    EXPECT_EQ(redo->shortcut(), QKeySequence("Ctrl+Shift+Z"));

    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    expandAll(list);
    menu.updateEnabling();
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(undo->text(), "Undo");
    EXPECT_FALSE(redo->isEnabled());

    select(list, {"Images"});
    w->RenameRow("Pictures & Logos");
    menu.updateEnabling();
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), "Undo Rename \"Images\"");
    select(list, {"Pictures & Logos"});
    w->_EditClear_Action();
    EXPECT_EQ(undo->text(), "Undo Remove \"Pictures && Logos\"") << "a name's & is no mnemonic";
    EXPECT_FALSE(redo->isEnabled());

    // The menu item runs it (its shortcut does the same).
    undo->trigger();
    EXPECT_NE(rowNamed(list, "Pictures & Logos"), -1);
    EXPECT_EQ(undo->text(), "Undo Rename \"Images\"");
    EXPECT_TRUE(redo->isEnabled());
    EXPECT_EQ(redo->text(), "Redo Remove \"Pictures && Logos\"");
    undo->trigger();
    EXPECT_NE(rowNamed(list, "Images"), -1);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(undo->text(), "Undo");
    EXPECT_FALSE(w->ContentsChanged()) << "back where it was read";
    redo->trigger();
    EXPECT_TRUE(w->ContentsChanged());

    // A save is the new clean state: undoing past it is a change, coming
    // back to it is none.
    dir.mkdir("saved");
    ui->queueFileAnswer(dir.item("saved"));
    w->_FileSaveAsFolderHierarchy_Action();
    ASSERT_FALSE(w->ContentsChanged());
    undo->trigger();
    EXPECT_TRUE(w->ContentsChanged());
    redo->trigger();
    EXPECT_FALSE(w->ContentsChanged());

    // The rename bubble's field takes the items while it has the focus.
    select(list, {"index.html"});
    QTest::keyClick(list, Qt::Key_F2);
    ASSERT_TRUE(w->currentBubble());
    QLineEdit* field = w->currentBubble()->TextField1;
    field->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    const int steps = w->undoStack()->index();
    QTest::keyClicks(field, "x");
    menu.updateEnabling();
    EXPECT_EQ(undo->text(), "Undo");
    undo->trigger();
    EXPECT_EQ(field->text(), "index.html") << "the field's own undo";
    EXPECT_EQ(w->undoStack()->index(), steps) << "the tree's steps are untouched";
    w->currentBubble()->Close();

    // Revert: the steps belonged to the tree that is gone.
    list->setFocus();
    w->_EditRevert_Action();
    menu.updateEnabling();
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    EXPECT_EQ(w->undoStack()->count(), 0);
    delete w;
}

// Cut, Copy, Paste and Clear are enabled for what they can act on.
TEST_F(UndoTest, TheClipboardItemsFollowTheSelection) {
    app::Menu& menu = app::Menu::instance();
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    expandAll(list);
    struct Case {
        QStringList selection;
        bool cut, copy, paste, clear;
    };
    const Case cases[] = {
        {{}, false, false, false, false},
        {{"Sample"}, false, false, true, false},
        {{"Build Resources"}, true, true, true, true},
        {{"sample.dll"}, true, true, true, true},
        {{"sample.dll", "Tools"}, true, true, true, true},
        {{"sample.dll", "Windows"}, true, true, true, true},
        {{"Windows", "Sample"}, false, false, true, false},
    };
    // First with nothing to paste, then with a copy on the clipboard.
    for (bool copied : {false, true}) {
        if (copied) {
            select(list, {"index.html"});
            w->_EditCopy_Action();
        }
        for (const Case& c : cases) {
            select(list, c.selection);
            menu.updateEnabling();
            const std::string what = c.selection.join(",").toStdString();
            EXPECT_EQ(menu.item("EditCut")->isEnabled(), c.cut) << what;
            EXPECT_EQ(menu.item("EditCopy")->isEnabled(), c.copy) << what;
            EXPECT_EQ(menu.item("EditPaste")->isEnabled(), c.paste && copied) << what;
            EXPECT_EQ(menu.item("EditClear")->isEnabled(), c.clear) << what;
            EXPECT_EQ(w->BtnDelete()->isEnabled(), c.clear) << what;
        }
    }
    // With Copy disabled, its key leaves the clipboard as it is.
    select(list, {"Sample"});
    menu.updateEnabling();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(NodeMimeData::from(QGuiApplication::clipboard()->mimeData()));
    delete w;
}

// Shift and Ctrl extend the selection; a removal of several rows (a folder
// with a row inside it among them) is one step.
TEST_F(UndoTest, MultipleSelectionRemovesInOneStep) {
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expandAll(list);
    const State before = stateOf(w);
    QWidget* vp = list->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, {}, rowCentre(list, rowNamed(list, "Tools")));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier,
                      rowCentre(list, rowNamed(list, "tool.dll")));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier,
                      rowCentre(list, rowNamed(list, "index.html")));
    EXPECT_EQ(stateOf(w).selected, (QStringList{"Tools", "Deep", "tool.dll", "index.html"}));
    EXPECT_EQ(w->currentSelection()->name(), "index.html") << "the row clicked last";
    EXPECT_TRUE(w->BtnDelete()->isEnabled());
    EXPECT_FALSE(w->BtnAdd()->isEnabled()) << "into which of them?";

    // With the plugin itself among them, nothing can be removed.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowCentre(list, 0));
    EXPECT_FALSE(w->BtnDelete()->isEnabled());
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(stateOf(w).tree, before.tree);
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowCentre(list, 0));
    const State selected = stateOf(w);

    QTest::mouseClick(w->BtnDelete(), Qt::LeftButton);
    EXPECT_EQ(test::outline(w->archive()->item(0)->asFolder()->item(2)), "sample.dll\n");
    EXPECT_EQ(test::outline(w->archive()->item(1)->asFolder()->item(1)),
              "Images/\n  logo.png\nnotes.txt\n");
    EXPECT_EQ(w->undoStack()->count(), 1);
    EXPECT_EQ(w->undoStack()->undoText(), "Remove 2 Items") << "Deep and tool.dll went with Tools";
    w->_EditUndo_Action();
    expectSame(stateOf(w), selected, "undone");
    delete w;
}

// Copies go from one window to another with their bytes and identifiers of
// their own; the clipboard keeps what was copied, whatever the window does
// afterwards; a file manager gets the files.
TEST_F(UndoTest, CopyAndPasteBetweenTwoWindows) {
    PluginViewerWindow* a = openSample();
    expandAll(a->ListBox1());
    select(a->ListBox1(), {"Tools", "notes.txt", "index.html"});
    a->_EditCopy_Action();
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(clip);
    EXPECT_TRUE(clip->hasFormat(NodeMimeData::kMimeType));
    EXPECT_TRUE(clip->hasUrls());

    // The original changes after the copy; the clipboard does not.
    select(a->ListBox1(), {"index.html"});
    a->RenameRow("changed.html");

    PluginViewerWindow* b = PluginViewerWindow::create(false);
    PluginListBox* list = b->ListBox1();
    list->setExpanded(0, true);
    list->setExpanded(rowNamed(list, "IDE Resources"), true);
    list->setExpanded(rowNamed(list, "Help"), true);
    select(list, {"Help"});
    b->_EditPaste_Action();
    const PluginItemPtr help = b->archive()->item(1)->asFolder()->item(1);
    EXPECT_EQ(test::bytesOutline(help),
              "Tools/\n  Deep/\n    tool.dll=tool\nindex.html=<p>help</p>\n"
              "notes.txt*=notes in memory\n");
    EXPECT_EQ(rowLines(list).mid(5),
              (QStringList{"      Tools/", "      index.html", "      notes.txt"}));
    EXPECT_EQ(b->undoStack()->undoText(), "Paste 3 Items");

    // A second paste, into the folder of a selected file: new copies again.
    select(list, {"notes.txt"});
    b->_EditPaste_Action();
    ASSERT_EQ(help->asFolder()->count(), 6);
    std::vector<const PluginItem*> mine, theirs;
    collect(help, mine);
    collect(a->archive(), theirs);
    QSet<QString> ids;
    for (const PluginItem* n : theirs) ids.insert(n->uid());
    for (const PluginItem* n : mine) {
        EXPECT_FALSE(ids.contains(n->uid()))
            << n->name().toStdString() << ": an identifier of its own";
        ids.insert(n->uid());
    }
    EXPECT_EQ(help->asFolder()->item(0)->asFolder()->item(0)->asFolder()->item(0)->owner(),
              help->asFolder()->item(0)->asFolder()->item(0))
        << "the copies hang together";

    // For a file manager: the linked file itself, the others written out.
    const QList<QUrl> urls = clip->urls();
    ASSERT_EQ(urls.size(), 3);
    EXPECT_EQ(urls[1].toLocalFile(), dir.path("Sample/IDE Resources/Help/index.html"));
    QFile notes(urls[2].toLocalFile());
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly)) << urls[2].toString().toStdString();
    EXPECT_EQ(notes.readAll(), "notes in memory");
    EXPECT_TRUE(urls[2].toLocalFile().startsWith(QDir::tempPath()));
    QFile tool(urls[0].toLocalFile() + "/Deep/tool.dll");
    ASSERT_TRUE(tool.open(QIODevice::ReadOnly));
    EXPECT_EQ(tool.readAll(), "tool");
    EXPECT_EQ(clip->urls(), urls) << "written once";
    EXPECT_EQ(
        clip->data("x-special/gnome-copied-files"),
        "copy\n" + urls[0].toEncoded() + "\n" + urls[1].toEncoded() + "\n" + urls[2].toEncoded());
    EXPECT_TRUE(ui->messages().isEmpty());

    // As the program ends, its items leave the clipboard; another's stay.
    NodeMimeData::leaveClipboard();
    const QMimeData* left = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(!left || !left->hasUrls());
    QGuiApplication::clipboard()->setText("someone else's");
    NodeMimeData::leaveClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "someone else's");
    delete a;
    delete b;
}

// What a file manager put on the clipboard pastes as a drop would add it;
// files another run of the program left in its temporary folder come in
// memory, since they go when that run ends.
TEST_F(UndoTest, PastingFilesFromTheDesktop) {
    dir.write("desk/readme.html", "<p>readme</p>");
    dir.write("tmp/ZanthPluginConverter-1-abc/x/copied.txt", "copied");
    test::ScopedEnv tmp("TMPDIR", dir.path("tmp").toLocal8Bit());
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    w->ListBox1()->setExpanded(0, true);
    select(w->ListBox1(), {"IDE Resources"});
    QGuiApplication::clipboard()->setMimeData(
        filesData({dir.path("desk/readme.html"), dir.path("tmp/ZanthPluginConverter-1-abc/x")}));
    w->_EditPaste_Action();
    QFile::remove(dir.path("tmp/ZanthPluginConverter-1-abc/x/copied.txt"));
    EXPECT_EQ(test::bytesOutline(w->archive()->item(1)),
              "Controls Palette/\nHelp/\nreadme.html=<p>readme</p>\nx/\n  copied.txt*=copied\n");
    EXPECT_EQ(w->undoStack()->undoText(), "Paste 2 Items");
    delete w;
}

// What a pasted folder leaves out is told once, as opening would tell it.
TEST_F(UndoTest, APastedFolderNamesWhatItLeavesOutInOneMessage) {
    dir.write("desk/Tools/ok.txt", "ok");
    for (const char* name : {"gone1", "gone2", "gone3"})
        ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir.path("desk/Tools/") + name)), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path("desk/Tools/pipe")).constData(), 0600), 0);
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    w->ListBox1()->setExpanded(0, true);
    select(w->ListBox1(), {"IDE Resources"});
    QGuiApplication::clipboard()->setMimeData(filesData({dir.path("desk/Tools")}));
    w->_EditPaste_Action();
    EXPECT_EQ(ui->messages(), QStringList{"4 problems adding to \"IDE Resources\":\n"
                                          "Left out \"Tools/gone1\": the link leads nowhere\n"
                                          "Left out \"Tools/gone2\": the link leads nowhere\n"
                                          "Left out \"Tools/gone3\": the link leads nowhere\n"
                                          "Left out \"Tools/pipe\": it is no file or folder"});
    EXPECT_EQ(test::bytesOutline(w->archive()->item(1)),
              "Controls Palette/\nHelp/\nTools/\n  ok.txt=ok\n");

    // Cancelled at any point, the paste adds nothing and says nothing.
    const int edits = w->undoStack()->count();
    setYieldInterval(0);
    for (int at = 1; at <= 12; ++at) {
        ui->clear();
        ui->cancelAtYieldPoint(at);
        w->_EditPaste_Action();
        ui->cancelAtYieldPoint(0);
        if (w->undoStack()->count() == edits) {
            EXPECT_EQ(ui->messages(), QStringList{}) << "cancelled at " << at;
        }
    }
    setYieldInterval(15'000'000);
    delete w;
}

// A drag carries the nodes and, for other programs, their files; another
// window takes the rows as copies, the window itself as a move.
TEST_F(UndoTest, RowsDraggedOut) {
    PluginViewerWindow* a = openSample();
    expandAll(a->ListBox1());
    select(a->ListBox1(), {"sample.dll", "notes.txt"});
    std::unique_ptr<QMimeData> data(a->dragData());
    ASSERT_TRUE(data);
    a->ListBox1()->markRowDrag(data.get());
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0].toLocalFile(), dir.path("Sample/Build Resources/Windows/sample.dll"));
    QFile notes(urls[1].toLocalFile());
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), "notes in memory");

    // The plugin itself goes nowhere but within its list.
    select(a->ListBox1(), {"Sample"});
    EXPECT_EQ(a->dragData(), nullptr);

    PluginViewerWindow* b = PluginViewerWindow::create(false);
    PluginListBox* list = b->ListBox1();
    list->setExpanded(0, true);
    const DragOutcome out =
        drag(list, data.get(), rowCentre(list, rowNamed(list, "IDE Resources")));
    EXPECT_TRUE(out.accepted);
    EXPECT_EQ(test::bytesOutline(b->archive()->item(1)),
              "Controls Palette/\nHelp/\nsample.dll=dll\nnotes.txt*=notes in memory\n");
    EXPECT_EQ(b->undoStack()->undoText(), "Drop 2 Items");
    EXPECT_EQ(test::bytesOutline(a->archive()->item(1)).count("notes.txt"), 1) << "a copy";
    delete a;
    delete b;
}

// "Extract To..." writes each item under the save rules: whole or not at
// all, beside it nothing left over, and a name that is taken replaced only
// when the user says so.
TEST_F(UndoTest, ExtractToWritesItemsOutOfAPackage) {
    const QByteArray library = test::noise(300000, 7);
    {
        auto plugin = PluginArchive::create(false);
        auto lib = model::PluginItemFile::create("plugin.so", true);
        lib->setRawData(library);
        plugin->item(0)->asFolder()->item(3)->asFolder()->add(lib);
        auto docs = model::PluginItemFolder::create("Docs", true);
        auto page = model::PluginItemFile::create("page.html", true);
        page->setRawData("<p>page</p>");
        docs->add(page);
        plugin->item(1)->asFolder()->add(docs);
        plugin->setName("Packed");
        dir.mkdir("pkg");
        ASSERT_TRUE(plugin->saveAsPluginFile(dir.item("pkg")));
    }
    PluginViewerWindow* w = PluginViewerWindow::create(
        PluginArchive::create(dir.item("pkg/Packed.kvx"), false, nullptr));
    ASSERT_TRUE(w);
    PluginListBox* list = w->ListBox1();
    list->setExpanded(0, true);
    list->setExpanded(rowNamed(list, "Build Resources"), true);
    list->setExpanded(rowNamed(list, "Linux X86"), true);
    list->setExpanded(rowNamed(list, "IDE Resources"), true);
    dir.mkdir("out");

    // Through the contextual menu: its last entry.
    ui->queuePopUpAnswer(2);
    ui->queueFileAnswer(dir.item("out"));
    const QPoint at = rowCentre(list, rowNamed(list, "plugin.so"));
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &click);
    ASSERT_EQ(ui->popUps().size(), 1u);
    EXPECT_EQ(ui->popUps()[0].entries, (QStringList{"Rename", "-", "Extract To..."}));
    ASSERT_EQ(ui->fileDialogs().size(), 1u);
    EXPECT_EQ(ui->fileDialogs()[0].kind, FileDialogRequest::SelectFolder);
    EXPECT_EQ(dir.read("out/plugin.so"), library) << "byte for byte";

    // A folder, and a name that is taken: asked, and kept on Cancel.
    dir.write("out/Docs/old.html", "old");
    select(list, {"Docs"});
    ui->clear();
    ui->queueFileAnswer(dir.item("out"));
    ui->queueDialogAnswer(kAnswerCancel);
    w->extractSelection();
    ASSERT_EQ(ui->shown().size(), 1u);
    EXPECT_EQ(ui->shown()[0].text,
              "\"Docs\" already exists in \"out\". Do you want to replace it?");
    EXPECT_EQ(ui->shown()[0].request.actionCaption, "Replace");
    EXPECT_EQ(test::snapshotTree(dir.path("out")).keys(),
              (QStringList{"Docs", "Docs/old.html", "plugin.so"}));

    // Replaced: the new folder whole, the old one gone, nothing else left.
    ui->clear();
    ui->queueFileAnswer(dir.item("out"));
    ui->queueDialogAnswer(kAnswerAction);
    w->extractSelection();
    const auto out = test::snapshotTree(dir.path("out"));
    EXPECT_EQ(out.keys(), (QStringList{"Docs", "Docs/page.html", "plugin.so"}));
    EXPECT_EQ(out.value("Docs/page.html"), "<p>page</p>");

    // A file over a read-only one: refused, and said.
    QFile::setPermissions(dir.path("out/plugin.so"), QFile::ReadOwner);
    select(list, {"plugin.so"});
    ui->clear();
    ui->queueFileAnswer(dir.item("out"));
    w->extractSelection();
    EXPECT_EQ(ui->messages(), QStringList{"Can't replace \"plugin.so\": it is read-only"});
    EXPECT_FALSE(w->ContentsChanged()) << "taking out is no edit";
    delete w;
}

// A link planted at the name is replaced, never written through; a cancelled
// extraction leaves the folder that was there as it was, and nothing hidden.
TEST_F(UndoTest, ExtractToReplacesALinkAndACancelLeavesTheOldItem) {
    // Enough files that writing the folder passes several yield points.
    for (int i = 0; i < 64; ++i)
        dir.write(QString("Sample/IDE Resources/Help/Images/%1.png").arg(i), "png");
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expandAll(list);
    dir.write("victim/secret", "another user's file");
    dir.write("out/Images/old.png", "old");
    ASSERT_TRUE(QFile::link(dir.path("victim/secret"), dir.path("out/index.html")));
    auto extract = [&](const char* row, const QString& into) {
        select(list, {row});
        ui->queueFileAnswer(dir.item(into));
        ui->queueDialogAnswer(kAnswerAction);
        w->extractSelection();
    };
    extract("index.html", "out");
    EXPECT_FALSE(QFileInfo(dir.path("out/index.html")).isSymLink());
    EXPECT_EQ(dir.read("out/index.html"), "<p>help</p>");
    EXPECT_EQ(dir.read("victim/secret"), "another user's file");

    // How many yield points one extraction of the folder passes.
    dir.mkdir("calibration");
    setYieldInterval(0);
    const int start = ui->yieldPoints();
    extract("Images", "calibration");
    const int points = ui->yieldPoints() - start;
    ASSERT_GE(points, 1);
    const auto before = test::snapshotTree(dir.path("out"));
    for (int n : {1, points}) {
        ui->cancelAtYieldPoint(n);
        extract("Images", "out");
        ui->cancelAtYieldPoint(0);
        EXPECT_EQ(test::snapshotTree(dir.path("out")), before) << "cancelled at " << n;
        EXPECT_EQ(test::entriesIn(dir.path("out")), (QStringList{"Images", "index.html"}));
    }
    setYieldInterval(15'000'000);
    extract("Images", "out");
    EXPECT_EQ(test::snapshotTree(dir.path("out/Images")).size(), 65);
    EXPECT_EQ(test::entriesIn(dir.path("out")), (QStringList{"Images", "index.html"}));
    delete w;
}

// A copy of a standard folder is the user's own folder: it can be renamed,
// moved and removed like any other.
TEST_F(UndoTest, ACopyOfAStandardFolderIsAnOrdinaryFolder) {
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expandAll(list);
    select(list, {"Images"});
    w->_EditCopy_Action();  // not standard: stays free
    select(list, {"Windows"});
    w->_EditCopy_Action();
    select(list, {"Help"});
    w->_EditPaste_Action();
    const PluginItemPtr pasted =
        w->archive()->item(1)->asFolder()->item(1)->asFolder()->items().back();
    ASSERT_EQ(pasted->name(), "Windows");
    EXPECT_TRUE(pasted->mutableName());
    EXPECT_TRUE(pasted->asFolder()->item(1)->mutableName()) << "Tools, inside it";
    EXPECT_FALSE(w->archive()->item(0)->asFolder()->item(2)->mutableName()) << "the original";
    select(list, {"Help"});
    list->setListIndex(list->ListCount() - 1);
    ASSERT_EQ(w->currentSelection(), pasted);
    EXPECT_TRUE(w->BtnDelete()->isEnabled());
    delete w;
}

// Replacing a folder or file would take away what a plugin's linked files
// read from, or the plugin's own folder: refused, and nothing is touched.
TEST_F(UndoTest, ExtractNeverReplacesTheFilesOfAnOpenPlugin) {
    dir.write("Sample/IDE Resources/Help/Docs/a.html", "a");
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expandAll(list);
    list->setExpanded(rowNamed(list, "Docs"), true);
    select(list, {"a.html"});
    w->RenameRow("b.html");  // its link still reads Docs/a.html
    const auto before = test::snapshotTree(dir.path("Sample"));
    struct Case {
        const char* row;
        const char* into;
    };
    for (const Case& c : {Case{"Docs", "Sample/IDE Resources/Help"},
                          Case{"index.html", "Sample/IDE Resources/Help"}}) {
        select(list, {c.row});
        ui->clear();
        ui->queueFileAnswer(dir.item(c.into));
        ui->queueDialogAnswer(kAnswerAction);
        w->extractSelection();
        EXPECT_EQ(ui->messages(),
                  QStringList{
                      QString("Can't replace \"%1\": an open plugin reads files there").arg(c.row)})
            << c.row;
        EXPECT_TRUE(test::snapshotTree(dir.path("Sample")) == before) << c.row;
    }
    EXPECT_EQ(test::bytesOutline(w->archive()->item(1)->asFolder()->item(1)).count("b.html=a"), 1);
    delete w;
}

// While a save or a read of the window runs, no edit and no undo reaches the
// tree; a drop whose reading is cancelled adds nothing.
TEST_F(UndoTest, EditsWaitWhileTheWindowIsBusy) {
    // Enough entries that the reading passes a yield point.
    for (int i = 0; i < 64; ++i) dir.write(QString("drop/Docs/%1.html").arg(i), "page");
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expandAll(list);
    select(list, {"logo.png"});
    w->_EditClear_Action();
    select(list, {"index.html"});
    w->_EditCopy_Action();
    const State before = stateOf(w);

    PluginViewerWindowTestAccess::setBusy(w, true);
    const int visits = ui->yieldPoints();
    setYieldInterval(0);
    QMimeData* dropped = filesData({dir.path("drop/Docs")});
    drag(list, dropped, rowCentre(list, rowNamed(list, "Help")));
    delete dropped;
    setYieldInterval(15'000'000);
    EXPECT_EQ(ui->yieldPoints(), visits) << "nothing was read";
    w->_EditUndo_Action();
    w->_EditClear_Action();
    w->_EditPaste_Action();
    w->RenameRow("other.html");
    PluginViewerWindowTestAccess::setBusy(w, false);
    expectSame(stateOf(w), before, "busy");
    EXPECT_EQ(w->undoStack()->count(), 1);

    setYieldInterval(0);
    ui->cancelAtYieldPoint(1);
    QMimeData* data = filesData({dir.path("drop/Docs")});
    drag(list, data, rowCentre(list, rowNamed(list, "Help")));
    delete data;
    setYieldInterval(15'000'000);
    ui->cancelAtYieldPoint(0);
    expectSame(stateOf(w), before, "cancelled drop");
    EXPECT_EQ(w->undoStack()->count(), 1);
    delete w;
}

// ---- A hostile or careless user ----

namespace {

// The scripted services, running a step at the next yield point: what a user
// could do while an operation serves events.
class HookedUI : public ScriptedUIServices {
public:
    std::function<void()> atYield;
    void yieldPoint() override {
        ScriptedUIServices::yieldPoint();
        if (atYield) std::exchange(atYield, nullptr)();
    }
};

}  // namespace

// A package saved under another name renames the plugin; that is a step of
// its own, so undo and redo never bring back a name other than the saved one
// while the window says nothing changed. Saving leaves the title as it is.
TEST_F(UndoTest, SavingUnderAnotherNameIsAStepOfItsOwn) {
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    w->ListBox1()->setListIndex(0);
    w->RenameRow("First");
    ui->queueFileAnswer(dir.item("Second.kvx"));
    w->_SaveKVXFormat_Action();
    ASSERT_TRUE(dir.exists("Second.kvx"));
    EXPECT_EQ(w->archive()->name(), "Second");
    EXPECT_EQ(rowLines(w->ListBox1()).value(0), "Second/");
    EXPECT_EQ(w->Title(), "First");
    EXPECT_FALSE(w->ContentsChanged());
    EXPECT_EQ(w->undoStack()->undoText(), "Rename \"First\"");

    w->_EditUndo_Action();
    EXPECT_EQ(w->archive()->name(), "First");
    EXPECT_EQ(w->Title(), "First");
    EXPECT_TRUE(w->ContentsChanged());
    w->_EditRedo_Action();
    EXPECT_EQ(w->archive()->name(), "Second");
    EXPECT_EQ(w->Title(), "First");
    EXPECT_FALSE(w->ContentsChanged()) << "back at what was saved";

    // The name it has already: no step.
    const int steps = w->undoStack()->count();
    ui->queueFileAnswer(dir.item("Second.kvx"));
    w->_SaveKVXFormat_Action();
    EXPECT_EQ(w->undoStack()->count(), steps);
    delete w;
}

// Whatever a drop or a paste leaves out is named, all of it in one message:
// files gone since they were copied (another run's temporary copies, once
// that run ended) and what a dropped folder holds that can't be read.
TEST_F(UndoTest, WhatADropOrPasteLeavesOutIsNamedInOneMessage) {
    dir.write("desk/readme.html", "<p>readme</p>");
    dir.write("desk/Docs/page.html", "page");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(QFile::link(dir.path(QString("nowhere%1").arg(i)),
                                dir.path(QString("desk/Docs/dangling%1").arg(i))));
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    PluginListBox* list = w->ListBox1();
    list->setExpanded(0, true);
    select(list, {"IDE Resources"});
    QGuiApplication::clipboard()->setMimeData(
        filesData({dir.path("tmp/ZanthPluginConverter-1-abc/gone.txt"),
                   dir.path("desk/readme.html"), dir.path("desk/Docs")}));
    w->_EditPaste_Action();
    EXPECT_EQ(test::outline(w->archive()->item(1)),
              "Controls Palette/\nHelp/\nreadme.html\nDocs/\n  page.html\n");
    ASSERT_EQ(ui->messages().size(), 1) << ui->messages().join('\n').toStdString();
    const QString message = ui->messages()[0];
    EXPECT_TRUE(message.contains("gone.txt")) << message.toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(message.contains(QString("dangling%1").arg(i))) << message.toStdString();

    // Nothing left to add: said, and no step.
    ui->clear();
    QGuiApplication::clipboard()->setMimeData(filesData({dir.path("desk/gone.html")}));
    w->_EditPaste_Action();
    EXPECT_EQ(ui->messages().size(), 1);
    EXPECT_TRUE(ui->messages().value(0).contains("gone.html"));
    EXPECT_EQ(w->undoStack()->count(), 1);
    delete w;
}

// Names are bytes: a name that is not UTF-8 leaves by drag with its bytes,
// whether the file is linked or written out from memory, and comes back from
// the file manager under the same bytes.
TEST_F(UndoTest, ANameThatIsNotUtf8LeavesWithItsBytes) {
    const QByteArray raw("caf\xe9.txt");
    dir.mkdir("desk");
    const QByteArray linkedPath = QFile::encodeName(dir.path("desk")) + "/linked-" + raw;
    FILE* f = ::fopen(linkedPath.constData(), "w");
    ASSERT_TRUE(f);
    ::fputs("linked", f);
    ::fclose(f);

    PluginViewerWindow* a = PluginViewerWindow::create(false);
    PluginListBox* list = a->ListBox1();
    PluginItemPtr help = a->archive()->item(1)->asFolder()->item(1);
    auto stored = model::PluginItemFile::create(decodeName(raw), true);
    stored->setRawData("stored");
    help->asFolder()->add(stored);
    help->asFolder()->add(
        model::PluginItemFile::create(dir.item("desk")->Child(decodeName("linked-" + raw)), false));
    list->setExpanded(0, true);
    list->setExpanded(rowNamed(list, "IDE Resources"), true);
    list->setExpanded(rowNamed(list, "Help"), true);
    const QList<int> rows{list->ListCount() - 2, list->ListCount() - 1};
    list->setSelectedRows(rows, rows[0]);
    std::unique_ptr<QMimeData> data(a->dragData());
    ASSERT_TRUE(data);
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 2);
    auto pathOf = [](const QUrl& url) {
        const QByteArray encoded = url.toEncoded();
        EXPECT_TRUE(encoded.startsWith("file://")) << encoded.toStdString();
        return QByteArray::fromPercentEncoding(encoded.mid(7));
    };
    auto contents = [](const QByteArray& path) {
        QByteArray out(64, '\0');
        FILE* in = ::fopen(path.constData(), "r");
        if (!in) return QByteArray("<none>");
        out.resize(::fread(out.data(), 1, out.size(), in));
        ::fclose(in);
        return out;
    };
    EXPECT_TRUE(pathOf(urls[0]).endsWith("/" + raw)) << urls[0].toEncoded().toStdString();
    EXPECT_EQ(contents(pathOf(urls[0])), "stored");
    EXPECT_EQ(pathOf(urls[1]), linkedPath);

    // Back from the file manager, into another window.
    PluginViewerWindow* b = PluginViewerWindow::create(false);
    b->ListBox1()->setListIndex(0);
    auto* back = new QMimeData;
    back->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(back);
    b->_EditPaste_Action();
    ASSERT_EQ(b->archive()->count(), 4);
    EXPECT_EQ(encodeName(b->archive()->item(2)->name()), raw);
    EXPECT_EQ(encodeName(b->archive()->item(3)->name()), "linked-" + raw);
    EXPECT_TRUE(ui->messages().isEmpty());
    delete a;
    delete b;
}

// While a save runs, what the user does in the window waits: Ctrl+Z, the Edit
// items, a rename and Extract To change nothing and write nothing. A copy of
// a large folder is an operation of its own: the window is busy, progress is
// shown, and Cancel leaves the clipboard as it was.
TEST_F(UndoTest, NothingReachesTheTreeWhileASaveRunsAndACopyIsCancellable) {
    for (int i = 0; i < 200; ++i)
        dir.write(QString("Sample/IDE Resources/Help/Many/%1.html").arg(i), "page");
    auto hooked = std::make_shared<HookedUI>();
    ScopedUI scope(hooked);
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expandAll(list);
    select(list, {"index.html"});
    w->_EditClear_Action();
    select(list, {"logo.png"});
    w->_EditCopy_Action();
    const State before = stateOf(w);
    dir.mkdir("saved");
    dir.mkdir("out");

    setYieldInterval(0);
    int fileDialogs = -1;
    hooked->atYield = [&] {
        ASSERT_TRUE(w->busy());
        fileDialogs = int(hooked->fileDialogs().size());
        QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
        w->_EditUndo_Action();
        w->_EditCut_Action();
        w->_EditPaste_Action();
        w->RenameRow("other.png");
        hooked->queueFileAnswer(dir.item("out"));
        w->extractSelection();
        fileDialogs = int(hooked->fileDialogs().size()) - fileDialogs;
    };
    hooked->queueFileAnswer(dir.item("saved"));
    w->_FileSaveAsFolderHierarchy_Action();
    setYieldInterval(15'000'000);
    EXPECT_EQ(fileDialogs, 0) << "no Extract To while the save runs";
    EXPECT_TRUE(test::snapshotTree(dir.path("out")).isEmpty());
    State after = stateOf(w);
    after.changed = before.changed;
    expectSame(after, before, "during a save");
    EXPECT_FALSE(w->ContentsChanged());
    EXPECT_TRUE(dir.exists("saved/Sample/IDE Resources/Help/Images/logo.png"));
    EXPECT_FALSE(dir.exists("saved/Sample/IDE Resources/Help/index.html"));

    // Copy: busy and shown while it runs; cancelled, it leaves the clipboard.
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    select(list, {"Help"});
    setYieldInterval(0);
    bool busyMeanwhile = false;
    hooked->atYield = [&] { busyMeanwhile = w->busy(); };
    w->_EditCopy_Action();
    EXPECT_TRUE(busyMeanwhile);
    EXPECT_TRUE(hooked->progressLabels().contains("Copying \"Help\""))
        << hooked->progressLabels().join('|').toStdString();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    EXPECT_NE(copied, clip);
    hooked->cancelAtYieldPoint(1);
    w->_EditCopy_Action();
    hooked->cancelAtYieldPoint(0);
    setYieldInterval(15'000'000);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData(), copied);
    EXPECT_TRUE(hooked->messages().isEmpty()) << hooked->messages().join('\n').toStdString();
    delete w;
}

// Extract To into a hostile folder: a link planted under the item's name is
// replaced itself, never followed; a read-only folder of that name stays; an
// item holding a damaged row of its package fails whole, naming the row, and
// leaves nothing behind.
TEST_F(UndoTest, ExtractToIntoAHostileFolder) {
    {
        auto plugin = PluginArchive::create(false);
        auto lib = model::PluginItemFile::create("lib.so", true);
        lib->setRawData("library");
        plugin->item(1)->asFolder()->add(lib);
        auto docs = model::PluginItemFolder::create("Docs", true);
        for (const char* name : {"good.html", "bad.html"}) {
            auto page = model::PluginItemFile::create(name, true);
            page->setRawData(QByteArray(200000, 'p') + name);
            docs->add(page);
        }
        plugin->item(1)->asFolder()->add(docs);
        plugin->setName("P");
        dir.mkdir("pkg");
        ASSERT_TRUE(plugin->saveAsPluginFile(dir.item("pkg")));
    }
    dir.write("victim/keep.txt", "keep");
    dir.mkdir("out");
    ASSERT_TRUE(QFile::link(dir.path("victim"), dir.path("out/Docs")));
    ASSERT_TRUE(QFile::link(dir.path("victim/keep.txt"), dir.path("out/lib.so")));
    dir.write("locked/Docs/old.html", "old");
    ASSERT_TRUE(QFile::setPermissions(dir.path("locked/Docs"), QFile::ReadOwner | QFile::ExeOwner |
                                                                   QFile::ReadGroup |
                                                                   QFile::ExeGroup));

    PluginViewerWindow* w =
        PluginViewerWindow::create(PluginArchive::create(dir.item("pkg/P.kvx"), false, nullptr));
    PluginListBox* list = w->ListBox1();
    list->setExpanded(0, true);
    list->setExpanded(rowNamed(list, "IDE Resources"), true);
    for (const char* row : {"Docs", "lib.so"}) {
        select(list, {row});
        ui->queueFileAnswer(dir.item("out"));
        ui->queueDialogAnswer(kAnswerAction);
        w->extractSelection();
    }
    EXPECT_EQ(ui->messages(),
              (QStringList{"\"Docs\" already exists in \"out\". Do you want to replace it?",
                           "\"lib.so\" already exists in \"out\". Do you want to replace it?"}));
    EXPECT_EQ(test::snapshotTree(dir.path("victim")),
              (QMap<QString, QByteArray>{{"keep.txt", "keep"}}))
        << "the links were not followed";
    const auto out = test::snapshotTree(dir.path("out"));
    EXPECT_EQ(out.keys(), (QStringList{"Docs", "Docs/bad.html", "Docs/good.html", "lib.so"}));
    EXPECT_EQ(out.value("lib.so"), "library");

    // A read-only folder of that name.
    ui->clear();
    select(list, {"Docs"});
    ui->queueFileAnswer(dir.item("locked"));
    ui->queueDialogAnswer(kAnswerAction);
    w->extractSelection();
    EXPECT_EQ(ui->messages(), QStringList{"Can't replace \"Docs\": it is read-only"});
    EXPECT_EQ(test::snapshotTree(dir.path("locked")).keys(),
              (QStringList{"Docs", "Docs/old.html"}));
    delete w;

    // The page's data damaged in the package: it inflates for a while, then
    // breaks off.
    const QByteArray page = test::bytesOf(300000, 1);
    const QByteArray broken = qCompress(page).mid(4);  // a zlib stream
    const auto damaged = test::runProcess(
        "sqlite3", {dir.path("pkg/P.kvx"),
                    QString("UPDATE sqlar SET sz = %1, data = X'%2' WHERE name LIKE '%bad.html'")
                        .arg(page.size())
                        .arg(QString::fromLatin1(broken.left(broken.size() / 2).toHex()))});
    ASSERT_EQ(damaged.exitCode, 0) << damaged.output.toStdString();
    w = PluginViewerWindow::create(PluginArchive::create(dir.item("pkg/P.kvx"), false, nullptr));
    list = w->ListBox1();
    list->setExpanded(0, true);
    list->setExpanded(rowNamed(list, "IDE Resources"), true);
    dir.mkdir("fresh");
    select(list, {"Docs", "lib.so"});
    ui->clear();
    ui->queueFileAnswer(dir.item("fresh"));
    w->extractSelection();
    ASSERT_EQ(ui->messages().size(), 1) << ui->messages().join('\n').toStdString();
    EXPECT_TRUE(ui->messages()[0].contains("bad.html")) << ui->messages()[0].toStdString();
    EXPECT_TRUE(ui->messages()[0].contains("Can't extract \"Docs\""))
        << ui->messages()[0].toStdString();
    EXPECT_EQ(test::snapshotTree(dir.path("fresh")).keys(), QStringList{"lib.so"})
        << "Docs whole or not at all, nothing else left";
    delete w;
}

// A removal of thousands of rows comes back in one undo, rows and all, and
// goes again in one redo; a file whose source went meanwhile comes back as
// it is (a save then names it).
TEST_F(UndoTest, ThousandsOfRowsRemovedComeBackInOneStep) {
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i)
        dir.write(QString("Sample/IDE Resources/Help/Many/%1.html").arg(i, 4, 10, QChar('0')), "p");
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expandAll(list);
    list->setExpanded(rowNamed(list, "Many"), true);
    const int first = rowNamed(list, "0000.html");
    QList<int> rows;
    for (int i = 0; i < kFiles; ++i) rows << first + i;
    rows << rowNamed(list, "sample.dll");
    list->setSelectedRows(rows, first);
    const State before = stateOf(w);
    QTest::keyClick(list, Qt::Key_Delete);
    const State after = stateOf(w);
    EXPECT_EQ(after.rows.size(), before.rows.size() - kFiles - 1);
    EXPECT_EQ(w->undoStack()->undoText(), QString("Remove %1 Items").arg(kFiles + 1));

    w->_EditUndo_Action();
    expectSame(stateOf(w), before, "undone");
    w->_EditRedo_Action();
    expectSame(stateOf(w), after, "redone");

    // The library's file goes while it is out of the tree: the very node
    // comes back, with its row.
    QFile::remove(dir.path("Sample/Build Resources/Windows/sample.dll"));
    w->_EditUndo_Action();
    const State back = stateOf(w);
    EXPECT_TRUE(back.nodes == before.nodes);
    EXPECT_EQ(back.rows, before.rows);

    dir.mkdir("saved");
    ui->queueFileAnswer(dir.item("saved"));
    w->_FileSaveAsFolderHierarchy_Action();
    EXPECT_TRUE(ui->messages().join('\n').contains("Can't store file \"sample.dll\""))
        << ui->messages().join('\n').toStdString();
    delete w;
}

// Two selected items of one name would land on one place: the second is not
// written over the first, and says so.
TEST_F(UndoTest, ExtractNeverWritesOneItemOverAnother) {
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    PluginListBox* list = w->ListBox1();
    auto ide = w->archive()->item(1)->asFolder();
    for (auto* folder : {ide, ide->item(1)->asFolder()}) {
        auto page = model::PluginItemFile::create("page.html", true);
        page->setRawData(folder == ide ? "outer" : "inner");
        folder->add(page);
    }
    list->setExpanded(0, true);
    list->setExpanded(rowNamed(list, "IDE Resources"), true);
    list->setExpanded(rowNamed(list, "Help"), true);
    QList<int> rows;
    for (int i = 0; i < list->ListCount(); ++i)
        if (list->RowTag(i)->name() == "page.html") rows << i;
    ASSERT_EQ(rows.size(), 2);
    list->setSelectedRows(rows, rows[0]);
    dir.mkdir("out");
    ui->queueFileAnswer(dir.item("out"));
    w->extractSelection();
    EXPECT_EQ(dir.read("out/page.html"), "inner") << "the first, top to bottom";
    EXPECT_EQ(ui->messages(),
              QStringList{"Can't extract \"page.html\": another item of that name goes there"});
    delete w;
}

// Files written out for the clipboard that went meanwhile (a cleaner of the
// temporary folder) are written again when asked for.
TEST_F(UndoTest, TheClipboardWritesAgainWhatWentFromTheTemporaryFolder) {
    PluginViewerWindow* w = openSample();
    expandAll(w->ListBox1());
    select(w->ListBox1(), {"notes.txt", "Deep"});
    w->_EditCopy_Action();
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    const QList<QUrl> urls = clip->urls();
    ASSERT_EQ(urls.size(), 2);
    QDir(urls[0].toLocalFile()).removeRecursively();
    QFile::remove(urls[1].toLocalFile());
    const QList<QUrl> again = clip->urls();
    ASSERT_EQ(again.size(), 2);
    QFile tool(again[0].toLocalFile() + "/tool.dll");
    ASSERT_TRUE(tool.open(QIODevice::ReadOnly));
    EXPECT_EQ(tool.readAll(), "tool");
    QFile notes(again[1].toLocalFile());
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), "notes in memory");
    delete w;
}

// Copies from a package stay whole when the window they came from closes
// before the paste, and a paste's undo and redo after a save keep to them.
TEST_F(UndoTest, APasteOutlivesTheWindowItCameFrom) {
    const QByteArray library = test::noise(200000, 3);
    {
        auto plugin = PluginArchive::create(false);
        auto lib = model::PluginItemFile::create("plugin.so", true);
        lib->setRawData(library);
        plugin->item(0)->asFolder()->item(3)->asFolder()->add(lib);
        plugin->setName("Packed");
        dir.mkdir("pkg");
        ASSERT_TRUE(plugin->saveAsPluginFile(dir.item("pkg")));
    }
    PluginViewerWindow* a = PluginViewerWindow::create(
        PluginArchive::create(dir.item("pkg/Packed.kvx"), false, nullptr));
    expandAll(a->ListBox1());
    a->ListBox1()->setExpanded(rowNamed(a->ListBox1(), "Linux X86"), true);
    select(a->ListBox1(), {"plugin.so"});
    a->_EditCopy_Action();
    a->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(PluginViewerWindow::windows().size(), 0);

    PluginViewerWindow* b = PluginViewerWindow::create(false);
    b->ListBox1()->setListIndex(0);
    b->_EditPaste_Action();
    dir.mkdir("one");
    ui->queueFileAnswer(dir.item("one"));
    b->_FileSaveAsFolderHierarchy_Action();
    EXPECT_EQ(dir.read("one/Untitled/plugin.so"), library);
    b->_EditUndo_Action();
    EXPECT_TRUE(b->ContentsChanged());
    b->_EditRedo_Action();
    EXPECT_FALSE(b->ContentsChanged());
    dir.mkdir("two");
    ui->queueFileAnswer(dir.item("two"));
    b->_FileSaveAsFolderHierarchy_Action();
    EXPECT_EQ(dir.read("two/Untitled/plugin.so"), library);
    EXPECT_TRUE(ui->messages().isEmpty()) << ui->messages().join('\n').toStdString();
    delete b;
}
