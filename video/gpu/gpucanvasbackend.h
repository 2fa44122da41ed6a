#pragma once

#include "video/gpu/gpuscene.h"
#include "video/videorole.h"

#include <QJsonObject>
#include <QRect>
#include <QVideoFrame>

#include <functional>
#include <memory>

class QRhi;
class QRhiTexture;
class QWidget;
class VideoCompositor;

// How a canvas shows its compositor on the GPU: a surface inside the canvas that composes the
// held picture with the composition scene. Chosen once by createGpuCanvasBackEnd; a back end
// that fails later says so once, calls `failed` and stays not ready, and the canvas paints on
// the processor from then on. GUI thread only.
class GpuCanvasBackEnd
{
public:
    virtual ~GpuCanvasBackEnd() = default;

    virtual bool ready() const = 0;
    // Shows what the compositor holds inside `area` of the canvas (the fitted canvas size).
    virtual void show(const VideoCompositor& shown, const QRect& canvas, const QRectF& area) = 0;
    // Statistics of the surface, for the compositor's "renderer" record.
    virtual QJsonObject statistics() const { return {}; }
    // The picture as the surface shows it.
    virtual QImage grab() = 0;

    // Whether the surface shows the picture of another canvas's renderer, which carries its
    // effects, instead of composing its own: it then draws nothing itself and keeps the last
    // picture it was handed. Turned off, it composes its own again from the next `show`.
    virtual void setOutputPreviewEnabled(bool) {}
    // A finished picture of another canvas's renderer. Shown only when it was made on the
    // surface's own QRhi; any other drops a picture shown so far, and the surface composes its
    // own again from the next `show`. True when such a picture was dropped.
    virtual bool shareOutputTexture(const std::shared_ptr<QRhiTexture>&, QSize) { return false; }
    // Draws the held picture at `size` with the renderer the surface shares its QRhi with,
    // without reading it back; true when drawn. The picture goes to `textureHandedOn`.
    virtual bool presentOutput(const VideoCompositor&, QSize, const QJsonObject&, double) { return false; }

    // Called once on the GUI thread when the surface failed for good.
    std::function<void()> failed;
    // The QRhi the surface's scene draws with, once its scene graph is made, and null when the
    // scene graph or the surface goes: the canvas's own sink takes it, so that decoded frames
    // arrive as textures on the surface's device.
    std::function<void(QRhi* rhi)> sceneRhiChanged;
    // Every picture the surface's renderer finished, for another canvas to show.
    std::function<void(const std::shared_ptr<QRhiTexture>& texture, QSize size)> textureHandedOn;

protected:
    // The held picture as a frame: its own frame, or one made once from its converted image.
    QVideoFrame pictureFrame(const VideoCompositor& shown);

private:
    GpuPictureFrame frames;
};

// The GPU back end for a canvas of this role, or null when the canvas paints on the processor:
// the preview surface for a plain canvas, the monitor surface for a monitor window. A surface
// that cannot be made writes its role's warning; Qt Quick's software renderer falls back silently.
std::unique_ptr<GpuCanvasBackEnd> createGpuCanvasBackEnd(VideoRole role, QWidget* canvas);
