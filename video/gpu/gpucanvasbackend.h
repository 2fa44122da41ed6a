#pragma once

#include "video/gpu/gpuscene.h"
#include "video/videorole.h"

#include <QJsonObject>
#include <QRect>
#include <QVideoFrame>

#include <functional>
#include <memory>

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

    // Called once on the GUI thread when the surface failed for good.
    std::function<void()> failed;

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
