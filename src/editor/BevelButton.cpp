/*
 * A QToolButton that shows a Picture as its icon and can carry its own pop-up menu of MenuItems
 * instead of Qt's menu. With a menu, a left press or openMenu pops the menu up below the button,
 * stores the chosen row's index in mMenuValue and emits Action. Without a menu, a click emits
 * Action. Painting adds the menu arrow and can place the icon at the left.
 */
#include "editor/BevelButton.h"

#include "platform/Picture.h"

#include <QMouseEvent>
#include <QPixmap>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace zpc::editor {

BevelButton::BevelButton(QWidget* parent) : QToolButton(parent) {
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAutoRaise(false);
    setFocusPolicy(Qt::NoFocus);
    // A menu button reports its choice through popUp, so a click on it emits nothing here.
    connect(this, &QToolButton::clicked, this, [this] {
        if (!mMenu) emit Action();
    });
}

void BevelButton::setPicture(const platform::PicturePtr& picture) {
    mPicture = picture;
    if (!picture) {
        setIcon(QIcon());
        return;
    }
    QIcon icon(QPixmap::fromImage(picture->composed()));
    // The double-size rendering is added as a second pixmap for high-density screens. The icon
    // size stays the picture's own size.
    if (picture->hasDoubleSize()) icon.addPixmap(QPixmap::fromImage(picture->composed(2)));
    setIcon(icon);
    setIconSize(QSize(picture->Width(), picture->Height()));
}

void BevelButton::setPopUpMenu(controls::MenuItemPtr menu) {
    mMenu = std::move(menu);
    update();
}

void BevelButton::AddRow(const QString& text) {
    // The first row creates the menu, which turns this into a menu button.
    if (!mMenu) mMenu = controls::MenuItem::create();
    mMenu->Append(controls::MenuItem::create(text));
    update();
}

void BevelButton::setIconAlign(int align) {
    mIconAlign = align;
    update();
}

void BevelButton::mousePressEvent(QMouseEvent* event) {
    if (mMenu && event->button() == Qt::LeftButton && isEnabled()) {
        // setDown around the modal pop-up keeps the button drawn pressed while the menu is open.
        // The press never reaches QToolButton, so no clicked signal follows.
        setDown(true);
        popUp();
        setDown(false);
        return;
    }
    QToolButton::mousePressEvent(event);
}

void BevelButton::openMenu() {
    if (isEnabled()) popUp();
}

void BevelButton::popUp() {
    if (!mMenu || mMenu->Count() == 0) return;
    const controls::MenuItemPtr chosen = mMenu->PopUp(mapToGlobal(QPoint(0, height())));
    if (!chosen) return;
    // The index is found by comparing pointers among the top-level items. If the chosen item is
    // not among them, no Action is emitted.
    for (int i = 0; i < mMenu->Count(); ++i) {
        if (mMenu->Item(i) == chosen) {
            mMenuValue = i;
            emit Action();
            return;
        }
    }
}

void BevelButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // The menu arrow of a button whose menu is ours, not Qt's.
    if (mMenu) opt.features |= QStyleOptionToolButton::HasMenu;
    if (mIconAlign == kIconAlignLeft && mMenu) {
        // Icon at the left, leaving the right edge to the arrow.
        p.drawPrimitive(QStyle::PE_PanelButtonTool, opt);
        // The icon area starts 3 pixels in from the left and stops 10 short of the right edge,
        // leaving room for the arrow.
        const QRect area = rect().adjusted(3, 0, -10, 0);
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        const QPixmap pm = icon().pixmap(iconSize(), mode);
        p.drawPixmap(area.left(), (height() - pm.height()) / 2, pm);
        QStyleOption arrow = opt;
        // An 8x8 arrow 3 pixels in from the bottom-right corner. On a 40x24 button it spans x
        // 29–36 and y 13–20.
        arrow.rect = QRect(width() - 11, height() - 11, 8, 8);
        p.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrow);
        return;
    }
    // In every other case, Qt draws the whole control.
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
}

}  // namespace zpc::editor
