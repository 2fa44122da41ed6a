// The one place where a compositor's back end is chosen. Where the program asks for GPU video
// (application property "gpuVideoEnabled"), a plain or monitor compositor keeps its role: the
// canvas showing it composes on a GPU surface of its own (video/gpu) and falls back there. An
// off-screen output compositor and the controller's raster preview render on a GPU output
// renderer of their own where the program installed the maker and the renderer starts. Without
// it the role takes its degraded path, says so once in the log, and composes on the CPU.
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
// An output compositor asked for the legacy read-back builds no renderer of its own on purpose:
// nothing failed, so nothing is said.
void reportMissingRenderer(VideoRole role)
{
    if (role == VideoRole::Output && applicationProperty("legacyGpuReadback"))
        return;
    if (role == VideoRole::Output)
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
    const bool legacyOutput = role == VideoRole::Output && applicationProperty("legacyGpuReadback");
    if (gpuOutputMaker() && !legacyOutput) {
        if (std::unique_ptr<VideoCompositor> compositor = gpuOutputMaker()(role))
            return compositor;
    }
    reportMissingRenderer(role);
    return std::make_unique<CpuVideoCompositor>(role, VideoRole::Plain);
}
