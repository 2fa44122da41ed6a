#include "runtime/cueruntime.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "output/embeddedaudiomixer.h"
#include "output/soundcardoutputs.h"

#include <QMutexLocker>

#include <algorithm>

// Transport commands that act on every run at once: pause freezes the runtime clock and every
// pass, resume continues them, seek moves the foreground pass, stop ends every run, reset also
// forgets the held pictures. None of them emits changed(); the command that called them does.

namespace {

// A pass heard on the cards for less than this when it is sought (a seek sent together with its
// GO) is not carried on into its new position: carried, its head would sound for longer than it
// had, as a false start. It fades out as soon as the cards can change what they play.
constexpr qint64 CarriedAfterMs = 100;

}

void CueRuntime::complete(Run& run)
{
    if (run.phase == QLatin1String("done"))
        return;
    if (!run.standby)
        rememberVideo(run);
    for (const std::unique_ptr<Cycle>& pass : run.cycles) {
        pass->audible = false;
        pass->dropWaitingFrame();
        pass->engine->stopPlayback();
    }
    run.phase = QStringLiteral("done");
}

bool CueRuntime::pause()
{
    if (runs.empty() || paused)
        return false;
    pausedAtMs = clock.elapsed();
    paused = true;
    publishClock();
    for (const std::unique_ptr<Run>& run : runs) {
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            {
                QMutexLocker lock(&pass->mutex);
                pass->startCheckPending = false;
                pass->catchUpMs = 0;
            }
            if (pass->finished)
                continue;
            if (!pass->prepare)
                pass->audible = false;
            // A prepared pass already paused at its verified head stays exactly there.
            if (!(pass->prepare && pass->headReady))
                pass->pauseMedia();
        }
    }
    return true;
}

bool CueRuntime::resume()
{
    if (runs.empty() || !paused)
        return false;
    paused = false;
    pausedTotalMs += clock.elapsed() - pausedAtMs;
    publishClock();
    const qint64 nowMs = now();
    for (const std::unique_ptr<Run>& run : runs) {
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            if (pass->finished || (pass->prepare && pass->headReady))
                continue;
            if (pass->prepare) {
                pass->playMedia();
                continue;
            }
            // An anchored pass keeps its anchor: the clock stood still while it was paused.
            if (!pass->anchored) {
                QMutexLocker lock(&pass->mutex);
                pass->startMs = nowMs;
                pass->sinceStart.restart();
                pass->startAnchorMs = nowMs - pass->engine->position();
                pass->anchorMs = pass->startAnchorMs;
            }
            pass->audible = true;
            pass->playMedia();
        }
    }
    return true;
}

bool CueRuntime::seek(qint64 positionMs)
{
    Engine* child = foreground();
    if (!child || runs.empty())
        return false;
    Cycle* target = nullptr;
    Run* owner = nullptr;
    for (const std::unique_ptr<Run>& run : runs) {
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            if (pass->engine.get() == child) {
                target = pass.get();
                owner = run.get();
            }
        }
    }
    if (!target)
        return false;
    // A film's pass that is not released yet goes live at its in point, on the picture already
    // on its way there, and is sought right after like a playing pass. Moved to a new start while
    // it waits, it would need its paused player to bring the picture at that start, and a loaded
    // machine was seen never to deliver it: the run then stayed silent until its watchdog.
    if (target->visualMedia && !child->transport() && !target->live && !target->prepare) {
        target->seekOnReleaseMs = positionMs;
        return true;
    }
    return seekPass(*owner, *target, positionMs);
}

bool CueRuntime::seekPass(Run& owner, Cycle& pass, qint64 positionMs)
{
    Cycle* const target = &pass;
    Engine* const child = pass.engine.get();
    // A pair brought in by an earlier seek and not yet placed goes on pass by pass.
    dissolveSoughtCrossfade(owner);
    const bool wasAudible = target->audible;
    target->audible = false;
    // A sound file's pass plays from its start on, before its player has even loaded; until its
    // media has begun (nothing anchored it yet) it goes back to waiting for its release, held.
    if (target->live && !target->prepare && !target->anchored && !child->transport()) {
        target->live = false;
        target->pauseMedia();
    }
    // A pass that is not released yet may still be loading, and its release moves it to its
    // start anyway: the seek becomes that start, so it lands once the pass is ready.
    // A run's first pass adopted before its head was ready is still on its way there: the seek
    // becomes its head.
    const bool released = (target->live || target->prepare) && !(target->prepare && !target->headReady);
    // A seek the child refuses leaves the pass sounding as it was: its audio on the cards goes
    // on under its name.
    if (released && !child->seekInRange(double(positionMs))) {
        target->audible = wasAudible;
        return refuse(I18n::ui(QStringLiteral("Position out of range")));
    }
    // The pass starts over before its child moves, so that the first audio the child brings from
    // the new position finds it ready. What it queued on the cards from its old position stays
    // there under its old name: carried on until the new position takes over, or faded out at once.
    const qint64 nowMs = now();
    // A GO's head that its card is still placing takes its place first: the old position's
    // sound is handed over from where it really is.
    if (!target->floatingHeadId.isEmpty())
        settleFloatingHead(owner, *target, true);
    Cycle* const partner = released && !paused ? crossfadePartner(owner, *target, positionMs) : nullptr;
    const QString oldId = target->passId;
    bool carried = false;
    const QJsonArray oldSound = released && !paused ? soundOnCards(owner, *target, nowMs, carried) : QJsonArray();
    if (released)
        keepFadeIn(*target, nowMs);
    restartPass(owner, *target, positionMs, released);
    // Set before the child moves: none of its audio from the new position comes before that.
    if (!oldSound.isEmpty()) {
        QMutexLocker lock(&target->mutex);
        target->soughtOnCards = carried;
        target->splicingIds.append(oldId);
    }
    seekTails.add(oldSound, nowMs);
    engine.statistics.droppedSeekTails = seekTails.dropped;
    // The new records go to the cards with the tail, so that the take-over finds them there.
    feedSoundCards();
    if (!oldSound.isEmpty())
        fadeOutSoughtSound(oldId, carried, nowMs);
    if (released && !child->command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), positionMs } })) {
        QMutexLocker lock(&target->mutex);
        target->seekToUs.clear();
        target->audible = !paused;
        return refuse(child->lastError);
    }
    // The picture waiting for the GUI thread, and those the child still brings from before the
    // seek, are of the old position: none of them is shown once the seek has answered.
    if (released) {
        target->awaitSoughtPicture(positionMs, now());
    } else {
        target->dropWaitingFrame();
        target->startPositionMs = positionMs;
        target->primeSeeked = false;
        target->headMoved = target->prepare;
    }
    {
        QMutexLocker lock(&target->mutex);
        target->anchorMs = now() - positionMs;
        target->anchored = true;
        // Its new audio waits for the next pass's, brought in below, to be placed with it.
        target->placementHeld = partner != nullptr;
        // A prepared pass sounds from its activation on.
        target->audible = !paused && !target->prepare;
    }
    if (partner)
        bringInPartner(owner, *target, *partner, positionMs);
    // The records of the pass at its new anchor.
    feedSoundCards();
    // Output pictures still being composed for the old position must not be sent after it.
    ++engine.seekCount;
    return true;
}

// A pass sought to `positionMs` forgets the audio of its old position under a new name: what it
// held, what it delivered and its effects' state. A released child of a sound file is moved right
// after; until the audio it brings reaches the new position, what it still brings is the old
// position's and is dropped (seekToUs).
void CueRuntime::restartPass(Run& owner, Cycle& pass, qint64 positionMs, bool released)
{
    QMutexLocker lock(&pass.mutex);
    ++passSerial;
    pass.passId = owner.instanceId + QStringLiteral(":seek:") + QString::number(passSerial);
    pass.startCheckPending = false;
    pass.catchUpMs = 0;
    pass.primed.clear();
    pass.deliveredEndUs.clear();
    pass.effects.clear();
    pass.onSoundCards = false;
    // Lateness measured at the old position says nothing about the new one: kept, it could move
    // the pass off its place on the cards right after the seek.
    pass.lateOnCardsSinceMs = -1;
    pass.decoderAheadMs = 0;
    const QJsonArray tracks = owner.cue.value(QStringLiteral("mediaTracks")).toArray();
    // What a released child's file or lanes still bring from the old position must not sound,
    // nor place the pass: placed on the cards at the new anchor it would seem late by the whole
    // jump, and move the pass's sound back by that much. Of a child not released yet, audio
    // decoded before it reached a start moved by this seek must not count: it would place the
    // pass's sound as if it began at the old start.
    pass.seekToUs.clear();
    if (released)
        pass.waitForSeek(tracks, positionMs);
    else
        pass.setAudioHeads(tracks, positionMs);
    if (pass.hasAudioEffects) {
        const QJsonArray chain = owner.cue.value(QStringLiteral("audioEffects")).toArray();
        pass.effects[QStringLiteral("main")].prepare(chain);
        for (const QJsonValue& item : owner.cue.value(QStringLiteral("mediaTracks")).toArray()) {
            const QJsonObject track = item.toObject();
            if (track.value(QStringLiteral("kind")).toString() == QLatin1String("audio"))
                pass.effects[track.value(QStringLiteral("id")).toString()].prepare(chain);
        }
    }
}

// The records under which a pass sounds on the cards now; empty while none of its audio is there.
// `carried`: whether it has sounded there long enough to be carried on into a new position.
QJsonArray CueRuntime::soundOnCards(const Run& run, Cycle& pass, qint64 nowMs, bool& carried)
{
    {
        QMutexLocker lock(&pass.mutex);
        if (!pass.soundCard || !pass.onSoundCards || !pass.counted || pass.prepare)
            return {};
        carried = nowMs - pass.soundsFromMs >= CarriedAfterMs;
    }
    QJsonArray records;
    appendPassSources(records, run, pass, true);
    return records;
}

// Where a sought pass's old position fades out. Carried on, it fades out where its queued audio
// runs out, unless its new position takes over sooner (placeOnSoundCards); else as soon as the
// cards can change what they play.
void CueRuntime::fadeOutSoughtSound(const QString& oldId, bool carried, qint64 nowMs)
{
    const qint64 soonest = nowMs + soundCardLeadMs.load();
    const qint64 queuedUntil = carried ? soundCards->queuedUntilMs({ oldId }) : -1;
    soundCards->splice({ oldId }, QString(), std::max(soonest, queuedUntil - EmbeddedAudioMixer::SpliceFrames / 48));
}

// A pass sought while it fades in (the incoming pass of a loop crossfade) goes on fading in on
// the runtime clock, while its partner goes on fading out: its fade counted from its new anchor
// would bring it in at once at full level on top of the partner.
void CueRuntime::keepFadeIn(Cycle& pass, qint64 nowMs)
{
    const Engine& child = *pass.engine;
    if (child.cues.isEmpty())
        return;
    const qint64 fadeMs = CuePlayback::integer(child.cues.at(0).toObject(), QStringLiteral("runtimeFadeInMs"), 0);
    const QJsonArray sources = pass.audioSources.isEmpty() ? child.embeddedAudioSources() : pass.audioSources;
    if (fadeMs <= 0 || sources.isEmpty()) {
        pass.fadeInFromMs = -1;
        return;
    }
    const qint64 fromMs = pass.fadeInFromMs >= 0
        ? pass.fadeInFromMs
        : CuePlayback::integer(sources.at(0).toObject(), QStringLiteral("runtimeStartMs"), 0) + pass.anchorMs.load();
    pass.fadeInFromMs = nowMs < fromMs + fadeMs ? fromMs : -1;
}

void CueRuntime::stop()
{
    if (stoppingAll)
        return;
    stoppingAll = true;
    timer.stop();
    dropStandby();
    for (const std::unique_ptr<Run>& run : runs)
        complete(*run);
    runs.clear();
    seekTails.clear();
    paused = false;
    pausedTotalMs = 0;
    clock.restart();
    ++clockEpoch;
    publishClock();
    feedSoundCards();
    ++engine.playbackGeneration;
    engine.activeIndex = -1;
    // Held pictures stay, but the clock they were timed on starts again.
    if (heldFrame.isValid())
        heldTimeUs = 0;
    for (auto it = outputHeldTimeUs.begin(); it != outputHeldTimeUs.end(); ++it)
        it.value() = 0;
    publish();
    stoppingAll = false;
    // The cues likely fired next are prepared again from scratch.
    if (!standbyCandidates().isEmpty())
        standbyTimer.start();
}

void CueRuntime::reset()
{
    if (!stoppingAll)
        stop();
    arm(engine.selectedIndex);
    heldFrame = QVideoFrame();
    heldCue = QJsonObject();
    lastCue = QJsonObject();
    firedByGo.clear();
    outputCues.clear();
    outputHeldFrames.clear();
    outputHeldOpacity.clear();
    outputHeldTimeUs.clear();
    heldTimeUs = -1;
    publishedId.clear();
    publish();
}
