// The one place where a compositor's back end is chosen. Where the program asks for GPU video
// (application property "gpuVideoEnabled"), a plain or monitor compositor keeps its role: the
// canvas showing it composes on a GPU surface of its own (video/gpu) and falls back there. The
// off-screen output renderer and the controller's raster preview have no GPU renderer in this
// build: they take their degraded path, say so once in the log, and compose on the CPU.
#include "video/cpuvideocompositor.h"

#include <QCoreApplication>
#include <QVariant>

namespace {

bool applicationProperty(const char* name)
{
    return QCoreApplication::instance() && QCoreApplication::instance()->property(name).toBool();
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

std::unique_ptr<VideoCompositor> createVideoCompositor(VideoRole role)
{
    if (!applicationProperty("gpuVideoEnabled") || shownOnGpuSurface(role))
        return std::make_unique<CpuVideoCompositor>(role, role);
    reportMissingRenderer(role);
    return std::make_unique<CpuVideoCompositor>(role, VideoRole::Plain);
}
