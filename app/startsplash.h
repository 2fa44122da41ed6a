#pragma once

#include <QSplashScreen>

class QEventLoop;

// The splash of an operator's run. Qt's splash screen waits up to a second on its show event for
// its window to be mapped, but a widget gets that event before its window is mapped, so the wait
// always ran out: every start lost that second with nothing on the screen. The same wait in
// `finish` spent another second when the main window was not shown yet. This splash shows at once
// and waits only for what can come: its own first picture.
//
// GUI thread only.
class StartSplash : public QSplashScreen
{
public:
    // How long `showPainted` waits for the first picture before the start goes on without it.
    static constexpr int PaintWaitMs = 1000;

    explicit StartSplash(const QPixmap& pixmap);

    // Shows the splash and runs the event loop until its picture is painted (or PaintWaitMs has
    // passed), so the splash is on the screen before the start's long steps hold the GUI thread.
    void showPainted();
    // Shows the main window; the splash goes once the window is mapped.
    void giveWayTo(QWidget& window);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void waitForPaint();

    bool painted = false;
    QEventLoop* paintWait = nullptr;
};
