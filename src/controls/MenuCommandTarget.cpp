/*
 * Each target keeps its own handlers by item name, while the item lookup and menu updater are
 * single process-wide functions, installed by the setters and shared by every target; until
 * installed, lookups answer null and updates do nothing.
 */
#include "controls/MenuCommandTarget.h"

namespace zpc::controls {

namespace {
std::function<QAction*(const QString&)>& lookup() {
    static std::function<QAction*(const QString&)> f;
    return f;
}
std::function<void()>& updater() {
    static std::function<void()> f;
    return f;
}
}  // namespace

MenuCommandTarget::~MenuCommandTarget() = default;

void MenuCommandTarget::addMenuHandler(const QString& itemName, Handler handler) {
    mHandlers.insert(itemName, std::move(handler));
}

bool MenuCommandTarget::dispatchMenu(const QString& itemName) {
    auto it = mHandlers.constFind(itemName);
    // An unknown name and a handler that answers false both report the item as not handled.
    return it != mHandlers.constEnd() && (*it)();
}

bool MenuCommandTarget::hasMenuHandler(const QString& itemName) const {
    return mHandlers.contains(itemName);
}

QAction* MenuCommandTarget::menuItem(const QString& itemName) {
    return lookup() ? lookup()(itemName) : nullptr;
}

void MenuCommandTarget::updateMenus() {
    if (updater()) updater()();
}

void MenuCommandTarget::setMenuUpdater(std::function<void()> f) {
    updater() = std::move(f);
}

void MenuCommandTarget::setMenuItemLookup(std::function<QAction*(const QString&)> f) {
    lookup() = std::move(f);
}

}  // namespace zpc::controls
