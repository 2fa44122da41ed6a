#pragma once

#include "video/gpu/gpucanvasbackend.h"
#include "video/gpu/gpuvideosurface.h"

// A plain canvas shown through the preview surface, a QQuickWidget that renders on the GUI
// thread. A scene-graph error or an error status ends it for good.
class GpuPreviewBackEnd : public GpuCanvasBackEnd
{
public:
    explicit GpuPreviewBackEnd(QWidget* canvas);

    bool usable() const;
    bool ready() const override { return usable(); }
    void show(const VideoCompositor& shown, const QRect& canvas, const QRectF& area) override;
    QJsonObject statistics() const override;
    QImage grab() override;

private:
    void fallBack(const QString& warning);

    GpuVideoSurface surface;
    bool cpuFallback = false;
};
