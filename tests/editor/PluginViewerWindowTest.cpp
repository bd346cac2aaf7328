/*
 * Tests for the plugin editor window, run against the EditorTest fixture, whose ui object records
 * every prompt, file dialog, message and progress label and hands back answers queued in advance.
 * Each test queues the answers first and then calls the action that asks for them. The tests cover
 * making a window from nothing or from a folder on disk, opening and closing rows in its list, how
 * rows are painted and styled, saving in each format, reverting, close and quit prompts, progress
 * scopes, and how menu commands reach the frontmost window.
 */
#include "support/EditorTestSupport.h"

#include "app/Menu.h"
#include "editor/BevelButton.h"
#include "model/PluginItemFile.h"
#include "platform/BundlePictures.h"
#include "platform/NameBytes.h"
#include "platform/Picture.h"
#include "platform/Yield.h"

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMenuBar>
#include <QTest>

using namespace zpc;
using namespace zpc::editor;
using namespace zpc::platform;
using archive::PluginArchive;
using test::EditorTest;
using test::rowLines;
using test::rowNamed;
using test::TempDir;

namespace {

using Access = PluginViewerWindowTestAccess;

// A plugin folder "Sample" with one library and a help page.
std::shared_ptr<PluginArchive> sampleFromDisk(const TempDir& dir) {
    // Only these two files are written; the standard folders the list later shows, such as Linux
    // X86, exist in the archive without being on disk.
    dir.write("Sample/Build Resources/Windows/sample.dll", "dll");
    dir.write("Sample/IDE Resources/Help/index.html", "<p>help</p>");
    return PluginArchive::create(dir.item("Sample"), false, nullptr);
}

// Pending events are handled first so that layout and repaints are done before the viewport is
// grabbed; without this the picture could show the list as it was before the last change.
QImage listPicture(PluginViewerWindow* w) {
    QCoreApplication::processEvents();
    return w->ListBox1()->viewport()->grab().toImage();
}

// A loose threshold, so that antialiased edges still count as blue: a pixel of (30, 40, 230)
// passes, and one of (120, 120, 230) does not.
bool isBlue(QRgb p) {
    return qBlue(p) > 200 && qRed(p) < 80 && qGreen(p) < 80;
}

}  // namespace

// A new window has no source on disk, so it starts out changed and only row 0, for the archive
// itself, is shown.
TEST_F(EditorTest, ANewPluginIsAnUntitledChangedDocumentWithOneCollapsedRow) {
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Title(), "Untitled.kvx");
    // Qt draws its modified marker in place of "[*]" while isWindowModified() is true.
    EXPECT_EQ(w->windowTitle(), "Untitled.kvx[*]") << "the platform's modified marker";
    EXPECT_TRUE(w->ContentsChanged());
    EXPECT_TRUE(w->isWindowModified());
    EXPECT_EQ(rowLines(w->ListBox1()), QStringList{"Untitled/"});
    // The root row's tag is the archive object itself, not a copy or a child item.
    EXPECT_EQ(w->ListBox1()->RowTag(0), w->archive());
    EXPECT_TRUE(bool(w->archive()->compressorAgent)) << "a new plugin gets the application's zip";
    EXPECT_EQ(w->ListBox1()->rows()->data(w->ListBox1()->rows()->index(0), Qt::ToolTipRole),
              "Right click to rename the plugin");
    EXPECT_EQ(
        w->ListBox1()->toolTip(),
        "You can drag and drop files/folders and drag reorder them, click Save to save changes.");
    EXPECT_EQ(w->ListBox1()->acceptedFileTypes(), QStringList{"special/any"});

    // Layout: the content is 541 x 546; the list and buttons keep their anchors.
    EXPECT_EQ(w->centralWidget()->size(), QSize(541, 546));
    // The list sits 20 pixels in from both sides: 20 + 501 + 20 = 541.
    EXPECT_EQ(w->ListBox1()->geometry(), QRect(20, 14, 501, 478));
    EXPECT_EQ(w->BtnAdd()->geometry(), QRect(20, 499, 47, 34));
    EXPECT_EQ(w->BtnDelete()->geometry(), QRect(79, 499, 47, 34));
    // After the window grows by 100 x 50, the list grows by the same amounts (501 to 601, 478 to
    // 528) and the buttons move down by 50 (499 to 549). So the list is anchored on all four
    // sides, and the buttons to the bottom left.
    w->resize(w->width() + 100, w->height() + 50);
    EXPECT_EQ(w->ListBox1()->geometry(), QRect(20, 14, 601, 528));
    EXPECT_EQ(w->BtnAdd()->geometry(), QRect(20, 549, 47, 34));
    EXPECT_EQ(w->minimumSize(), QSize(64, 64));

    // The buttons: pictures, the add button's menu, both disabled.
    EXPECT_FALSE(w->BtnAdd()->isEnabled());
    // Both buttons stay disabled on a new window, even though the root row is there.
    EXPECT_FALSE(w->BtnDelete()->isEnabled());
    EXPECT_EQ(w->BtnAdd()->picture(), pictures::FolderAdd());
    EXPECT_EQ(w->BtnDelete()->picture(), pictures::FolderRemove());
    EXPECT_NE(w->BtnAdd()->popUpMenu(), nullptr);
    EXPECT_EQ(w->BtnDelete()->popUpMenu(), nullptr);
    EXPECT_EQ(w->BtnAdd()->bevel(), 3);
}

// A plugin read from disk is unchanged, so close() asks nothing and the window leaves the
// windows() registry.
TEST_F(EditorTest, APluginFromDiskIsTitledAfterItsSourceUnchangedAndClosesWithoutPrompt) {
    TempDir dir;
    PluginViewerWindow* w = PluginViewerWindow::create(sampleFromDisk(dir));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Title(), "Sample");
    EXPECT_FALSE(w->ContentsChanged());
    EXPECT_TRUE(w->close());
    // An empty shown() list proves that no save prompt was raised.
    EXPECT_TRUE(ui->shown().empty());
    EXPECT_TRUE(PluginViewerWindow::windows().isEmpty());
}

TEST_F(EditorTest, ANilArchiveOpensNoWindow) {
    // A null archive gives no window, and nothing is added to the registry.
    EXPECT_EQ(PluginViewerWindow::create(std::shared_ptr<PluginArchive>()), nullptr);
    EXPECT_TRUE(PluginViewerWindow::windows().isEmpty());
}

// Rows are shown as their name, a "/" for folders and "-" once expanded, indented two spaces per
// level. Expanding shows one level; collapsing removes every displayed row below.
TEST_F(EditorTest, ExpandingAddsOneLevelAndCollapsingRemovesEveryLevelBelow) {
    TempDir dir;
    dir.write("Sample/Build Resources/Windows/sample.dll", "dll");
    dir.mkdir("Sample/Build Resources/Windows/Debug");
    dir.write("Sample/Build Resources/Windows/Debug/sample.pdb", "pdb");
    dir.mkdir("Sample/IDE Resources/Help");
    PluginViewerWindow* w =
        PluginViewerWindow::create(PluginArchive::create(dir.item("Sample"), false, nullptr));
    PluginListBox* list = w->ListBox1();

    list->setExpanded(0, true);
    EXPECT_EQ(rowLines(list), (QStringList{"Sample/-", "  Build Resources/", "  IDE Resources/"}));

    // rowNamed returns -1 for a name not shown, and setExpanded on -1 leaves the list as it is.
    list->setExpanded(rowNamed(list, "Help"), true);  // no such row yet: nothing happens
    list->setExpanded(rowNamed(list, "IDE Resources"), true);
    list->setExpanded(rowNamed(list, "Help"), true);
    // Controls Palette is not on disk, so IDE Resources gets it from the archive's standard
    // folders. Help exists on disk but is empty.
    EXPECT_EQ(rowLines(list).mid(2),
              (QStringList{"  IDE Resources/-", "    Controls Palette/", "    Help/-"}))
        << "an empty folder expands with nothing under it";

    list->setExpanded(rowNamed(list, "Build Resources"), true);
    list->setExpanded(rowNamed(list, "Windows"), true);
    list->setExpanded(rowNamed(list, "Debug"), true);
    const QStringList full = {
        "Sample/-",           "  Build Resources/-",   "    Mac Carbon Mach-O Universal/",
        "    Mac Cocoa/",     "    Windows/-",         "      Debug/-",
        "        sample.pdb", "      sample.dll",      "    Linux X86/",
        "  IDE Resources/-",  "    Controls Palette/", "    Help/-"};
    EXPECT_EQ(rowLines(list), full);
    // The count covers every displayed row below the item, not just its direct children. For Build
    // Resources at row 1 that is rows 2 to 8, which makes 7. Windows at row 4 has Debug,
    // sample.pdb and sample.dll below it, which makes 3.
    EXPECT_EQ(Access::countDisplayedChildForItem(w, list->RowTag(1), 1), 7);
    EXPECT_EQ(Access::countDisplayedChildForItem(w, list->RowTag(4), 4), 3);
    EXPECT_EQ(Access::countDisplayedChildForItem(w, list->RowTag(11), 11), 0);

    // The last row: nothing can be shown under it.
    list->setExpanded(11, false);
    EXPECT_EQ(list->ListCount(), 12);
    EXPECT_FALSE(list->Expanded(11));

    // A folder in the middle: only its block goes.
    list->setExpanded(rowNamed(list, "Windows"), false);
    EXPECT_EQ(rowLines(list).mid(4, 2), (QStringList{"    Windows/", "    Linux X86/"}));

    // The root: everything goes; expanding again shows one collapsed level.
    list->setExpanded(0, false);
    EXPECT_EQ(rowLines(list), QStringList{"Sample/"});
    list->setExpanded(0, true);
    list->setExpanded(1, true);
    // Row 1 is Build Resources again, and its third child, Windows at row 4, is shown closed,
    // because the earlier expanded state is not kept.
    EXPECT_EQ(rowLines(list)[4], "    Windows/") << "sub-folders come back collapsed";
}

// a.html is deleted after its row is shown. Collapsing Help must still remove both rows, which
// checks that collapsing goes by what is displayed and not by what is on disk.
TEST_F(EditorTest, CollapsingTakesRowsWhoseFileVanishedFromDisk) {
    TempDir dir;
    dir.write("Sample/IDE Resources/Help/a.html", "a");
    dir.write("Sample/IDE Resources/Help/b.html", "b");
    PluginViewerWindow* w =
        PluginViewerWindow::create(PluginArchive::create(dir.item("Sample"), false, nullptr));
    PluginListBox* list = w->ListBox1();
    list->setExpanded(0, true);
    list->setExpanded(rowNamed(list, "IDE Resources"), true);
    list->setExpanded(rowNamed(list, "Help"), true);
    ASSERT_TRUE(QFile::remove(dir.path("Sample/IDE Resources/Help/a.html")));
    list->setExpanded(rowNamed(list, "Help"), false);
    EXPECT_EQ(rowNamed(list, "a.html"), -1);
    EXPECT_EQ(rowNamed(list, "b.html"), -1);
}

// The list shows its triangle inside disclosureRect(row), and a click there is handled apart from
// a click elsewhere in the row.
TEST_F(EditorTest, TrianglesAndKeysOpenAndCloseFolderRows) {
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    PluginListBox* list = w->ListBox1();
    QCoreApplication::processEvents();

    // A click on the triangle toggles the row and leaves the selection alone.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->disclosureRect(0).center());
    EXPECT_TRUE(list->Expanded(0));
    EXPECT_EQ(list->ListIndex(), -1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->disclosureRect(0).center());
    EXPECT_EQ(rowLines(list), QStringList{"Untitled/"});
    // A click beside it selects.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(200, 17));
    EXPECT_EQ(list->ListIndex(), 0);
    EXPECT_FALSE(list->Expanded(0));

    struct Step {
        int key;
        QStringList rows;
        int selected;
    };
    // The steps run in order, each starting from the state the one before left behind. Right on a
    // closed row expands it. Right on an open row selects its first child, here row 1. Plus and
    // Minus open and close the selected row. Left on a closed child selects its parent. Return
    // toggles the selected row.
    const Step steps[] = {
        {Qt::Key_Right, {"Untitled/-", "  Build Resources/", "  IDE Resources/"}, 0},
        {Qt::Key_Right, {"Untitled/-", "  Build Resources/", "  IDE Resources/"}, 1},
        {Qt::Key_Plus,
         {"Untitled/-", "  Build Resources/-", "    Mac Carbon Mach-O Universal/", "    Mac Cocoa/",
          "    Windows/", "    Linux X86/", "  IDE Resources/"},
         1},
        {Qt::Key_Minus, {"Untitled/-", "  Build Resources/", "  IDE Resources/"}, 1},
        {Qt::Key_Left, {"Untitled/-", "  Build Resources/", "  IDE Resources/"}, 0},
        {Qt::Key_Return, {"Untitled/"}, 0},
        {Qt::Key_Return, {"Untitled/-", "  Build Resources/", "  IDE Resources/"}, 0},
    };
    for (const Step& s : steps) {
        QTest::keyClick(list, Qt::Key(s.key));
        EXPECT_EQ(rowLines(list), s.rows) << QKeySequence(s.key).toString().toStdString();
        EXPECT_EQ(list->ListIndex(), s.selected) << QKeySequence(s.key).toString().toStdString();
    }
}

// Each pixel is sampled in the middle of its row (rowTop + 17) and near the right edge, so that no
// text or icon gets in the way. Row 0 is white, row 1 light blue and row 2 white again.
TEST_F(EditorTest, RowsArePaintedWhiteAndLightBlueTheSelectedInTheSelectionColour) {
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    PluginListBox* list = w->ListBox1();
    list->setExpanded(0, true);
    const int x = list->viewport()->width() - 4;  // right of any text
    QImage img = listPicture(w);
    EXPECT_EQ(img.pixel(x, 17), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(x, 34 + 17), qRgb(244, 247, 251));
    EXPECT_EQ(img.pixel(x, 68 + 17), qRgb(255, 255, 255));

    list->setListIndex(1);
    img = listPicture(w);
    // The selected row is filled with the palette's Highlight colour in place of its stripe, while
    // the row after it keeps its white.
    EXPECT_EQ(QColor(img.pixel(x, 34 + 17)), list->palette().color(QPalette::Highlight));
    EXPECT_EQ(img.pixel(x, 68 + 17), qRgb(255, 255, 255));

    // The root's icon starts 5 pixels into its cell, a child's 10 further.
    auto firstOpaqueColumn = [](const QImage& icon) {
        // Returns the leftmost column with any pixel of nonzero alpha, which is the icon's
        // transparent left margin; a fully transparent icon gives -1.
        for (int cx = 0; cx < icon.width(); ++cx)
            for (int cy = 0; cy < icon.height(); ++cy)
                if (qAlpha(icon.pixel(cx, cy)) > 0) return cx;
        return -1;
    };
    // Right of the row's disclosure triangle.
    auto firstInkColumn = [&](const QImage& picture, int rowTop) {
        // rowTop / 34 turns a pixel row into a list row, and the scan starts just right of that
        // row's triangle. The first pixel that differs from the row's background is taken as the
        // icon's first drawn column.
        for (int cx = list->disclosureRect(rowTop / 34).right() + 1; cx < picture.width(); ++cx)
            for (int cy = rowTop; cy < rowTop + 34; ++cy)
                if (picture.pixel(cx, cy) != picture.pixel(x, rowTop + 17)) return cx;
        return -1;
    };
    img = listPicture(w);
    const QImage rootIcon = w->archive()->icon()->composed().convertToFormat(QImage::Format_ARGB32);
    const QImage folderIcon =
        pictures::foldericon()->composed().convertToFormat(QImage::Format_ARGB32);
    // For the root: triangle width + 5 + the icon's own transparent margin.
    EXPECT_EQ(firstInkColumn(img, 0),
              PluginListBox::kDisclosureWidth + 5 + firstOpaqueColumn(rootIcon));
    // Row 2 is IDE Resources, one level deep, so its icon is 10 pixels further in: 5 + 10 = 15.
    EXPECT_EQ(firstInkColumn(img, 68),
              PluginListBox::kDisclosureWidth + 15 + firstOpaqueColumn(folderIcon));
}

// The drop target row is set directly through the test access, with no drag taking place.
TEST_F(EditorTest, TheDropTargetRowAloneHasABlueOutlineAndBlueText) {
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    PluginListBox* list = w->ListBox1();
    list->setExpanded(0, true);
    Access::setDragRowTarget(w, 1);
    QImage img = listPicture(w);
    const int left = 0;
    // The outline covers the full column width, from x = 0 to columnWidth() - 1. Row 1 spans y =
    // 34 to 67, so y = 34 is its top edge and y = 67 its bottom edge.
    const int right = list->columnWidth() - 1;
    for (QPoint p : {QPoint(left, 34), QPoint(left + 3, 34 + 17), QPoint(right - 3, 34 + 17),
                     QPoint(left + 100, 34 + 3), QPoint(left + 100, 67)})
        EXPECT_TRUE(isBlue(img.pixel(p))) << p.x() << "," << p.y();
    // The fifth pixel in from each side already shows row 1's light blue stripe, so the outline is
    // exactly 4 pixels wide.
    EXPECT_EQ(img.pixel(left + 4, 34 + 17), qRgb(244, 247, 251)) << "4 pixels wide";
    EXPECT_EQ(img.pixel(right - 4, 34 + 17), qRgb(244, 247, 251));
    auto blueTextIn = [&](int rowTop) {
        // Searches a box where the row's name is drawn (x 60 to 159, y rowTop + 8 to rowTop + 25)
        // for any blue pixel.
        for (int cx = left + 60; cx < left + 160; ++cx)
            for (int cy = rowTop + 8; cy < rowTop + 26; ++cy)
                if (isBlue(img.pixel(cx, cy))) return true;
        return false;
    };
    EXPECT_TRUE(blueTextIn(34));
    EXPECT_FALSE(blueTextIn(68));
    EXPECT_FALSE(isBlue(img.pixel(left, 68))) << "no other row is outlined";

    // A target of -1 clears it, and both the outline and the blue text go away.
    Access::setDragRowTarget(w, -1);
    img = listPicture(w);
    EXPECT_FALSE(isBlue(img.pixel(left + 100, 34 + 3)));
    EXPECT_FALSE(blueTextIn(34));
}

// rowStyle is static and needs only an item, so this test uses no window or fixture. Root rows are
// bold at size 14, folder rows bold at 12 and file rows plain at 12. A stored file gets "
// (Stored)" after its name.
TEST(PluginViewerWindowStyle, RootFoldersAndFilesStoredOrNot) {
    TempDir dir;
    dir.write("lib.so", "x");
    auto root = PluginArchive::create(false);
    root->setName("Tools");
    auto linked = model::PluginItemFile::create(dir.item("lib.so"), false);
    auto stored = model::PluginItemFile::create(dir.item("lib.so"), true);
    auto macRoman = model::PluginItemFolder::create(platform::decodeName("Caf\x8e"), true);
    struct Case {
        model::PluginItemPtr node;
        bool bold;
        int size;
        const char* text;
    };
    const Case cases[] = {
        {root, true, 14, "Tools"},
        {root->item(0), true, 12, "Build Resources"},
        {linked, false, 12, "lib.so"},
        {stored, false, 12, "lib.so (Stored)"},
        // Bytes that are not UTF-8 show as "\xNN", and the row says why.
        {macRoman, true, 12, "Caf\\x8E (Name not UTF-8)"},
    };
    for (const Case& c : cases) {
        const auto style = PluginViewerWindow::rowStyle(*c.node);
        EXPECT_EQ(style.bold, c.bold) << c.text;
        EXPECT_EQ(style.size, c.size) << c.text;
        EXPECT_EQ(style.text, c.text);
    }
}

// The first answer is null, which cancels the folder dialog: the action still returns true, and
// nothing is written, so the flag stays set.
TEST_F(EditorTest, SavingAsFolderHierarchyWritesIntoTheChosenFolderAndClearsTheFlag) {
    TempDir dir;
    dir.mkdir("out");
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    ui->queueFileAnswer(nullptr);
    EXPECT_TRUE(w->_FileSaveAsFolderHierarchy_Action());
    EXPECT_TRUE(w->ContentsChanged()) << "a cancelled dialog saves nothing";
    ui->queueFileAnswer(dir.item("out"));
    w->_FileSaveAsFolderHierarchy_Action();
    EXPECT_FALSE(w->ContentsChanged());
    // The standard folders are written as directories even though nothing is in them.
    EXPECT_TRUE(dir.exists("out/Untitled/Build Resources/Linux X86"));
    EXPECT_TRUE(dir.exists("out/Untitled/IDE Resources/Help"));
    ASSERT_EQ(ui->fileDialogs().size(), 2u);
    // Index 1 is the second, uncancelled request. A folder dialog is tied to the window (a sheet),
    // while the save-as dialogs in later tests get a null window.
    const FileDialogRequest& r = ui->fileDialogs()[1];
    EXPECT_EQ(r.kind, FileDialogRequest::SelectFolder);
    EXPECT_EQ(r.promptText, "Please, choose a destination folder.");
    EXPECT_EQ(r.window, w) << "a sheet of the window";
    EXPECT_EQ(w->Title(), "Untitled.kvx") << "saving keeps the title";
}

// A window's zipped package is read again by every later save: no save may
// take its unpacked files.
TEST_F(EditorTest, AZippedPackageSavedAsFolderTwiceWritesEveryFileBothTimes) {
    TempDir dir;
    dir.write("src/P/Build Resources/Windows/lib.dll", "dll");
    dir.write("src/P/IDE Resources/Help/index.html", "<p>help</p>");
    dir.write("src/P/readme.txt", "r");
    // Builds the package with the system zip tool through /bin/sh, so zip must be installed; a
    // failure prints zip's output.
    const auto r = test::runProcess(
        "/bin/sh", {"-c", "cd " + dir.path("src") + " && zip -q -r ../P.zanth_plugin P"});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    // A map from each path under src/P to its contents. value() gives a default value for a path
    // the save left out, so a missing file fails the comparison.
    const auto expected = test::snapshotTree(dir.path("src/P"));
    application.openDocument(dir.item("P.zanth_plugin"));
    ASSERT_EQ(PluginViewerWindow::windows().size(), 1);
    PluginViewerWindow* w = PluginViewerWindow::windows()[0];
    // Saving twice from the same window shows that the first save does not use up the unpacked
    // files that the second one needs.
    for (const QString out : {"first", "second"}) {
        dir.mkdir(out);
        ui->queueFileAnswer(dir.item(out));
        w->_FileSaveAsFolderHierarchy_Action();
        const auto saved = test::snapshotTree(dir.path(out + "/P"));
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(saved.value(it.key()), it.value())
                << out.toStdString() << ": " << it.key().toStdString();
    }
    EXPECT_TRUE(ui->messages().isEmpty()) << ui->messages().join('\n').toStdString();
    // The window was opened by the application and not closed here, so it is deleted to leave the
    // registry empty for later tests.
    delete w;
}

TEST_F(EditorTest, AFailedFolderSaveKeepsTheChangedFlag) {
    TempDir dir;
    // A plain file already holds the name the plugin's folder needs, so the save cannot create
    // that folder and fails.
    dir.write("out/Untitled", "a file where the plugin's folder must go");
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    ui->queueFileAnswer(dir.item("out"));
    w->_FileSaveAsFolderHierarchy_Action();
    EXPECT_TRUE(w->ContentsChanged());
}

TEST_F(EditorTest, RevertReadsTheSourceAgainAndKeepsTheFlag) {
    TempDir dir;
    PluginViewerWindow* w = PluginViewerWindow::create(sampleFromDisk(dir));
    PluginListBox* list = w->ListBox1();
    list->setExpanded(0, true);
    // An in-memory edit: removing Build Resources' first child, Mac Carbon Mach-O Universal.
    w->archive()->item(0)->asFolder()->remove(0);  // an edit nobody saved
    ASSERT_FALSE(test::outline(w->archive()).contains("Mac Carbon Mach-O Universal/"));
    // Revert collapses the list to the root, builds the tree again from disk and clears the flag,
    // all without a prompt.
    w->_EditRevert_Action();
    EXPECT_EQ(rowLines(list), QStringList{"Sample/"});
    EXPECT_TRUE(test::outline(w->archive()).contains("  Windows/\n    sample.dll\n"));
    EXPECT_TRUE(test::outline(w->archive()).contains("Mac Carbon Mach-O Universal/"));
    EXPECT_FALSE(w->ContentsChanged());
    EXPECT_TRUE(ui->shown().empty());

    // What the source no longer gives is named, all in one message.
    for (const char* name : {"a", "b"})
        ASSERT_EQ(
            ::symlink("gone", QFile::encodeName(dir.path("Sample/IDE Resources/Help/")) + name), 0);
    w->_EditRevert_Action();
    EXPECT_EQ(ui->messages(),
              QStringList{"2 problems reading \"Sample\":\n"
                          "Left out \"Sample/IDE Resources/Help/a\": the link leads nowhere\n"
                          "Left out \"Sample/IDE Resources/Help/b\": the link leads nowhere"});

    // A plugin without a source goes back to its standard folders and stays changed.
    PluginViewerWindow* fresh = PluginViewerWindow::create(false);
    fresh->archive()->item(1)->asFolder()->add(model::PluginItemFolder::create("Extra", true));
    fresh->ListBox1()->setExpanded(0, true);
    fresh->_EditRevert_Action();
    EXPECT_FALSE(test::outline(fresh->archive()).contains("Extra"));
    EXPECT_EQ(rowLines(fresh->ListBox1()), QStringList{"Untitled/"});
    EXPECT_TRUE(fresh->ContentsChanged());
}

TEST_F(EditorTest, TheClosePromptsAnswers) {
    TempDir dir;
    struct Case {
        const char* what;
        int answer;
        const char* saveAs;  // the name typed in the save dialog; nil cancels it
        bool closes;
    };
    // The prompt answers are Cancel, Don't Save (alternate) and Save (action). A file answer is
    // queued only for Save, and a null one cancels the save dialog.
    const Case cases[] = {
        {"Cancel keeps the window", kAnswerCancel, nullptr, false},
        {"Don't Save closes it", kAnswerAlternate, nullptr, true},
        {"Save writes a single-file package and closes it", kAnswerAction, "Kept", true},
        {"Save, then a cancelled save dialog, keeps it and its changes", kAnswerAction, nullptr,
         false},
    };
    for (const Case& c : cases) {
        // Clearing the records each time makes shown() and fileDialogs() count only this window's
        // prompt and dialogs.
        ui->clear();
        PluginViewerWindow* w = PluginViewerWindow::create(false);
        ui->queueDialogAnswer(c.answer);
        if (c.answer == kAnswerAction) ui->queueFileAnswer(c.saveAs ? dir.item(c.saveAs) : nullptr);
        EXPECT_EQ(w->close(), c.closes) << c.what;
        ASSERT_EQ(ui->shown().size(), 1u) << c.what;
        EXPECT_EQ(ui->shown()[0].request.window, w) << c.what;
        EXPECT_EQ(ui->shown()[0].request.message,
                  "The document contains unsaved changes. Do You wanto to save them before closing "
                  "the window?");
        EXPECT_EQ(ui->fileDialogs().size(), c.answer == kAnswerAction ? 1u : 0u) << c.what;
        EXPECT_EQ(PluginViewerWindow::windows().contains(w), !c.closes) << c.what;
        if (c.saveAs) {
            // The name typed as "Kept" is written as Kept.kvx, with the format's extension added.
            EXPECT_TRUE(dir.exists(QString(c.saveAs) + ".kvx")) << c.what;
        }
        if (!c.closes) {
            EXPECT_TRUE(w->ContentsChanged()) << c.what;
            // A window that stays open is deleted, so that the registry is empty for the next
            // case.
            delete w;
        }
    }
}

TEST_F(EditorTest, SavesInEachFormWriteWhereTheDialogsSayAndReopenAsTheSameTree) {
    struct Case {
        const char* item;
        const char* answer;  // the file typed in the save dialog, or the folder chosen
        const char* written;
    };
    // The first value is the menu item. A file typed without the format's extension gets it added,
    // as with out/Sample becoming out/Sample.zanth_plugin. The folder forms take the chosen folder
    // and write the plugin's name inside it.
    const Case cases[] = {
        {"SaveKVXFormat", "out/Sample.kvx", "out/Sample.kvx"},
        {"SaveZanthFormat", "out/Sample", "out/Sample.zanth_plugin"},
        {"FileSaveAsFolderHierarchy", "out", "out/Sample"},
        {"FileSaveAsProject", "out", "out/Sample.prjkvx"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.mkdir("out");
        dir.write("lib/sample.dll", "linked library");
        dir.write("index.html", "<p>stored page</p>");
        PluginViewerWindow* w = PluginViewerWindow::create(false);
        w->archive()->setName("Sample");
        // Build Resources' children are Mac Carbon Mach-O Universal, Mac Cocoa, Windows and Linux
        // X86, so item(2) is Windows. IDE Resources' item(1) is Help. One file is linked (false)
        // and one stored (true).
        auto build = w->archive()->item(0)->asFolder(), ide = w->archive()->item(1)->asFolder();
        build->item(2)->asFolder()->add(
            model::PluginItemFile::create(dir.item("lib/sample.dll"), false));
        ide->item(1)->asFolder()->add(model::PluginItemFile::create(dir.item("index.html"), true));
        // The outline is taken before saving, so that the reopened tree can be checked against it
        // line for line.
        const QString tree = test::outline(w->archive());

        ui->queueFileAnswer(nullptr);
        w->dispatchMenu(c.item);
        EXPECT_TRUE(w->ContentsChanged()) << c.item << ": a cancelled dialog saves nothing";
        ui->queueFileAnswer(dir.item(c.answer));
        w->dispatchMenu(c.item);
        EXPECT_FALSE(w->ContentsChanged()) << c.item;
        EXPECT_EQ(w->Title(), "Untitled.kvx") << c.item << ": saving keeps the title";
        // out must hold exactly one entry, so no stray or extra files may be written.
        EXPECT_EQ(QDir(dir.path("out")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{QFileInfo(c.written).fileName()})
            << c.item;

        application.openDocument(dir.item(c.written));
        ASSERT_EQ(PluginViewerWindow::windows().size(), 2) << c.item;
        // The registry keeps windows in the order they opened, so index 1 is the one just
        // reopened.
        PluginViewerWindow* reopened = PluginViewerWindow::windows()[1];
        EXPECT_EQ(reopened->Title(), QFileInfo(c.written).fileName()) << c.item;
        EXPECT_FALSE(reopened->ContentsChanged()) << c.item;
        EXPECT_EQ(test::outline(reopened->archive()), tree) << c.item;
        delete reopened;
        delete w;
    }
}

// "Sample.v2.kvx" is cut at its first dot, so the plugin and the file are both named Sample, and
// Sample.v2.kvx is never made.
TEST_F(EditorTest, ANameTypedWithAnExtensionNamesThePluginBeforeTheFirstDot) {
    TempDir dir;
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    ui->queueFileAnswer(dir.item("Sample.v2.kvx"));
    w->_SaveKVXFormat_Action();
    EXPECT_EQ(w->archive()->name(), "Sample");
    EXPECT_TRUE(dir.exists("Sample.kvx"));
    EXPECT_FALSE(dir.exists("Sample.v2.kvx"));
    const FileDialogRequest& r = ui->fileDialogs()[0];
    // The suggested name is the plugin's name at the time, which is still Untitled.
    EXPECT_EQ(r.suggestedFileName, "Untitled");
    EXPECT_EQ(r.window, nullptr) << "application-modal";
}

// Quitting would lose the edits: each changed window asks first, and Cancel
// in any prompt stops the quit with the windows after it still open.
TEST_F(EditorTest, QuittingAsksEachChangedWindowAndCancelStopsIt) {
    // Both windows are changed, so each raises a prompt. The answers are used in order: Don't Save
    // for the first, then Cancel for the second.
    PluginViewerWindow* first = PluginViewerWindow::create(false);
    PluginViewerWindow::create(true);
    ui->queueDialogAnswer(kAnswerAlternate);  // Don't Save
    ui->queueDialogAnswer(kAnswerCancel);
    application.FileQuit_Action();
    EXPECT_EQ(ui->shown().size(), 2u);
    // Cancel stops the quit with the second window still open; only the first has closed.
    EXPECT_FALSE(application.quitting());
    ASSERT_EQ(PluginViewerWindow::windows().size(), 1);
    EXPECT_NE(PluginViewerWindow::windows().first(), first);

    ui->clear();
    ui->queueDialogAnswer(kAnswerAlternate);
    // The only window left prompts once, and Don't Save lets the quit finish.
    application.FileQuit_Action();
    EXPECT_EQ(ui->shown().size(), 1u);
    EXPECT_TRUE(application.quitting());
    EXPECT_TRUE(PluginViewerWindow::windows().isEmpty());
}

TEST_F(EditorTest, AWindowRefusesToCloseWhileAnOperationRuns) {
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    {
        // While the scope is alive, close() is refused without even asking. Once the scope ends,
        // the prompt comes back.
        ProgressScope running("Saving");
        EXPECT_FALSE(w->close());
        EXPECT_TRUE(ui->shown().empty()) << "not even asked";
    }
    ui->queueDialogAnswer(kAnswerAlternate);
    EXPECT_TRUE(w->close());
}

TEST_F(EditorTest, LongOperationsRunInsideAProgressScope) {
    TempDir dir;
    dir.mkdir("out");
    PluginViewerWindow* w = PluginViewerWindow::create(sampleFromDisk(dir));
    w->ListBox1()->setExpanded(0, true);
    w->ListBox1()->setExpanded(0, false);
    ui->queueFileAnswer(dir.item("out"));
    w->_FileSaveAsFolderHierarchy_Action();
    w->_EditRevert_Action();
    // The plugin is checked after it opens and after it is read again.
    EXPECT_EQ(ui->progressLabels(),
              (QStringList{"Checking \"Sample\"", "Expanding \"Sample\"", "Collapsing \"Sample\"",
                           "Saving \"Sample\"", "Reading \"Sample\"", "Checking \"Sample\""}));
}

TEST_F(EditorTest, MenuCommandsReachTheFrontmostWindowAndItsEnablingStep) {
    app::Menu& menu = app::Menu::instance();
    // The handlers are attached before the window exists, and making it active makes it the
    // frontmost target that menu commands reach.
    application.attachMenuHandlers();
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    QApplication::setActiveWindow(w);
    ASSERT_EQ(app::Menu::frontmostTarget(), w);

    menu.updateEnabling();
    EXPECT_TRUE(app::FileSaveAsProject()->isEnabled());
    EXPECT_TRUE(app::EditRevert()->isEnabled());
    EXPECT_TRUE(app::AppleAbout()->isEnabled());
    // With no archive, the window's document commands are disabled, while About stays enabled
    // because it does not depend on the window.
    Access::dropArchive(w);
    menu.updateEnabling();
    EXPECT_FALSE(app::FileSaveAsProject()->isEnabled());
    EXPECT_FALSE(app::EditRevert()->isEnabled());
    delete w;

    w = PluginViewerWindow::create(false);
    QApplication::setActiveWindow(w);
    struct Case {
        const char* item;
        FileDialogRequest::Kind kind;
    };
    // No file answer is queued, so each dialog comes back cancelled and the window stays changed.
    // The save-as dialogs suggest the plugin's name and are application-modal, while the folder
    // dialogs are tied to the window.
    const Case cases[] = {{"FileSave", FileDialogRequest::SaveAs},
                          {"SaveKVXFormat", FileDialogRequest::SaveAs},
                          {"SaveZanthFormat", FileDialogRequest::SaveAs},
                          {"FileSaveAsFolderHierarchy", FileDialogRequest::SelectFolder},
                          {"FileSaveAsProject", FileDialogRequest::SelectFolder}};
    for (const Case& c : cases) {
        ui->clear();
        menu.choose(c.item);
        ASSERT_EQ(ui->fileDialogs().size(), 1u) << c.item;
        EXPECT_EQ(ui->fileDialogs()[0].kind, c.kind) << c.item;
        if (c.kind == FileDialogRequest::SaveAs) {
            EXPECT_EQ(ui->fileDialogs()[0].suggestedFileName, "Untitled") << c.item;
            EXPECT_EQ(ui->fileDialogs()[0].window, nullptr) << c.item << ": application-modal";
        }
        EXPECT_TRUE(w->ContentsChanged()) << c.item << ": cancelled";
    }
    w->ListBox1()->setExpanded(0, true);
    // Revert, chosen through the menu, collapses the list to its single root row.
    menu.choose("EditRevert");
    EXPECT_EQ(w->ListBox1()->ListCount(), 1);
}

TEST_F(EditorTest, EveryEditorWindowCarriesTheMenuBar) {
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    ASSERT_NE(w->menuWidget(), nullptr);
    QStringList titles;
    for (QAction* a : w->menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"File", "Edit", "Help"}));
    // The menu bar sits outside the central widget, so the content keeps its 541 x 546 size.
    EXPECT_EQ(w->centralWidget()->size(), QSize(541, 546)) << "the bar comes on top of the layout";
}
