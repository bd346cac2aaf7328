/*
 * Shows the program's about window: a fixed-size window with the application icon, the program
 * name, a version line, a description and an OK button. showSingle reuses the live window and
 * otherwise builds a new one, tracked by a guarded pointer that becomes null once the window is
 * deleted on close. The constructor lays out the widgets and then fills the icon canvas and the
 * version label. OK, Return or Enter close the window.
 */
#include "app/AboutBox.h"

#include "controls/Canvas.h"
#include "platform/Application.h"
#include "platform/BundlePictures.h"
#include "platform/Picture.h"
#include "platform/Text.h"
#include "util/WytFramework.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace zpc::app {

namespace {

// The window deletes itself on close, which nulls this pointer, so the next showSingle builds a
// fresh window.
QPointer<AboutBox> gAboutBox;

// Builds a plain-text, top-centred, black, non-selectable label. A small label drops two points
// but never below 6, so 9 gives 7 and 7 gives 6.
QLabel* label(QWidget* parent, const QString& text, const QRect& geometry, bool small,
              bool multiLine) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setWordWrap(multiLine);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette colours = l->palette();
    colours.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(colours);
    if (small) {
        QFont f = l->font();
        f.setPointSizeF(qMax(6.0, f.pointSizeF() - 2));
        l->setFont(f);
    }
    return l;
}

}  // namespace

const QString AboutBox::kDescription = QStringLiteral(
    "This program converts a plugin from old to new formats(either kvx or zanth), or makes a "
    "new-format plugin from an expanded folder hierarchy.  See the associated Read Me file for "
    "details.\r");

AboutBox::AboutBox()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
    // Closing frees the window, which is what lets gAboutBox reset.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("About..."));
    setFixedSize(336, 284);

    Canvas1 = new controls::Canvas(this);
    Canvas1->setGeometry(136, 14, 64, 64);
    StaticText1 =
        label(this, QStringLiteral("ZanthPluginConverter"), QRect(20, 90, 296, 35), false, false);
    StaticText11 =
        label(this, QStringLiteral("iPlimsor Plugin"), QRect(20, 137, 296, 24), false, false);
    StaticText2 = label(this, kDescription, QRect(20, 173, 296, 59), true, true);
    PushButton1 = new QPushButton(QStringLiteral("OK"), this);
    PushButton1->setGeometry(136, 244, 64, 20);
    PushButton1->setDefault(true);
    PushButton1->setFocus();
    connect(PushButton1, &QPushButton::clicked, this, &AboutBox::PushButton1_Action);

    // These run after the widgets exist because they read Canvas1's size and replace
    // StaticText11's initial text.
    Canvas1_Open();
    StaticText11_Open();
}

AboutBox* AboutBox::instance() {
    return gAboutBox.data();
}

AboutBox* AboutBox::showSingle() {
    if (!gAboutBox) gAboutBox = new AboutBox();
    gAboutBox->show();
    gAboutBox->raise();
    gAboutBox->activateWindow();
    return gAboutBox;
}

// Drops the first space-separated word, so "Version 1.2 build 3" becomes "1.2 build 3".
QString AboutBox::versionLine(const QString& longVersion) {
    QStringList words = platform::text::split(longVersion, QStringLiteral(" "));
    if (!words.isEmpty()) words.removeFirst();
    return words.join(QLatin1Char(' '));
}

void AboutBox::Canvas1_Open() {
    const platform::PicturePtr icon = platform::pictures::appIcon();
    const platform::PicturePtr scaled =
        util::WytFramework::pictureScaled(icon, Canvas1->width(), Canvas1->height());
    // The logo stays sharp on a screen scaled to 200%.
    if (scaled && icon && icon->hasDoubleSize()) {
        // The ratio is reset to 1 so the image is fitted in raw pixels to twice the canvas size,
        // 128 by 128, before it is attached to the scaled picture.
        QImage twice = icon->doubleSize();
        twice.setDevicePixelRatio(1);
        if (const auto fitted =
                util::WytFramework::pictureScaled(std::make_shared<platform::Picture>(twice),
                                                  Canvas1->width() * 2, Canvas1->height() * 2))
            scaled->setDoubleSize(fitted->image());
    }
    Canvas1->setBackdrop(scaled);
}

void AboutBox::StaticText11_Open() {
    StaticText11->setText(versionLine(platform::Application::LongVersion()));
}

void AboutBox::PushButton1_Action() {
    close();
}

void AboutBox::keyPressEvent(QKeyEvent* event) {
    // Return and Enter act as a click on the default OK button; other keys go to QWidget.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        PushButton1->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace zpc::app
