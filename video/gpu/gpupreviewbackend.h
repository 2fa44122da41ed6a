#pragma once

#include "video/gpu/gpucanvasbackend.h"
#include "video/gpu/gpuoutputrenderer.h"
#include "video/gpu/gpurenderedpicture.h"
#include "video/gpu/gpuvideosurface.h"

#include <memory>

// A plain canvas shown through the preview surface, a QQuickWidget that renders on the GUI
// thread. A scene-graph error or an error status ends it for good. While a crossfade runs or
// effects are on, the picture is drawn by an output renderer on the surface's own QRhi (native
// effect passes, frames converted at the shown size) and the surface shows that renderer's
// texture; otherwise the surface composes frames itself. The renderer goes with the surface's
// scene graph and is made again on the next need. Every picture of that renderer is also handed
// on (`textureHandedOn`), so that another canvas on the same QRhi can show it without a copy;
// such a canvas shows the picture handed to it until its own state says otherwise.
class GpuPreviewBackEnd : public GpuCanvasBackEnd
{
public:
    explicit GpuPreviewBackEnd(QWidget* canvas);

    bool usable() const;
    bool ready() const override { return usable(); }
    void show(const VideoCompositor& shown, const QRect& canvas, const QRectF& area) override;
    QJsonObject statistics() const override;
    QImage grab() override;
    void setOutputPreviewEnabled(bool enabled) override;
    bool shareOutputTexture(const std::shared_ptr<QRhiTexture>& texture, QSize size) override;
    bool presentOutput(const VideoCompositor& shown, QSize size, const QJsonObject& composition, double fade) override;

private:
    void fallBack(const QString& warning);
    void noteSceneRhi();
    bool nativeWanted(const VideoCompositor& shown) const;
    bool ensureRenderer();
    bool showNative(const VideoCompositor& shown, const QVideoFrame& frame);
    void passCrossfade(const VideoCompositor& shown);
    void handOn(const std::shared_ptr<QRhiTexture>& texture, QSize size);
    void endNative();

    GpuVideoSurface surface;
    bool cpuFallback = false;
    std::unique_ptr<GpuOutputRenderer> renderer;
    bool nativePreview = false;
    bool outputPreviewEnabled = false;
    // What the native preview drew last; the same again is not drawn again.
    GpuRenderedPicture rendered;
    quint64 nativeRenders = 0;
};
