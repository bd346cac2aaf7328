/*
 * Shows a picture in a top-level window fixed to the picture's size; open makes, fills and shows
 * such a window and returns it, or nil when given no picture.
 */
#include "app/PictureViewerWind.h"

#include "platform/Picture.h"

#include <QShortcut>

namespace zpc::app {

PictureViewerWind::PictureViewerWind() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Closing deletes the window, so a pointer returned by open must not be used after the window
    // closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Untitled"));
    resize(448, 332);
    // The viewers carry no menu bar: Close is theirs.
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

PictureViewerWind* PictureViewerWind::open(const platform::PicturePtr& picture,
                                           const QString& title) {
    if (!picture) return nullptr;
    auto* window = new PictureViewerWind();
    window->setBackdrop(picture);
    // The window cannot be resized and stays exactly as large as the picture.
    window->setFixedSize(picture->Width(), picture->Height());
    if (!title.isEmpty()) window->setWindowTitle(title);
    window->show();
    return window;
}

}  // namespace zpc::app
