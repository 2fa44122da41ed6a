/*
 * Places the monitor surface inside the canvas and hands it the compositor's composition, frames
 * and levels on each `show`. A failure of the surface is passed on through `failed`, which is
 * looked up only then and so may be set after construction.
 */
#include "video/gpu/gpumonitorbackend.h"

#include "video/videocompositor.h"

GpuMonitorBackEnd::GpuMonitorBackEnd(QWidget* canvas)
    : surface(canvas)
{
    surface.failed = [this] {
        if (failed)
            failed();
    };
    if (surface.ready())
        surface.show();
}

void GpuMonitorBackEnd::show(const VideoCompositor& shown, const QRect& canvas, const QRectF&)
{
    if (!surface.ready())
        return;
    // The whole canvas, or the configured canvas size fitted into it, centred in whole pixels.
    QRect placed = canvas;
    const QSize canvasSize = shown.canvasSize();
    // A negative side means no size is configured. A 1024 x 768 size in a 1280 x 720 canvas
    // becomes 960 x 720 at x = 160.
    if (canvasSize.width() >= 0 && canvasSize.height() >= 0) {
        const QSize fitted = canvasSize.scaled(canvas.size(), Qt::KeepAspectRatio);
        placed = QRect((canvas.width() - fitted.width()) / 2, (canvas.height() - fitted.height()) / 2, fitted.width(),
                       fitted.height());
    }
    if (surface.geometry() != placed)
        surface.setGeometry(placed);
    surface.setComposition(shown.composition(), canvasSize, shown.fadeLevel);
    surface.setFrames(pictureFrame(shown), shown.outgoing(), shown.outgoingProgress(), shown.outgoingFadeLevel());
}
