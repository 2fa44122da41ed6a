#pragma once

#include "video/monitorwindow.h"

// Monitor windows as canvases: frameless top-level widgets shown full screen without taking the
// focus. Installed by the program at start.
class CanvasMonitorWindows : public MonitorWindowFactory
{
public:
    std::unique_ptr<MonitorWindow> create(std::shared_ptr<VideoCompositor> shown) override;
};
