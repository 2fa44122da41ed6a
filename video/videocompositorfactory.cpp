// The one place where a compositor's back end is chosen. Where the program asks for GPU video
// (application property "gpuVideoEnabled"), a plain or monitor compositor keeps its role: the
// canvas showing it composes on a GPU surface of its own (video/gpu) and falls back there. An
// off-screen output compositor renders on the GPU output renderer where the program installed
// it and it starts. Without it, and for the controller's raster preview, the role takes its
// degraded path, says so once in the log, and composes on the CPU.
#include "video/cpuvideocompositor.h"

#include <QCoreApplication>
#include <QVariant>

namespace {

bool applicationProperty(const char* name)
{
    return QCoreApplication::instance() && QCoreApplication::instance()->property(name).toBool();
}

GpuOutputCompositorMaker& gpuOutputMaker()
{
    static GpuOutputCompositorMaker maker;
    return maker;
}

bool shownOnGpuSurface(VideoRole role)
{
    return role == VideoRole::Plain || role == VideoRole::Monitor;
}

// The warnings of a role whose GPU renderer is missing, in the order the back ends are tried.
void reportMissingRenderer(VideoRole role)
{
    if (role == VideoRole::Output && !applicationProperty("legacyGpuReadback"))
        qWarning("Owned output RHI unavailable; using widget output context");
    if (role == VideoRole::ControllerPreview)
        qWarning("Independent controller preview RHI unavailable; using CPU preview");
    else
        qWarning("GPU video composition unavailable; using CPU renderer");
}

}

void installGpuOutputCompositorMaker(GpuOutputCompositorMaker maker)
{
    gpuOutputMaker() = std::move(maker);
}

std::unique_ptr<VideoCompositor> createVideoCompositor(VideoRole role)
{
    if (!applicationProperty("gpuVideoEnabled") || shownOnGpuSurface(role))
        return std::make_unique<CpuVideoCompositor>(role, role);
    if (role == VideoRole::Output && gpuOutputMaker() && !applicationProperty("legacyGpuReadback")) {
        if (std::unique_ptr<VideoCompositor> compositor = gpuOutputMaker()())
            return compositor;
    }
    reportMissingRenderer(role);
    return std::make_unique<CpuVideoCompositor>(role, VideoRole::Plain);
}
