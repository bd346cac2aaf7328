// The application's commands: opening, new plugins, conversions, About, Quit,
// and the documents handed over by the system.
#include "app/AboutBox.h"
#include "app/App.h"
#include "app/FileTypesApp.h"
#include "app/Menu.h"
#include "app/StartWindow.h"
#include "archive/PluginDocument.h"
#include "editor/PluginViewerWindow.h"
#include "platform/Exceptions.h"
#include "platform/UIServices.h"
#include "platform/Yield.h"

#include <QAction>
#include <QApplication>
#include <QFileOpenEvent>
#include <QMenuBar>
#include <cstdio>

namespace zpc::app {

using namespace zpc::platform;
using archive::PluginArchive;
using editor::PluginViewerWindow;

namespace {

// These are the item names attachMenuHandlers gives a handler to, so that releaseCommands can
// clear each one; a name handled there but missing here would leave a lambda capturing this in the
// menu.
const char* const kAppCommands[] = {"AppleAbout",
                                    "FileClose",
                                    "FileOpen",
                                    "FileOpenFolder",
                                    "FileNew",
                                    "ConvertOldPluginFormat",
                                    "ConvertFolderHierarchy",
                                    "FileNewClassicHierarchy",
                                    "FileQuit"};

}  // namespace

// This is true only on macOS, where one menu bar serves every window; elsewhere
// documentWindowOpened installs the menus into each editor window's own bar.
bool App::hasGlobalMenuBar() {
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

void App::attachMenuHandlers() {
    // Menu::instance builds the shared menu on first use; the handlers below capture this, so
    // releaseCommands must clear them before the App goes away.
    Menu& menu = Menu::instance();
    // In the order of start-up; Quit, the framework's own command elsewhere,
    // comes last.
    menu.setAppHandler(QStringLiteral("AppleAbout"), [this] { return AppleAbout_Action(); });
    menu.setAppHandler(QStringLiteral("FileOpen"), [this] { return FileOpen_Action(); });
    menu.setAppHandler(QStringLiteral("FileOpenFolder"),
                       [this] { return FileOpenFolder_Action(); });
    menu.setAppHandler(QStringLiteral("FileNew"), [this] { return FileNew_Action(); });
    menu.setAppHandler(QStringLiteral("ConvertOldPluginFormat"),
                       [this] { return ConvertOldPluginFormat_Action(); });
    menu.setAppHandler(QStringLiteral("ConvertFolderHierarchy"),
                       [this] { return ConvertFolderHierarchy_Action(); });
    menu.setAppHandler(QStringLiteral("FileNewClassicHierarchy"),
                       [this] { return FileNewClassicHierarchy_Action(); });
    menu.setAppHandler(QStringLiteral("FileClose"), [this] { return FileClose_Action(); });
    menu.setAppHandler(QStringLiteral("FileQuit"), [this] { return FileQuit_Action(); });
    // The enabler runs on each updateEnabling after the table's defaults are restored; About is
    // off in the table, so it is enabled only while this enabler is attached.
    menu.setAppEnabler([] {
        AppleAbout()->setEnabled(true);
        ConvertOldPluginFormat()->setEnabled(true);
    });
#ifdef Q_OS_MACOS
    // The one global menu bar.
    static QMenuBar* global = nullptr;
    // The static pointer makes one parentless bar for the whole process, even when several App
    // objects attach handlers.
    if (!global) {
        global = new QMenuBar(nullptr);
        menu.installInto(global);
    }
#endif
}

void App::releaseCommands() {
    if (mStartWindow) delete mStartWindow.data();
    // Once the filter is removed, FileOpen events no longer reach an App being released.
    if (QCoreApplication* qapp = QCoreApplication::instance()) qapp->removeEventFilter(this);
    // The menu bar may outlive this object (tests make several).
    Menu& menu = Menu::instance();
    // An empty handler makes setAppHandler remove the entry, so the menu keeps no lambda that
    // captures this.
    for (const char* name : kAppCommands) menu.setAppHandler(QLatin1String(name), {});
    menu.setAppEnabler({});
}

StartWindow* App::startWindow() const {
    return mStartWindow.data();
}

void App::setUsesStartWindow(bool uses) {
    mUsesStartWindow = uses;
    // Turning the start window on shows it only when showStartWindowIfIdle allows; turning it off
    // hides it but keeps the window for later.
    if (uses)
        showStartWindowIfIdle();
    else if (mStartWindow)
        mStartWindow->hide();
}

void App::showStartWindowIfIdle() {
    // The start window stays hidden during Quit, so closing editors one by one does not bring it
    // up, and while any editor window is open.
    if (!mUsesStartWindow || mQuitting || mAskingToQuit || !PluginViewerWindow::windows().isEmpty())
        return;
    // The window is created on first need and reused after that.
    if (!mStartWindow) mStartWindow = new StartWindow();
    mStartWindow->show();
    mStartWindow->raise();
    mStartWindow->activateWindow();
}

// ---- Opening ----

void App::openDocument(const FolderItemPtr& entry) {
    std::shared_ptr<PluginArchive> plugin;
    try {
        // The decompress delegate lets opening unpack a packed plugin into a folder.
        plugin = archive::openPluginDocument(entry, decompressDelegate());
    } catch (const CancelledException&) {
        // A cancelled open opens nothing, and there is nothing to say.
        return;
    }
    // A folder with no plugin gets a message; any other empty result returns silently.
    if (!plugin) {
        // Nothing at all would leave the user guessing.
        if (entry && entry->Directory())
            ui().msgBox(QStringLiteral("No plugin found in \"%1\"").arg(entry->Name()));
        return;
    }
    // Each archive that is opened or created gets the compress delegate, so that saving can pack
    // it again.
    plugin->compressorAgent = compressDelegate();
    PluginViewerWindow::create(plugin);
}

std::shared_ptr<PluginArchive> App::scanFolder(const FolderItemPtr& folder) {
    return archive::scanPluginFolder(folder);
}

void App::openDocuments(const QStringList& paths) {
    for (const QString& path : paths) {
        const FolderItemPtr entry = folderItemForPath(path);
        // For paths given on the command line, a missing path is reported on standard error and
        // the remaining paths are still opened.
        if (!entry || !entry->Exists()) {
            std::fprintf(stderr, "%s: no such file or folder: %s\n",
                         qPrintable(QCoreApplication::applicationName()), qPrintable(path));
            continue;
        }
        openDocument(entry);
    }
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    // Only FileOpen events sent to the application object are handled here, and they are consumed
    // even when the file name is empty.
    if (event->type() == QEvent::FileOpen && watched == QCoreApplication::instance()) {
        const QString file = static_cast<QFileOpenEvent*>(event)->file();
        if (!file.isEmpty()) openDocument(folderItemForPath(file));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- Commands ----

bool App::AppleAbout_Action() {
    AboutBox::showSingle();
    return true;
}

bool App::FileNew_Action() {
    // FileNew and FileNewClassicHierarchy differ only in the flag they pass to
    // PluginArchive::create.
    auto plugin = PluginArchive::create(false);
    plugin->compressorAgent = compressDelegate();
    PluginViewerWindow::create(plugin);
    return true;
}

bool App::FileNewClassicHierarchy_Action() {
    auto plugin = PluginArchive::create(true);
    plugin->compressorAgent = compressDelegate();
    PluginViewerWindow::create(plugin);
    return true;
}

bool App::FileOpen_Action() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Open;
    request.title = QStringLiteral("Open");
    request.filter = FileTypesApp::SpecialAny().Name;
    // Whatever the dialog returns is passed straight on; openDocument decides what to report.
    openDocument(ui().fileDialog(request));
    return true;
}

bool App::FileOpenFolder_Action() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::SelectFolder;
    request.title = QStringLiteral("Open Folder Hierarchy");
    openDocument(ui().fileDialog(request));
    return true;
}

bool App::ConvertOldPluginFormat_Action() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Open;
    request.title = QStringLiteral("Convert Old Plugin Format");
    request.filter = FileTypesApp::SpecialAny().Name;
    // Conversion starts only when the dialog returned a source.
    if (FolderItemPtr source = ui().fileDialog(request)) convertAndReport(source);
    return true;
}

bool App::ConvertFolderHierarchy_Action() {
    FileDialogRequest request;
    request.kind = FileDialogRequest::SelectFolder;
    request.title = QStringLiteral("Convert Folder Hierarchy");
    if (FolderItemPtr source = ui().fileDialog(request)) convertAndReport(source);
    return true;
}

void App::convertAndReport(const FolderItemPtr& source) {
    bool converted;
    try {
        // PerformConversion returns false both when its save dialog gives nothing and when
        // convertToPackage fails, so either case shows "Conversion failed".
        converted = PerformConversion(source);
    } catch (const CancelledException&) {
        // The package was not written; the user knows why.
        return;
    }
    ui().msgBox(converted ? QStringLiteral("Successfully converted")
                          : QStringLiteral("Conversion failed"));
}

bool App::PerformConversion(const FolderItemPtr& source) {
    const platform::FileType& package = FileTypesApp::NewPluginFile();
    FileDialogRequest request;
    request.kind = FileDialogRequest::SaveAs;
    request.title = QStringLiteral("Save Converted Plugin");
    request.filter = FileTypesApp::SpecialAny().Name;
    request.initialDirectory = source->Parent();
    // The suggested name is the source's name followed by the first extension of the new plugin
    // type, or by nothing if that type lists no extension.
    request.suggestedFileName = source->Name() + package.Extensions.value(0);
    const FolderItemPtr chosen = ui().fileDialog(request);
    if (!chosen) return false;

    return archive::convertToPackage(source, chosen);
}

bool App::FileClose_Action() {
    // The front window closes as its close box would close it: an editor
    // with changes asks first.
    if (QWidget* front = QApplication::activeWindow()) front->close();
    return true;
}

bool App::FileQuit_Action() {
    // Each changed editor window asks its save prompt first; Cancel there,
    // or a window in the middle of an operation, stops the quit.
    mAskingToQuit = true;
    // Closing a window can delete it and change windows(), so the list is copied into QPointers
    // first; a window that has already gone reads as null and is skipped.
    QList<QPointer<PluginViewerWindow>> editors;
    for (PluginViewerWindow* window : PluginViewerWindow::windows()) editors << window;
    for (const QPointer<PluginViewerWindow>& window : editors) {
        // close() returns false when the window refuses, for example when Cancel is chosen in its
        // save prompt; the quit is then abandoned and the flag is reset.
        if (window && !window->close()) {
            mAskingToQuit = false;
            return true;
        }
    }
    mAskingToQuit = false;
    // mQuitting is set before the remaining windows close, so documentWindowClosed does not show
    // the start window again.
    mQuitting = true;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isWindow() && w->isVisible() && !qobject_cast<QMenu*>(w)) w->close();
    QCoreApplication::quit();
    return true;
}

// ---- The editor windows' host ----

int App::documentRequiresSave(QWidget* window) {
    return displayDialogDocumentRequiresSave(window);
}

archive::CompressDelegate App::compressDelegate() {
    // The delegate captures this and must not be called after the App is destroyed.
    return [this](const FolderItemPtr& folder, const FolderItemPtr& package) {
        return compressZanthFolder(folder, package);
    };
}

model::DecompressDelegate App::decompressDelegate() {
    return [this](const FolderItemPtr& package, const FolderItemPtr& folder) {
        return decompressZanthFolder(package, folder);
    };
}

void App::documentWindowOpened(QMainWindow* window) {
    // Without a global bar, each editor window gets the same shared QMenus added to its own bar.
    if (!hasGlobalMenuBar()) Menu::instance().installInto(window->menuBar());
    if (mStartWindow) mStartWindow->hide();
}

void App::documentWindowClosed(QMainWindow*) {
    showStartWindowIfIdle();
}

}  // namespace zpc::app
