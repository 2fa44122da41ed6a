#include "runtime/cueruntime.h"

#include "engine/cueplayback.h"
#include "engine/engine.h"

#include <algorithm>

// Where a run stands on its own schedule. A chain of "Play Next" cues must keep its timing over
// any length of show: each follow-on is due at the previous run's scheduled end plus its
// post-wait, not when a tick noticed that end, and not later because the previous cue's decoder
// took a while to start. So the lateness of a run's first pass is measured once against the
// time the run was due and taken off the end that the media clock gives. The operator's GO is
// the exception: its cue plays whole from where it first sounds, and what follows it counts
// from there.

void CueRuntime::followSchedule(Run& run, const Cycle& pass)
{
    if (pass.prepare || pass.finished || !pass.live || !pass.anchored)
        return;
    const qint64 in = CuePlayback::in(run.cue);
    const qint64 anchorMs = pass.anchorMs;
    // A GO's run started cold is scheduled from its first sound, however late its pass came to
    // sound: the anchor it follows is where its first audio was placed on the cards (or its first
    // picture). A prepared one was due where it sounds already.
    if (!run.startLateMs && run.startedCold)
        run.startDueMs = anchorMs + in;
    if (!run.startLateMs)
        run.startLateMs = anchorMs + in - run.startDueMs;
    // The length is known only once the child has opened its media.
    const qint64 out = CuePlayback::out(run.cue, pass.engine->duration());
    if (out > in)
        run.plannedEndMs = anchorMs + out - *run.startLateMs;
}

// The end of the run's current iteration: its scheduled end, or the moment it really ended when
// that came sooner (media shorter than it said, an unknown length). A pass activated ahead of
// its sound ends that much before its sound does; one started cold plays ahead of its sound by
// where its first audio was placed on the cards, so its sound ends where its anchor says.
qint64 CueRuntime::iterationEndMs(const Run& run, qint64 nowMs) const
{
    qint64 aheadMs = 0;
    qint64 soundEndMs = 0;
    for (const std::unique_ptr<Cycle>& pass : run.cycles) {
        if (pass->prepare)
            continue;
        aheadMs = pass->aheadMs;
        if (pass->soundCard && pass->anchored && pass->audioSeen)
            soundEndMs = std::max(soundEndMs, pass->anchorMs + CuePlayback::out(run.cue, pass->engine->duration()));
    }
    const qint64 endedMs = std::max(nowMs + aheadMs, soundEndMs);
    return run.plannedEndMs ? std::min(*run.plannedEndMs, endedMs) : endedMs;
}
