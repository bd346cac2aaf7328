// How the list looks under a dark theme and on a screen scaled to 200%.
#include "support/EditorTestSupport.h"

#include "controls/Canvas.h"
#include "editor/BevelButton.h"
#include "platform/BundlePictures.h"
#include "platform/Picture.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace zpc;
using namespace zpc::editor;
using namespace zpc::platform;
using test::EditorTest;
using test::TempDir;

namespace {

int luminance(QRgb p) {
    return (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000;
}

// How many pixels of the rectangle are darker than, or (dark = false)
// lighter than, the limit.
int inkPixels(const QImage& img, const QRect& area, bool dark) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const int l = luminance(img.pixel(x, y));
            if (dark ? l < 128 : l > 170) ++n;
        }
    return n;
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, QColor(238, 238, 238));
    p.setColor(QPalette::Base, QColor(36, 36, 36));
    p.setColor(QPalette::AlternateBase, QColor(48, 48, 48));
    p.setColor(QPalette::Text, QColor(238, 238, 238));
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, QColor(238, 238, 238));
    p.setColor(QPalette::Light, QColor(90, 90, 90));
    p.setColor(QPalette::Dark, QColor(20, 20, 20));
    p.setColor(QPalette::Highlight, QColor(21, 83, 158));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    return p;
}

class DarkTheme : public EditorTest {
protected:
    DarkTheme() : mSaved(QApplication::palette()) { QApplication::setPalette(darkPalette()); }
    ~DarkTheme() override { QApplication::setPalette(mSaved); }

private:
    QPalette mSaved;
};

}  // namespace

// The rows stay light under a dark theme, so their triangles and names keep
// dark ink; a selection colour too dark for it gets light ink.
TEST_F(DarkTheme, ListRowsStayLegible) {
    PluginViewerWindow* w = PluginViewerWindow::create(false);
    PluginListBox* list = w->ListBox1();
    list->setExpanded(0, true);
    list->setListIndex(2);
    QCoreApplication::processEvents();
    const QImage shot = list->viewport()->grab().toImage();
    const int h = PluginListBox::kDefaultRowHeight;
    auto textArea = [&](int row) { return QRect(60, row * h + 6, 120, h - 12); };

    for (const int row : {0, 1}) {
        SCOPED_TRACE(row);
        EXPECT_GT(inkPixels(shot, list->disclosureRect(row), true), 4) << "triangle";
        EXPECT_GT(inkPixels(shot, textArea(row), true), 20) << "name";
    }
    // The selected row, on the theme's dark selection colour.
    EXPECT_EQ(QColor(shot.pixel(list->viewport()->width() - 4, 2 * h + h / 2)),
              QColor(21, 83, 158));
    EXPECT_GT(inkPixels(shot, list->disclosureRect(2), false), 4) << "triangle";
    EXPECT_GT(inkPixels(shot, textArea(2), false), 20) << "name";
}

// The ink follows the contrast with the row's background: black on the light
// rows and on the usual selection colours, white on dark ones.
TEST(RowInk, BlackOnLightBackgroundsWhiteOnDarkOnes) {
    const struct {
        QColor background;
        QColor ink;
    } cases[] = {
        {QColor(255, 255, 255), Qt::black}, {QColor(244, 247, 251), Qt::black},
        {QColor(48, 140, 198), Qt::black},  {QColor(61, 174, 233), Qt::black},
        {QColor(21, 83, 158), Qt::white},   {QColor(0, 0, 0), Qt::white},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PluginListBox::inkOn(c.background), c.ink) << c.background.name().toStdString();
}

// ---- At 200% (run by CTest with QT_SCALE_FACTOR=2 as editor_at_200_percent) ----

namespace {

// The picture's double-size drawing over the background, as the screen
// should show it.
QImage expectedOver(const PicturePtr& picture, const QColor& background) {
    QImage twice = picture->composed(2);
    twice.setDevicePixelRatio(1);
    QImage out(twice.size(), QImage::Format_ARGB32);
    out.fill(background);
    QPainter(&out).drawImage(0, 0, twice);
    return out;
}

// Pixels of the shot at the top-left point (device pixels) that differ from
// the picture by more than rounding.
int differingPixels(const QImage& shot, const QPoint& at, const QImage& expected) {
    int n = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = shot.pixel(at.x() + x, at.y() + y), b = expected.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 3 || std::abs(qGreen(a) - qGreen(b)) > 3 ||
                std::abs(qBlue(a) - qBlue(b)) > 3)
                ++n;
        }
    return n;
}

}  // namespace

TEST_F(EditorTest, AtDoubleScaleRowIconsAndButtonsUseTheDoubleSizePictures) {
    if (qApp->devicePixelRatio() < 2) {
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            FAIL() << "the scale factor took no effect";
        GTEST_SKIP() << "needs QT_SCALE_FACTOR=2";
    }
    TempDir dir;
    dir.write("Sample/IDE Resources/Help/index.html", "<p>help</p>");
    PluginViewerWindow* w = PluginViewerWindow::create(
        archive::PluginArchive::create(dir.item("Sample"), false, nullptr));
    w->show();
    PluginListBox* list = w->ListBox1();
    list->setExpanded(0, true);
    list->setExpanded(test::rowNamed(list, "IDE Resources"), true);
    list->setExpanded(test::rowNamed(list, "Help"), true);
    list->setListIndex(-1);
    QCoreApplication::processEvents();
    const QImage shot = list->viewport()->grab().toImage();
    ASSERT_EQ(shot.devicePixelRatio(), 2);

    const struct {
        const char* name;
        PicturePtr picture;
    } rows[] = {{"Sample", w->archive()->icon()},
                {"IDE Resources", pictures::foldericon()},
                {"index.html", pictures::fileicon()}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.picture->hasDoubleSize());
        const int row = test::rowNamed(list, r.name);
        const int depth = list->RowTag(row)->identation();
        const QColor background = row % 2 == 0 ? QColor(255, 255, 255) : QColor(244, 247, 251);
        const QPoint at(PluginListBox::kDisclosureWidth + 5 + PluginListBox::kIndentStep * depth,
                        row * PluginListBox::kDefaultRowHeight);
        EXPECT_EQ(differingPixels(shot, at * 2, expectedOver(r.picture, background)), 0);
    }

    // The add and remove buttons carry both drawings; the style picks by scale.
    for (const PicturePtr& picture : {pictures::FolderAdd(), pictures::FolderRemove()}) {
        const QImage twice = picture->composed(2);
        bool found = false;
        for (BevelButton* b : w->findChildren<BevelButton*>())
            if (b->icon()
                    .pixmap(QSize(28, 28), 2.0)
                    .toImage()
                    .convertToFormat(QImage::Format_ARGB32) == twice)
                found = true;
        EXPECT_TRUE(found);
    }

    // A canvas, such as the rename bubble's pointer.
    controls::Canvas canvas;
    canvas.resize(24, 24);
    canvas.setBackdrop(pictures::arrow());
    canvas.show();
    const QImage pointer = canvas.grab().toImage();
    EXPECT_EQ(
        differingPixels(pointer, QPoint(0, 0),
                        expectedOver(pictures::arrow(), canvas.palette().color(QPalette::Window))),
        0);
}
