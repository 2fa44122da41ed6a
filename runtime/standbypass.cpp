#include "runtime/cueruntime.h"

#include "engine/engine.h"
#include "engine/tracktransport.h"

#include <QThread>
#include <QUuid>

#include <algorithm>

// Starting a pass costs its decoder's start-up: the operator would hear it after every GO, and
// the GUI thread would stall for it inside the tick. So the armed cue is prepared ahead as the
// first pass of the run its GO will start, the way the next loop iteration is prepared: muted,
// paused at its in point with its audio head primed and its picture head verified. The GO then
// adopts the pass and releases it at the run's due time.
//
// The prepared pass belongs to no run until then: no instance, status, output or audio source
// record shows it, nothing it fails at reaches the status error (its GO starts the cue as usual
// and reports), and its picture is never held. It is dropped as soon as the armed cue is no
// longer what it was prepared from.

namespace {

bool waitingForRelease(const std::vector<std::unique_ptr<CueRuntime::Run>>& runs)
{
    return std::any_of(runs.begin(), runs.end(), [](const std::unique_ptr<CueRuntime::Run>& run) {
        return std::any_of(run->cycles.begin(), run->cycles.end(),
                           [](const std::unique_ptr<CueRuntime::Cycle>& pass) { return !pass->live; });
    });
}

} // namespace

// Whether the prepared pass is still the armed cue as it stands, in the project as it stands.
bool CueRuntime::standbyCurrent() const
{
    const int index = readyIndex();
    return standby.run && index >= 0 && standby.run->cueId == armedId
        && engine.cues.at(index).toObject() == standby.record && engine.project == standby.project
        && engine.useProxies == standby.proxies;
}

bool CueRuntime::standbyReady() const
{
    return standbyCurrent() && !standby.run->cycles.empty() && standby.run->cycles.front()->headReady;
}

void CueRuntime::dropStandby()
{
    standby = Standby();
}

// The runtime is idle enough for a preparation: not paused, no pass waiting for its start, no
// loop preload in this tick, room for the run.
bool CueRuntime::standbyWanted(const TickState& tick) const
{
    const int index = readyIndex();
    return index >= 0 && !paused && !stoppingAll && tick.preloads > 0 && runs.size() < size_t(MaximumRuns)
        && engine.cues.at(index).toObject() != refusedStandby && !waitingForRelease(runs);
}

void CueRuntime::keepStandby(TickState& tick)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (standby.run && !standbyCurrent())
        dropStandby();
    if (standby.run)
        primeStandby(tick);
    else if (standbyWanted(tick))
        prepareStandby(tick);
}

void CueRuntime::prepareStandby(TickState& tick)
{
    const QJsonObject record = engine.cues.at(readyIndex()).toObject();
    QJsonObject cue;
    QString error;
    if (!resolveCue(readyIndex(), &cue, &error)) {
        refusedStandby = record;
        return;
    }
    auto run = std::make_unique<Run>();
    run->instanceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run->cueId = armedId;
    run->cue = cue;
    run->mediaSignature = mediaSignature(cue);
    run->standby = true;
    --tick.preloads;
    const QString shownError = engine.lastError;
    const bool started = startCycle(*run, true);
    engine.lastError = shownError;
    if (!started) {
        refusedStandby = record;
        return;
    }
    standby = Standby { std::move(run), record, engine.project, engine.useProxies };
    ++counters.preparedFirstPasses;
}

// Moves the prepared pass to its verified head, as a loop preload is primed; one that fails or
// does not get there in time is given up for this record of the cue. One that got there before
// the cards could rewrite their queue moves past its head once they can.
void CueRuntime::primeStandby(TickState& tick)
{
    Run& run = *standby.run;
    if (run.cycles.empty())
        return;
    Cycle& pass = *run.cycles.front();
    if (pass.headReady) {
        parkPreparedAhead(run, pass);
        return;
    }
    TrackTransport* transport = pass.engine->transport();
    if (transport && transport->externalClock && (transport->priming || transport->state == QMediaPlayer::PlayingState))
        transport->tick(&tick.budget);
    seekPreparedHead(run, pass);
    const QString shownError = engine.lastError;
    const bool priming = tickPass(run, pass, tick) && !run.stopping && run.phase != QLatin1String("done");
    engine.lastError = shownError;
    if (!priming) {
        refusedStandby = standby.record;
        dropStandby();
    }
}

// The prepared run for the GO of the armed cue, its pass held aside until the run starts (one
// still on its way to its head goes on from where it is); null when there is none for the cue as
// it is now (then any prepared pass is dropped).
std::unique_ptr<CueRuntime::Run> CueRuntime::adoptStandby(const QString& signature)
{
    const bool ready = standbyCurrent() && !standby.run->cycles.empty() && standby.run->mediaSignature == signature;
    std::unique_ptr<Run> run = std::move(standby.run);
    dropStandby();
    if (!ready)
        return nullptr;
    run->firstPass = std::move(run->cycles.front());
    run->cycles.clear();
    run->standby = false;
    return run;
}
