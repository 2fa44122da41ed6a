#include "runtime/cueruntime.h"

#include "app/i18n.h"
#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "runtime/videohead.h"
#include "video/framereleasethread.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

// The runtime's heartbeat: every 10 ms it moves each run through pre-wait, playing and
// post-wait, releases new passes once their first picture and their outputs are ready (a
// clip's first pass with sound once its first audio is in: its picture joins on the same clock),
// ends passes, starts further loop iterations, enforces the watchdogs, removes finished runs, sets
// levels, publishes the picture and tells the observers.

namespace {

constexpr qint64 WatchdogMs = 15000;
constexpr qint64 ChangeIntervalMs = 39;
constexpr qint64 EmbeddedAudioReleaseMs = 200;
// A pass's media that ends this much or more before its out point on the runtime clock ended
// early (holdsLastPicture).
constexpr qint64 EarlyEndMs = 500;

void record(const QString& operation, const QJsonObject& fields)
{
    PlaybackDiagnostics::add(operation, PlaybackDiagnostics::nowUs(), 0, fields);
}

// Whether a pass that waits for its release has its media ready: its transport primed, its first
// picture there (or, for a pass that starts on its sound, its first audio), or (a sound file held
// by an early seek) its player loaded.
bool mediaReady(const CueRuntime::Cycle& pass)
{
    const Engine& child = *pass.engine;
    if (child.transport())
        return !child.transport()->priming;
    if (pass.visualMedia)
        return pass.lastFrame.isValid() || (startsOnSound(pass) && pass.audioSeen);
    const QMediaPlayer::MediaStatus status = child.player.mediaStatus();
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia
        || status == QMediaPlayer::BufferingMedia;
}

// Where the sound of a pass on the sound cards ends on the runtime clock: its out point, which
// lies later than the end of its child's playback by the time its audio was placed behind it.
// The cards have played everything before it by then, so its sources may go there. 0 for a pass
// that does not sound there, or never had any sound (a still): nothing of it is left to play.
qint64 soundCardEnd(const CueRuntime::Run& run, const CueRuntime::Cycle& pass)
{
    if (!pass.soundCard || !pass.anchored || !pass.audioSeen)
        return 0;
    return pass.anchorMs + CuePlayback::out(run.cue, pass.engine->duration());
}

} // namespace

void CueRuntime::tick()
{
    Q_ASSERT(QThread::currentThread() == thread());
    PlaybackDiagnostics::Scope scope(QStringLiteral("runtime.tick"), QString(), 30000);
    if (stoppingAll)
        return;
    TickState state;
    if (triggering)
        state.preloads = 0;
    driveTransports(&state.budget);
    followAudioTap();
    state.now = now();
    for (const std::unique_ptr<Run>& run : runs)
        tickRun(*run, state);
    const auto done = std::remove_if(runs.begin(), runs.end(), [](const std::unique_ptr<Run>& run) {
        return run->phase == QLatin1String("done");
    });
    if (done != runs.end()) {
        runs.erase(done, runs.end());
        state.changed = true;
    }
    refreshActive();
    applyVolume();
    // A picture the tick hands to the preview (a pass that became the visible one without a new
    // frame: one a seek brought in, holding its head picture) is composed with the crossfade
    // state it belongs to, as the outputs compose it, not under the state of the picture before.
    if (publish())
        emit engine.framesChanged();
    if (feedSoundCards())
        state.changed = true;
    if (state.changed || changedClock.elapsed() > ChangeIntervalMs) {
        changedClock.restart();
        emit engine.changed();
    }
    flushHeldAudio();
    for (qsizetype i = 0; i < state.playNext.size() && readyIndex() >= 0; ++i)
        triggerDue(state.playNext.at(i));
    // A tick that has just started a follow-on prepares the next cue in the next one.
    if (state.playNext.isEmpty())
        keepStandby(state);
    if (runs.empty()) {
        timer.stop();
        if (!standbyCandidates().isEmpty())
            standbyTimer.start();
    } else {
        aheadTimer.start();
    }
}

// Without runs only the cues likely fired next are kept prepared; the standby timer stops once
// runs exist or there is nothing to prepare.
void CueRuntime::tickIdle()
{
    if (!runs.empty() || stoppingAll) {
        standbyTimer.stop();
        return;
    }
    TickState state;
    state.now = now();
    followAudioTap();
    if (feedSoundCards())
        emit engine.changed();
    keepStandby(state);
    if (standbyCandidates().isEmpty() && standbys.empty())
        standbyTimer.stop();
}

// The passes' players post their decoded buffers to this thread only for the tap: with many cues
// sounding that is hundreds of calls a second, each doing nothing while no tap wants the audio.
void CueRuntime::followAudioTap()
{
    const bool wanted = engine.audioTap && engine.audioTapWanted;
    const auto follow = [wanted](const Run& run) {
        for (const std::unique_ptr<Cycle>& pass : run.cycles)
            pass->engine->takeDecodedBuffers(wanted);
    };
    for (const std::unique_ptr<Run>& run : runs)
        follow(*run);
    for (const Standby& entry : standbys)
        follow(*entry.run);
}

// Late audio catch-up and the transports that run on the runtime clock: one priming budget
// for all of them, so that at most one decoder starts priming per tick across every cue.
void CueRuntime::driveTransports(int* budget)
{
    for (const std::unique_ptr<Run>& run : runs) {
        if (run->stopping)
            continue;
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            Engine& child = *pass->engine;
            if (!paused) {
                // A child that ended since the last tick is past catching up: its seek would fail
                // and end the run with an error before this tick notices the end.
                const qint64 late = pass->catchUpMs.exchange(0);
                if (late > 0 && !pass->prepare && !pass->finished && pass->live && child.activeIndex >= 0) {
                    const qint64 in = CuePlayback::in(run->cue);
                    const qint64 upper = std::max(in, CuePlayback::out(run->cue, child.duration()) - 1);
                    const qint64 media = std::max(std::min(now() - pass->anchorMs.load(), upper), in);
                    record(QStringLiteral("loop.audio_start_phase"),
                           { { QStringLiteral("id"), pass->currentId() },
                             { QStringLiteral("lateMs"), late },
                             { QStringLiteral("mediaToMs"), media } });
                    child.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), media } });
                    ++engine.statistics.audioStartCatchups;
                }
            }
            // A prepared pass's transport primes in the step after the tick (stepAhead).
            TrackTransport* transport = child.transport();
            if (transport && transport->externalClock && !(pass->prepare && transport->priming)
                && (transport->priming || transport->state == QMediaPlayer::PlayingState))
                transport->tick(budget);
        }
    }
}

void CueRuntime::tickRun(Run& run, TickState& tick)
{
    if (run.stopping) {
        complete(run);
        return;
    }
    if (paused)
        return;
    if (run.phase == QLatin1String("prewait"))
        startRun(run, tick);
    if (run.phase == QLatin1String("done"))
        return;
    if (run.phase == QLatin1String("playing")) {
        for (size_t i = 0; i < run.cycles.size(); ++i) {
            if (!tickPass(run, *run.cycles[i], tick))
                return;
        }
        endIteration(run, tick);
    }
    if (!run.postWaitDecided && tick.now >= followOnDueMs(run) - followOnLeadMs())
        decidePostWait(run, tick);
    // Checked after the iteration end as well, so that a post-wait that is already over when the
    // last pass ends hands over in the same tick.
    if (run.phase == QLatin1String("postwait") && tick.now >= run.deadlineMs)
        endPostWait(run, tick);
}

// When the run's "Play Next" falls due on its schedule: at the end of its post-wait, or, while
// its last iteration still plays, at its scheduled end plus its post-wait. Never while unknown.
qint64 CueRuntime::followOnDueMs(const Run& run) const
{
    if (run.phase == QLatin1String("postwait"))
        return run.deadlineMs;
    if (run.phase != QLatin1String("playing") || run.stopping || anotherIteration(run) || !run.plannedEndMs)
        return std::numeric_limits<qint64>::max();
    return *run.plannedEndMs + CuePlayback::delay(run.cue, QStringLiteral("postWaitMs"));
}

// How long before its due time a follow-on is triggered: a prepared one by its hand-over time,
// so that its held audio still reaches the sound cards for its first frame on time; anything
// else when it falls due.
qint64 CueRuntime::followOnLeadMs() const
{
    return standbyReady() ? soundCardHandOverMs(*standbyOf(armedId)->cycles.front()) : 0;
}

// The end of the pre-wait: a prepared first pass is released that much ahead that its held
// audio reaches the sound cards in time; any other run starts its first pass now.
void CueRuntime::startRun(Run& run, TickState& tick)
{
    if (run.firstPass && !run.firstPass->headReady) {
        if (tick.now >= run.deadlineMs)
            primeFirstPass(run, tick);
        return;
    }
    if (waitsForSoundCards(run, tick.now))
        return;
    if (run.firstPass) {
        const QString outputId = run.cue.value(QStringLiteral("outputId")).toString();
        const bool outputReady = !run.firstPass->visualMedia || !engine.outputReady || engine.outputReady(outputId);
        if (outputReady && tick.now >= run.deadlineMs - soundCardHandOverMs(*run.firstPass)) {
            releaseFirstPass(run, tick);
            return;
        }
        // An output that is not ready by the due time gets the usual start with its checks.
        if (outputReady || tick.now < run.deadlineMs)
            return;
        run.firstPass.reset();
    }
    if (tick.now < run.deadlineMs)
        return;
    tick.changed = true;
    run.startDueMs = run.deadlineMs;
    run.startedCold = run.byGo;
    if (!startCycle(run, false)) {
        complete(run);
        return;
    }
    run.phase = QStringLiteral("playing");
}

// The prepared pass sounds at the run's due time, or as soon as the sound cards can play it from
// its first frame once its held audio is handed over. It is released ahead of a due time by the
// hand-over time of a prepared loop pass, so that a tick that comes late still meets that time.
void CueRuntime::releaseFirstPass(Run& run, TickState& tick)
{
    Cycle& pass = *run.firstPass;
    tick.changed = true;
    pass.createdMs = now();
    run.cycles.push_back(std::move(run.firstPass));
    run.phase = QStringLiteral("playing");
    const qint64 target = activate(run, pass, run.deadlineMs, Timing::Soonest);
    // A GO sounds as soon as it can, and a "Play Next" it starts counts from there; a run due on
    // a schedule stays on it however late this release comes.
    run.startDueMs = run.byGo ? target : run.deadlineMs;
    ++counters.adoptedFirstPasses;
}

// A first pass whose preparation was still under way at the GO goes on with it as a prepared
// pass of the playing run, and is released as soon as its head is ready.
void CueRuntime::primeFirstPass(Run& run, TickState& tick)
{
    Cycle& pass = *run.firstPass;
    const qint64 nowMs = now();
    tick.changed = true;
    run.startDueMs = run.deadlineMs;
    pass.createdMs = nowMs;
    pass.startMs = nowMs;
    run.cycles.push_back(std::move(run.firstPass));
    run.phase = QStringLiteral("playing");
    ++counters.adoptedFirstPasses;
}

void CueRuntime::decidePostWait(Run& run, TickState& tick)
{
    const qint64 dueMs = followOnDueMs(run);
    run.postWaitDecided = true;
    tick.changed = true;
    if (CuePlayback::after(run.cue) == QLatin1String("Play Next"))
        tick.playNext.append(dueMs);
}

void CueRuntime::endPostWait(Run& run, TickState& tick)
{
    if (!run.postWaitDecided)
        decidePostWait(run, tick);
    const bool sounded = std::all_of(run.cycles.begin(), run.cycles.end(),
                                     [&tick](const std::unique_ptr<Cycle>& pass) { return tick.now >= pass->endMs; });
    if (sounded) {
        complete(run);
        tick.changed = true;
    }
}

// One pass of a playing run; false when the run was completed here.
bool CueRuntime::tickPass(Run& run, Cycle& pass, TickState& tick)
{
    if (!pass.live && !releasePass(run, pass, tick))
        return run.phase != QLatin1String("done");
    if (pass.live && pass.seekOnReleaseMs >= 0)
        seekOnRelease(run, pass);
    if (pass.prepare && !pass.headReady && !primePrepared(run, pass, tick))
        return false;
    Engine& child = *pass.engine;
    if (!pass.prepare && pass.live && child.activeIndex >= 0) {
        pass.opacity = child.videoOpacity();
        followSchedule(run, pass);
    }
    if (!child.lastError.isEmpty()) {
        engine.lastError = child.lastError;
        run.stopping = true;
        complete(run);
        tick.changed = true;
        return false;
    }
    // A prepared pass stays paused at its head until activation; it cannot end or starve.
    if (pass.prepare)
        return true;
    if (child.activeIndex < 0 && !pass.finished && !holdsLastPicture(run, pass, tick.now)) {
        pass.finished = true;
        pass.endPositionMs = std::max(child.position(), CuePlayback::out(run.cue, child.duration()));
        pass.endMs = std::max(tick.now + (pass.embeddedAudio ? EmbeddedAudioReleaseMs : 0), soundCardEnd(run, pass));
    }
    if (pass.visualMedia && !pass.lastFrame.isValid())
        return watchdog(run, pass, QStringLiteral("Video liefert keine Bilder – Decoder/GPU prüfen"), tick);
    return true;
}

// Whether a live pass whose child's media has run out holds its last picture and plays on. On a
// busy machine the media engine now and then hands a sparse clip's later pictures over at once
// after it was held at its head, and ends its media with them, seconds before the pass's out
// point: a cue that should hold a picture for its whole length would end at once. The pass plays
// to that point on the runtime clock instead, where the schedule of what follows it already
// counts its end, holding its last picture. Its child ends there (the pass's anchor plus its out
// point, less what the child plays ahead of its sound); a media end within EarlyEndMs of that is
// the media's own.
bool CueRuntime::holdsLastPicture(const Run& run, Cycle& pass, qint64 nowMs)
{
    if (pass.holdsUntilMs < 0) {
        if (!pass.visualMedia || pass.intake.still || !pass.live || !pass.anchored || !pass.lastFrame.isValid())
            return false;
        const qint64 out = CuePlayback::out(run.cue, pass.engine->duration());
        const qint64 endMs = pass.anchorMs + out - pass.aheadMs;
        if (out <= 0 || nowMs >= endMs - EarlyEndMs)
            return false;
        pass.holdsUntilMs = endMs;
        record(QStringLiteral("picture.held_to_out"), { { QStringLiteral("id"), pass.currentId() },
                                                        { QStringLiteral("earlyMs"), endMs - nowMs },
                                                        { QStringLiteral("framePositionMs"), pass.lastFrameMs } });
    }
    return nowMs < pass.holdsUntilMs;
}

// Start or release of a pass that is not live yet. False while the pass still waits (the
// checks of live passes are skipped then) or when a watchdog completed the run.
bool CueRuntime::releasePass(Run& run, Cycle& pass, TickState& tick)
{
    Engine& child = *pass.engine;
    if (!mediaReady(pass))
        return true;
    // The next loop iteration: its clock runs from activation, muted until then.
    if (pass.prepare) {
        pass.live = true;
        pass.opacity = child.videoOpacity();
        tick.changed = true;
        return true;
    }
    // Where the pass starts: its in point, or where a seek before its release moved it.
    const qint64 start = pass.startPosition(CuePlayback::in(run.cue));
    // A clip's first pass with sound plays on from where its player started, as a sound file's,
    // not held back to its head picture.
    if (!pass.visualMedia || startsOnSound(pass)) {
        if (pass.startPositionMs >= 0)
            child.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), start } });
        goLive(pass, tick, pass.visualMedia && pass.startPositionMs < 0);
        return true;
    }
    const VideoHead head = videoHead(pass, start, CuePlayback::out(run.cue, child.duration()));
    if (!pass.primeSeeked)
        seekToHead(pass, head, start);
    // A pass held at its head is anchored on its players' positions: only once they are there.
    if (!head.visible) {
        if (!pass.playersSettled())
            return false;
        pass.preparing = false;
        goLive(pass, tick);
        return true;
    }
    const HeadCheck check = headFrame(pass, head);
    if (!check.passed) {
        watchdog(run, pass, QStringLiteral("Video liefert keine Bilder – Decoder/GPU prüfen"), tick);
        return false;
    }
    if (!pass.playersSettled())
        return false;
    if (!pass.preparing) {
        record(QStringLiteral("decoder.initial_seek_ready"), headFields(check));
        PlaybackDiagnostics::Scope prepare(QStringLiteral("output.prepare"), pass.currentId(), 5000);
        pass.preparing = true;
        pass.opacity = child.videoOpacity();
        emit engine.framesChanged();
    }
    const QString outputId = run.cue.value(QStringLiteral("outputId")).toString();
    if (engine.outputReady && !engine.outputReady(outputId)) {
        watchdog(run, pass, QStringLiteral("Videoausgabe nicht bereit – Ausgang/GPU prüfen"), tick);
        return false;
    }
    pass.preparing = false;
    goLive(pass, tick);
    return true;
}

// Holds the pass and moves it to its start; a frame that is not the head's is dropped, so that
// the head check waits for the one the seek brings.
void CueRuntime::seekToHead(Cycle& pass, const VideoHead& head, qint64 start)
{
    Engine& child = *pass.engine;
    pass.pauseMedia();
    if (head.visible && pass.lastFrame.isValid() && !headFrame(pass, head).passed) {
        FrameReleaseThread::instance().hand(pass.lastFrame);
        pass.lastFrameMs = -1;
    }
    pass.primeSeeked = true;
    child.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), start } });
    if (head.lanePosition >= 0 && head.visible)
        child.player.setPosition(head.lanePosition);
}

// The seek that came before the pass's release, now that it plays at its in point: the pass
// is sought like any playing one (a refusal leaves it playing from there, with its error).
void CueRuntime::seekOnRelease(Run& run, Cycle& pass)
{
    const qint64 positionMs = pass.withinMedia(pass.seekOnReleaseMs);
    pass.seekOnReleaseMs = -1;
    seekPass(run, pass, positionMs);
}

// A pass's clock runs from here: anchored on its child's position, or, released on its first
// audio, where that audio placed it (the child's reported position lags its decoder on a loaded
// machine, and the picture, on the child's own clock, would run ahead of the sound for good).
void CueRuntime::goLive(Cycle& pass, TickState& tick, bool onSound)
{
    Engine& child = *pass.engine;
    if (!onSound || !pass.anchored)
        pass.anchorMs = now() - child.position();
    pass.anchored = true;
    pass.live = true;
    child.masterDb = engine.masterDb;
    child.muted = engine.muted;
    child.applyVolume();
    pass.playMedia();
    pass.opacity = child.videoOpacity();
    tick.changed = true;
}

// True while the pass may go on waiting; false once the watchdog has ended the run.
bool CueRuntime::watchdog(Run& run, Cycle& pass, const QString& text, TickState& tick)
{
    if (tick.now - pass.createdMs <= WatchdogMs)
        return true;
    engine.lastError = I18n::ui(text);
    run.stopping = true;
    complete(run);
    tick.changed = true;
    return false;
}

// Audio held back while nobody consumed the engine's relay goes out once somebody does; audio
// of a pass that has just gone live goes to the sound cards.
// A pass whose mutex is taken is left to the next tick: its decoding thread is inside the
// intake, which releases the held audio itself, or was preempted there on a loaded machine. The
// tick does not wait for it even briefly: a thread that blocks gives up its processor, and on a
// busy machine getting one back took milliseconds, every pass that was waited for adding its own.
void CueRuntime::flushHeldAudio()
{
    const bool sendersTake = engine.audioRelay->enabled();
    for (const std::unique_ptr<Run>& run : runs) {
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            if (!pass->audible || !pass->live)
                continue;
            const bool toSenders = pass->embeddedAudio && sendersTake;
            if (!toSenders && !pass->soundCard)
                continue;
            std::unique_lock lock(pass->mutex, std::try_to_lock);
            // A sought pair's audio waits to be placed together (placeSoughtCrossfade).
            if (!lock.owns_lock() || pass->placementHeld)
                continue;
            if (!pass->primed.isEmpty())
                releasePrimed(*pass, toSenders, pass->soundCard);
        }
    }
}
