#include "runtime/cueruntime.h"

#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "runtime/triggertargets.h"

#include <QThread>
#include <QUuid>

#include <algorithm>
#include <array>

// Starting a pass costs its decoder's start-up: the operator would hear it after every GO, and
// the GUI thread would stall for it inside the tick. So the cues the operator is likely to fire
// next are prepared ahead, each as the first pass of the run its GO will start, the way the next
// loop iteration is prepared: muted, paused at its in point with its audio head primed and its
// picture head verified (a clip with sound is ready on its audio head alone: its GO does not
// wait for its video decoder, and its picture follows on the same clock). A GO of one of them
// adopts its pass, whether the cue was armed long before or selected right before the GO, and
// releases it at the run's due time.
//
// Which cues: the armed one, the two after it (what GO and "Play Next" fire next) and the one
// before it (a cue fired again, or a step back); with nothing armed, the selected cue and its
// neighbours the same way; then the cues the desk fires directly, by a DMX direct trigger or a
// MIDI "play cue" mapping, whatever is armed (the first `PreparedTriggerCues` the project names);
// then, with what the budget leaves, the last `RememberedGoCues` cues the operator fired by GO: a
// clip the show comes back to, selected and fired in one go after other cues moved the armed one
// on, is no neighbour of it. A cue while it runs is left out. Each keeps a child's players and
// decoders open, so there are never more than `PreparedBudget` (eight); the armed cue is prepared
// first, and one preparation at a time: the next starts once the last is at its head, so that the
// most likely cue never waits for the decoders of less likely ones, nor a playing cue's decoder
// for several at once.
//
// A preparation that fails is tried again after a while, longer each time it fails again
// (`Refusal`); changing the cue tries it at once.
//
// A prepared pass belongs to no run until its GO: no instance, status, output or audio source
// record shows it, nothing it fails at reaches the status error (its GO starts the cue as usual
// and reports), and its picture is never held. It is dropped as soon as its cue is no longer
// what it was prepared from, or no longer among the cues likely fired next.

namespace {

bool waitingForRelease(const std::vector<std::unique_ptr<CueRuntime::Run>>& runs)
{
    return std::any_of(runs.begin(), runs.end(), [](const std::unique_ptr<CueRuntime::Run>& run) {
        return std::any_of(run->cycles.begin(), run->cycles.end(),
                           [](const std::unique_ptr<CueRuntime::Cycle>& pass) { return !pass->live; });
    });
}

// Where the cues likely fired next lie from the armed (or selected) one, most likely first.
constexpr std::array<int, CueRuntime::PreparedCues> CandidateOffsets { 0, 1, 2, -1 };

} // namespace

QList<int> CueRuntime::standbyCandidates() const
{
    const int armed = readyIndex();
    const int base = armed >= 0 ? armed : engine.selectedIndex;
    // A cue that runs gets its next pass prepared once its run is over: a second decoder for it
    // meanwhile would only compete with the one that sounds.
    const QSet<QString> running = runningCueIds();
    const auto idle = [this, &running](int index) {
        return index >= 0 && index < engine.cues.size()
            && !running.contains(engine.cues.at(index).toObject().value(QStringLiteral("id")).toString());
    };
    QList<int> indexes;
    if (base >= 0 && base < engine.cues.size()) {
        for (const int offset : CandidateOffsets) {
            if (idle(base + offset))
                indexes.append(base + offset);
        }
    }
    // A target among the neighbours is prepared already; one that runs keeps its place.
    int targets = 0;
    for (const QString& id : triggerTargetIds(engine.project)) {
        const int index = indexOf(id);
        if (index < 0 || indexes.contains(index))
            continue;
        if (++targets > PreparedTriggerCues)
            break;
        if (idle(index))
            indexes.append(index);
    }
    for (const QString& id : firedByGo) {
        if (indexes.size() >= PreparedBudget)
            break;
        const int index = indexOf(id);
        if (!indexes.contains(index) && idle(index))
            indexes.append(index);
    }
    return indexes;
}

void CueRuntime::rememberGo(const QString& cueId)
{
    firedByGo.removeAll(cueId);
    firedByGo.prepend(cueId);
    while (firedByGo.size() > RememberedGoCues)
        firedByGo.removeLast();
}

// Whether a prepared pass is still its cue as it stands, in the project as it stands.
bool CueRuntime::standbyCurrent(const Standby& entry) const
{
    if (!entry.run)
        return false;
    const int index = indexOf(entry.run->cueId);
    return index >= 0 && engine.cues.at(index).toObject() == entry.record && engine.project == entry.project
        && engine.useProxies == entry.proxies;
}

CueRuntime::Run* CueRuntime::standbyOf(const QString& cueId) const
{
    for (const Standby& entry : standbys) {
        if (entry.run && entry.run->cueId == cueId)
            return entry.run.get();
    }
    return nullptr;
}

bool CueRuntime::standbyReady() const
{
    const Run* run = armedId.isEmpty() ? nullptr : standbyOf(armedId);
    if (!run || run->cycles.empty() || !run->cycles.front()->headReady)
        return false;
    return std::any_of(standbys.begin(), standbys.end(),
                       [this, run](const Standby& entry) { return entry.run.get() == run && standbyCurrent(entry); });
}

void CueRuntime::dropStandby()
{
    standbys.clear();
}

// The runtime is idle enough for a preparation: not paused, no pass waiting for its start, no
// loop preload in this tick, room for the run.
bool CueRuntime::standbyWanted(const TickState& tick) const
{
    return !paused && !stoppingAll && tick.preloads > 0 && runs.size() < size_t(MaximumRuns) && !waitingForRelease(runs);
}

void CueRuntime::keepStandby(TickState& tick)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QList<int> candidates = standbyCandidates();
    std::erase_if(standbys, [this, &candidates](const Standby& entry) {
        return !standbyCurrent(entry) || !candidates.contains(indexOf(entry.run->cueId));
    });
    std::erase_if(standbys, [this, &tick](Standby& entry) { return !primeStandby(entry, tick); });
    const bool preparing = std::any_of(standbys.begin(), standbys.end(), [](const Standby& entry) {
        return !entry.run->cycles.empty() && !entry.run->cycles.front()->headReady;
    });
    if (preparing || !standbyWanted(tick))
        return;
    for (const int index : candidates) {
        const QJsonObject record = engine.cues.at(index).toObject();
        if (!standbyOf(record.value(QStringLiteral("id")).toString()) && !standbyRefused(record)) {
            prepareStandby(index, tick);
            return;
        }
    }
}

void CueRuntime::refuseStandby(const QJsonObject& record)
{
    qint64 waitMs = FirstRetryMs;
    const auto before = std::find_if(refusedStandbys.begin(), refusedStandbys.end(),
                                     [&record](const Refusal& refusal) { return refusal.record == record; });
    if (before != refusedStandbys.end()) {
        waitMs = std::min(before->waitMs * 2, LongestRetryMs);
        refusedStandbys.erase(before);
    }
    refusedStandbys.append(Refusal { record, waitMs, QDeadlineTimer(waitMs) });
    while (refusedStandbys.size() > PreparedBudget)
        refusedStandbys.removeFirst();
}

bool CueRuntime::standbyRefused(const QJsonObject& record) const
{
    return std::any_of(refusedStandbys.begin(), refusedStandbys.end(), [&record](const Refusal& refusal) {
        return refusal.record == record && !refusal.retry.hasExpired();
    });
}

void CueRuntime::prepareStandby(int index, TickState& tick)
{
    const QJsonObject record = engine.cues.at(index).toObject();
    QJsonObject cue;
    QString error;
    if (!resolveCue(index, &cue, &error)) {
        refuseStandby(record);
        return;
    }
    auto run = std::make_unique<Run>();
    run->instanceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run->cueId = record.value(QStringLiteral("id")).toString();
    run->cue = cue;
    run->mediaSignature = mediaSignature(cue);
    run->standby = true;
    --tick.preloads;
    const QString shownError = engine.lastError;
    const bool started = startCycle(*run, true);
    engine.lastError = shownError;
    if (!started) {
        refuseStandby(record);
        return;
    }
    standbys.push_back(Standby { std::move(run), record, engine.project, engine.useProxies });
    ++counters.preparedFirstPasses;
}

// Moves a prepared pass to its verified head, as a loop preload is primed; one that fails or
// does not get there in time is given up (false) and refused for a while. One that got there
// before the cards could rewrite their queue moves past its head once they can.
bool CueRuntime::primeStandby(Standby& entry, TickState& tick)
{
    Run& run = *entry.run;
    if (run.cycles.empty())
        return true;
    Cycle& pass = *run.cycles.front();
    if (pass.headReady) {
        parkPreparedAhead(run, pass);
        return true;
    }
    TrackTransport* transport = pass.engine->transport();
    if (transport && transport->externalClock && (transport->priming || transport->state == QMediaPlayer::PlayingState))
        transport->tick(&tick.budget);
    seekPreparedHead(run, pass);
    const QString shownError = engine.lastError;
    const bool priming = tickPass(run, pass, tick) && !run.stopping && run.phase != QLatin1String("done");
    engine.lastError = shownError;
    if (!priming)
        refuseStandby(entry.record);
    else if (pass.headReady)
        // At its head at last: a later failure waits the shortest time again.
        refusedStandbys.removeIf([&entry](const Refusal& refusal) { return refusal.record == entry.record; });
    return priming;
}

// The prepared run for the GO of the armed cue, its pass held aside until the run starts (one
// still on its way to its head goes on from where it is); null when there is none for the cue as
// it is now (then its prepared pass is dropped).
std::unique_ptr<CueRuntime::Run> CueRuntime::adoptStandby(const QString& signature)
{
    const auto it = std::find_if(standbys.begin(), standbys.end(),
                                 [this](const Standby& entry) { return entry.run && entry.run->cueId == armedId; });
    if (it == standbys.end())
        return nullptr;
    Standby entry = std::move(*it);
    standbys.erase(it);
    const bool ready = standbyCurrent(entry) && !entry.run->cycles.empty() && entry.run->mediaSignature == signature;
    if (!ready)
        return nullptr;
    std::unique_ptr<Run> run = std::move(entry.run);
    run->firstPass = std::move(run->cycles.front());
    run->cycles.clear();
    run->standby = false;
    return run;
}
