/*
 * Chooses the GPU surface for a canvas, or returns null, which leaves the canvas painting on the
 * processor. A surface is built only after the role, the context and Qt Quick's graphics API have
 * passed, and is kept only if it reports ready straight after construction.
 */
#include "video/gpu/gpucanvasbackend.h"

#include "video/gpu/gpumonitorbackend.h"
#include "video/gpu/gpupreviewbackend.h"
#include "video/gpu/gpuscene.h"
#include "video/videocompositor.h"

#include <QDebug>
#include <QQuickWindow>

QVideoFrame GpuCanvasBackEnd::pictureFrame(const VideoCompositor& shown)
{
    return frames.of(shown);
}

namespace {

const char* unavailableWarning(VideoRole role)
{
    return role == VideoRole::Monitor ? "Independent monitor unavailable; using CPU output"
                                      : "GPU video composition unavailable; using CPU renderer";
}

// A back end that is not ready is destroyed on return, together with whatever it put into the
// canvas, so the caller gets either a working surface or null.
template<typename BackEnd>
std::unique_ptr<GpuCanvasBackEnd> made(VideoRole role, QWidget* canvas)
{
    auto backEnd = std::make_unique<BackEnd>(canvas);
    if (backEnd->ready())
        return backEnd;
    qWarning("%s", unavailableWarning(role));
    return nullptr;
}

}

std::unique_ptr<GpuCanvasBackEnd> createGpuCanvasBackEnd(VideoRole role, QWidget* canvas)
{
    if (role != VideoRole::Plain && role != VideoRole::Monitor)
        return nullptr;
    if (!GpuScene::contextAvailable()) {
        qWarning("%s", unavailableWarning(role));
        return nullptr;
    }
    // Qt Quick asked to draw with its own software renderer composes no faster than the painter.
    const QSGRendererInterface::GraphicsApi api = QQuickWindow::graphicsApi();
    if (api == QSGRendererInterface::Software || api == QSGRendererInterface::Null)
        return nullptr;
    if (role == VideoRole::Monitor)
        return made<GpuMonitorBackEnd>(role, canvas);
    return made<GpuPreviewBackEnd>(role, canvas);
}
