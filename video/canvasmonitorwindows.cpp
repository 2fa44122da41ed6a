/*
 * Shows a compositor's picture full screen on a chosen monitor: the factory wraps the compositor
 * in a window that owns one canvas, and placing that window resolves the monitor id to a screen,
 * or hides the canvas when the id resolves to none.
 */
#include "video/canvasmonitorwindows.h"

#include "video/displayidentity.h"
#include "video/videocanvas.h"

#include <QScreen>
#include <QWindow>

namespace {

class CanvasMonitorWindow : public MonitorWindow
{
public:
    explicit CanvasMonitorWindow(std::shared_ptr<VideoCompositor> shown)
        : canvas(std::move(shown), nullptr, Qt::Window | Qt::FramelessWindowHint)
    {
        canvas.setAttribute(Qt::WA_ShowWithoutActivating);
    }

    void place(const QString& monitorId) override
    {
        if (QScreen* screen = resolveMonitor(monitorId))
            showOn(screen);
        else
            canvas.hide();
    }

    bool isVisible() const override { return canvas.isVisible(); }
    QWindow* windowHandle() const override { return canvas.windowHandle(); }

private:
    void showOn(QScreen* screen)
    {
        // Asking for the id creates the native window, so that windowHandle() has something to
        // return and the screen can be set before the first show.
        canvas.winId();
        QWindow* window = canvas.windowHandle();
        if (window && window->screen() != screen)
            window->setScreen(screen);
        if (canvas.geometry() != screen->geometry())
            canvas.setGeometry(screen->geometry());
        if (!canvas.isVisible() || !canvas.isFullScreen())
            canvas.showFullScreen();
    }

    VideoCanvas canvas;
};

}

std::unique_ptr<MonitorWindow> CanvasMonitorWindows::create(std::shared_ptr<VideoCompositor> shown)
{
    return std::make_unique<CanvasMonitorWindow>(std::move(shown));
}
