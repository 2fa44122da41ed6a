#pragma once

#include "video/gpu/gpuscene.h"

#include <QJsonObject>
#include <QQuickWidget>
#include <QSize>
#include <QVideoFrame>

#include <memory>

class QRhi;
class QRhiTexture;
class QVideoSink;

// The composition scene inside an ordinary widget tree: the GPU preview of a canvas. It renders
// on the GUI thread. Besides showing frames it can render at an exact pixel size and read the
// picture back, and show a renderer's finished texture in place of its own composition. Every
// operation is a no-op while the scene is not loaded. GUI thread only.
class GpuVideoSurface : public QQuickWidget
{
public:
    explicit GpuVideoSurface(QWidget* parent = nullptr);
    ~GpuVideoSurface() override;

    QVideoSink* videoSink() const;
    void setComposition(const QJsonObject& composition, double fadeLevel, bool alphaSupported);
    void setBlendFrame(const QVideoFrame& previous, double progress, double previousLevel);
    void setEffectReferenceSize(QSize size);
    void setOutputPixelSize(QSize size);
    // The picture at the output pixel size; null (with a warning) when the framebuffer is smaller.
    QImage readback();
    void setOutputPreview(std::shared_ptr<QRhiTexture> texture, QSize size);
    bool hasOutputPreview() const;

    QJsonObject rendererInfo() const { return info; }
    // The scene graph's QRhi, null until the first render after it was (re)initialised.
    QRhi* rhi() const { return sceneRhi; }

private:
    void noteRenderer();
    void forgetRenderer();
    void takeSourceSize(const QVideoFrame& frame);

    QJsonObject info;
    QSize outputPixelSize{-1, -1};
    GpuSceneComposition composition;
    QRhi* sceneRhi = nullptr;
};
