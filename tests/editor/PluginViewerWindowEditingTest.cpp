/*
 * Tests editing in the plugin viewer window: which buttons the selection enables, adding folders
 * and files through the add menu, removing rows, drops from the file manager and of rows, refusing
 * edits while a save yields, renaming in the bubble, the contextual menu, and what a double-click
 * opens. Most tests open a plugin from a temporary folder through the EditingTest fixture and
 * drive it with real Qt events. The `ui` object takes queued answers for pop-ups and file dialogs
 * and records messages, so each answer must be queued before the action that asks for it. The
 * `drag` helper replays a whole drag on the list's viewport, and every window a test opened
 * besides the plugin viewers is closed when the fixture ends.
 */
#include "support/EditorTestSupport.h"

#include "app/HTMLViewerWind.h"
#include "app/PictureViewerWind.h"
#include "controls/ContainerControlBubble.h"
#include "editor/BevelButton.h"
#include "model/PluginItemFile.h"
#include "platform/Yield.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

using namespace zpc;
using namespace zpc::editor;
using namespace zpc::platform;
using archive::PluginArchive;
using model::PluginItemPtr;
using test::rowLines;
using test::rowNamed;
using test::TempDir;

namespace {

// The message expected when Add File is given a file that no longer exists on disk.
const QString kAddOnly = "You can add items to the current plugin hierarchy only";

class EditingTest : public test::EditorTest {
protected:
    // Closes every top-level window except the plugin viewers, such as the document and picture
    // viewers that double-clicks open. It then flushes deferred deletes so those widgets are
    // destroyed before the next test starts.
    ~EditingTest() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!qobject_cast<PluginViewerWindow*>(w)) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // "Sample" from disk: a library, a help page and an empty folder.
    PluginViewerWindow* openSample() {
        dir.write("Sample/Build Resources/Windows/sample.dll", "dll");
        dir.write("Sample/IDE Resources/Help/index.html", "<p>help</p>");
        dir.mkdir("Sample/IDE Resources/Help/Images");
        PluginViewerWindow* w =
            PluginViewerWindow::create(PluginArchive::create(dir.item("Sample"), false, nullptr));
        // Lets queued events run before the caller measures rows or sends events to them.
        QCoreApplication::processEvents();
        return w;
    }

    // Opens the rows along the path of names.
    static void expand(PluginListBox* list, const QStringList& names) {
        // Row 0, the plugin, opens first because rowNamed only finds rows that are shown. Each
        // name must therefore be a child of a row already open, e.g. {"Build Resources",
        // "Windows"}.
        list->setExpanded(0, true);
        for (const QString& n : names) list->setExpanded(rowNamed(list, n), true);
    }

    static QPoint rowCentre(PluginListBox* list, int row) {
        // The centre is in viewport coordinates, which is what the drag, mouse and context events
        // sent to the viewport expect.
        return list->visualRect(list->rows()->index(row)).center();
    }

    // Chooses an entry of the add button's menu with the mouse.
    void chooseAdd(PluginViewerWindow* w, int entry) {
        // The answer is queued before the click because the menu is taken during the click. Entry
        // 0 is "Add New Folder", 1 is "Add File...", and -1 chooses nothing.
        ui->queuePopUpAnswer(entry);
        QTest::mouseClick(w->BtnAdd(), Qt::LeftButton);
    }

    TempDir dir;
};

// A drag from outside or of a row, as the platform delivers it: entering, one
// move at the point, then the drop if the move was accepted, else leaving.
struct DragOutcome {
    // Whether the viewport accepted the enter event; if it did not, no move is sent.
    bool entered = false;
    // Whether the move was accepted; this alone decides between a drop and a leave.
    bool accepted = false;
};
// whileOver runs after the move and before the drop or leave, so callers can read the highlighted
// row and the cursor in the middle of the drag. The caller keeps ownership of data.
DragOutcome drag(PluginListBox* list, QMimeData* data, QPoint at,
                 std::function<void()> whileOver = {}) {
    DragOutcome out;
    QWidget* vp = list->viewport();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &enter);
    out.entered = enter.isAccepted();
    if (!out.entered) return out;
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &move);
    out.accepted = move.isAccepted();
    if (whileOver) whileOver();
    if (out.accepted) {
        QDropEvent drop(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &drop);
    } else {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(vp, &leave);
    }
    return out;
}

// Builds a drag payload of local file URLs, in the given order; the caller owns the returned
// object.
QMimeData* fileDrag(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

// Collects the visible top-level windows of type T, so a viewer that was closed but not yet
// deleted is not counted.
template <class T>
QList<T*> openWindowsOf() {
    QList<T*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) found << t;
    return found;
}

}  // namespace

// The last case repeats "none" after a file row was selected, so clearing the selection must also
// disable both buttons again.
TEST_F(EditingTest, TheSelectionEnablesTheButtons) {
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expand(list, {"Build Resources", "Windows"});
    struct Case {
        const char* row;
        bool add, remove;
    };
    // The plugin is never removed; its standard folders are, like any other.
    const Case cases[] = {{nullptr, false, false},         {"Sample", true, false},
                          {"Build Resources", true, true}, {"Windows", true, true},
                          {"sample.dll", false, true},     {nullptr, false, false}};
    for (const Case& c : cases) {
        // A case without a row clears the selection with index -1.
        list->setListIndex(c.row ? rowNamed(list, c.row) : -1);
        EXPECT_EQ(w->BtnAdd()->isEnabled(), c.add) << (c.row ? c.row : "none");
        EXPECT_EQ(w->BtnDelete()->isEnabled(), c.remove) << (c.row ? c.row : "none");
        EXPECT_EQ(w->currentSelection(), c.row ? list->RowTag(rowNamed(list, c.row)) : nullptr);
    }
    EXPECT_FALSE(w->ContentsChanged()) << "selecting is no edit";
}

TEST_F(EditingTest, AddNewFolderAppendsAndInsertsARowOnlyUnderAnOpenFolder) {
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    list->setExpanded(0, true);

    // A collapsed folder: the tree grows, the rows do not.
    list->setListIndex(rowNamed(list, "IDE Resources"));
    // IDE Resources is still collapsed, so both new folders are appended to its children with the
    // same name "Untitled" while the shown rows stay as they were. item(1) of the archive is IDE
    // Resources.
    chooseAdd(w, 0);
    chooseAdd(w, 0);
    ASSERT_EQ(ui->popUps().size(), 2u);
    EXPECT_EQ(ui->popUps()[0].entries, (QStringList{"Add New Folder", "Add File..."}));
    EXPECT_EQ(test::outline(w->archive()->item(1)),
              "Controls Palette/\nHelp/\n  Images/\n  index.html\nUntitled/\nUntitled/\n");
    EXPECT_EQ(rowLines(list), (QStringList{"Sample/-", "  Build Resources/", "  IDE Resources/"}));
    EXPECT_TRUE(w->ContentsChanged());

    // An open folder whose last child is open: after that child's rows.
    expand(list, {"IDE Resources"});
    // With IDE Resources open it is the last top-level folder, so the last row is its second
    // Untitled (rows: Sample, Build Resources, IDE Resources, Controls Palette, Help, Untitled,
    // Untitled: index 6).
    const int lastUntitled = list->ListCount() - 1;
    list->setExpanded(lastUntitled, true);
    list->setListIndex(lastUntitled);
    chooseAdd(w, 0);  // a child of that Untitled
    list->setListIndex(rowNamed(list, "IDE Resources"));
    // The new folder under IDE Resources must come after every shown row of its last child,
    // including the nested Untitled just added, not directly after that child's own row.
    chooseAdd(w, 0);
    EXPECT_EQ(rowLines(list).mid(2),
              (QStringList{"  IDE Resources/-", "    Controls Palette/", "    Help/",
                           "    Untitled/", "    Untitled/-", "      Untitled/", "    Untitled/"}));
    // Every row keeps a tag, and the last row is the fifth child (index 4) of IDE Resources:
    // Controls Palette, Help and three Untitled folders.
    for (int i = 0; i < list->ListCount(); ++i) ASSERT_TRUE(list->RowTag(i));
    EXPECT_EQ(list->RowTag(list->ListCount() - 1), w->archive()->item(1)->asFolder()->item(4));

    // Nothing chosen from the menu: nothing happens.
    const QString before = test::outline(w->archive());
    chooseAdd(w, -1);
    EXPECT_EQ(test::outline(w->archive()), before);

    // The Insert key pops up the same menu; on a file row, where the button
    // is disabled, it does nothing.
    list->setListIndex(0);
    ui->queuePopUpAnswer(0);
    QTest::keyClick(list, Qt::Key_Insert);
    EXPECT_EQ(w->archive()->item(2)->name(), "Untitled");
    expand(list, {"Build Resources", "Windows"});
    list->setListIndex(rowNamed(list, "sample.dll"));
    // The pop-up count is taken first, so an unchanged count proves Insert on a file row asked for
    // no menu.
    const size_t popUps = ui->popUps().size();
    QTest::keyClick(list, Qt::Key_Insert);
    EXPECT_EQ(ui->popUps().size(), popUps);
}

TEST_F(EditingTest, AddFileLinksTheChosenFileAndRefusesOneThatIsGone) {
    dir.write("extra/readme.html", "<p>readme</p>");
    // A new plugin built with its standard folders; its Help folder starts empty, as the first
    // outline shows.
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    PluginListBox* list = w->ListBox1();
    expand(list, {"IDE Resources"});
    list->setListIndex(rowNamed(list, "Help"));

    // A null answer cancels the dialog; the request is still recorded, which lets the test check
    // its kind, owner window and empty filter.
    ui->queueFileAnswer(nullptr);
    chooseAdd(w, 1);
    EXPECT_EQ(test::outline(w->archive()->item(1)), "Controls Palette/\nHelp/\n") << "cancelled";
    ASSERT_EQ(ui->fileDialogs().size(), 1u);
    EXPECT_EQ(ui->fileDialogs()[0].kind, FileDialogRequest::Open);
    EXPECT_EQ(ui->fileDialogs()[0].window, w) << "a sheet of the window";
    EXPECT_TRUE(ui->fileDialogs()[0].filter.isEmpty());

    ui->queueFileAnswer(dir.item("extra/readme.html"));
    chooseAdd(w, 1);
    // The path item(1), then item(1), then item(0) leads from IDE Resources to Help to its first
    // child.
    auto file = std::dynamic_pointer_cast<model::PluginItemFile>(
        w->archive()->item(1)->asFolder()->item(1)->asFolder()->item(0));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name(), "readme.html");
    EXPECT_FALSE(file->isStored()) << "linked to the disk, not read";
    EXPECT_EQ(file->dataSource()->NativePath(), dir.path("extra/readme.html"));
    EXPECT_TRUE(ui->messages().isEmpty());

    // A file that is not on disk is refused with a message and Help keeps its one file.
    ui->queueFileAnswer(dir.item("extra/gone.html"));
    chooseAdd(w, 1);
    EXPECT_EQ(ui->messages(), QStringList{kAddOnly});
    EXPECT_EQ(w->archive()->item(1)->asFolder()->item(1)->asFolder()->count(), 1);
}

TEST_F(EditingTest, RemovingTakesTheRowAndEverythingShownUnderIt) {
    dir.write("Sample/Build Resources/Windows/Tools/Deep/tool.dll", "tool");
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expand(list, {"Build Resources", "Windows", "Tools", "Deep", "IDE Resources", "Help"});
    // 15 rows: Sample, Build Resources and its four platform folders (6), sample.dll and Tools
    // (8), Deep (9), tool.dll (10), IDE Resources (11), Controls Palette and Help (13), Images and
    // index.html (15). Removing Tools takes Tools, Deep and tool.dll, leaving 12.
    ASSERT_EQ(list->ListCount(), 15);

    list->setListIndex(rowNamed(list, "Tools"));
    QTest::mouseClick(w->BtnDelete(), Qt::LeftButton);
    EXPECT_EQ(
        rowLines(list).mid(0, 7),
        (QStringList{"Sample/-", "  Build Resources/-", "    Mac Carbon Mach-O Universal/",
                     "    Mac Cocoa/", "    Windows/-", "      sample.dll", "    Linux X86/"}));
    EXPECT_EQ(list->ListCount(), 12);
    // Windows is item 2 of Build Resources and now holds only sample.dll.
    EXPECT_EQ(test::outline(w->archive()->item(0)->asFolder()->item(2)), "sample.dll\n");
    EXPECT_TRUE(w->ContentsChanged());
    EXPECT_TRUE(dir.exists("Sample/Build Resources/Windows/Tools/Deep/tool.dll"))
        << "the disk is untouched";
    EXPECT_EQ(w->currentSelection(), nullptr);
    EXPECT_FALSE(w->BtnDelete()->isEnabled());

    // The keyboard: Delete and Backspace remove, a standard folder too; never
    // the root.
    list->setListIndex(rowNamed(list, "index.html"));
    QTest::keyClick(list, Qt::Key_Delete);
    list->setListIndex(rowNamed(list, "Images"));
    QTest::keyClick(list, Qt::Key_Backspace);
    list->setListIndex(0);
    QTest::keyClick(list, Qt::Key_Delete);
    list->setListIndex(rowNamed(list, "Build Resources"));
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(rowLines(list), (QStringList{"Sample/-", "  IDE Resources/-", "    Controls Palette/",
                                           "    Help/-"}));
    EXPECT_EQ(test::outline(w->archive()), "IDE Resources/\n  Controls Palette/\n  Help/\n");
}

TEST_F(EditingTest, DropsFromTheFileManager) {
    dir.write("drop/Docs/guide.html", "<p>guide</p>");
    dir.write("drop/Docs/img/logo.png", "png");
    dir.write("drop/Tool.bundle/Contents/MacOS/Tool", "exe");
    dir.write("drop/notes.txt", "notes");
    struct Case {
        const char* what;
        QStringList paths;  // dropped; empty: text only
        const char* onto;   // the row under the pointer; nil: below the last row
        bool accepted;
        const char* helpAfter;  // the outline of "Help" afterwards
    };
    // A .bundle folder is added as the single program found in its Contents/MacOS folder. A drop
    // below the last row, or one carrying only text, is refused.
    const Case cases[] = {
        {"a folder is read with its contents",
         {"drop/Docs"},
         "Help",
         true,
         "Images/\nindex.html\nDocs/\n  guide.html\n  img/\n    logo.png\n"},
        {"a .bundle folder is one file, its program",
         {"drop/Tool.bundle"},
         "Help",
         true,
         "Images/\nindex.html\nTool\n"},
        {"over a file row: into the file's folder",
         {"drop/notes.txt"},
         "index.html",
         true,
         "Images/\nindex.html\nnotes.txt\n"},
        {"several at once, in order",
         {"drop/notes.txt", "drop/Docs/guide.html"},
         "Help",
         true,
         "Images/\nindex.html\nnotes.txt\nguide.html\n"},
        {"outside any row", {"drop/notes.txt"}, nullptr, false, "Images/\nindex.html\n"},
        {"no file at all", {}, "Help", false, "Images/\nindex.html\n"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh window so every case starts from the same tree; the window is
        // deleted at the end of the iteration.
        PluginViewerWindow* w = openSample();
        PluginListBox* list = w->ListBox1();
        expand(list, {"IDE Resources", "Help"});
        const int help = rowNamed(list, "Help");
        const QStringList rowsBefore = rowLines(list);

        QStringList paths;
        for (const QString& p : c.paths) paths << dir.path(p);
        QMimeData* data = paths.isEmpty() ? new QMimeData : fileDrag(paths);
        if (paths.isEmpty()) data->setText("just text");
        // Five pixels above the bottom of the viewport lies below every row of this short list.
        const QPoint at = c.onto ? rowCentre(list, rowNamed(list, c.onto))
                                 : QPoint(40, list->viewport()->height() - 5);
        // These impossible values tell apart a whileOver callback that never ran from one that
        // read real values.
        int targetWhileOver = -2;
        Qt::CursorShape cursorWhileOver = Qt::BlankCursor;
        const DragOutcome out = drag(list, data, at, [&] {
            targetWhileOver = w->dragRowTarget();
            cursorWhileOver = list->mouseCursor();
        });
        delete data;

        EXPECT_EQ(out.accepted, c.accepted) << c.what;
        EXPECT_EQ(test::outline(w->archive()->item(1)->asFolder()->item(1)), QString(c.helpAfter))
            << c.what;
        EXPECT_EQ(w->ContentsChanged(), c.accepted) << c.what;
        EXPECT_EQ(w->dragRowTarget(), -1) << c.what << ": no highlight afterwards";
        EXPECT_EQ(list->mouseCursor(), Qt::ArrowCursor) << c.what;
        if (c.accepted) {
            // Even a drop on index.html highlights Help, since a file row stands for the folder
            // that holds it.
            EXPECT_EQ(targetWhileOver, help) << c.what;
            EXPECT_EQ(cursorWhileOver, Qt::DragCopyCursor) << c.what;
            // Help is open: the new rows follow its shown rows, in order.
            const QStringList rows = rowLines(list);
            EXPECT_EQ(rows.mid(0, rowsBefore.size()), rowsBefore) << c.what;
            // Help is open, so each dropped path adds exactly one row: a dropped folder such as
            // Docs arrives closed, and a bundle becomes one file.
            EXPECT_EQ(rows.size(), rowsBefore.size() + c.paths.size()) << c.what;
        } else {
            EXPECT_EQ(rowLines(list), rowsBefore) << c.what;
            // A text-only drag is refused at enter, so the callback never ran and the sentinels
            // hold nothing to check.
            if (out.entered) {
                EXPECT_EQ(targetWhileOver, -1) << c.what;
                EXPECT_EQ(cursorWhileOver, Qt::ArrowCursor) << c.what;
            }
        }
        EXPECT_TRUE(ui->messages().isEmpty()) << c.what;
        delete w;
    }
}

// Each dropped file once, each shown row a bounded number of times: the work
// of a drop grows with files plus rows, not with their product.
TEST_F(EditingTest, ADropOntoALongListIsLinear) {
    constexpr int kShown = 2000, kDropped = 200;
    QStringList paths;
    for (int i = 0; i < kDropped; ++i) {
        // Zero-padded names, f000 to f199, so the alphabetical order and the drop order agree for
        // the checks below.
        const QString name = QString("drop/f%1.txt").arg(i, 3, 10, QChar('0'));
        dir.write(name, "x");
        paths << dir.path(name);
    }
    auto plugin = PluginArchive::create(false);
    auto wide = model::PluginItemFolder::create("Wide", true);
    for (int i = 0; i < kShown; ++i)
        wide->add(model::PluginItemFolder::create(QString::number(i), true));
    plugin->add(wide);
    PluginViewerWindow* w = PluginViewerWindow::create(plugin);
    PluginListBox* list = w->ListBox1();
    expand(list, {"Wide"});
    const int rowsBefore = list->ListCount();
    ASSERT_EQ(rowsBefore, 4 + kShown);

    setYieldInterval(0);
    const int visitsBefore = ui->yieldPoints();
    QMimeData* data = fileDrag(paths);
    // Dropping onto row 0 adds the files to the plugin's root; as its last children they follow
    // every shown row, including all 2000 under Wide.
    drag(list, data, rowCentre(list, 0));
    delete data;
    const int visits = ui->yieldPoints() - visitsBefore;
    setYieldInterval(15'000'000);

    ASSERT_EQ(list->ListCount(), rowsBefore + kDropped);
    EXPECT_EQ(list->RowTag(rowsBefore)->name(), "f000.txt") << "after every shown row";
    EXPECT_EQ(list->RowTag(list->ListCount() - 1)->name(), "f199.txt");
    // A yield point is visited every 16th yield.
    EXPECT_LT(visits, rowsBefore + kDropped);
    delete w;
}

TEST_F(EditingTest, MovingARowDownIntoAFolder) {
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    // Windows/Tools, open with its library, goes into Help, open below it.
    const auto windows = w->archive()->item(0)->asFolder()->item(2)->asFolder();
    const auto tools = model::PluginItemFolder::create("Tools", true);
    tools->add(windows->item(0));
    windows->items().clear();
    windows->add(tools);
    expand(list, {"Build Resources", "Windows", "Tools", "IDE Resources", "Help"});
    list->setListIndex(rowNamed(list, "Tools"));
    // The drag payload of the selected row; the caller owns it.
    QMimeData* data = list->rowDragData();
    int highlighted = -2;
    const DragOutcome out = drag(list, data, rowCentre(list, rowNamed(list, "Help")),
                                 [&] { highlighted = w->dragRowTarget(); });
    delete data;
    EXPECT_TRUE(out.accepted);
    // The highlight was read during the drag, while Tools and sample.dll were still shown above
    // Help. After the drop those two rows are gone, so Help's row is 2 lower than it was then.
    EXPECT_EQ(highlighted, rowNamed(list, "Help") + 2) << "Tools and its library were above it";
    EXPECT_EQ(rowLines(list),
              (QStringList{"Sample/-", "  Build Resources/-", "    Mac Carbon Mach-O Universal/",
                           "    Mac Cocoa/", "    Windows/-", "    Linux X86/", "  IDE Resources/-",
                           "    Controls Palette/", "    Help/-", "      Images/",
                           "      index.html", "      Tools/"}));
    EXPECT_EQ(test::outline(w->archive()->item(1)),
              "Controls Palette/\nHelp/\n  Images/\n  index.html\n  Tools/\n    sample.dll\n");
    EXPECT_TRUE(w->ContentsChanged());
    EXPECT_EQ(w->dragRowTarget(), -1);

    // A file dropped on a file row of another folder goes into that folder;
    // dropped on empty space, into the plugin's root; the list never moves
    // rows itself and the moved rows appear once.
    list->setListIndex(rowNamed(list, "index.html"));
    // The same payload serves the next drag too, yet Images is what moves there, so a row drop
    // acts on the row selected at drop time.
    data = list->rowDragData();
    drag(list, data, rowCentre(list, rowNamed(list, "Linux X86")));
    EXPECT_TRUE(test::outline(w->archive()->item(0)).contains("Linux X86/\n  index.html\n"));
    EXPECT_EQ(rowLines(list).filter("index.html"), QStringList())
        << "Linux X86 is closed: the file has no row";
    list->setListIndex(rowNamed(list, "Images"));
    drag(list, data, QPoint(40, list->viewport()->height() - 5));
    delete data;
    // Images becomes the root's third child, shown as the last row at the first level.
    EXPECT_EQ(rowLines(list).last(), "  Images/");
    EXPECT_EQ(w->archive()->item(2)->name(), "Images");
    EXPECT_TRUE(ui->messages().isEmpty());
}

TEST_F(EditingTest, AFolderNeverMovesIntoItselfAndTheRootNeverMoves) {
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expand(list, {"IDE Resources", "Help", "Images"});
    const QStringList rows = rowLines(list);
    const QString tree = test::outline(w->archive());
    struct Case {
        const char* moved;
        const char* onto;
        const char* message;  // nil: the list refuses the drop itself
    };
    const Case cases[] = {
        {"IDE Resources", "Images",
         "A folder can't be moved into itself or into a folder inside it."},
        {"Help", "index.html", "A folder can't be moved into itself or into a folder inside it."},
        {"Sample", "Help", "The plugin itself can't be moved into a folder."},
        {"Help", "Help", nullptr},
    };
    for (const Case& c : cases) {
        // Messages are cleared per case so each case sees only its own refusal.
        ui->clear();
        list->setListIndex(rowNamed(list, c.moved));
        QMimeData* data = list->rowDragData();
        const DragOutcome out = drag(list, data, rowCentre(list, rowNamed(list, c.onto)));
        delete data;
        // Where a message is expected, the list accepts the drop and the window then refuses the
        // move; for Help onto Help the list refuses it at the move. Rows and tree stay unchanged
        // either way.
        EXPECT_EQ(out.accepted, c.message != nullptr) << c.moved << " onto " << c.onto;
        EXPECT_EQ(ui->messages(), c.message ? QStringList{c.message} : QStringList())
            << c.moved << " onto " << c.onto;
        EXPECT_EQ(rowLines(list), rows) << c.moved << " onto " << c.onto;
        EXPECT_EQ(test::outline(w->archive()), tree) << c.moved << " onto " << c.onto;
    }
    EXPECT_FALSE(w->ContentsChanged());
}

// A save yields, and Qt's input filter holds back clicks and keys but not
// drags from the desktop: every edit, and every other command, waits. Were a
// drop taken, the save would write the tree without it and then mark the
// window saved, and closing would lose it without a word.
TEST_F(EditingTest, NothingIsEditedWhileTheWindowSaves) {
    // Large enough that its copy alone passes several yield points.
    dir.write("Sample/Build Resources/Linux X86/big.so", test::noise(2 << 20, 1));
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    dir.write("dropped.txt", "dropped");
    dir.mkdir("out");
    const QString before = test::outline(w->archive());
    // Another window waits too: its edit would run inside this save's yield.
    PluginViewerWindow* other = PluginViewerWindow::create(false);
    const QString otherBefore = test::outline(other->archive());
    const bool otherChanged = other->ContentsChanged();
    platform::setYieldInterval(0);
    // The folder the save asks for; a second save would record a second dialog.
    ui->queueFileAnswer(dir.item("out"));
    bool reached = false;
    DragOutcome during, duringOther;
    // At the third yield point inside the save, drops on both windows and two more commands are
    // attempted; each must be refused or ignored.
    ui->atYieldPoint(3, [&] {
        reached = true;
        during = drag(list, fileDrag({dir.path("dropped.txt")}), rowCentre(list, 0));
        duringOther = drag(other->ListBox1(), fileDrag({dir.path("dropped.txt")}),
                           rowCentre(other->ListBox1(), 0));
        EXPECT_FALSE(w->acceptsEdits());
        w->_SaveKVXFormat_Action();
        w->_EditRevert_Action();
    });
    // This save runs the yields, and with them the callback above.
    w->_FileSaveAsFolderHierarchy_Action();
    platform::setYieldInterval(15'000'000);
    ASSERT_TRUE(reached);
    EXPECT_TRUE(during.entered);
    EXPECT_FALSE(during.accepted) << "the drop is refused";
    EXPECT_FALSE(duringOther.accepted);
    EXPECT_EQ(test::outline(w->archive()), before);
    EXPECT_EQ(test::outline(other->archive()), otherBefore);
    EXPECT_EQ(other->ContentsChanged(), otherChanged);
    EXPECT_EQ(ui->fileDialogs().size(), 1u) << "no second save began";
    EXPECT_FALSE(w->ContentsChanged());
    EXPECT_FALSE(dir.exists("out/Sample/dropped.txt"));

    // Once the save is done, the same drop is an edit like any other.
    EXPECT_TRUE(w->acceptsEdits());
    // The count is taken first so the accepted drop must raise it by exactly one.
    const quint64 edits = w->editCount();
    EXPECT_TRUE(drag(list, fileDrag({dir.path("dropped.txt")}), rowCentre(list, 0)).accepted);
    EXPECT_TRUE(w->ContentsChanged());
    EXPECT_EQ(w->editCount(), edits + 1);
}

// An edit made while a save runs, by whatever way, keeps the window changed.
TEST_F(EditingTest, ASaveKeepsTheWindowChangedWhenItWasEditedMeanwhile) {
    // Large enough that its copy alone passes several yield points.
    dir.write("Sample/Build Resources/Linux X86/big.so", test::noise(2 << 20, 1));
    PluginViewerWindow* w = openSample();
    dir.mkdir("out");
    platform::setYieldInterval(0);
    ui->queueFileAnswer(dir.item("out"));
    // The edit arrives while the save is still copying, so the window must stay changed after the
    // save completes.
    ui->atYieldPoint(3, [&] { PluginViewerWindowTestAccess::markEdited(w); });
    w->_FileSaveAsFolderHierarchy_Action();
    platform::setYieldInterval(15'000'000);
    EXPECT_TRUE(dir.exists("out/Sample/Build Resources/Linux X86/big.so"));
    EXPECT_TRUE(w->ContentsChanged());
}

TEST_F(EditingTest, ARowOfOneWindowIsNoDropForAnother) {
    PluginViewerWindow* a = openSample();
    PluginViewerWindow* b = PluginViewerWindow::create(false);
    a->ListBox1()->setListIndex(0);
    QMimeData* data = a->ListBox1()->rowDragData();
    // The row payload of window a is refused at enter by window b, so nothing else is sent.
    EXPECT_FALSE(drag(b->ListBox1(), data, rowCentre(b->ListBox1(), 0)).entered);
    delete data;
}

TEST_F(EditingTest, RenamingInTheBubble) {
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expand(list, {"Build Resources", "Windows", "IDE Resources", "Help"});
    QApplication::setActiveWindow(w);

    // Returns false when F2 opened no bubble, which is how refused rows show up. Otherwise the
    // bubble must start with the whole name selected, take the typed name, and close on Return.
    auto renameWith = [&](const char* row, const QString& typed) {
        list->setListIndex(rowNamed(list, row));
        QTest::keyClick(list, Qt::Key_F2);
        controls::ContainerControlBubble* bubble = w->currentBubble();
        if (!bubble) return false;
        EXPECT_EQ(bubble->TextField1->text(), row) << "the bubble starts with the name";
        EXPECT_EQ(bubble->TextField1->selectedText(), row) << "all of it selected";
        bubble->TextField1->setText(typed);
        QTest::keyClick(bubble->TextField1, Qt::Key_Return);
        EXPECT_EQ(w->currentBubble(), nullptr) << "the bubble closed";
        return true;
    };

    // Names that stay: the same in other letter case, and nothing at all.
    EXPECT_TRUE(renameWith("sample.dll", "SAMPLE.DLL"));
    EXPECT_EQ(list->RowTag(rowNamed(list, "sample.dll"))->name(), "sample.dll");
    EXPECT_FALSE(w->ContentsChanged());
    EXPECT_TRUE(renameWith("sample.dll", ""));
    EXPECT_NE(rowNamed(list, "sample.dll"), -1);
    EXPECT_FALSE(w->ContentsChanged()) << "a name that changes nothing is no edit";

    // A new name, also one a sibling has: names are not compared.
    EXPECT_TRUE(renameWith("sample.dll", "plugin.dll"));
    EXPECT_NE(rowNamed(list, "plugin.dll"), -1);
    // Images becomes a folder named index.html beside the file of that name, so sibling names are
    // not compared.
    EXPECT_TRUE(renameWith("Images", "index.html"));
    EXPECT_EQ(test::outline(w->archive()->item(1)),
              "Controls Palette/\nHelp/\n  index.html/\n  index.html\n");

    // A name that could never be written is refused.
    EXPECT_TRUE(renameWith("index.html", "a/b.html"));
    EXPECT_EQ(ui->messages(),
              QStringList{"A name can't contain \"/\", and can't be \".\" or \"..\"."});
    EXPECT_NE(rowNamed(list, "index.html"), -1);

    // Standard folders, and a plugin opened from disk, keep their names.
    EXPECT_FALSE(renameWith("Windows", "Win"));
    EXPECT_FALSE(renameWith("Sample", "Other"));

    // A new plugin: the part before the first dot, and the window's title.
    w = PluginViewerWindow::create(false);
    list = w->ListBox1();
    QApplication::setActiveWindow(w);
    EXPECT_TRUE(renameWith("Untitled", "Tools.v2"));
    EXPECT_EQ(w->archive()->name(), "Tools");
    EXPECT_EQ(w->Title(), "Tools");
}

TEST_F(EditingTest, TheBubbleClosesWithEscapeADoubleClickOrAnotherBubble) {
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expand(list, {"Build Resources", "Windows"});
    QApplication::setActiveWindow(w);
    list->setListIndex(rowNamed(list, "sample.dll"));

    QTest::keyClick(list, Qt::Key_Return);  // Return on a file row renames too
    QPointer<controls::ContainerControlBubble> first = w->currentBubble();
    ASSERT_TRUE(first);
    // The bubble sits inside the window, its pointer on the row.
    const QRect row = list->visualRect(list->rows()->index(rowNamed(list, "sample.dll")));
    const QPoint tip = first->mapTo(w->centralWidget(), QPoint(0, 42));
    EXPECT_TRUE(w->centralWidget()->rect().contains(first->geometry()));
    EXPECT_NEAR(tip.y(), list->viewport()->mapTo(w->centralWidget(), row.center()).y(), 17);

    first->TextField1->setText("other.dll");
    // Escape throws away the typed "other.dll".
    QTest::keyClick(first->TextField1, Qt::Key_Escape);
    EXPECT_EQ(w->currentBubble(), nullptr);
    EXPECT_NE(rowNamed(list, "sample.dll"), -1) << "Escape renames nothing";

    // A second F2 replaces the open bubble; the first goes through deferred deletion, so the
    // events are flushed before the QPointer is checked for null.
    QTest::keyClick(list, Qt::Key_F2);
    first = w->currentBubble();
    QTest::keyClick(list, Qt::Key_F2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "one bubble at a time";
    ASSERT_TRUE(w->currentBubble());

    // A double-click while a bubble is open closes it, renames nothing and is no edit.
    w->ListBox1_DoubleClick();
    EXPECT_EQ(w->currentBubble(), nullptr);
    EXPECT_NE(rowNamed(list, "sample.dll"), -1);
    EXPECT_FALSE(w->ContentsChanged());
}

TEST_F(EditingTest, TheContextualMenuOffersWhatTheRowAllows) {
    dir.write("page.html", "<p>page</p>");
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    expand(list, {"IDE Resources", "Help"});
    // A stored file added to Help; Help is closed and reopened so the new child gets a row. Once
    // the disk file is removed, page.html has no location to reveal, which is why its menu lacks
    // that entry.
    auto stored = model::PluginItemFile::create(dir.item("page.html"), true);
    w->archive()->item(1)->asFolder()->item(1)->asFolder()->add(stored);
    list->setExpanded(rowNamed(list, "Help"), false);
    list->setExpanded(rowNamed(list, "Help"), true);
    QFile::remove(dir.path("page.html"));  // stored: its bytes stay, its link goes

    // Sends a mouse context-menu event at a viewport point, as a right-click would.
    auto contextClick = [&](QPoint at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &event);
    };
    struct Case {
        const char* row;  // nil: below the last row
        QStringList entries;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"Controls Palette", {}},  // a standard folder with nothing in it
        {"Sample", {"Show in Finder"}},
        {"Help", {"Extract To..."}},
        {"Images", {"Rename", "-", "Show in Finder"}},  // nothing in it to take out
        {"index.html", {"Rename", "-", "Show in Finder", "Extract To..."}},
        {"page.html", {"Rename", "-", "Extract To..."}},
    };
    for (const Case& c : cases) {
        ui->clear();
        contextClick(c.row ? rowCentre(list, rowNamed(list, c.row))
                           : QPoint(40, list->viewport()->height() - 5));
        if (c.entries.isEmpty()) {
            EXPECT_TRUE(ui->popUps().empty()) << (c.row ? c.row : "empty space") << ": no menu";
            continue;
        }
        ASSERT_EQ(ui->popUps().size(), 1u) << c.row;
        EXPECT_EQ(ui->popUps()[0].entries, c.entries) << c.row;
        // Besides showing the menu, the click selects the row it hit.
        EXPECT_EQ(list->ListIndex(), rowNamed(list, c.row)) << "the row clicked is selected";
    }

    // "Show in Finder" reveals the item's file or folder.
    ui->clear();
    // Entry 2 counts the separator, so in "Rename", "-", "Show in Finder" it chooses the third
    // entry.
    ui->queuePopUpAnswer(2);
    contextClick(rowCentre(list, rowNamed(list, "index.html")));
    ASSERT_EQ(ui->revealed().size(), 1u);
    EXPECT_EQ(ui->revealed()[0]->NativePath(), dir.path("Sample/IDE Resources/Help/index.html"));

    // From the keyboard (the Menu key): for the selected row.
    ui->clear();
    ui->queuePopUpAnswer(2);
    list->setListIndex(rowNamed(list, "Images"));
    // A keyboard context event is sent to the list itself and uses the selected row, Images, not
    // any point.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), list->mapToGlobal(QPoint()));
    QCoreApplication::sendEvent(list, &key);
    ASSERT_EQ(ui->popUps().size(), 1u);
    EXPECT_EQ(ui->popUps()[0].entries, (QStringList{"Rename", "-", "Show in Finder"}));
    ASSERT_EQ(ui->revealed().size(), 1u);
    EXPECT_EQ(ui->revealed()[0]->NativePath(), dir.path("Sample/IDE Resources/Help/Images"));

    // "Rename" opens the bubble at the click.
    ui->queuePopUpAnswer(0);
    const QPoint at(60, rowCentre(list, rowNamed(list, "Images")).y());
    contextClick(at);
    ASSERT_TRUE(w->currentBubble());
    EXPECT_EQ(w->currentBubble()->TextField1->text(), "Images");
    EXPECT_EQ(
        w->currentBubble()->geometry().left() + controls::ContainerControlBubble::kPointerOverhang,
        list->viewport()->mapTo(w->centralWidget(), at).x());
    EXPECT_FALSE(w->ContentsChanged());
    w->currentBubble()->Close();

    // A new plugin: no standard folder shows a menu, not even one that holds
    // only empty folders; once a file is inside, the folders above it offer
    // to take it out.
    w = PluginViewerWindow::create(true);
    list = w->ListBox1();
    for (int row = 0; row < list->ListCount(); ++row) list->setExpanded(row, true);
    ASSERT_GT(list->ListCount(), 8);
    for (int row = 1; row < list->ListCount(); ++row) {
        ui->clear();
        contextClick(rowCentre(list, row));
        EXPECT_TRUE(ui->popUps().empty()) << list->RowTag(row)->name().toStdString();
    }
    // A file with data of its own placed in Help, which makes Help and IDE Resources offer to take
    // it out.
    auto file = model::PluginItemFile::create("readme.txt", true);
    file->setRawData("readme");
    w->archive()->item(1)->asFolder()->item(1)->asFolder()->add(file);
    for (const char* row : {"IDE Resources", "Help"}) {
        ui->clear();
        contextClick(rowCentre(list, rowNamed(list, row)));
        ASSERT_EQ(ui->popUps().size(), 1u) << row;
        EXPECT_EQ(ui->popUps()[0].entries, QStringList{"Extract To..."}) << row;
    }
}

TEST_F(EditingTest, DoubleClickingOpensFoldersAndFilesByTheirKind) {
    dir.write("files/page.HTML",
              "<html><head><title>Page Title</title></head><body>x</body></html>");
    dir.write("files/notes.txt", "plain <b>text</b>");
    dir.write("files/letter.rtf", "{\\rtf1 letter}");
    dir.write("files/report.docx", "docx");
    dir.write("files/library.dylib", "not a picture");
    {
        QPdfWriter pdf(dir.path("files/manual.pdf"));
        pdf.setTitle("Manual");
        QPainter painter(&pdf);
        painter.drawText(QPointF(100, 100), "Manual");
    }
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(dir.path("files/icon.png")));
    // PNG data under an unknown extension still opens the picture viewer, while library.dylib,
    // whose bytes are no picture, opens nothing.
    ASSERT_TRUE(picture.save(dir.path("files/icon.unknown"), "PNG"));

    PluginViewerWindow* w = PluginViewerWindow::create(false);
    PluginListBox* list = w->ListBox1();
    expand(list, {"IDE Resources"});
    auto help = w->archive()->item(1)->asFolder()->item(1);
    for (const char* name : {"page.HTML", "manual.pdf", "notes.txt", "letter.rtf", "report.docx",
                             "icon.png", "icon.unknown", "library.dylib"})
        help->asFolder()->add(
            model::PluginItemFile::create(dir.item(QString("files/") + name), false));
    // A second notes.txt, stored this time: case 8 below, which has no file on disk to open.
    help->asFolder()->add(model::PluginItemFile::create(dir.item("files/notes.txt"), true));
    const int helpRow = rowNamed(list, "Help");

    // A folder row opens and closes, with the mouse.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowCentre(list, helpRow));
    EXPECT_TRUE(list->Expanded(helpRow));
    // 5 rows before Help opens: Sample, Build Resources, IDE Resources, Controls Palette, Help;
    // Help then adds its 9 files.
    EXPECT_EQ(list->ListCount(), 5 + 9);
    list->setListIndex(helpRow);
    w->ListBox1_DoubleClick();
    EXPECT_FALSE(list->Expanded(helpRow));
    EXPECT_EQ(list->ListCount(), 5);
    list->setExpanded(helpRow, true);

    struct Case {
        int row;              // under Help
        const char* html;     // the document viewer's title, if one opens
        const char* picture;  // the picture viewer's title, if one opens
        bool launched;
    };
    // Rows follow the order of adding: the HTML page's title comes from its title element (its
    // extension's case does not matter), the PDF's from its document title; the RTF and DOCX files
    // are handed off to be launched.
    const Case cases[] = {
        {0, "Page Title", nullptr, false},   {1, "Manual", nullptr, false},
        {2, "notes.txt", nullptr, false},    {3, nullptr, nullptr, true},
        {4, nullptr, nullptr, true},         {5, nullptr, "icon.png", false},
        {6, nullptr, "icon.unknown", false}, {7, nullptr, nullptr, false},
        {8, nullptr, nullptr, false},  // stored: no file to open
    };
    for (const Case& c : cases) {
        ui->clear();
        list->setListIndex(helpRow + 1 + c.row);
        const QString name = list->RowTag(helpRow + 1 + c.row)->name();
        w->ListBox1_DoubleClick();
        QCoreApplication::processEvents();
        const auto html = openWindowsOf<app::HTMLViewerWind>();
        const auto pictures = openWindowsOf<app::PictureViewerWind>();
        ASSERT_EQ(html.size(), c.html ? 1 : 0) << name.toStdString();
        ASSERT_EQ(pictures.size(), c.picture ? 1 : 0) << name.toStdString();
        if (c.html) {
            EXPECT_EQ(html[0]->windowTitle(), c.html);
        }
        if (c.picture) {
            EXPECT_EQ(pictures[0]->windowTitle(), c.picture);
            // The picture viewer takes the size of the 30 by 20 image.
            EXPECT_EQ(pictures[0]->size(), QSize(30, 20));
        }
        EXPECT_EQ(ui->launched().size(), c.launched ? 1u : 0u) << name.toStdString();
        if (c.launched) {
            EXPECT_EQ(ui->launched()[0]->Name(), name);
        }
        EXPECT_TRUE(ui->messages().isEmpty()) << name.toStdString();
        // Viewers are closed and deleted after each case so the next case counts from zero.
        for (QWidget* v : QApplication::topLevelWidgets())
            if (!qobject_cast<PluginViewerWindow*>(v)) v->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_TRUE(openWindowsOf<app::HTMLViewerWind>().isEmpty());

    // The text file's viewer shows it as text, markup and all.
    list->setListIndex(helpRow + 3);
    w->ListBox1_DoubleClick();
    ASSERT_EQ(openWindowsOf<app::HTMLViewerWind>().size(), 1);
    EXPECT_EQ(openWindowsOf<app::HTMLViewerWind>()[0]->textBrowser()->toPlainText(),
              "plain <b>text</b>");

    // With nothing selected, nothing happens; a double-click is never an edit.
    list->setListIndex(-1);
    w->ListBox1_DoubleClick();
    EXPECT_EQ(openWindowsOf<app::HTMLViewerWind>().size(), 1);
    // The double-clicks above opened only viewers; the window is changed only because a new plugin
    // starts that way.
    EXPECT_TRUE(w->ContentsChanged()) << "new plugins start changed";
}

TEST_F(EditingTest, ADoubleClickWithTheCommandKeyRenames) {
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    PluginListBox* list = w->ListBox1();
    expand(list, {"Build Resources"});
    const int windows = rowNamed(list, "Windows");
    // Qt reports the Command key on macOS as ControlModifier. On a standard folder the modified
    // double-click neither renames nor opens it; on the new plugin's root it opens the bubble with
    // "Untitled".
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                       rowCentre(list, windows));
    EXPECT_EQ(w->currentBubble(), nullptr) << "a standard folder keeps its name";
    EXPECT_FALSE(list->Expanded(windows)) << "and does not open either";
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(list, 0));
    ASSERT_TRUE(w->currentBubble());
    EXPECT_EQ(w->currentBubble()->TextField1->text(), "Untitled");
}
