// The one place where a compositor's back end is chosen. This build has no GPU back end: where
// the program asks for GPU video (application property "gpuVideoEnabled"), each role takes the
// degraded path its back end takes when the facility is missing, says so once in the log, and
// composes on the CPU. A GPU back end is added here, beside the CPU compositor.
#include "video/cpuvideocompositor.h"

#include <QCoreApplication>
#include <QVariant>

namespace {

bool applicationProperty(const char* name)
{
    return QCoreApplication::instance() && QCoreApplication::instance()->property(name).toBool();
}

// The warnings of a role whose GPU back end is missing, in the order the back ends are tried.
void reportMissingGpu(VideoRole role)
{
    if (role == VideoRole::Output && !applicationProperty("legacyGpuReadback"))
        qWarning("Owned output RHI unavailable; using widget output context");
    if (role == VideoRole::Monitor)
        qWarning("Independent monitor unavailable; using CPU output");
    else if (role == VideoRole::ControllerPreview)
        qWarning("Independent controller preview RHI unavailable; using CPU preview");
    else
        qWarning("GPU video composition unavailable; using CPU renderer");
}

}

std::unique_ptr<VideoCompositor> createVideoCompositor(VideoRole role)
{
    if (!applicationProperty("gpuVideoEnabled"))
        return std::make_unique<CpuVideoCompositor>(role, role);
    reportMissingGpu(role);
    return std::make_unique<CpuVideoCompositor>(role, VideoRole::Plain);
}
