// The plugin check in the editor window: badges, tool tips, the summary line,
// the list of findings, and findings that follow the edits.
#include "archive/PluginDocument.h"
#include "editor/FindingsWindow.h"
#include "editor/PluginFindings.h"
#include "platform/Yield.h"
#include "support/EditorTestSupport.h"
#include "support/LibraryFixtures.h"

#include <QHelpEvent>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

using namespace zpc;
using namespace zpc::editor;
using namespace zpc::test;
using archive::Severity;

namespace {

// Builds a plugin folder on disk whose Mac Cocoa library has the wrong format for that folder and
// whose help page links to a missing page, then probes badges by pixel colour and tool tips by
// help events.
class CheckEditorTest : public EditorTest {
protected:
    // Holds the plugin written by open(); tests rewrite its files later, and a new check or revert
    // reads them again.
    TempDir dir;

    // The same library bytes go into Windows and Mac Cocoa, so only the Mac Cocoa copy is wrong
    // for its folder. The help page's image exists but its link does not, which gives the "1
    // error, 1 warning" the tests expect.
    PluginViewerWindow* open() {
        dir.write("P/Build Resources/Windows/Tool.dll", libraries::peDll());
        dir.write("P/Build Resources/Mac Cocoa/Tool.dll", libraries::peDll());
        dir.write("P/IDE Resources/Help/index.html",
                  "<img src=\"logo.png\"><a href=\"gone.html\">");
        dir.write("P/IDE Resources/Help/logo.png", libraries::png());
        return PluginViewerWindow::create(archive::openPluginDocument(dir.item("P"), nullptr));
    }

    static void expand(PluginViewerWindow* w, const QString& name) {
        // rowNamed only finds shown rows, so every parent of name must already be open.
        w->ListBox1()->setExpanded(rowNamed(w->ListBox1(), name), true);
    }

    // The colour in the badge's place on the row (left of its white mark).
    static QRgb badgePixel(PluginViewerWindow* w, int row) {
        PluginListBox* list = w->ListBox1();
        // Pending repaints must land before the viewport is grabbed, or the picture shows the old
        // badges.
        QCoreApplication::processEvents();
        const QImage picture = list->viewport()->grab().toImage();
        const QRect cell = list->visualRect(list->rows()->index(row));
        const QRect badge = PluginFindings::badgeRect(list->columnWidth(), cell.height());
        // badgeRect is relative to the cell, so the cell's top-left is added to reach viewport
        // coordinates.
        return picture.pixel(cell.left() + badge.left() + 3, cell.top() + badge.center().y());
    }
    static bool shows(QRgb pixel, Severity severity) {
        const QColor want = PluginFindings::badgeColour(severity);
        // A difference under 24 in each channel counts as a match; e.g. a pixel off by 10 in red
        // still shows that severity.
        return std::abs(qRed(pixel) - want.red()) < 24 &&
               std::abs(qGreen(pixel) - want.green()) < 24 &&
               std::abs(qBlue(pixel) - want.blue()) < 24;
    }
    static bool plain(QRgb pixel) {
        // Any colour other than the error and warning badges counts as plain.
        return !shows(pixel, Severity::Error) && !shows(pixel, Severity::Warning);
    }

    static QString toolTipAt(PluginViewerWindow* w, int row) {
        PluginListBox* list = w->ListBox1();
        const QPoint at = list->visualRect(list->rows()->index(row)).center();
        // The help event is sent synchronously, so QToolTip::text() already holds the tool tip it
        // raised.
        QHelpEvent event(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &event);
        return QToolTip::text();
    }
};

TEST_F(CheckEditorTest, OpeningChecksAndBadgesTheRowsAndCollapsedFolders) {
    PluginViewerWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->CheckSummary()->text(), "1 error, 1 warning");
    PluginListBox* list = w->ListBox1();
    // A collapsed folder shows the strongest finding below it, here the error of the Mac Cocoa
    // library.
    EXPECT_TRUE(shows(badgePixel(w, 0), Severity::Error)) << "the collapsed root";
    expand(w, "P");
    EXPECT_TRUE(plain(badgePixel(w, 0))) << "nothing of its own once open";
    EXPECT_TRUE(shows(badgePixel(w, rowNamed(list, "Build Resources")), Severity::Error));
    EXPECT_TRUE(shows(badgePixel(w, rowNamed(list, "IDE Resources")), Severity::Warning));
    expand(w, "Build Resources");
    expand(w, "Mac Cocoa");
    expand(w, "Windows");
    // Mac Cocoa is open and holds only Tool.dll, so its first child sits one row below it; the
    // next assertion guards that.
    const int wrong = rowNamed(list, "Mac Cocoa") + 1;
    ASSERT_EQ(list->RowTag(wrong)->name(), "Tool.dll");
    EXPECT_TRUE(shows(badgePixel(w, wrong), Severity::Error));
    EXPECT_TRUE(plain(badgePixel(w, rowNamed(list, "Windows") + 1))) << "the right library";

    EXPECT_EQ(toolTipAt(w, wrong),
              "error: PE32+ DLL, x86-64 in Mac Cocoa; Mac Cocoa holds Mach-O for x86-64 or arm64, "
              "thin or universal");
    // The help tag of the root stays first, rows without findings keep theirs.
    list->setExpanded(0, false);
    // The root is collapsed again so its findings return; the help tag must still lead its tool
    // tip.
    EXPECT_TRUE(toolTipAt(w, 0).startsWith(PluginViewerWindow::kRootHelpTag + "\n"));
}

TEST_F(CheckEditorTest, TheSummaryOpensTheFindingsAndADoubleClickSelectsTheRow) {
    PluginViewerWindow* w = open();
    ASSERT_NE(w, nullptr);
    // A click on the summary line opens the findings window.
    QTest::mouseClick(w->CheckSummary(), Qt::LeftButton);
    FindingsWindow* findings = w->findingsWindow();
    ASSERT_NE(findings, nullptr);
    EXPECT_TRUE(findings->isVisible());
    QTreeWidget* lines = findings->list();
    ASSERT_EQ(lines->topLevelItemCount(), 2);
    EXPECT_EQ(lines->topLevelItem(0)->text(0), "Build Resources/Mac Cocoa/Tool.dll");
    EXPECT_EQ(lines->topLevelItem(1)->text(1), "link \"gone.html\" leads to nothing in the plugin");

    // Every folder on the way opens; the row is selected.
    QCoreApplication::processEvents();
    const QRect second = lines->visualItemRect(lines->topLevelItem(1));
    ASSERT_TRUE(second.isValid());
    // As the window system delivers it: a click, then the double-click.
    QTest::mouseClick(lines->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(lines->viewport(), Qt::LeftButton, {}, second.center());
    PluginListBox* list = w->ListBox1();
    ASSERT_GE(list->ListIndex(), 0);
    EXPECT_EQ(list->RowTag(list->ListIndex())->name(), "index.html");
    // A trailing "-" marks an open folder: opening index.html's row opened IDE Resources and Help
    // but left Build Resources closed.
    EXPECT_EQ(rowLines(list), QStringList({"P/-", "  Build Resources/", "  IDE Resources/-",
                                           "    Controls Palette/", "    Help/-",
                                           "      index.html", "      logo.png"}));
    // activate jumps to a finding without the mouse, selecting the misplaced library under Mac
    // Cocoa.
    findings->activate(0);
    EXPECT_EQ(list->RowTag(list->ListIndex())->name(), "Tool.dll");
    EXPECT_EQ(list->RowTag(list->ListIndex())->owner()->name(), "Mac Cocoa");
}

TEST_F(CheckEditorTest, EditsUpdateTheFindingsOfTheRowsTheyTouch) {
    PluginViewerWindow* w = open();
    ASSERT_NE(w, nullptr);
    PluginListBox* list = w->ListBox1();
    // The findings window opens before the edits so the test can see that its list follows them.
    w->showFindings();
    for (const char* name : {"P", "Build Resources", "Mac Cocoa"}) expand(w, name);
    list->setListIndex(rowNamed(list, "Mac Cocoa") + 1);
    // Deleting the wrong library removes the only error, leaving the help link's warning.
    w->BtnDelete_Action();
    EXPECT_EQ(w->CheckSummary()->text(), "1 warning");
    EXPECT_TRUE(plain(badgePixel(w, rowNamed(list, "Build Resources"))));
    EXPECT_EQ(w->findingsWindow()->list()->topLevelItemCount(), 1) << "the open list follows";

    // A rename to a name Windows refuses.
    const int windows = rowNamed(list, "Windows");
    expand(w, "Windows");
    list->setListIndex(windows + 1);
    w->RenameRow("aux.dll");
    EXPECT_EQ(w->CheckSummary()->text(), "1 error, 1 warning");
    EXPECT_TRUE(shows(badgePixel(w, windows + 1), Severity::Error));
    EXPECT_EQ(w->findings()->messagesFor(list->RowTag(windows + 1).get()),
              QStringList{"error: \"aux\" is a reserved name on Windows"});

    // Reverting reads the plugin again, and checks it.
    w->_EditRevert_Action();
    EXPECT_EQ(w->CheckSummary()->text(), "1 error, 1 warning");
    EXPECT_EQ(w->findings()->findings().front().path, "Build Resources/Mac Cocoa/Tool.dll");
}

TEST_F(CheckEditorTest, CheckPluginReadsTheFilesAgainAndShowsWhatItFound) {
    PluginViewerWindow* w = open();
    ASSERT_NE(w, nullptr);
    // The disk now holds an arm64 Mach-O library in Mac Cocoa and a page with no missing link,
    // while the open tree is left unedited.
    dir.write("P/Build Resources/Mac Cocoa/Tool.dll", libraries::machO(libraries::kArm64));
    dir.write("P/IDE Resources/Help/index.html", "<img src=\"logo.png\">");
    // The tree is what it was: nothing was edited.
    ASSERT_TRUE(w->dispatchMenu("FileCheckPlugin"));
    EXPECT_EQ(w->CheckSummary()->text(), "No problems found");
    // A check reads the files again but is no edit, and with nothing found no findings window is
    // created.
    EXPECT_FALSE(w->ContentsChanged());
    EXPECT_EQ(w->findingsWindow(), nullptr) << "nothing to show";

    dir.write("P/IDE Resources/Help/index.html", "<a href=\"elsewhere.html\">");
    // A missing link again: the check opens the findings window by itself.
    ASSERT_TRUE(w->dispatchMenu("FileCheckPlugin"));
    EXPECT_EQ(w->CheckSummary()->text(), "1 warning");
    ASSERT_NE(w->findingsWindow(), nullptr);
    EXPECT_TRUE(w->findingsWindow()->isVisible());
}

TEST_F(CheckEditorTest, ALargePluginIsCheckedWithoutFreezingTheWindow) {
    for (int i = 0; i < 3000; ++i)
        dir.write(QString("P/IDE Resources/Help/topic %1/page%2.html").arg(i / 100).arg(i),
                  QString("<a href=\"page%1.html\">").arg(i).toUtf8());
    PluginViewerWindow* w = open();
    ASSERT_NE(w, nullptr);
    // The yield interval is changed only around the check and restored right after, so the rest of
    // the test runs with the usual interval.
    platform::setYieldInterval(0);
    const int before = ui->yieldPoints();
    w->_FileCheckPlugin_Action();
    const int visits = ui->yieldPoints() - before;
    platform::setYieldInterval(15'000'000);
    // Every 16th yield visits the event loop: one at least per file checked.
    EXPECT_GE(visits, 3000 / 16);
    EXPECT_TRUE(ui->progressLabels().contains("Checking \"P\""));
    EXPECT_FALSE(w->busy());

    // Cancel: no stale badges, the window free again, and the next check whole.
    platform::setYieldInterval(0);
    // Cancels at the third yield point; resetting to 0 afterwards keeps the next check from being
    // cancelled.
    ui->cancelAtYieldPoint(3);
    w->_FileCheckPlugin_Action();
    ui->cancelAtYieldPoint(0);
    platform::setYieldInterval(15'000'000);
    EXPECT_EQ(w->CheckSummary()->text(), "Check cancelled");
    EXPECT_TRUE(plain(badgePixel(w, 0)));
    EXPECT_FALSE(w->busy());
    // The next check runs in full and finds the original error and warning again.
    w->_FileCheckPlugin_Action();
    EXPECT_EQ(w->CheckSummary()->text(), "1 error, 1 warning");
}

}  // namespace
