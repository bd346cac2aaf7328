/*
 * Builds one process-wide menu from a table of entries: File, Edit and Help, with Convert and Save
 * as submenus. Every item's trigger goes to choose. choose offers the item first to a focused text
 * control (Edit items only), then to the frontmost window that is a MenuCommandTarget, then to the
 * handlers registered through setAppHandler. updateEnabling resets every item from the table, then
 * lets the app enabler, the front window and the focused text control adjust it. It runs whenever
 * a menu is about to show and whenever focus changes. The constructor registers the item lookup
 * and the updater with MenuCommandTarget, and the destructor removes them.
 */
#include "app/Menu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace zpc::app {

namespace {

// The function-local pointer is the one slot that instance and release share.
Menu*& theMenu() {
    static Menu* menu = nullptr;
    return menu;
}

// These are the six items a focused text control takes over.
const QStringList kEditItems = {QStringLiteral("EditUndo"),  QStringLiteral("EditRedo"),
                                QStringLiteral("EditCut"),   QStringLiteral("EditCopy"),
                                QStringLiteral("EditPaste"), QStringLiteral("EditClear")};

// The text control that has the focus, if any: it takes the Edit items.
bool textControlHasFocus() {
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
           qobject_cast<QPlainTextEdit*>(focus);
}

}  // namespace

Menu& Menu::instance() {
    if (!theMenu()) theMenu() = new Menu();
    return *theMenu();
}

void Menu::release() {
    delete theMenu();
    // After release, the next instance call builds a fresh menu.
    theMenu() = nullptr;
}

Menu::Menu() {
    build();
    MenuCommandTarget::setMenuItemLookup([this](const QString& name) { return item(name); });
    MenuCommandTarget::setMenuUpdater([this] { updateEnabling(); });
}

Menu::~Menu() {
    MenuCommandTarget::setMenuUpdater({});
    MenuCommandTarget::setMenuItemLookup({});
    // Top menus have no parent and are deleted here; each submenu belongs to the menu it was added
    // to.
    qDeleteAll(mTopMenus);
}

QKeySequence Menu::keySequenceFor(const QString& shortcut) {
    if (shortcut.isEmpty()) return {};
    QString s = shortcut;
    // For example, "Cmd+Shift+Option+C" becomes "Ctrl+Shift+Alt+C"; on macOS the portable Ctrl
    // maps to the Command key.
    s.replace(QLatin1String("Cmd"), QLatin1String("Ctrl"))
        .replace(QLatin1String("Option"), QLatin1String("Alt"));
    return QKeySequence(s, QKeySequence::PortableText);
}

void Menu::build() {
    const QString file = QStringLiteral("UntitledMenu2"), edit = QStringLiteral("UntitledMenu0"),
                  help = QStringLiteral("HelpMenu"), convert = QStringLiteral("FileConvert"),
                  save = QStringLiteral("FileSave");
    // Each entry gives a name, text, shortcut, default enabled state and parent menu name; the
    // text "-" makes a separator.
    mEntries = {
        {"FileNew", "New", "Cmd+N", true, file},
        {"FileNewClassicHierarchy", "New (Classic Hierarchy)", "Cmd+Shift+N", true, file},
        {"FileOpen", "Open...", "Cmd+O", true, file},
        {"FileOpenFolder", "Open Folder Hierarchy...", "Cmd+Shift+O", true, file},
        {"UntitledSeparator", "-", "", true, file},
        {"FileConvert", "Convert", "", true, file},
        {"ConvertOldPluginFormat", "Old Plugin Format...", "", true, convert},
        {"ConvertFolderHierarchy", "Folder Hierarchy...", "Cmd+Shift+Option+C", true, convert},
        {"UntitledSeparator0", "-", "", true, file},
        {"FileSave", "Save", "", true, file},
        {"SaveZanthFormat", "Zanth Format", "Cmd+S", true, save},
        {"SaveKVXFormat", "KVX Format", "Cmd+1", true, save},
        {"FileSaveAsFolderHierarchy", "Save As Folder Hierarchy...", "Cmd+Shift+S", true, file},
        {"FileSaveAsProject", "Save As Project...", "Cmd+Shift+Option+S", true, file},
        {"UntitledSeparator1", "-", "", true, file},
        {"FileCheckPlugin", "Check Plugin", "Cmd+K", false, file},
        {"FileQuit", "Quit", "Cmd+Q", true, file},
        {"EditUndo", "Undo", "Cmd+Z", false, edit},
        {"EditRedo", "Redo", "Cmd+Shift+Z", false, edit},
        {"EditRevert", "Revert", "Cmd+R", true, edit},
        {"UntitledMenu1", "-", "", false, edit},
        {"EditCut", "Cut", "Cmd+X", false, edit},
        {"EditCopy", "Copy", "Cmd+C", false, edit},
        {"EditPaste", "Paste", "Cmd+V", false, edit},
        {"EditClear", "Clear", "", false, edit},
        {"AppleAbout", "About ZanthPluginConverter...", "", false, help},
    };

    auto makeTop = [this](const QString& name, const QString& text) {
        auto* m = new QMenu(text);
        m->setObjectName(name);
        m->menuAction()->setObjectName(name);
        connect(m, &QMenu::aboutToShow, this, &Menu::updateEnabling);
        mMenus.insert(name, m);
        mTopMenus << m;
    };
    makeTop(file, QStringLiteral("File"));
    makeTop(edit, QStringLiteral("Edit"));
    makeTop(help, QStringLiteral("Help"));

    for (const ItemEntry& entry : mEntries) {
        QMenu* parent = mMenus.value(entry.parent);
        // Convert and Save become submenus whose menu action serves as their item. They must come
        // before their children in the table, or the children's parent lookup finds no menu.
        if (entry.name == convert || entry.name == save) {
            QMenu* sub = parent->addMenu(entry.text);
            sub->setObjectName(entry.name);
            sub->menuAction()->setObjectName(entry.name);
            connect(sub, &QMenu::aboutToShow, this, &Menu::updateEnabling);
            mMenus.insert(entry.name, sub);
            mItems.insert(entry.name, sub->menuAction());
            continue;
        }
        QAction* action = entry.text == QLatin1String("-") ? parent->addSeparator()
                                                           : parent->addAction(entry.text);
        action->setObjectName(entry.name);
        action->setShortcut(keySequenceFor(entry.shortcut));
        // The About and Quit roles let macOS move those items into the application menu; NoRole
        // stops every other item from being moved because of its text.
        if (entry.name == QLatin1String("AppleAbout"))
            action->setMenuRole(QAction::AboutRole);
        else if (entry.name == QLatin1String("FileQuit"))
            action->setMenuRole(QAction::QuitRole);
        else
            action->setMenuRole(QAction::NoRole);
        const QString name = entry.name;
        // The name is captured by value, because entry refers into the table the loop is walking.
        connect(action, &QAction::triggered, this, [this, name] { choose(name); });
        mItems.insert(entry.name, action);
    }
    // Enable each window's items as it comes to the front, so shortcuts of
    // items enabled by a window work without opening a menu first.
    connect(qApp, &QApplication::focusChanged, this, &Menu::updateEnabling);
    // This sets the initial enabled states before any menu is shown.
    updateEnabling();
}

QAction* Menu::item(const QString& name) const {
    return mItems.value(name);
}
QMenu* Menu::menu(const QString& name) const {
    return mMenus.value(name);
}

void Menu::installInto(QMenuBar* bar) {
    // The same QMenu objects are added to every bar they are installed into.
    for (QMenu* m : mTopMenus) bar->addMenu(m);
}

void Menu::setAppHandler(const QString& itemName, MenuCommandTarget::Handler handler) {
    if (handler)
        mAppHandlers.insert(itemName, std::move(handler));
    else
        mAppHandlers.remove(itemName);
}

MenuCommandTarget* Menu::frontmostTarget() {
    QWidget* w = QApplication::activeWindow();
    // Only an active window that also derives from MenuCommandTarget has a say.
    return w ? dynamic_cast<MenuCommandTarget*>(w) : nullptr;
}

void Menu::updateEnabling() {
    // A window's step may name what an item will do ("Undo Remove ..."); each
    // update starts again from the table.
    for (const ItemEntry& entry : mEntries) {
        // Resetting each item from the table comes first, then the app enabler, then the front
        // window, and the edit items last, so a focused text field overrides the window's Undo
        // text and state.
        if (QAction* a = mItems.value(entry.name)) {
            a->setEnabled(entry.autoEnable);
            if (!a->isSeparator()) a->setText(entry.text);
        }
    }
    if (mAppEnabler) mAppEnabler();
    if (MenuCommandTarget* target = frontmostTarget()) target->enableMenuItems();
    enableEditItems();
}

// The edit items serve the text controls that take them up (a text field or
// a viewer), as the desktop's own text editing does.
void Menu::enableEditItems() {
    QWidget* focus = QApplication::focusWidget();
    auto* line = qobject_cast<QLineEdit*>(focus);
    auto* text = qobject_cast<QTextEdit*>(focus);
    auto* plain = qobject_cast<QPlainTextEdit*>(focus);
    // With no text control in focus, the window's choices stand.
    if (!line && !text && !plain) return;
    // The field's own undo, not the window's named step.
    item(QStringLiteral("EditUndo"))->setText(QStringLiteral("Undo"));
    item(QStringLiteral("EditRedo"))->setText(QStringLiteral("Redo"));
    const bool readOnly = line   ? line->isReadOnly()
                          : text ? text->isReadOnly()
                                 : plain->isReadOnly();
    const bool selection = line   ? line->hasSelectedText()
                           : text ? text->textCursor().hasSelection()
                                  : plain->textCursor().hasSelection();
    item(QStringLiteral("EditCopy"))->setEnabled(selection);
    item(QStringLiteral("EditCut"))->setEnabled(selection && !readOnly);
    item(QStringLiteral("EditClear"))->setEnabled(selection && !readOnly);
    item(QStringLiteral("EditPaste"))->setEnabled(!readOnly);
    item(QStringLiteral("EditUndo"))
        ->setEnabled(!readOnly && (line ? line->isUndoAvailable() : true));
    item(QStringLiteral("EditRedo"))
        ->setEnabled(!readOnly && (line ? line->isRedoAvailable() : true));
}

void Menu::runEditCommand(const QString& name) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        if (name == QLatin1String("EditUndo"))
            line->undo();
        else if (name == QLatin1String("EditRedo"))
            line->redo();
        else if (name == QLatin1String("EditCut"))
            line->cut();
        else if (name == QLatin1String("EditCopy"))
            line->copy();
        else if (name == QLatin1String("EditPaste"))
            line->paste();
        else if (name == QLatin1String("EditClear"))
            line->del();
    } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        if (name == QLatin1String("EditUndo"))
            text->undo();
        else if (name == QLatin1String("EditRedo"))
            text->redo();
        else if (name == QLatin1String("EditCut"))
            text->cut();
        else if (name == QLatin1String("EditCopy"))
            text->copy();
        else if (name == QLatin1String("EditPaste"))
            text->paste();
        else if (name == QLatin1String("EditClear"))
            text->textCursor().removeSelectedText();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        if (name == QLatin1String("EditUndo"))
            plain->undo();
        else if (name == QLatin1String("EditRedo"))
            plain->redo();
        else if (name == QLatin1String("EditCut"))
            plain->cut();
        else if (name == QLatin1String("EditCopy"))
            plain->copy();
        else if (name == QLatin1String("EditPaste"))
            plain->paste();
        else if (name == QLatin1String("EditClear"))
            plain->textCursor().removeSelectedText();
    }
}

void Menu::choose(const QString& itemName) {
    // A text field being edited takes the Edit items before its window does.
    if (kEditItems.contains(itemName) && textControlHasFocus()) {
        runEditCommand(itemName);
        return;
    }
    // The front window consumes an item only when dispatchMenu returns true; otherwise the item
    // falls through to the app handlers.
    if (MenuCommandTarget* target = frontmostTarget(); target && target->dispatchMenu(itemName))
        return;
    auto it = mAppHandlers.constFind(itemName);
    if (it != mAppHandlers.constEnd()) {
        (*it)();
        return;
    }
    // runEditCommand does nothing when the focus holds no text control.
    if (kEditItems.contains(itemName)) runEditCommand(itemName);
}

// Each accessor creates the menu if needed and returns null for a name the table lacks.
QAction* AppleAbout() {
    return Menu::instance().item(QStringLiteral("AppleAbout"));
}
QAction* ConvertOldPluginFormat() {
    return Menu::instance().item(QStringLiteral("ConvertOldPluginFormat"));
}
QAction* FileSaveAsProject() {
    return Menu::instance().item(QStringLiteral("FileSaveAsProject"));
}
QAction* EditRevert() {
    return Menu::instance().item(QStringLiteral("EditRevert"));
}

}  // namespace zpc::app
