#include "app/startsplash.h"

#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

StartSplash::StartSplash(const QPixmap& pixmap)
    : QSplashScreen(pixmap)
{
}

void StartSplash::showPainted()
{
    show();
    // A display that exposes the window at once has it painted within show() already.
    if (!painted)
        waitForPaint();
    // The picture leaves for the display only when the event loop next waits, and the start goes
    // on to build the show on this thread without waiting: sent now, and taken in by the display
    // before that, however it was painted, or the splash stays blank until the window replaces it.
    QGuiApplication::sync();
}

void StartSplash::waitForPaint()
{
    QEventLoop wait;
    paintWait = &wait;
    QTimer::singleShot(PaintWaitMs, &wait, &QEventLoop::quit);
    wait.exec();
    paintWait = nullptr;
}

void StartSplash::giveWayTo(QWidget& window)
{
    // Shown first: `finish` waits for the window's mapping, which only a shown window can reach.
    window.show();
    finish(&window);
}

bool StartSplash::event(QEvent* event)
{
    // The show event skips Qt's splash screen, whose wait for the mapping it precedes.
    if (event->type() == QEvent::Show)
        return QWidget::event(event);
    return QSplashScreen::event(event);
}

void StartSplash::paintEvent(QPaintEvent* event)
{
    // Qt's splash screen has drawn its picture in `event` before this runs.
    QSplashScreen::paintEvent(event);
    painted = true;
    if (paintWait)
        paintWait->quit();
}
