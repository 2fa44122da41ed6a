/*
 * Keeps the one factory through which the process makes its monitor windows. When none is
 * installed at the time of a request, a factory of windows that never show is created and kept
 * until another is installed.
 */
#include "video/monitorwindow.h"

#include "video/videocompositor.h"

#include <QDebug>

namespace {

class NullMonitorWindow : public MonitorWindow
{
public:
    void place(const QString& monitorId) override
    {
        // The flag belongs to the window: placing it again stays quiet, while a second window logs
        // its own warning.
        if (!reported)
            qWarning().noquote() << "No monitor windows in this process; monitor" << monitorId << "shows nothing";
        reported = true;
    }
    bool isVisible() const override { return false; }
    QWindow* windowHandle() const override { return nullptr; }

private:
    bool reported = false;
};

class NullMonitorWindows : public MonitorWindowFactory
{
public:
    std::unique_ptr<MonitorWindow> create(std::shared_ptr<VideoCompositor>) override
    {
        return std::make_unique<NullMonitorWindow>();
    }
};

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other files' globals.
std::shared_ptr<MonitorWindowFactory>& installed()
{
    static std::shared_ptr<MonitorWindowFactory> factory;
    return factory;
}

}

MonitorWindowFactory& monitorWindows()
{
    if (!installed())
        installed() = std::make_shared<NullMonitorWindows>();
    return *installed();
}

void installMonitorWindows(std::shared_ptr<MonitorWindowFactory> factory)
{
    // This releases the previous factory, so a reference obtained earlier from monitorWindows()
    // must not be kept across this call.
    installed() = std::move(factory);
}
