/*
 * Installs a maker that, asked for a role, checks the scene context and the graphics API and then
 * builds that role's GPU compositor; it gives null for other roles or when the renderer did not
 * start.
 */
#include "video/gpu/gpuoutputcompositors.h"

#include "video/gpu/gpucontrollercompositor.h"
#include "video/gpu/gpuscene.h"
#include "video/gpu/gpuvideocompositor.h"

#include <QQuickWindow>

namespace {

template<typename Compositor>
std::unique_ptr<VideoCompositor> startedOrNull()
{
    auto compositor = std::make_unique<Compositor>();
    if (!compositor->rendererReady())
        return nullptr;
    return compositor;
}

}

void installGpuOutputCompositors()
{
    installGpuOutputCompositorMaker([](VideoRole role) -> std::unique_ptr<VideoCompositor> {
        const QSGRendererInterface::GraphicsApi api = QQuickWindow::graphicsApi();
        // Tested at each request, not once at installation, so the graphics API in force at that
        // moment decides.
        if (!GpuScene::contextAvailable() || api == QSGRendererInterface::Software || api == QSGRendererInterface::Null)
            return nullptr;
        if (role == VideoRole::Output)
            return startedOrNull<GpuVideoCompositor>();
        if (role == VideoRole::ControllerPreview)
            return startedOrNull<GpuControllerCompositor>();
        return nullptr;
    });
}
