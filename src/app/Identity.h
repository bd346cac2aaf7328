#pragma once

#include <QIcon>

namespace zpc::app {

// How the desktop knows the application: its name (the window class the
// desktop entry's StartupWMClass names), its version, the desktop entry it
// belongs to (the Wayland app id) and the icon every window shows. Called
// once the QApplication exists.
void identifyApplication();

// The desktop entry's id, without ".desktop".
QString desktopId();

// The application's icon at every size it is drawn at (16 to 256 pixels).
QIcon applicationIcon();

}  // namespace zpc::app
