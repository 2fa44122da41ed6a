#include "selfcheck/proxyimagerun.h"

#include "engine/engine.h"
#include "timeline/multitimeline.h"
#include "ui/inspector/audioroutingcontrols.h"
#include "video/videocanvas.h"

ProxyImageRun::ProxyImageRun() = default;

ProxyImageRun::~ProxyImageRun()
{
    timeline.reset();
    if (show) {
        show->stopPlayback();
        // The player must not hand a frame to a sink that is being torn down.
        show->player.setVideoSink(nullptr);
    }
    canvas.reset();
    show.reset();
    routing.reset();
}
