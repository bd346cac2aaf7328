// Renders the start window, an editor window with a small sample plugin
// expanded (also under a dark theme), the same window renaming an item in
// its bubble, its Edit menu offering to undo a removal, and a window whose
// plugin check found problems with the list of its findings, and saves them
// as PNG pictures (for the README):
//   zpc_screenshots OUTPUT_FOLDER
// Runs on any Qt platform; QT_QPA_PLATFORM=offscreen needs no display.
#include "app/App.h"
#include "app/FileTypesApp.h"
#include "app/Menu.h"
#include "app/StartWindow.h"
#include "controls/ContainerControlBubble.h"
#include "editor/FindingsWindow.h"
#include "editor/PluginListBox.h"
#include "editor/PluginViewerWindow.h"
#include "platform/Application.h"
#include "platform/FolderItem.h"
#include "platform/qt/GuardedApplication.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstdio>

using namespace zpc;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(bytes);
}

bool savePixmap(const QPixmap& picture, const QString& path) {
    const bool ok = picture.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

bool save(QWidget* w, const QString& path) {
    QTest::qWait(50);
    return savePixmap(w->grab(), path);
}

// The window with one of its menus open below its title in the menu bar.
bool saveWithMenu(QMainWindow* w, QMenu* menu, const QString& path) {
    QMenuBar* bar = w->menuBar();
    QPoint at(0, bar->height());
    for (QAction* a : bar->actions())
        if (a->menu() == menu) at = bar->actionGeometry(a).bottomLeft();
    menu->popup(w->mapToGlobal(at));
    QTest::qWait(50);
    QPixmap picture = w->grab();
    QPainter painter(&picture);
    painter.drawPixmap(bar->mapTo(w, at), menu->grab());
    painter.end();
    menu->hide();
    return savePixmap(picture, path);
}

// The headers by which libraries are known, so the sample passes the check.
QByteArray elfLibrary() {
    QByteArray e(64, '\0');
    e.replace(0, 7,
              QByteArray("\x7f"
                         "ELF\x02\x01\x01",
                         7));                     // 64-bit, little-endian
    qToLittleEndian<quint16>(3, e.data() + 16);   // a shared object
    qToLittleEndian<quint16>(62, e.data() + 18);  // x86-64
    qToLittleEndian<quint32>(1, e.data() + 20);
    qToLittleEndian<quint16>(64, e.data() + 52);
    return e + QByteArray(4032, '\0');
}

QByteArray peLibrary() {
    QByteArray mz(0x40, '\0');
    mz.replace(0, 2, "MZ");
    qToLittleEndian<quint32>(0x40, mz.data() + 0x3c);
    QByteArray coff(20, '\0');
    qToLittleEndian<quint16>(0x8664, coff.data());       // x86-64
    qToLittleEndian<quint16>(0xf0, coff.data() + 16);    // optional header size
    qToLittleEndian<quint16>(0x2022, coff.data() + 18);  // a DLL
    QByteArray optional(0xf0, '\0');
    qToLittleEndian<quint16>(0x20b, optional.data());   // PE32+
    qToLittleEndian<quint16>(2, optional.data() + 68);  // GUI
    return mz + QByteArray("PE\0\0", 4) + coff + optional + QByteArray(3800, '\0');
}

QByteArray machOLibrary() {
    QByteArray h(32, '\0');
    qToLittleEndian<quint32>(0xfeedfacf, h.data());
    qToLittleEndian<quint32>(0x0100000c, h.data() + 4);  // arm64
    qToLittleEndian<quint32>(6, h.data() + 12);          // a dynamic library
    qToLittleEndian<quint32>(0x85, h.data() + 24);
    return h + QByteArray(4064, '\0');
}

QByteArray icon() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(qRgba(40, 110, 200, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int expandRowNamed(editor::PluginListBox* list, const QString& name) {
    for (int i = 0; i < list->ListCount(); ++i) {
        if (list->RowTag(i)->name() == name) {
            list->setExpanded(i, true);
            return i;
        }
    }
    return -1;
}

QPalette darkPalette() {
    QPalette p;
    const QColor window(53, 53, 53), text(238, 238, 238);
    for (const auto role : {QPalette::Window, QPalette::Button}) p.setColor(role, window);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, text);
    p.setColor(QPalette::Base, QColor(36, 36, 36));
    p.setColor(QPalette::AlternateBase, QColor(48, 48, 48));
    p.setColor(QPalette::Highlight, QColor(21, 83, 158));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    platform::GuardedApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ZanthPluginConverter"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: zpc_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QApplication::setQuitOnLastWindowClosed(false);
    app::FileTypesApp::create();
    int failures = 0;
    {
        app::App application;
        app::Menu::instance();
        application.attachMenuHandlers();
        application.setUsesStartWindow(true);
        if (!save(application.startWindow(), out + "/start-window.png")) ++failures;

        QTemporaryDir dir;
        const QString root = dir.path() + "/Sample Plugin";
        write(root + "/Build Resources/Linux X86/libSample.so", elfLibrary());
        write(root + "/Build Resources/Windows/Sample.dll", peLibrary());
        write(root + "/Build Resources/Mac Cocoa/Sample.dylib", machOLibrary());
        write(root + "/IDE Resources/Help/index.html", "<html><body>Sample</body></html>");
        write(root + "/IDE Resources/Help/Sample Control.html",
              "<html><body>Control</body></html>");
        write(root + "/IDE Resources/Controls Palette/SampleControl.png", icon());
        application.openDocument(platform::folderItemForPath(root));
        const auto windows = editor::PluginViewerWindow::windows();
        if (windows.isEmpty()) return 1;
        editor::PluginViewerWindow* w = windows.first();
        editor::PluginListBox* list = w->ListBox1();
        list->setExpanded(0, true);
        expandRowNamed(list, "Build Resources");
        expandRowNamed(list, "Linux X86");
        expandRowNamed(list, "IDE Resources");
        const int help = expandRowNamed(list, "Help");
        list->setListIndex(help + 1);
        if (!save(w, out + "/editor-window.png")) ++failures;

        // The same window under a dark theme: the rows keep their dark ink.
        const QPalette light = QApplication::palette();
        QApplication::setPalette(darkPalette());
        if (!save(w, out + "/editor-window-dark.png")) ++failures;
        QApplication::setPalette(light);

        // F2 opens the rename bubble over the selected row.
        list->setListIndex(help + 2);
        w->activateWindow();
        QTest::keyClick(list, Qt::Key_F2);
        if (!w->currentBubble() || !save(w, out + "/editor-rename.png")) ++failures;
        w->currentBubble()->Close();

        // A removal, and the Edit menu that names it for Undo.
        list->setListIndex(help + 2);
        w->_EditClear_Action();
        QApplication::setActiveWindow(w);
        app::Menu::instance().updateEnabling();
        if (!saveWithMenu(w, app::Menu::instance().menu(QStringLiteral("UntitledMenu0")),
                          out + "/editor-edit-menu.png"))
            ++failures;

        // A release gone wrong: a Windows library among the Mac ones, a help
        // page linking to a picture never added, an icon that is no picture.
        const QString broken = dir.path() + "/Broken Plugin";
        write(broken + "/Build Resources/Windows/Broken.dll", peLibrary());
        write(broken + "/Build Resources/Mac Cocoa/Broken.dll", peLibrary());
        write(broken + "/Build Resources/Mac Cocoa/Broken.dylib", machOLibrary());
        write(broken + "/Build Resources/Linux X86/libBroken.so", elfLibrary());
        write(broken + "/IDE Resources/Help/index.html",
              "<html><body><img src=\"images/logo.png\">Broken</body></html>");
        write(broken + "/IDE Resources/Help/Aux.html", "<html><body>Aux</body></html>");
        write(broken + "/IDE Resources/Controls Palette/BrokenControl.png", "not a picture");
        application.openDocument(platform::folderItemForPath(broken));
        const auto all = editor::PluginViewerWindow::windows();
        editor::PluginViewerWindow* checked = all.last();
        editor::PluginListBox* rows = checked->ListBox1();
        rows->setExpanded(0, true);
        expandRowNamed(rows, "Build Resources");
        const int cocoa = expandRowNamed(rows, "Mac Cocoa");
        rows->setListIndex(cocoa + 1);
        if (!save(checked, out + "/editor-check.png")) ++failures;
        checked->showFindings();
        if (!checked->findingsWindow() ||
            !save(checked->findingsWindow(), out + "/check-findings.png"))
            ++failures;
        application.FileQuit_Action();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    app::Menu::release();
    app::FileTypesApp::release();
    return failures;
}
