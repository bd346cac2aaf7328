/*
 * Sets the application's name, version, long version, desktop file name and window icon from
 * build-time macros. The icon is assembled from PNG resources at seven sizes.
 */
#include "app/Identity.h"

#include "app/Version.h"
#include "platform/Application.h"

#include <QApplication>

namespace zpc::app {

QString desktopId() {
    return QStringLiteral(ZPC_DESKTOP_ID);
}

QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

void identifyApplication() {
    QCoreApplication::setApplicationName(QStringLiteral(ZPC_APP_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZPC_VERSION));
    platform::Application::setLongVersion(QStringLiteral(ZPC_LONG_VERSION));
    QGuiApplication::setDesktopFileName(desktopId());
    QApplication::setWindowIcon(applicationIcon());
}

}  // namespace zpc::app
