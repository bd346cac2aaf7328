/*
 * Tests the bundled pictures and Picture loading. All bundled pictures must load at fixed sizes
 * and be cached, and the bitmap icons treat white as transparent. Picture::Open must reject a file
 * that is no picture after reading only a small part of it, must still read whole pictures larger
 * than that part, and Mask is made only for pictures without alpha. Read volume is measured with
 * the kernel's per-process counter in /proc/self/io.
 */
#include "platform/BundlePictures.h"
#include "platform/Picture.h"
#include "support/TestSupport.h"

#include <QFile>
#include <cstring>

using namespace zpc::platform;
using zpc::test::TempDir;

namespace {

// What this process has read so far, as the kernel counts it.
qint64 bytesReadByProcess() {
    // Returns the rchar counter, which counts bytes passed through read calls, cache hits
    // included. It gives -1 when the file cannot be opened or has no such line.
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

}  // namespace

// Each name maps to the size the window draws it at. A name missing from the map would give an
// invalid QSize and fail the comparison.
TEST(BundlePictures, AllTenLoadAtTheSizesTheWindowUses) {
    const QMap<QString, QSize> sizes = {
        {"appIcon.png", {64, 64}},     {"abort.tiff", {30, 30}},    {"abort-P.tiff", {30, 30}},
        {"fileicon.bmp", {32, 32}},    {"foldericon.bmp", {32, 32}}, {"kvxplugin.png", {32, 32}},
        {"kvplugin.png", {32, 32}},    {"FolderAdd.png", {28, 28}},  {"FolderRemove.png", {28, 28}},
        {"arrow.png", {24, 24}}};
    ASSERT_EQ(bundlePictureNames().size(), 10);
    for (const QString& name : bundlePictureNames()) {
        PicturePtr pic = bundlePicture(name);
        ASSERT_TRUE(pic) << name.toStdString();
        EXPECT_EQ(QSize(pic->Width(), pic->Height()), sizes.value(name)) << name.toStdString();
        EXPECT_EQ(bundlePicture(name), pic) << "loaded once and kept";
    }
    // An unknown name gives null.
    EXPECT_EQ(bundlePicture("missing.png"), nullptr);
}

// For the two .bmp icons, the composed image must make exactly the white pixels transparent: the
// transparent count equals the white count, every white pixel has alpha 0, and some pixels stay
// opaque.
TEST(BundlePictures, BitmapIconsDrawWhiteTransparentOthersAsStored) {
    for (const QString& name : {QStringLiteral("fileicon.bmp"), QStringLiteral("foldericon.bmp")}) {
        PicturePtr pic = bundlePicture(name);
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->Transparent(), 1);
        const QImage drawn = pic->composed();
        int white = 0, transparent = 0, opaque = 0;
        for (int y = 0; y < pic->Height(); ++y)
            for (int x = 0; x < pic->Width(); ++x) {
                const QRgb stored = pic->image().pixel(x, y);
                // Only the RGB part is compared, so the stored alpha byte does not matter.
                const bool isWhite = (stored & 0xFFFFFF) == 0xFFFFFF;
                white += isWhite;
                if (qAlpha(drawn.pixel(x, y)) == 0) ++transparent;
                else ++opaque;
                if (isWhite) {
                    EXPECT_EQ(qAlpha(drawn.pixel(x, y)), 0);
                }
            }
        EXPECT_GT(white, 0) << name.toStdString();
        EXPECT_EQ(transparent, white) << name.toStdString();
        EXPECT_GT(opaque, 0) << name.toStdString();
    }
    // A PNG icon keeps its pixels as stored, with Transparent 0.
    EXPECT_EQ(pictures::kvplugin()->Transparent(), 0);
}

TEST(Picture, OpenReadsPicturesAndRefusesOtherFiles) {
    TempDir dir;
    QImage img(120, 80, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(dir.path("p.png")));
    dir.write("not.png", "plain text");
    auto pic = Picture::Open(dir.item("p.png"));
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->Width(), 120);
    EXPECT_EQ(Picture::Open(dir.item("not.png")), nullptr);
    EXPECT_EQ(Picture::Open(dir.item("missing.png")), nullptr);
    // A folder is no picture either.
    EXPECT_EQ(Picture::Open(dir.item()), nullptr);
}

TEST(Picture, OpenKnowsAFileThatIsNoPictureByItsFirstBytes) {
    TempDir dir;
    {
        // A 64 MB library: its header, the rest sparse.
        QFile f(dir.path("big.dylib"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8) + zpc::test::noise(4096, 3));
        ASSERT_TRUE(f.resize(64 << 20));
    }
    // Taken right before Open so the difference counts only what Open reads.
    const qint64 before = bytesReadByProcess();
    ASSERT_GE(before, 0);
    EXPECT_EQ(Picture::Open(dir.item("big.dylib")), nullptr);
    // Open must read under 1 MB of the 64 MB file, so it has to decide from the leading bytes
    // alone.
    EXPECT_LT(bytesReadByProcess() - before, 1 << 20);
}

TEST(Picture, OpenReadsWholePicturesLargerThanTheFirstBytes) {
    TempDir dir;
    // Noise does not compress: every file is larger than its first bytes.
    QImage img(300, 200, QImage::Format_RGB32);
    const QByteArray bytes = zpc::test::noise(300 * 200 * 4, 7);
    // Copies 1200 bytes, 300 pixels of 4 bytes, of noise into each scan line.
    for (int y = 0; y < 200; ++y) std::memcpy(img.scanLine(y), bytes.constData() + y * 1200, 1200);
    img = img.convertToFormat(QImage::Format_RGB32);
    for (const char* format : {"png", "bmp", "tiff"}) {
        const QString name = QStringLiteral("picture.dat.") + format;
        ASSERT_TRUE(img.save(dir.path(name), format)) << format;
        // Each saved file is over 64 KB, so a reader that stopped after a leading part would miss
        // the last pixel.
        ASSERT_GT(QFile(dir.path(name)).size(), 64 * 1024) << format;
        const PicturePtr pic = Picture::Open(dir.item(name));
        ASSERT_TRUE(pic) << format;
        // Alpha is forced on both sides, since the formats may store it differently.
        EXPECT_EQ(pic->image().pixel(299, 199) | 0xff000000, img.pixel(299, 199) | 0xff000000)
            << format << ": the last pixel comes from the end of the file";
    }
}

// Mask(false) gives no mask for a picture that has none yet. The default call creates one for an
// RGB32 picture, opaque black at first, but gives none for an ARGB32 picture.
TEST(Picture, MaskIsMadeOnlyForPicturesWithoutAlpha) {
    auto opaque = std::make_shared<Picture>(QImage(4, 4, QImage::Format_RGB32));
    EXPECT_EQ(opaque->Mask(false), nullptr);
    auto mask = opaque->Mask();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->image().pixelColor(0, 0), QColor(0, 0, 0)) << "a new mask is opaque";
    auto alpha = std::make_shared<Picture>(QImage(4, 4, QImage::Format_ARGB32));
    EXPECT_EQ(alpha->Mask(), nullptr);
}
