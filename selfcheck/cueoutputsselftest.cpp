#include "selfcheck/cueoutputsselftest.h"

#include "app/playbackdiagnostics.h"
#include "output/externalvideo.h"
#include "output/looppcmdiagnostics.h"
#include "selfcheck/cueoutputsloopheads.h"
#include "selfcheck/cueoutputsmedia.h"
#include "selfcheck/cueoutputsrouterun.h"
#include "selfcheck/cueoutputssender.h"
#include "selfcheck/outputprerollcheck.h"
#include "selfcheck/selfcheckharness.h"

namespace {

constexpr int NoNdiRuntime = 77;

// Every return writes the loop PCM trace first (when tracing is on), before the check's
// objects go.
struct TraceOnReturn
{
    ~TraceOnReturn() { LoopPcmDiagnostics::write(); }
};

int senderStage()
{
    const std::unique_ptr<CueOutputsSender::Sender> sender
        = CueOutputsSender::externalSender(CueOutputsSender::holdRecord());
    return CueOutputsSender::holdAndRelease(*sender);
}

int prerollStages(const CueOutputsMedia::Files& media)
{
    for (const bool linked : { false, true }) {
        if (const int code = OutputPrerollCheck::holdAndRelease(media, linked))
            return code;
    }
    return OutputPrerollCheck::pendingOutput(media);
}

int routeAndLoopStages(const CueOutputsMedia::Files& media, const QString& folder, const QStringList& arguments)
{
    // The media import dialog of the route run may remember a folder: never in the user's settings.
    const SelfCheck::IsolatedSettings settings(QStringLiteral("LumorinCueOutputsCheck"));
    CueOutputsRouteRun routeRun(media, folder, CueOutputsRouteRun::Options::fromArguments(arguments));
    if (const int code = routeRun.run())
        return code;
    const int loop = CueOutputsLoopHeads::offsetLoop(media, routeRun.canvas().sink());
    if (loop == 359 || loop == 360)
        return loop;
    const int heads = CueOutputsLoopHeads::videoHeads(PlaybackDiagnostics::finish());
    return loop ? loop : heads;
}

} // namespace

int cueOutputsSelfTest(const QStringList& arguments)
{
    const TraceOnReturn trace;
    if (!ExternalVideo::probe(true).value(QStringLiteral("ndiRuntime")).toBool())
        return NoNdiRuntime;
    if (const int code = senderStage())
        return code;
    // The diagnostics gather the runtime's prepared video heads until the last stage.
    PlaybackDiagnostics::begin();

    const SelfCheck::TemporaryFolder folder;
    CueOutputsMedia::Files media;
    if (const int code = CueOutputsMedia::make(folder, media))
        return code;
    if (const int code = prerollStages(media))
        return code;
    return routeAndLoopStages(media, folder.path(), arguments);
}
