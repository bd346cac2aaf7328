/*
 * Lists the picture files held as resources under the bundle prefix and loads each one on its
 * first request, caching it by name for the life of the process. When a second file with "@2x"
 * before its extension exists, it supplies the double-size image, and the two icon bitmaps are
 * marked transparent.
 */
#include "platform/BundlePictures.h"

#include "platform/Picture.h"

#include <QHash>
#include <QStringList>

namespace zpc::platform {

const QStringList& bundlePictureNames() {
    static const QStringList names = {
        QStringLiteral("appIcon.png"),    QStringLiteral("abort.tiff"),
        QStringLiteral("abort-P.tiff"),   QStringLiteral("fileicon.bmp"),
        QStringLiteral("foldericon.bmp"), QStringLiteral("kvxplugin.png"),
        QStringLiteral("kvplugin.png"),   QStringLiteral("FolderAdd.png"),
        QStringLiteral("FolderRemove.png"), QStringLiteral("arrow.png")};
    return names;
}

PicturePtr bundlePicture(const QString& fileName) {
    static QHash<QString, PicturePtr> loaded;
    auto it = loaded.constFind(fileName);
    if (it != loaded.constEnd()) return *it;
    PicturePtr pic = Picture::fromFile(QStringLiteral(":/bundle/") + fileName);
    // A failed load is not cached, so a missing name is tried again on every call.
    if (!pic) return nullptr;
    // Drawn again at twice the size for screens scaled to 200%.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (PicturePtr twice = Picture::fromFile(QStringLiteral(":/bundle/") + fileName.left(dot) +
                                             QStringLiteral("@2x") + fileName.mid(dot)))
        pic->setDoubleSize(twice->image());
    if (fileName == QLatin1String("fileicon.bmp") || fileName == QLatin1String("foldericon.bmp"))
        pic->setTransparent(1);
    loaded.insert(fileName, pic);
    return pic;
}

}  // namespace zpc::platform
