#include "runtime/cueruntime.h"

#include "engine/engine.h"
#include "engine/tracktransport.h"

#include <QThread>

#include <algorithm>

// The step after the tick. Starting a pass's player, moving a held player to its head and
// starting a transport lane's priming each make Qt rebuild that player's decoding pipeline on
// the GUI thread: a few milliseconds each, tens on a loaded machine. Inside the tick that cost
// would hold back the loop hand-overs, the audio flush and the published picture of every
// other run, so the tick only asks for this work and the step does it right after, at the pace
// the tick had: one preload start and one lane start per step, and every prepared pass whose
// heads are in moved to its head. Every tick arms the step again.
// Only passes prepared ahead are handled here; nothing here decides when anything sounds.

namespace {

bool hasPreparedPass(const CueRuntime::Run& run)
{
    return std::any_of(run.cycles.begin(), run.cycles.end(),
                       [](const std::unique_ptr<CueRuntime::Cycle>& pass) { return pass->prepare; });
}

bool playing(const CueRuntime::Run& run)
{
    return !run.stopping && run.phase == QLatin1String("playing");
}

} // namespace

void CueRuntime::stepAhead()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (stoppingAll)
        return;
    startWantedPreload();
    seekPreparedHeads();
    primePreparedTransports();
}

// The next iteration's pass that a tick asked for, if its run still wants it.
void CueRuntime::startWantedPreload()
{
    if (paused)
        return;
    for (const std::unique_ptr<Run>& run : runs) {
        if (!run->preloadWanted)
            continue;
        run->preloadWanted = false;
        if (!playing(*run) || !anotherIteration(*run) || hasPreparedPass(*run))
            continue;
        if (!startCycle(*run, true))
            run->stopping = true;
        return;
    }
}

void CueRuntime::seekPreparedHeads()
{
    if (paused)
        return;
    for (const std::unique_ptr<Run>& run : runs) {
        if (!playing(*run))
            continue;
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            if (!pass->prepare || pass->headReady)
                continue;
            seedPreparedLate(*run, *pass);
            seekPreparedHead(*run, *pass);
        }
    }
}

// Transports of prepared passes that are priming: one lane starts per step across all of them.
void CueRuntime::primePreparedTransports()
{
    int budget = 1;
    for (const std::unique_ptr<Run>& run : runs) {
        if (!playing(*run))
            continue;
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            TrackTransport* transport = pass->engine->transport();
            if (pass->prepare && transport && transport->externalClock && transport->priming)
                transport->tick(&budget);
        }
    }
}
