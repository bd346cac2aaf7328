/*
 * Tests the application's one menu: the name, text, shortcut and holding menu of each item, which
 * items enable themselves, how the application's and the frontmost window's enabling steps
 * combine, which handler a command reaches, and how the edit items act on the focused text field.
 * Every test works on the shared Menu::instance(), so any enabler or handler a test sets is put
 * back to empty before the test ends. TargetWindow is both a main window and a MenuCommandTarget,
 * so bringing it to the front makes it the target that updates and commands go to.
 */
#include "app/Menu.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

using namespace zpc::app;

namespace {

// One table row per item: the name menu.item looks it up by, its text, its shortcut, whether it is
// enabled after an update with no enabler and no target window, and the title of the menu holding
// it.
struct Expected {
    const char* name;
    const char* text;
    const char* keys;  // as the platform shows them
    bool autoEnable;
    const char* menu;
};

// A window whose enabling step sets FileSaveAsProject and EditRevert from valid, so a test can
// switch both through it.
class TargetWindow : public QMainWindow, public MenuCommandTarget {
public:
    bool valid = true;
    void enableMenuItems() override {
        FileSaveAsProject()->setEnabled(valid);
        EditRevert()->setEnabled(valid);
    }
};

// Shows and activates w, then processes events, so that w is the active window before an update or
// trigger looks for the frontmost target.
void bringToFront(QWidget& w) {
    w.show();
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    QApplication::processEvents();
}

}  // namespace

TEST(Menu, ItemsNamesTextsShortcutsAndAutoEnabling) {
    Menu& menu = Menu::instance();
    const Expected table[] = {
        {"FileNew", "New", "Ctrl+N", true, "File"},
        {"FileNewClassicHierarchy", "New (Classic Hierarchy)", "Ctrl+Shift+N", true, "File"},
        {"FileOpen", "Open...", "Ctrl+O", true, "File"},
        {"FileOpenFolder", "Open Folder Hierarchy...", "Ctrl+Shift+O", true, "File"},
        {"ConvertOldPluginFormat", "Old Plugin Format...", "", true, "Convert"},
        {"ConvertFolderHierarchy", "Folder Hierarchy...", "Ctrl+Alt+Shift+C", true, "Convert"},
        {"SaveZanthFormat", "Zanth Format", "Ctrl+S", true, "Save"},
        {"SaveKVXFormat", "KVX Format", "Ctrl+1", true, "Save"},
        {"FileSaveAsFolderHierarchy", "Save As Folder Hierarchy...", "Ctrl+Shift+S", true, "File"},
        {"FileSaveAsProject", "Save As Project...", "Ctrl+Alt+Shift+S", true, "File"},
        {"FileCheckPlugin", "Check Plugin", "Ctrl+K", false, "File"},
        {"FileQuit", "Quit", "Ctrl+Q", true, "File"},
        {"EditUndo", "Undo", "Ctrl+Z", false, "Edit"},
        {"EditRedo", "Redo", "Ctrl+Shift+Z", false, "Edit"},
        {"EditRevert", "Revert", "Ctrl+R", true, "Edit"},
        {"EditCut", "Cut", "Ctrl+X", false, "Edit"},
        {"EditCopy", "Copy", "Ctrl+C", false, "Edit"},
        {"EditPaste", "Paste", "Ctrl+V", false, "Edit"},
        {"EditClear", "Clear", "", false, "Edit"},
        {"AppleAbout", "About ZanthPluginConverter...", "", false, "Help"},
    };
    // With an empty enabler, only the items that enable themselves are on after the update;
    // FileCheckPlugin, for example, stays off.
    menu.setAppEnabler({});
    menu.updateEnabling();
    for (const Expected& e : table) {
        QAction* a = menu.item(e.name);
        ASSERT_TRUE(a) << e.name;
        EXPECT_EQ(a->text(), e.text) << e.name;
        EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText), e.keys) << e.name;
        EXPECT_EQ(a->isEnabled(), e.autoEnable) << e.name;
        // The first associated object is taken as the menu that holds the item; an item in no menu
        // fails here.
        ASSERT_FALSE(a->associatedObjects().isEmpty());
        auto* parent = qobject_cast<QMenu*>(a->associatedObjects().first());
        ASSERT_TRUE(parent) << e.name;
        EXPECT_EQ(parent->title(), e.menu) << e.name;
    }
    // Top-level order, names and the separators.
    QMenuBar bar;
    menu.installInto(&bar);
    QStringList titles, names;
    for (QAction* a : bar.actions()) {
        titles << a->text();
        names << a->menu()->objectName();
    }
    EXPECT_EQ(titles, (QStringList{"File", "Edit", "Help"}));
    // These are the object names of the top-level menus in bar order: File is UntitledMenu2 and
    // Edit is UntitledMenu0.
    EXPECT_EQ(names, (QStringList{"UntitledMenu2", "UntitledMenu0", "HelpMenu"}));
    QStringList fileItems;
    // Besides the plain items, the File menu holds separators and the submenus FileConvert and
    // FileSave, whose items are the table's Convert and Save rows.
    for (QAction* a : menu.menu("UntitledMenu2")->actions()) fileItems << a->objectName();
    EXPECT_EQ(fileItems, (QStringList{"FileNew", "FileNewClassicHierarchy", "FileOpen", "FileOpenFolder",
                                      "UntitledSeparator", "FileConvert", "UntitledSeparator0", "FileSave",
                                      "FileSaveAsFolderHierarchy", "FileSaveAsProject", "UntitledSeparator1",
                                      "FileCheckPlugin", "FileQuit"}));
    QStringList editItems;
    for (QAction* a : menu.menu("UntitledMenu0")->actions()) editItems << a->objectName();
    EXPECT_EQ(editItems, (QStringList{"EditUndo", "EditRedo", "EditRevert", "UntitledMenu1",
                                      "EditCut", "EditCopy", "EditPaste", "EditClear"}));
    EXPECT_TRUE(menu.item("UntitledSeparator")->isSeparator());
    // UntitledMenu1 is a separator in the Edit menu, despite its name.
    EXPECT_TRUE(menu.item("UntitledMenu1")->isSeparator());
}

TEST(Menu, EnablingStepsOfTheApplicationAndTheFrontmostWindow) {
    Menu& menu = Menu::instance();
    // AppleAbout does not enable itself, so its state after an update shows that this enabler ran
    // alongside the window's step.
    menu.setAppEnabler([] {
        AppleAbout()->setEnabled(true);
        ConvertOldPluginFormat()->setEnabled(true);
    });
    TargetWindow window;
    bringToFront(window);
    ASSERT_EQ(Menu::frontmostTarget(), &window);
    window.valid = true;
    menu.updateEnabling();
    EXPECT_TRUE(AppleAbout()->isEnabled()) << "About is enabled although it is not auto-enabled";
    EXPECT_TRUE(FileSaveAsProject()->isEnabled());
    EXPECT_TRUE(EditRevert()->isEnabled());
    // The window now disables its two items, while About stays on: the window's step does not undo
    // the application's.
    window.valid = false;
    menu.updateEnabling();
    EXPECT_FALSE(FileSaveAsProject()->isEnabled());
    EXPECT_FALSE(EditRevert()->isEnabled());
    EXPECT_TRUE(AppleAbout()->isEnabled());
    menu.setAppEnabler({});
}

TEST(Menu, FrontmostWindowHandlesFirstThenTheApplication) {
    Menu& menu = Menu::instance();
    QStringList calls;
    // Both the application and the window handle EditRevert, but only the window's handler runs
    // while it is frontmost; FileNew, which the window lacks, falls through to the application.
    menu.setAppHandler("FileNew", [&] { calls << "app:FileNew"; return true; });
    menu.setAppHandler("EditRevert", [&] { calls << "app:EditRevert"; return true; });
    TargetWindow window;
    window.addMenuHandler("EditRevert", [&] { calls << "window:EditRevert"; return true; });
    bringToFront(window);
    menu.updateEnabling();
    menu.item("EditRevert")->trigger();
    menu.item("FileNew")->trigger();
    EXPECT_EQ(calls, (QStringList{"window:EditRevert", "app:FileNew"}));
    // With no active window, choosing EditRevert reaches the application's handler.
    window.hide();
    QApplication::setActiveWindow(nullptr);
    calls.clear();
    menu.choose("EditRevert");
    EXPECT_EQ(calls, QStringList{"app:EditRevert"});
    // Cleared so later tests on the shared menu do not call these lambdas, which capture calls by
    // reference after it is gone.
    menu.setAppHandler("FileNew", {});
    menu.setAppHandler("EditRevert", {});
}

TEST(Menu, EditItemsServeTheFocusedTextField) {
    Menu& menu = Menu::instance();
    QMainWindow window;
    auto* field = new QLineEdit("hello world");
    window.setCentralWidget(field);
    bringToFront(window);
    field->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    // Selecting "hello" gives Copy and Cut something to act on. Cutting leaves " world", and Paste
    // at position 0 puts "hello" back; with only a cursor and no selection, Copy turns off.
    field->setSelection(0, 5);
    menu.updateEnabling();
    EXPECT_TRUE(menu.item("EditCopy")->isEnabled());
    EXPECT_TRUE(menu.item("EditCut")->isEnabled());
    menu.item("EditCut")->trigger();
    EXPECT_EQ(field->text(), " world");
    field->setCursorPosition(0);
    menu.updateEnabling();
    EXPECT_FALSE(menu.item("EditCopy")->isEnabled());
    menu.item("EditPaste")->trigger();
    EXPECT_EQ(field->text(), "hello world");
}
