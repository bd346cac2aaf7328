/*
 * Drives the HTML and picture viewer windows through their static open calls and checks titles,
 * sizes, layout, rendered pixels and the dialogs that the scripted UI records instead of showing.
 * Each test writes its input into the fixture's TempDir, opens a viewer on an item from it and
 * inspects the returned window. The fixture's destructor closes every top-level widget and flushes
 * deferred deletes, so no window outlives its test. Dialog checks read the fixture's ui recorder,
 * which is cleared between cases when one test opens several files.
 */
#include "app/HTMLViewerWind.h"
#include "app/PictureViewerWind.h"
#include "platform/Picture.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPdfWriter>
#include <QPointer>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>

using namespace zpc;
using namespace zpc::platform;

namespace {

class Viewers : public test::ScriptedUITest {
protected:
    // Viewers are destroyed through posted DeferredDelete events, as the close-shortcut test
    // shows. Sending those events here destroys the closed windows at once, before the TempDir
    // member is removed and before another test counts top-level widgets.
    ~Viewers() override {
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // An empty title leaves the PDF metadata unset, so the viewer has to fall back to the file
    // name. The painter is declared after the writer and so is destroyed first, which ends
    // painting and completes the file before the function returns.
    void writePdf(const QString& name, const QString& title) {
        QPdfWriter writer(dir.path(name));
        if (!title.isEmpty()) writer.setTitle(title);
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), "Page one");
    }
    // Parent folders are made first because names such as img/red.png nest. ASSERT_TRUE inside a
    // void helper returns only from the helper, so the calling test carries on after a failed
    // save.
    void writePng(const QString& name, QSize size, QColor color) {
        QImage img(size, QImage::Format_RGB32);
        img.fill(color);
        QDir().mkpath(QFileInfo(dir.path(name)).path());
        ASSERT_TRUE(img.save(dir.path(name)));
    }
    // Texts the scripted UI recorded; the tests expect this list to be empty whenever opening
    // succeeded.
    QStringList dialogs() const { return ui->messages(); }

    test::TempDir dir;
};

// Counts pixels exactly equal to color. A solid fill of known size should give width times height,
// for example 40 * 40 = 1600 for the red image, which shows it was drawn once, unscaled and
// uncropped.
int countPixels(const QImage& img, QColor color) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) == color;
    return n;
}

}  // namespace

TEST_F(Viewers, HtmlPageIsTitledByItsDocumentAndShowsItsRelativeImages) {
    writePng("img/red.png", {40, 40}, Qt::red);
    dir.write("page.html",
              "<html><head><title>Help Title</title></head>"
              "<body><p>Text</p><img src=\"img/red.png\"></body></html>");
    dir.write("untitled.htm", "<html><body><p>No title here</p></body></html>");

    // The QPointer turns null if the window is deleted, so the later checks never touch a
    // destroyed widget.
    QPointer<app::HTMLViewerWind> w = app::HTMLViewerWind::open(dir.item("page.html"));
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Help Title");
    EXPECT_EQ(w->size(), QSize(665, 599));
    // Margins are 20 left, right and bottom and 14 at the top: 665 - 40 = 625 wide and 599 - 14 -
    // 20 = 565 tall.
    EXPECT_EQ(w->HTMLViewer1->geometry(), QRect(20, 14, 625, 565));
    ASSERT_TRUE(w->textBrowser());
    // The whole 40x40 image appears only if img/red.png was resolved relative to page.html's
    // folder rather than the working directory.
    EXPECT_EQ(countPixels(w->textBrowser()->viewport()->grab().toImage(), Qt::red), 40 * 40);
    w->resize(400, 300);
    // With the same margins at 400x300, the viewer is 400 - 40 = 360 wide and 300 - 34 = 266 tall.
    EXPECT_EQ(w->HTMLViewer1->geometry(), QRect(20, 14, 360, 266)) << "locked to all edges";

    auto* plain = app::HTMLViewerWind::open(dir.item("untitled.htm"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->windowTitle(), "untitled.htm") << "no document title: the file's name";
    EXPECT_TRUE(dialogs().isEmpty());
}

TEST_F(Viewers, TextFilesAreShownAsPlainText) {
    // The markup must come back as literal characters, which shows that a .txt file is loaded as
    // plain text and not parsed as HTML.
    dir.write("notes.txt", "<b>not bold</b>\nsecond line\n");
    auto* w = app::HTMLViewerWind::open(dir.item("notes.txt"));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "notes.txt");
    EXPECT_EQ(w->textBrowser()->toPlainText(), "<b>not bold</b>\nsecond line\n");
}

TEST_F(Viewers, PdfIsTitledByItsMetadataElseByItsFileName) {
    writePdf("manual.pdf", "Manual Title");
    writePdf("bare.pdf", "");
    auto* w = app::HTMLViewerWind::open(dir.item("manual.pdf"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->pdfView());
    // For a PDF the member HTMLViewer1 holds the PDF view itself, so the same member holds
    // whichever widget fits the file.
    EXPECT_EQ(w->HTMLViewer1, w->pdfView());
    EXPECT_EQ(w->pdfDocument()->pageCount(), 1);
    EXPECT_EQ(w->windowTitle(), "Manual Title");
    auto* bare = app::HTMLViewerWind::open(dir.item("bare.pdf"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->windowTitle(), "bare.pdf");
    EXPECT_TRUE(dialogs().isEmpty());
}

// Each case is a file that exists but cannot be loaded: bytes that are no PDF, and a folder with
// an HTML name. The expected texts are quoted exactly as the dialog words them.
TEST_F(Viewers, LoadErrorsShowTheErrorDialogOnTheOpenWindow) {
    dir.write("broken.pdf", "this is no PDF");
    dir.mkdir("folder.html");
    struct Case {
        const char* file;
        const char* message;
    };
    for (const Case& c : {Case{"broken.pdf", "An error of type 4has occurred."},
                          Case{"folder.html", "An error of type 5has occurred."}}) {
        // Cleared for each case, so the size check of 1 counts only this file's dialog.
        ui->clear();
        QPointer<app::HTMLViewerWind> w = app::HTMLViewerWind::open(dir.item(c.file));
        ASSERT_TRUE(w) << c.file;
        ASSERT_EQ(ui->shown().size(), 1u) << c.file;
        const auto& shown = ui->shown()[0];
        EXPECT_EQ(shown.kind, ScriptedUIServices::Shown::MessageDialog);
        EXPECT_EQ(shown.text, c.message);
        EXPECT_FALSE(shown.explanation.isEmpty());
        // The dialog must name this viewer as its window, so it is attached to it.
        EXPECT_EQ(shown.request.window, w.data());
        EXPECT_TRUE(w->isVisible()) << "the window stays open";
        EXPECT_EQ(w->windowTitle(), c.file);
    }
}

TEST_F(Viewers, MissingFilesAndPicturesOpenNoWindow) {
    // Comparing the top-level count before and after shows that no window was created, not even a
    // hidden one, for a missing file, a null item or a null picture.
    const int before = QApplication::topLevelWidgets().size();
    EXPECT_EQ(app::HTMLViewerWind::open(dir.item("gone.html")), nullptr);
    EXPECT_EQ(app::HTMLViewerWind::open(nullptr), nullptr);
    EXPECT_EQ(app::PictureViewerWind::open(nullptr, "x.png"), nullptr);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
    EXPECT_TRUE(dialogs().isEmpty());
}

TEST_F(Viewers, PictureViewerContentIsExactlyThePicture) {
    writePng("shot.png", {120, 80}, QColor(10, 120, 200));
    PicturePtr pic = Picture::Open(dir.item("shot.png"));
    auto* w = app::PictureViewerWind::open(pic, "shot.png");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->size(), QSize(120, 80));
    // The window is sized to the picture, 120x80, and fixed: equal minimum and maximum sizes.
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "not resizable";
    EXPECT_EQ(w->windowTitle(), "shot.png");
    const QImage shown = w->grab().toImage();
    // Every grabbed pixel is the fill colour, so there is no frame, margin or scaling inside the
    // window.
    EXPECT_EQ(countPixels(shown, QColor(10, 120, 200)), 120 * 80);

    // An empty name gives the window the title Untitled.
    auto* untitled = app::PictureViewerWind::open(pic, "");
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->windowTitle(), "Untitled");
}

// A link is followed as a click on it follows it: to a page that is there,
// titled by the page; to one that is missing, the error dialog, and the page
// shown stays with its title.
TEST_F(Viewers, ALinkToAMissingPageShowsTheErrorDialogAndKeepsThePage) {
    dir.write("index.html",
              "<html><head><title>Index</title></head><body>"
              "<p><a href=\"gone.html\">Gone page</a></p>"
              "<p><a href=\"sub/other.html\">Other page</a></p></body></html>");
    dir.write("sub/other.html", "<html><head><title>Other</title></head><body>Here</body></html>");
    QPointer<app::HTMLViewerWind> w = app::HTMLViewerWind::open(dir.item("index.html"));
    ASSERT_TRUE(w && w->textBrowser());
    QTextBrowser* browser = w->textBrowser();
    // Clicks inside the link text found in the document, then processes events so that navigation,
    // and any dialog it raises, happen before the checks.
    auto click = [&](const QString& text) {
        QTextCursor found = browser->document()->find(text);
        EXPECT_FALSE(found.isNull()) << text.toStdString();
        // The find result is a selection; setPosition collapses it to a cursor two characters in,
        // whose rectangle lies inside the anchor rather than on its edge.
        found.setPosition(found.selectionStart() + 2);
        const QPoint at = browser->cursorRect(found).center();
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    };

    click("Gone page");
    ASSERT_EQ(ui->shown().size(), 1u);
    EXPECT_TRUE(ui->shown()[0].text.startsWith("An error of type "));
    EXPECT_TRUE(ui->shown()[0].text.endsWith("has occurred."));
    EXPECT_FALSE(ui->shown()[0].explanation.isEmpty());
    EXPECT_EQ(ui->shown()[0].request.window, w.data()) << "attached to the viewer";
    // The source is still index.html, so the failed link did not replace the page.
    EXPECT_EQ(browser->source(), QUrl::fromLocalFile(dir.path("index.html")));
    EXPECT_EQ(w->windowTitle(), "Index");
    EXPECT_TRUE(browser->toPlainText().contains("Other page")) << "the page stays";

    click("Other page");
    // Still exactly one dialog: following the link to an existing page raised none.
    EXPECT_EQ(ui->shown().size(), 1u);
    EXPECT_EQ(w->windowTitle(), "Other");
    EXPECT_TRUE(browser->toPlainText().contains("Here"));
}

TEST_F(Viewers, CloseShortcutClosesAViewer) {
    writePng("p.png", {20, 20}, Qt::blue);
    dir.write("page.html", "<p>page</p>");
    QPointer<QWidget> pictures =
        app::PictureViewerWind::open(Picture::Open(dir.item("p.png")), "p.png");
    QPointer<QWidget> page = app::HTMLViewerWind::open(dir.item("page.html"));
    // These are copies of the QPointers, and each turns null when its widget is deleted.
    for (QPointer<QWidget> w : {pictures, page}) {
        ASSERT_TRUE(w);
        // Key events go to the active window, so each viewer is activated before Ctrl+W is sent.
        QApplication::setActiveWindow(w);
        QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
        // Closing leaves the deletion posted; flushing DeferredDelete lets the QPointer become
        // null before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(w) << "closed";
    }
}
