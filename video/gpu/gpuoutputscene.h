#pragma once

#include "video/gpu/gpuglreadback.h"
#include "video/gpu/gpuscene.h"
#include "video/gpu/gputransitioncache.h"

#include <QJsonObject>
#include <QSize>
#include <QVideoFrame>

#include <array>
#include <functional>
#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickRenderControl;
class QQuickWindow;
class QRhi;
class QRhiCommandBuffer;
class QRhiRenderBuffer;
class QRhiRenderPassDescriptor;
class QRhiTexture;
class QRhiTextureRenderTarget;
class QVideoSink;

// The drawing half of the output renderer: the composition scene on a QQuickRenderControl,
// rendered off screen into one RGBA texture of the output size; at most three draws on the GPU
// at a time (a full pipeline refuses the draw instead of blocking); and the transition cache,
// which turns a crossfade shown again into texture copies. GUI thread only.
class GpuOutputScene
{
public:
    struct Request
    {
        QVideoFrame frame;
        QJsonObject composition;
        double fadeLevel = 1.0;
        bool alpha = false;
    };
    enum class Result { Drawn, Refused, Failed };
    // Records more work into the frame after the picture is in `texture()`.
    using After = std::function<void(QRhiCommandBuffer*)>;

    explicit GpuOutputScene(QRhi* rhi);
    ~GpuOutputScene();
    GpuOutputScene(const GpuOutputScene&) = delete;
    GpuOutputScene& operator=(const GpuOutputScene&) = delete;

    bool ready() const { return loaded; }
    // Makes the target for `size` (1..7680 x 1..4320); keeps it when the size is unchanged.
    // Rebuilding drops the transition cache. False when out of range or not made.
    bool configure(QSize size);
    Result draw(const Request& request, const After& after);
    // Marks the end of the GPU work of the draw just made, for the three-draw limit.
    bool endFlight();

    void setBlendFrame(const QVideoFrame& frame, double progress, double previousLevel);
    void setTransitionCacheKey(const QString& key) { transitionKey = key; }

    QRhiTexture* texture() const { return outputTexture.get(); }
    QSize size() const { return targetSize; }
    QJsonObject statistics() const;

    quint64 renderBackpressureDrops = 0;
    quint64 textureAllocations = 0;
    qint64 renderNs = 0;

private:
    void clearTargets();
    int freeFlight();
    QString pictureKey(const Request& request, const QJsonObject& normalised);
    void writeScene(const Request& request);
    bool renderScene(const After& after, const QString& cacheKey);
    bool copyCached(QRhiTexture* cached, const After& after);

    QRhi* rhi;
    std::unique_ptr<QQuickRenderControl> renderControl;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQmlEngine> engine;
    QQuickItem* root = nullptr;
    QVideoSink* videoSink = nullptr;
    QVideoSink* previousSink = nullptr;
    bool loaded = false;
    GpuSceneComposition composition;
    QJsonObject inputFrame;
    QVideoFrame blendFrame;
    double blendProgress = 1.0;
    double previousLevel = 1.0;
    QString transitionKey;
    GpuTransitionCache cache;
    std::unique_ptr<QRhiTexture> outputTexture;
    std::unique_ptr<QRhiRenderBuffer> depthStencil;
    std::unique_ptr<QRhiTextureRenderTarget> renderTarget;
    std::unique_ptr<QRhiRenderPassDescriptor> passDescriptor;
    std::array<GpuGlFence, 3> flights;
    int takenFlight = -1;
    QSize targetSize{-1, -1};
};
