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
class QRhiTexture;

// Composes output pictures off screen on the GPU and reads them back for the senders without
// stalling the GUI thread: each request is drawn with the composition scene, optionally packed
// to 4:2:2 on the GPU, copied into one of three read-back slots and fenced; a 2 ms poll, running
// only while read-backs are in flight, hands finished pictures to `imageReady` in submission
// order with the request's token unchanged. Pictures of another generation than the latest
// request's (or `invalidate`'s) are dropped. A fourth request while three are in flight is
// refused, never queued. The renderer owns its own QRhi on OpenGL, or works on the QRhi of a
// preview surface, whose scene can then show the renderer's texture (`textureReady`) without a
// copy through the processor. After its first failure it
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
    // On a QRhi someone else owns and keeps alive longer than the renderer (a preview
    // surface's); GUI thread, with that QRhi's context usable from it.
    GpuOutputRenderer(QRhi* shared, QObject* parent);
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
    // Draws without read-back; the picture reaches its viewer through `textureReady`.
    bool renderPreview(const QVideoFrame& frame, QSize size, const QJsonObject& composition, double fadeLevel,
                       bool alpha);
    // Draws one picture of a valid frame so that the scene, its shaders and textures are warm
    // before the first real picture; nobody is handed the texture.
    bool prepareScene(const QVideoFrame& frame, QSize size, const QJsonObject& composition);
    QJsonObject statistics() const;

    std::function<void(const QImage& image, const GpuOutputToken& token, qint64 latencyUs)> imageReady;
    // After every successful draw: the output texture and its size. On OpenGL the texture's
    // first row is the picture's bottom line, as Qt Quick renders into textures there.
    std::function<void(const std::shared_ptr<QRhiTexture>& texture, QSize size)> textureReady;

    struct State;

private:
    void collect();
    void handOn();

    struct Context;
    std::unique_ptr<Context> context;
    std::unique_ptr<State> state;
    bool delivering = false;
    // Expires with the renderer: a delivery that deleted it ends the delivery loop.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};
