/*
 * Keeps one drawn, premultiplied copy of the backdrop, made when it is set and remade during a
 * paint only when a double-size picture meets another scale class; each paint copies just the part
 * of that copy under the dirty rectangle.
 */
#include "controls/Canvas.h"

#include "platform/Picture.h"

#include <QPaintEvent>
#include <QPainter>

namespace zpc::controls {

Canvas::Canvas(QWidget* parent) : QWidget(parent) {}

void Canvas::setBackdrop(platform::PicturePtr picture) {
    if (picture == mBackdrop) return;
    mBackdrop = std::move(picture);
    mDrawn = drawnAt(devicePixelRatioF());
    update();
}

QImage Canvas::drawnAt(qreal scale) const {
    return mBackdrop
               ? mBackdrop->composed(scale).convertToFormat(QImage::Format_ARGB32_Premultiplied)
               : QImage();
}

void Canvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintRect(painter, event->rect());
}

void Canvas::paintRect(QPainter& painter, const QRect& rect) {
    // The window may have moved to a screen of another scale.
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    // Only double-size pictures differ by scale; any scale above 1, such as 1.5, wants the ratio-2
    // drawing.
    if (mBackdrop && mBackdrop->hasDoubleSize() && mDrawn.devicePixelRatio() != (scale > 1 ? 2 : 1))
        mDrawn = drawnAt(scale);
    drawPictureRect(painter, mDrawn, rect);
}

void Canvas::drawPictureRect(QPainter& painter, const QImage& drawn, const QRect& rect) {
    // rect is in the widget's pixels; a drawing for a scaled screen has more.
    const qreal ratio = drawn.devicePixelRatio();
    // Clips to the drawing's size in widget pixels: a 200×100 image at ratio 2 covers 100×50.
    const QRect part = rect & QRect(QPoint(0, 0), (QSizeF(drawn.size()) / ratio).toSize());
    if (part.isEmpty()) return;
    painter.drawImage(QRectF(part), drawn,
                      QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio));
}

}  // namespace zpc::controls
