#pragma once

#include <QString>

#include <memory>

class QWindow;
class VideoCompositor;

// A frameless full-screen output window on one screen, showing a compositor that its owner (an
// output route) feeds. The runtime makes its windows through monitorWindows(), so it creates
// no widgets itself; the program installs the factory that makes real windows. GUI thread.
class MonitorWindow
{
public:
    virtual ~MonitorWindow() = default;
    // Full screen on the screen of this monitor identity, or hidden while that screen is gone.
    virtual void place(const QString& monitorId) = 0;
    virtual bool isVisible() const = 0;
    // The window's native window; null while it has none.
    virtual QWindow* windowHandle() const = 0;
};

class MonitorWindowFactory
{
public:
    virtual ~MonitorWindowFactory() = default;
    // A hidden window showing `shown`; the window holds it as long as it lives.
    virtual std::unique_ptr<MonitorWindow> create(std::shared_ptr<VideoCompositor> shown) = 0;
};

// The process's factory: the one installed, else one whose windows never appear (a process
// without widgets has no monitor windows; each such window says so once in the log).
MonitorWindowFactory& monitorWindows();
// Installs the factory that makes real windows (the program at start; tests that need windows).
// A null pointer returns to the windowless one. GUI thread; windows already made stay.
void installMonitorWindows(std::shared_ptr<MonitorWindowFactory> factory);
