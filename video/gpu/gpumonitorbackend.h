#pragma once

#include "video/gpu/gpucanvasbackend.h"
#include "video/gpu/gpumonitorsurface.h"

// A monitor canvas shown through the monitor surface, which presents on the scene graph's
// render thread.
class GpuMonitorBackEnd : public GpuCanvasBackEnd
{
public:
    explicit GpuMonitorBackEnd(QWidget* canvas);

    bool ready() const override { return surface.ready(); }
    void show(const VideoCompositor& shown, const QRect& canvas, const QRectF& area) override;
    QJsonObject statistics() const override { return surface.statistics(); }
    QImage grab() override { return surface.grabOutput(); }
    bool framePrepared(const QVideoFrame& frame) const { return surface.framePrepared(frame); }

private:
    GpuMonitorSurface surface;
};
