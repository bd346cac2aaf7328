/*
 * A picture-based push or toggle button drawn on a Canvas. It keeps normal, pressed, disabled and
 * optional roll-over pictures scaled to the control, and shows as backdrop the one matching its
 * status and enabled state. Qt mouse events become Event_Mouse* calls in widget coordinates: a
 * press sets the pressed status or flips a toggle, a drag follows whether the pointer is inside,
 * and a release inside emits Action. With a menu attached, the pressed state pops the menu up,
 * stores the chosen item and returns to idle. Pictures that are not given are generated from the
 * normal icon and its mask by drawing a layer over a copy.
 */
#include "controls/WytButton.h"

#include "platform/Picture.h"
#include "platform/Text.h"
#include "util/WytFramework.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace zpc::controls {

using platform::Picture;
using platform::PicturePtr;
namespace Wyt = util::WytFramework;

namespace {

// The generated pictures: a black layer this grey in its mask darkens the
// pressed picture; a white layer this grey makes the disabled one a little
// more transparent.
constexpr int kPressedLayerGrey = 135;
constexpr int kDisabledLayerGrey = 250;
// The menu opens at the button's bottom-right corner moved this many pixels up and left. For
// example, a 40x20 button whose global top-left is (100,200) opens it at (132,212).
constexpr int kMenuInset = 8;

// A solid picture of one colour whose mask is one grey level.
PicturePtr layer(int width, int height, const QColor& color, int grey) {
    // If either picture cannot be made, nullptr is returned and callers draw no layer.
    PicturePtr pic = Picture::create(width, height);
    PicturePtr mask = Picture::createGrey(width, height, grey);
    if (!pic || !mask) return nullptr;
    pic->FillRect(pic->image().rect(), color);
    pic->setMask(mask);
    return pic;
}

}  // namespace

WytButton::WytButton(QWidget* parent) : Canvas(parent) {}

void WytButton::setCaption(const QString& caption) {
    // Only a changed caption reaches _captionInit, so setting the same text again does nothing.
    if (!platform::text::equals(caption, mCaption)) _captionInit(caption);
}

// This button draws no caption; a subclass that shows one stores it here.
void WytButton::_captionInit(const QString&) {}

void WytButton::setRollOver(const PicturePtr& picture) {
    // The picture is scaled to the size the control has at this call.
    mIconRollOver = Wyt::pictureScaled(picture, width(), height());
}

void WytButton::setValue(bool on) {
    // Only an enabled toggle-style button changes here. Action is emitted even when the new value
    // equals the old one.
    if (!isEnabled() || mButtonStyle != kToggleButton) return;
    _toggleValue(on);
    _drawButton();
    emit Action();
}

void WytButton::_toggleValue(bool on) {
    // A toggle's on or off state is held in the status itself: on is pressed, off is idle.
    mStatus = on ? kPressed : kIdle;
}

bool WytButton::_isMouseOut(int x, int y) const {
    // The edges count as inside, so x == width() is not out. A 20-wide button accepts x from 0 to
    // 20.
    return x < 0 || x > width() || y < 0 || y > height();
}

void WytButton::Refresh(bool) {
    _drawButton();
}

void WytButton::_drawButton() {
    // While disabled, the status is ignored and the disabled picture is shown.
    if (!isEnabled()) {
        setBackdrop(mIconDisabled);
        return;
    }
    switch (mStatus) {
        case kIdle:
            setBackdrop(mIconNormal);
            break;
        case kPressed:
            setBackdrop(mIconPressed);
            // The pressed picture must be on screen before a menu takes over.
            repaint();
            // Any draw made while pressed with a menu opens the menu, for example a push-button
            // press. _menuDisplay sets the status back to idle before drawing again, so the menu
            // does not reopen.
            if (mMenu) _menuDisplay();
            break;
        case kRollOver:
            // With no roll-over picture, the current backdrop stays.
            if (mIconRollOver) setBackdrop(mIconRollOver);
            break;
    }
}

// Picks the same picture as _drawButton without touching the backdrop or the menu. Roll-over falls
// back to the normal picture.
PicturePtr WytButton::pictureOfState() const {
    if (!isEnabled()) return mIconDisabled;
    switch (mStatus) {
        case kPressed:
            return mIconPressed;
        case kRollOver:
            return mIconRollOver ? mIconRollOver : mIconNormal;
        default:
            return mIconNormal;
    }
}

// A repaint only paints: popping the menu up from here would open it a
// second time while it is already showing.
void WytButton::RefreshRect(int x, int y, int width, int height, bool) {
    const PicturePtr picture = pictureOfState();
    // mDirectRect and mDirectPicture exist only for the duration of this repaint so that paintRect
    // can use them. They are cleared afterwards so later paints go through Canvas again.
    mDirectRect = QRect(x, y, width, height) & rect();
    // A null picture gives a null image, which draws nothing.
    mDirectPicture = picture ? picture->composed(devicePixelRatioF()) : QImage();
    if (!mDirectRect.isEmpty()) repaint(mDirectRect);
    mDirectRect = QRect();
    mDirectPicture = QImage();
}

void WytButton::paintRect(QPainter& painter, const QRect& rect) {
    // An empty mDirectRect means an ordinary paint, not one started by RefreshRect.
    if (mDirectRect.isEmpty()) {
        Canvas::paintRect(painter, rect);
        return;
    }
    // The widget's background is already there: "clearing" is drawing nothing.
    drawPictureRect(painter, mDirectPicture, rect & mDirectRect);
}

void WytButton::_menuDisplay() {
    // The local handle and the QPointer cover the modal pop-up. If the button is destroyed while
    // the menu is open, nothing of it is touched afterwards.
    const MenuItemPtr menu = mMenu;
    QPointer<WytButton> self(this);
    const MenuItemPtr chosen =
        menu->PopUp(QPoint(mGlobalLeft + width() - kMenuInset, mGlobalTop + height() - kMenuInset));
    if (!self) return;
    mMenuValue = chosen;
    mStatus = kIdle;
    _drawButton();
    // Dismissing the menu without a choice leaves mMenuValue null, returns to idle and emits
    // nothing.
    if (chosen) emit Action();
}

void WytButton::iconsReset() {
    // The roll-over picture is kept.
    mIconNormal.reset();
    mIconPressed.reset();
    mIconDisabled.reset();
    Refresh();
}

void WytButton::initWithIcons(const PicturePtr& normal, const PicturePtr& pressed,
                              const PicturePtr& disabled) {
    // Without a normal picture, nothing changes.
    if (!normal) return;
    iconsReset();
    mIconNormal = Wyt::pictureScaled(normal, width(), height());
    if (pressed) mIconPressed = Wyt::pictureScaled(pressed, width(), height());
    if (disabled) mIconDisabled = Wyt::pictureScaled(disabled, width(), height());
    // iconsCreate fills only slots that are still empty, so given pictures are kept. Missing ones
    // are generated from the normal picture and its mask.
    if (!pressed || !disabled) iconsCreate(normal, normal->Mask(true));
    _drawButton();
}

void WytButton::initWithIconAndMask(const PicturePtr& icon, const PicturePtr& mask) {
    if (!icon) return;
    // After the reset, all three pictures are generated from this icon and mask.
    iconsReset();
    iconsCreate(icon, mask);
    _drawButton();
}

void WytButton::iconsCreate(const PicturePtr& icon, const PicturePtr& mask) {
    if (!icon || !mask) return;
    const int w = width();
    const int h = height();
    const QRect full(0, 0, w, h);
    // Icon and mask stretched to the control, proportions not kept.
    PicturePtr scaledIcon = Picture::create(w, h);
    PicturePtr scaledMask = Picture::createGrey(w, h, 0);
    if (!scaledIcon || !scaledMask) return;
    scaledIcon->CopyPixels(*icon, full);
    scaledMask->CopyPixels(*mask, full);
    // Each call builds new pictures, so drawing a layer on one does not alter the others.
    auto fromScaled = [&] {
        PicturePtr pic = Picture::create(w, h);
        PicturePtr picMask = Picture::createGrey(w, h, 0);
        pic->CopyPixels(*scaledIcon, full);
        picMask->CopyPixels(*scaledMask, full);
        pic->setMask(picMask);
        return pic;
    };
    if (!mIconNormal) mIconNormal = fromScaled();
    if (!mIconPressed) {
        PicturePtr pic = fromScaled();
        // If the layer cannot be made, the pressed picture is a plain copy.
        if (PicturePtr black = layer(w, h, QColor(0, 0, 0), kPressedLayerGrey))
            pic->DrawPicture(*black, full);
        mIconPressed = pic;
    }
    if (!mIconDisabled) {
        PicturePtr pic = fromScaled();
        if (PicturePtr white = layer(w, h, QColor(255, 255, 255), kDisabledLayerGrey))
            pic->Mask(false)->DrawPicture(*white, full);
        mIconDisabled = pic;
    }
}

bool WytButton::Event_MouseDown(int x, int y) {
    // The global point comes from the Qt event when called from mousePressEvent, and from the
    // cursor otherwise. Subtracting the local position gives the control's global top-left, which
    // the menu uses. For example, pointer (150,210) at local (10,5) gives (140,205).
    const QPoint pointer = mEventGlobal ? mEventGlobal->toPoint() : QCursor::pos();
    mGlobalLeft = pointer.x() - x;
    mGlobalTop = pointer.y() - y;
    if (mButtonStyle == kToggleButton) {
        setValue(!value());
        // A toggle answers false, so no drag or release is tracked for it.
        return false;
    }
    mStatus = kPressed;
    _drawButton();
    // Answering true makes mousePressEvent track later moves and the release.
    return true;
}

void WytButton::Event_MouseDrag(int x, int y) {
    // With a menu, the pop-up owns the pointer, so drags change nothing.
    if (mMenu) return;
    const int status = _isMouseOut(x, y) ? kIdle : kPressed;
    if (status == mStatus) return;
    mStatus = status;
    _drawButton();
}

void WytButton::Event_MouseUp(int x, int y) {
    mStatus = kIdle;
    _drawButton();
    // The status becomes idle either way; Action is emitted only for a release inside the control.
    if (!_isMouseOut(x, y)) emit Action();
}

void WytButton::Event_MouseEnter() {
    // Roll-over is entered only from idle, so entering while pressed keeps the pressed picture.
    if (mStatus == kIdle) {
        mStatus = kRollOver;
        _drawButton();
    }
    emit MouseEnter();
}

void WytButton::Event_MouseExit() {
    if (mStatus == kRollOver) {
        mStatus = kIdle;
        _drawButton();
    }
    emit MouseExit();
}

void WytButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        Canvas::mousePressEvent(event);
        return;
    }
    // Event_MouseDown can run a modal menu or emit Action, and either may destroy the button. The
    // guard stops any use of members after that.
    QPointer<WytButton> self(this);
    mEventGlobal = event->globalPosition();
    const QPoint at = event->position().toPoint();
    const bool follow = Event_MouseDown(at.x(), at.y());
    if (!self) return;
    // Cleared so that later calls to Event_MouseDown use the cursor position.
    mEventGlobal.reset();
    mTracking = follow;
}

void WytButton::mouseMoveEvent(QMouseEvent* event) {
    // Moves count only while a tracked press is in progress with the left button held.
    if (!mTracking || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint at = event->position().toPoint();
    Event_MouseDrag(at.x(), at.y());
}

void WytButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !mTracking) return;
    // Tracking is cleared before Event_MouseUp, so one release is handled once.
    mTracking = false;
    const QPoint at = event->position().toPoint();
    Event_MouseUp(at.x(), at.y());
}

void WytButton::enterEvent(QEnterEvent*) {
    Event_MouseEnter();
}

void WytButton::leaveEvent(QEvent*) {
    Event_MouseExit();
}

// Whatever enables or disables the control, it shows the matching picture.
void WytButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) Refresh();
    Canvas::changeEvent(event);
}

}  // namespace zpc::controls
