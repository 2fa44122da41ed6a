#include "runtime/cueruntime.h"

#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "runtime/videohead.h"

#include <QMutexLocker>

#include <algorithm>

// A looping cue does not start its next iteration when the current one ends: the next pass is
// started ahead of time as a prepared pass, primed (decoded, paused and sought to its head,
// its audio held back), and activated at the crossfade point, or at the end of the current
// pass when it has no crossfade. Only when nothing was prepared in time does an iteration start
// from scratch at the end of the previous one.

namespace {

constexpr qint64 LongestPreloadLeadMs = 250;
// Below this span a new pass may be started for every iteration; above it the run waits for a
// finished pass it can reuse, so long loops do not pile up decoders.
constexpr qint64 ShortSpanMs = 1999;
constexpr size_t PassPoolSize = 3;
// Preparing a pass makes its player read and decode ahead at full speed for a moment. Runs that
// started together reach their preload lead together, and one preparation per tick then keeps
// every processor busy for as many ticks as there are runs, with the GUI thread queuing behind
// the decoders. While a run has time to spare before its loop point, preparations start at
// least this far apart; a run closer to its point than PreloadUnhurriedMs prepares at once.
constexpr qint64 PreloadSpacingMs = 80;
constexpr qint64 PreloadUnhurriedMs = 1500;
// How late a tick may come on a busy machine and still hand a prepared pass over at the point
// the current pass ended on: a loop point noticed that much later is the same loop point, and
// the activation's catch-up skips no more of the pass than that.
constexpr qint64 LateTickMs = 100;

bool hasShownMedia(const CueRuntime::Cycle& pass)
{
    return pass.visualMedia ? pass.lastFrame.isValid() : pass.audioSeen.load();
}

// Whether the prepared pass's decoder has opened its media.
bool mediaLoaded(const CueRuntime::Cycle& pass)
{
    const Engine& child = *pass.engine;
    if (child.transport())
        return !child.transport()->priming;
    const QMediaPlayer::MediaStatus status = child.player.mediaStatus();
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia
        || status == QMediaPlayer::EndOfMedia;
}

} // namespace

qint64 CueRuntime::crossfadePointMs(const Run& run, const Cycle& pass)
{
    const qint64 duration = pass.engine->duration();
    return pass.anchorMs + CuePlayback::out(run.cue, duration) - CuePlayback::crossfade(run.cue, duration);
}

// How far the pass's child has played into its media: as it last reported, or at least as far as
// its head plus the time since it was started. A player reports its position only now and then,
// and a pass of a very short sound can end before its first report: one that waited for that
// report would never have its next pass prepared, and every iteration would start cold at the
// end of the one before, a gap at each seam.
static qint64 playedTo(const CueRuntime::Cycle& pass, qint64 headMs)
{
    return std::max(pass.engine->position(), headMs + pass.sinceStart.elapsed());
}

bool CueRuntime::anotherIteration(const Run& run)
{
    return CuePlayback::looping(run.cue)
        && (CuePlayback::infinite(run.cue) || run.playCount < CuePlayback::playCount(run.cue));
}

// The in point, or where a seek before the pass was ready moved its head.
static qint64 preparedHeadMs(const CueRuntime::Run& run, const CueRuntime::Cycle& pass)
{
    return pass.startPosition(CuePlayback::in(run.cue));
}

// A prepared pass is held at its in point once it has loaded and its first audio and picture
// have arrived (a pass that starts on its sound does not wait for its picture); a pass of sound
// alone may wait further on, over audio it already holds.
// Its child may have played to the end of its media before that (a short loop, or reports of
// its players' thread that came before the step that holds it): the end closed the child's cue,
// and a closed cue lists no audio sources, so its head would never count as held and the next
// iteration would never come. A prepared pass is not over; its cue stays open until it is held.
bool CueRuntime::seekPreparedHead(Run& run, Cycle& pass)
{
    Engine& child = *pass.engine;
    const qint64 in = preparedHeadMs(run, pass);
    const qint64 out = CuePlayback::out(run.cue, child.duration());
    if (pass.primeSeeked || !mediaLoaded(pass))
        return false;
    child.activeIndex = 0;
    followMovedHead(pass, in);
    // A video lane that starts after the head shows nothing there while the child waits at it:
    // its picture comes from the lane's own start, which the park below primes.
    const bool laneStartsLater = videoHead(pass, in, out).lanePosition >= 0;
    const bool heads = (!child.player.hasAudio() || pass.audioHeadReady(in, out))
        && (!pass.visualMedia || pass.lastFrame.isValid() || laneStartsLater || startsOnSound(pass));
    if (!heads)
        return false;
    PlaybackDiagnostics::Scope scope(QStringLiteral("decoder.prime"), pass.currentId(), 5000);
    parkPreparedChild(pass, in, out, decoderParkMs(pass, in, out));
    return true;
}

// The audio that fills a prepared pass's head comes from its child playing on from where it
// started: after a seek moved the head, the child must go there too, and play again if it was
// already waiting at its old head, or the head it waits for never comes (the GO that adopted the
// pass on its way would stay silent).
void CueRuntime::followMovedHead(Cycle& pass, qint64 headMs)
{
    if (!pass.headMoved)
        return;
    pass.headMoved = false;
    Engine& child = *pass.engine;
    child.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), headMs } });
    if (!child.transport())
        child.player.play();
}

// A pass of sound alone prepared while the cards could not yet rewrite their queue (they report
// it only once they run) waits at its head, so its GO would sound only after their whole queue;
// once they can, its child moves on to wait past its head, as for a pass prepared then. Only
// ever away from the head: a card's queue that wobbles by a millisecond never moves it again.
bool CueRuntime::parkPreparedAhead(Run& run, Cycle& pass)
{
    if (!pass.primeSeeked || pass.decoderAheadMs != 0 || !mediaLoaded(pass))
        return false;
    const qint64 in = preparedHeadMs(run, pass);
    const qint64 out = CuePlayback::out(run.cue, pass.engine->duration());
    const qint64 ahead = decoderParkMs(pass, in, out);
    if (ahead <= 0)
        return false;
    PlaybackDiagnostics::Scope scope(QStringLiteral("decoder.park_ahead"), pass.currentId(), 5000);
    parkPreparedChild(pass, in, out, ahead);
    return true;
}

// Holds the prepared pass's child `aheadMs` past its head `in`, over audio the pass holds.
void CueRuntime::parkPreparedChild(Cycle& pass, qint64 in, qint64 out, qint64 aheadMs)
{
    {
        QMutexLocker lock(&pass.mutex);
        pass.decoderAheadMs = aheadMs;
    }
    seekToHead(pass, videoHead(pass, in, out), in + aheadMs);
}

// A prepared pass held at its head (seekPreparedHead) is ready when the frame at its head is
// in, or, when it starts on its sound, once its players are there. False when the watchdog ended
// the run.
bool CueRuntime::primePrepared(Run& run, Cycle& pass, TickState& tick)
{
    const qint64 in = preparedHeadMs(run, pass);
    const VideoHead head = videoHead(pass, in, CuePlayback::out(run.cue, pass.engine->duration()));
    if (head.visible && !startsOnSound(pass))
        return preparedHeadCheck(run, pass, head, in, tick);
    if (pass.primeSeeked && pass.playersSettled()) {
        pass.headReady = true;
        return true;
    }
    return watchdog(run, pass, QStringLiteral("Loop-Vorladen ohne Medienpuffer"), tick);
}

bool CueRuntime::preparedHeadCheck(Run& run, Cycle& pass, const VideoHead& head, qint64 in, TickState& tick)
{
    const HeadCheck check = headFrame(pass, head);
    if (!check.passed || !pass.primeSeeked || !pass.playersSettled())
        return watchdog(run, pass, QStringLiteral("Loop-Vorladen ohne Medienpuffer"), tick);
    pass.headReady = true;
    ++engine.statistics.preparedVideoHeads;
    QJsonObject fields = headFields(check);
    fields.insert(QStringLiteral("videoMs"), pass.lastFrameMs);
    fields.insert(QStringLiteral("inMs"), in);
    fields.insert(QStringLiteral("expectedVideoMs"), head.head);
    PlaybackDiagnostics::add(QStringLiteral("decoder.seek_ready"), PlaybackDiagnostics::nowUs(), 0, fields);
    return true;
}

void CueRuntime::endIteration(Run& run, TickState& tick)
{
    if (run.stopping) {
        complete(run);
        tick.changed = true;
        return;
    }
    placeSoughtCrossfade(run, tick.now);
    Cycle* current = nullptr;
    for (const std::unique_ptr<Cycle>& pass : run.cycles) {
        if (!pass->prepare && !pass->finished)
            current = pass.get();
    }
    const bool wanted = anotherIteration(run);
    if (current)
        preloadNext(run, *current, wanted, tick);
    Cycle* prepared = nullptr;
    for (const std::unique_ptr<Cycle>& pass : run.cycles) {
        if (pass->prepare)
            prepared = pass.get();
    }
    if (current && prepared)
        activateAtCrossfade(run, *current, *prepared, tick);
    const bool allFinished = std::all_of(run.cycles.begin(), run.cycles.end(), [](const std::unique_ptr<Cycle>& pass) {
        return pass->prepare || pass->finished;
    });
    if (allFinished)
        endOfPasses(run, wanted, tick);
    if (!run.stopping)
        trimPassPool(run, tick.now);
}

// Asks for the next iteration's pass once the current one has shown media and played a short
// lead, so both decoders never start in the same moment; the step after the tick starts it.
void CueRuntime::preloadNext(Run& run, Cycle& current, bool wanted, TickState& tick)
{
    if (!wanted || !current.live || !hasShownMedia(current) || run.preloadWanted)
        return;
    const bool preparedExists = std::any_of(run.cycles.begin(), run.cycles.end(),
                                            [](const std::unique_ptr<Cycle>& pass) { return pass->prepare; });
    if (preparedExists)
        return;
    const Engine& child = *current.engine;
    const qint64 in = CuePlayback::in(run.cue);
    const qint64 span = CuePlayback::out(run.cue, child.duration()) - in;
    const qint64 lead = span > 1 ? std::min(span / 4, LongestPreloadLeadMs) : 0;
    const bool gateOpen = span <= ShortSpanMs || run.cycles.size() == 1
        || std::any_of(run.cycles.begin(), run.cycles.end(),
                       [&tick](const std::unique_ptr<Cycle>& pass) { return reusable(*pass, tick.now); });
    if (!gateOpen || playedTo(current, in) < in + lead || tick.preloads <= 0 || preloadDeferred(run, current, tick.now))
        return;
    --tick.preloads;
    lastPreloadMs = tick.now;
    run.preloadWanted = true;
}

// Whether this run can leave its preparation for a later tick, another having started lately.
// The runtime clock restarts with a GO into an empty show, so a time before the last
// preparation is a new clock, not a recent one.
bool CueRuntime::preloadDeferred(const Run& run, const Cycle& current, qint64 nowMs) const
{
    const bool recent = nowMs >= lastPreloadMs && nowMs - lastPreloadMs < PreloadSpacingMs;
    return recent && crossfadePointMs(run, current) - nowMs > PreloadUnhurriedMs;
}

// A pass reports its end a few milliseconds before or after its crossfade point, as its
// decoder happens to finish (on the sound cards, about their lead before it). The next pass
// still belongs exactly at that point: the tick's own time would leave a short silence or a
// doubled stretch at every loop point. A tick that comes late on a busy machine notices the
// end and the point together, up to LateTickMs after it: the point still holds, and the
// activation catches the child up by the lateness, as one at the crossfade point does. Only
// when the point lies more than a frame ahead or further behind than that (on the sound cards:
// more than a frame behind, where what is late cannot sound any more) does the next pass start
// from now.
qint64 CueRuntime::handOverTime(const Run& run, const Cycle& prepared, qint64 nowMs) const
{
    const Cycle* ended = nullptr;
    for (const std::unique_ptr<Cycle>& pass : run.cycles) {
        if (!pass->prepare)
            ended = pass.get();
    }
    // A run's first pass, adopted before its head was ready: it sounds as soon as the cards can
    // play it from its first frame.
    if (!ended)
        return earliestSoundMs(prepared, nowMs);
    if (CuePlayback::out(run.cue, ended->engine->duration()) <= 0)
        return nowMs;
    const qint64 point = crossfadePointMs(run, *ended);
    const qint64 frame = frameTimeMs(prepared.frameRate);
    // On the sound cards a pass sounds later than its child plays, so its child ends ahead of
    // the point; the point still holds as long as it has not passed.
    if (prepared.soundCard)
        return nowMs - point <= frame ? point : nowMs;
    return point - nowMs <= frame && nowMs - point <= LateTickMs ? point : nowMs;
}

// The prepared pass takes over where the current pass's crossfade begins (its out point when
// it has none), timed from the current pass's own clock rather than from this tick. A pass on
// the sound cards is activated ahead of that point by the cards' lead and a margin, so that its
// held audio reaches them in time to join exactly there.
void CueRuntime::activateAtCrossfade(Run& run, Cycle& current, Cycle& prepared, TickState& tick)
{
    const qint64 out = CuePlayback::out(run.cue, current.engine->duration());
    const qint64 target = crossfadePointMs(run, current);
    if (out > 0 && prepared.headReady && target - soundCardHandOverMs(prepared) <= tick.now) {
        activate(run, prepared, target);
        tick.changed = true;
    }
}

// Every pass of the iteration has ended: the prepared pass takes over as soon as its head is
// ready (on the sound cards, once its hand-over time is near enough), an unprepared iteration
// starts now, or the run goes into its post-wait.
void CueRuntime::endOfPasses(Run& run, bool wanted, TickState& tick)
{
    Cycle* prepared = nullptr;
    for (const std::unique_ptr<Cycle>& pass : run.cycles) {
        if (pass->prepare)
            prepared = pass.get();
    }
    if (prepared) {
        const qint64 target = handOverTime(run, *prepared, tick.now);
        const bool due = !prepared->soundCard || target - soundCardHandOverMs(*prepared) <= tick.now;
        if (prepared->headReady && due) {
            // A GO's first pass, adopted on its way to its head, sounds as soon as it can, and
            // its schedule begins where its sound does, as with a pass that was ready at the GO.
            const bool firstOfGo = run.byGo && run.playCount == 0;
            const qint64 sounds = activate(run, *prepared, target, firstOfGo ? Timing::Soonest : Timing::AtTarget);
            if (firstOfGo)
                run.startDueMs = sounds;
            tick.changed = true;
        }
        return;
    }
    if (wanted) {
        PlaybackDiagnostics::add(QStringLiteral("loop.unprepared"), PlaybackDiagnostics::nowUs(), 0,
                                 { { QStringLiteral("pass"), run.playCount + 1 } });
        if (startCycle(run, false))
            tick.changed = true;
        else
            run.stopping = true;
        return;
    }
    run.phase = QStringLiteral("postwait");
    run.deadlineMs = iterationEndMs(run, tick.now) + CuePlayback::delay(run.cue, QStringLiteral("postWaitMs"));
    for (const std::unique_ptr<Cycle>& pass : run.cycles)
        pass->audible = false;
    rememberVideo(run);
    tick.changed = true;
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
