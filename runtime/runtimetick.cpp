#include "runtime/cueruntime.h"

#include "app/i18n.h"
#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "engine/tracktransport.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cmath>

// The runtime's heartbeat: every 10 ms it moves each run through pre-wait, playing and
// post-wait, releases new passes once their first picture and their outputs are ready, ends
// passes, starts further loop iterations, enforces the watchdogs, removes finished runs, sets
// levels, publishes the picture and tells the observers.

namespace {

constexpr qint64 WatchdogMs = 15000;
constexpr qint64 ChangeIntervalMs = 39;
constexpr qint64 EmbeddedAudioReleaseMs = 200;
constexpr size_t PassPoolSize = 3;

void record(const QString& operation, const QJsonObject& fields)
{
    PlaybackDiagnostics::add(operation, PlaybackDiagnostics::nowUs(), 0, fields);
}

// Where a pass's picture starts: the cue's in point, or later when the video track itself
// starts after it.
struct VideoHead
{
    qint64 head = 0;
    qint64 laneOffset = 0;
    qint64 lanePosition = -1;
    bool visible = false;
};

VideoHead videoHead(const CueRuntime::Cycle& pass, qint64 in, qint64 out)
{
    VideoHead result;
    result.head = in;
    result.visible = pass.visualMedia;
    const QJsonObject* track = pass.videoLaneTrack();
    if (!track)
        return result;
    const QJsonObject settings = track->value(QStringLiteral("settings")).toObject();
    result.laneOffset = CuePlayback::integer(*track, QStringLiteral("offsetMs"), 0);
    const qint64 laneIn = CuePlayback::integer(settings, QStringLiteral("inMs"), 0);
    const qint64 start = result.laneOffset + laneIn;
    result.head = std::max(start, in);
    result.lanePosition = start > in ? laneIn : -1;
    qint64 laneDuration = 0;
    for (const TrackTransport::Lane& lane : std::as_const(pass.engine->transport->lanes)) {
        if (lane.player == &pass.engine->player)
            laneDuration = lane.durationMs;
    }
    const qint64 laneOut = CuePlayback::integer(settings, QStringLiteral("outMs"), laneDuration);
    result.visible = pass.visualMedia && !CuePlayback::boolean(*track, QStringLiteral("hidden"), false)
        && result.laneOffset + laneOut > result.head && out > result.head;
    return result;
}

struct HeadCheck
{
    bool passed = false;
    qint64 localHeadUs = 0;
    qint64 startUs = 0;
    qint64 endUs = 0;
};

// Whether the pass's newest frame is the one at the head: its span covers the head instant.
HeadCheck headFrame(const CueRuntime::Cycle& pass, const VideoHead& head)
{
    HeadCheck check;
    if (!pass.lastFrame.isValid())
        return check;
    check.localHeadUs = (head.head - head.laneOffset) * 1000;
    check.startUs = pass.lastFrame.startTime();
    check.endUs = pass.lastFrame.endTime();
    if (check.endUs <= check.startUs) {
        const double rate = pass.frameRate > 0 ? pass.frameRate : 25.0;
        check.endUs = check.startUs + qint64(std::llround(1000000.0 / rate));
    }
    check.passed = check.localHeadUs >= 0 && check.startUs >= 0 && check.startUs <= check.localHeadUs + 1000
        && check.localHeadUs < check.endUs;
    return check;
}

QJsonObject headFields(const HeadCheck& check)
{
    return QJsonObject { { QStringLiteral("localHeadUs"), check.localHeadUs },
                         { QStringLiteral("frameStartUs"), check.startUs },
                         { QStringLiteral("frameEndUs"), check.endUs } };
}

} // namespace

struct CueRuntime::TickState
{
    qint64 now = 0;
    bool changed = false;
    int playNext = 0;
    int budget = 1;
};

void CueRuntime::tick()
{
    Q_ASSERT(QThread::currentThread() == thread());
    PlaybackDiagnostics::Scope scope(QStringLiteral("runtime.tick"), QString(), 30000);
    if (stoppingAll)
        return;
    TickState state;
    driveTransports(&state.budget);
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
    publish();
    if (runs.empty())
        timer.stop();
    if (state.changed || changedClock.elapsed() > ChangeIntervalMs) {
        changedClock.restart();
        emit engine.changed();
    }
    flushHeldAudio();
    for (int i = 0; i < state.playNext && readyIndex() >= 0; ++i)
        trigger();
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
                const qint64 late = pass->catchUpMs.exchange(0);
                if (late > 0 && !pass->prepare && !pass->finished && pass->live) {
                    const qint64 in = CuePlayback::in(run->cue);
                    const qint64 upper = std::max(in, CuePlayback::out(run->cue, child.duration()) - 1);
                    const qint64 media = std::max(std::min(now() - pass->anchorMs.load(), upper), in);
                    record(QStringLiteral("loop.audio_start_phase"),
                           { { QStringLiteral("id"), pass->currentId() },
                             { QStringLiteral("lateMs"), late },
                             { QStringLiteral("mediaToMs"), media } });
                    child.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), media } });
                    addToProperty("audioStartCatchups", 1);
                }
            }
            TrackTransport* transport = child.transport;
            if (transport && transport->externalClock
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
    if (run.phase == QLatin1String("prewait") && tick.now >= run.deadlineMs) {
        tick.changed = true;
        if (!startCycle(run, false)) {
            complete(run);
            return;
        }
        run.phase = QStringLiteral("playing");
    }
    if (run.phase == QLatin1String("postwait") && tick.now >= run.deadlineMs) {
        if (!run.postWaitDecided) {
            run.postWaitDecided = true;
            tick.changed = true;
            if (CuePlayback::after(run.cue) == QLatin1String("Play Next"))
                ++tick.playNext;
        }
        const bool sounded = std::all_of(run.cycles.begin(), run.cycles.end(),
                                         [&tick](const std::unique_ptr<Cycle>& pass) { return tick.now >= pass->endMs; });
        if (sounded) {
            complete(run);
            tick.changed = true;
        }
        return;
    }
    if (run.phase != QLatin1String("playing"))
        return;
    for (size_t i = 0; i < run.cycles.size(); ++i) {
        if (!tickPass(run, *run.cycles[i], tick))
            return;
    }
    endIteration(run, tick);
}

// One pass of a playing run; false when the run was completed here.
bool CueRuntime::tickPass(Run& run, Cycle& pass, TickState& tick)
{
    // Prepared passes of the next loop iteration are primed and verified by the loop preloader,
    // which this build does not start; they are left alone here.
    if (pass.prepare)
        return true;
    if (!pass.live && !releasePass(run, pass, tick))
        return run.phase != QLatin1String("done");
    Engine& child = *pass.engine;
    if (pass.live && child.activeIndex >= 0)
        pass.opacity = child.videoOpacity();
    if (!child.lastError.isEmpty()) {
        engine.lastError = child.lastError;
        run.stopping = true;
        complete(run);
        tick.changed = true;
        return false;
    }
    if (child.activeIndex < 0 && !pass.finished) {
        pass.finished = true;
        pass.endMs = tick.now + (pass.embeddedAudio ? EmbeddedAudioReleaseMs : 0);
    }
    if (pass.visualMedia && !pass.lastFrame.isValid())
        return watchdog(run, pass, QStringLiteral("Video liefert keine Bilder – Decoder/GPU prüfen"), tick);
    return true;
}

// Start or release of a pass that is not live yet. False while the pass still waits (the
// checks of live passes are skipped then) or when a watchdog completed the run.
bool CueRuntime::releasePass(Run& run, Cycle& pass, TickState& tick)
{
    Engine& child = *pass.engine;
    if (child.transport ? child.transport->priming : !pass.lastFrame.isValid())
        return true;
    if (!pass.visualMedia) {
        goLive(pass, tick);
        return true;
    }
    const qint64 in = CuePlayback::in(run.cue);
    const VideoHead head = videoHead(pass, in, CuePlayback::out(run.cue, child.duration()));
    if (!pass.primeSeeked) {
        pass.pauseMedia();
        if (head.visible && pass.lastFrame.isValid() && !headFrame(pass, head).passed) {
            pass.lastFrame = QVideoFrame();
            pass.lastFrameMs = -1;
        }
        pass.primeSeeked = true;
        child.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), in } });
        if (head.lanePosition >= 0 && head.visible)
            child.player.setPosition(head.lanePosition);
    }
    if (!head.visible) {
        pass.preparing = false;
        goLive(pass, tick);
        return true;
    }
    const HeadCheck check = headFrame(pass, head);
    if (!check.passed) {
        watchdog(run, pass, QStringLiteral("Video liefert keine Bilder – Decoder/GPU prüfen"), tick);
        return false;
    }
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

void CueRuntime::goLive(Cycle& pass, TickState& tick)
{
    Engine& child = *pass.engine;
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

void CueRuntime::endIteration(Run& run, TickState& tick)
{
    if (run.stopping) {
        complete(run);
        tick.changed = true;
        return;
    }
    // Preloading the next loop iteration and activating it at the crossfade point belong here,
    // ahead of the end of the current iteration; until they exist every loop iteration starts
    // when the previous one has ended.
    const bool allFinished = std::all_of(run.cycles.begin(), run.cycles.end(), [](const std::unique_ptr<Cycle>& pass) {
        return pass->prepare || pass->finished;
    });
    if (allFinished)
        endOfPasses(run, tick);
    trimPassPool(run, tick.now);
}

void CueRuntime::endOfPasses(Run& run, TickState& tick)
{
    const bool wanted = CuePlayback::looping(run.cue)
        && (CuePlayback::infinite(run.cue) || run.playCount < CuePlayback::playCount(run.cue));
    if (wanted) {
        record(QStringLiteral("loop.unprepared"), { { QStringLiteral("pass"), run.playCount + 1 } });
        if (startCycle(run, false))
            tick.changed = true;
        else
            run.stopping = true;
    } else {
        run.phase = QStringLiteral("postwait");
        run.deadlineMs = tick.now + CuePlayback::delay(run.cue, QStringLiteral("postWaitMs"));
        for (const std::unique_ptr<Cycle>& pass : run.cycles)
            pass->audible = false;
        rememberVideo(run);
        tick.changed = true;
    }
}

// Finished passes stay for reuse by the next iteration, but no run keeps more than three.
void CueRuntime::trimPassPool(Run& run, qint64 nowMs)
{
    for (auto it = run.cycles.begin(); it != run.cycles.end() && run.cycles.size() > PassPoolSize;) {
        if ((*it)->finished && (*it)->endMs <= nowMs) {
            PlaybackDiagnostics::Scope scope(QStringLiteral("decoder.release"), (*it)->currentId(), 5000);
            it = run.cycles.erase(it);
        } else {
            ++it;
        }
    }
}

// Audio held back while nobody consumed the engine's relay goes out once somebody does.
void CueRuntime::flushHeldAudio()
{
    if (!engine.audioRelay->enabled())
        return;
    for (const std::unique_ptr<Run>& run : runs) {
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            if (!pass->embeddedAudio || !pass->audible || !pass->live)
                continue;
            QMutexLocker lock(&pass->mutex);
            for (const Cycle::Primed& entry : std::as_const(pass->primed))
                engine.audioRelay->submit(pass->passId + QLatin1Char(':') + entry.source, entry.buffer,
                                          entry.positionMs + pass->anchorMs);
            pass->primed.clear();
        }
    }
}
