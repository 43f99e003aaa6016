/*
 * Shows a fixed-size white splash window with no frame that stays on top, draws an SVG picture
 * scaled over its whole square, and closes and deletes itself after display_ms milliseconds.
 */
#include "tapelift/dialogs/splash_window.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>

#include "tapelift/dialogs/dialog_resources.h"

CSplashWnd::CSplashWnd(int display_ms, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    tapelift::dialogs::ensure_resources();
    setObjectName(QStringLiteral("CSplashWnd"));
    setAccessibleName(QStringLiteral("Tapelift"));
    setFixedSize(kSize, kSize);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    // Parented to the window, so the renderer is freed with it.
    picture_ = new QSvgRenderer(tapelift::dialogs::picture_path(QStringLiteral("splash")), this);
    // The timer starts with the window, not with its first paint: start-up goes on meanwhile.
    QTimer::singleShot(display_ms, this, [this] {
        close();
        // deleteLater frees the window after close, so the creator must not use its pointer after
        // the delay.
        deleteLater();
    });
}

void CSplashWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The background is filled first, so a picture that fails to load leaves a plain white square.
    painter.fillRect(rect(), Qt::white);
    if (picture_->isValid()) {
        picture_->render(&painter, QRectF(rect()));
    }
}
