#pragma once

#include "video/gpuoutputtoken.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QSize>
#include <QVideoFrame>

#include <functional>
#include <memory>

class QRhi;

// Composes output pictures off screen on the GPU and reads them back for the senders without
// stalling the GUI thread: each request is drawn with the composition scene, optionally packed
// to 4:2:2 on the GPU, copied into one of three read-back slots and fenced; a 2 ms poll, running
// only while read-backs are in flight, hands finished pictures to `imageReady` in submission
// order with the request's token unchanged. Pictures of another generation than the latest
// request's (or `invalidate`'s) are dropped. A fourth request while three are in flight is
// refused, never queued. The renderer owns its own QRhi on OpenGL. After its first failure it
// stays not ready, says so once, and its owner composes on the CPU. GUI thread only; a delivery
// may run inside `submit` and may delete the renderer.
//
// Read-back images: packed, Format_RGB16 W x H whose bytes are U, Y0, V, Y1 per pixel pair
// (BT.709 video range) with the image text "LumorinPixelFormat" = "UYVY"; else Format_RGBA8888,
// straight alpha when alpha was asked for and the composition has no background, else opaque.
class GpuOutputRenderer : public QObject
{
public:
    explicit GpuOutputRenderer(QObject* parent = nullptr);
    ~GpuOutputRenderer() override;

    bool ready() const;
    QRhi* rhi() const;
    void invalidate(quint64 generation);
    void setBlendFrame(const QVideoFrame& frame, double progress, double previousLevel);
    void setTransitionCacheKey(const QString& key);
    // True when the request is in flight; its image arrives later through `imageReady`.
    bool submit(const QVideoFrame& frame, QSize size, const QJsonObject& composition, double fadeLevel, bool alpha,
                const GpuOutputToken& token, bool packed);
    // Draws and waits for the picture (RGBA); null on failure. The synchronous composer only.
    QImage renderSync(const QVideoFrame& frame, QSize size, const QJsonObject& composition, double fadeLevel,
                      bool alpha);
    QJsonObject statistics() const;

    std::function<void(const QImage& image, const GpuOutputToken& token, qint64 latencyUs)> imageReady;

    struct State;

private:
    void collect();

    struct Context;
    std::unique_ptr<Context> context;
    std::unique_ptr<State> state;
    bool delivering = false;
    // Expires with the renderer: a delivery that deleted it ends the delivery loop.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};
