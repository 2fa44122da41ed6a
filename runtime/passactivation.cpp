#include "runtime/cueruntime.h"

#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "output/decodedaudiorelay.h"

#include <QMutexLocker>
#include <QTimer>

#include <algorithm>

// A prepared pass becomes the active one when its loop iteration is due: its media clock is
// anchored to the iteration's hand-over time, the audio it primed goes out at once, and the
// child starts. A pass that sounds on the sound cards is activated that much ahead of its
// hand-over time that the cards still play its held audio from the first frame.
// The outgoing pass keeps playing until the tick ends it; the crossfade between them follows
// from the levels each pass computes.

namespace {

constexpr int LongestTestStartDelayMs = 500;

}

qint64 CueRuntime::frameTimeMs(double frameRate)
{
    if (frameRate <= 0)
        return 40;
    return qMax<qint64>(10, qint64(1000.0 / frameRate + 0.5));
}

qint64 CueRuntime::activate(Run& run, Cycle& pass, qint64 targetMs, Timing timing)
{
    PlaybackDiagnostics::Scope scope(QStringLiteral("loop.activate"), pass.currentId(), 5000);
    Engine& child = *pass.engine;
    qint64 nowMs = now();
    const qint64 dueMs = targetMs;
    {
        QMutexLocker lock(&pass.mutex);
        // The time is taken again once the held audio is in hand: a decoder that holds the pass
        // or a tick that came late on a loaded machine must not eat into the cards' lead.
        nowMs = now();
        if (timing == Timing::Soonest)
            targetMs = std::max(targetMs, earliestSoundMs(pass, nowMs));
        pass.startCheckBaseMs = nowMs;
        pass.startCheckClock.start();
        pass.startCheckPending
            = pass.embeddedAudio && !engine.property("_testDisableAudioStartCatchup").toBool();
        pass.catchUpMs = 0;
        pass.prepare = false;
        pass.counted = true;
        // A child that waits past its head plays its head's sound from what the pass holds.
        pass.anchorMs = targetMs - (child.position() - pass.decoderAheadMs);
        pass.anchored = true;
        pass.startMs = targetMs;
        pass.aheadMs = std::max<qint64>(0, targetMs - nowMs) + pass.decoderAheadMs;
        pass.audible = true;
        if (timing == Timing::Soonest)
            floatHead(run, pass, nowMs, dueMs);
        handOverPrimed(pass);
    }
    child.masterDb = engine.masterDb;
    child.applyVolume();
    catchUpLateStart(run, pass, nowMs - targetMs, targetMs);

    const int delayMs = engine.property("_testPreparedLoopStartDelayMs").toInt();
    if (delayMs > 0) {
        Cycle* const target = &pass;
        QTimer::singleShot(qMin(delayMs, LongestTestStartDelayMs), Qt::PreciseTimer, &pass,
                           [this, target] { startActivated(*target); });
    } else {
        startActivated(pass);
    }
    ++run.playCount;
    return targetMs;
}

// The caller holds the pass mutex, so the audio intake can neither add to nor deliver from the
// list meanwhile. The pass is anchored at its hand-over time, and its audio stays exactly there
// on the sound cards. Audio for a sender whose relay has no consumer yet stays for the tick's
// flush.
void CueRuntime::handOverPrimed(Cycle& pass)
{
    pass.onSoundCards = true;
    pass.soundsFromMs = pass.startMs;
    releasePrimed(pass, pass.embeddedAudio && engine.audioRelay->enabled(), pass.soundCard);
}

// An activation later than one frame moves the child ahead by the lateness, so that picture and
// sound stay on the runtime clock instead of trailing it for the whole iteration. A child whose
// cue has already ended (its media ran out while the program was held up) has nothing left to
// catch up: a seek there fails, and the error it leaves would end the whole run.
void CueRuntime::catchUpLateStart(Run& run, Cycle& pass, qint64 lateMs, qint64 targetMs)
{
    Engine& child = *pass.engine;
    if (qMax<qint64>(0, lateMs) <= frameTimeMs(pass.frameRate) || child.activeIndex < 0)
        return;
    const qint64 from = child.position();
    const qint64 out = CuePlayback::out(run.cue, child.duration());
    const qint64 to = from < out ? qMin(from + lateMs, out - 1) : from;
    PlaybackDiagnostics::add(QStringLiteral("loop.late_activation"), PlaybackDiagnostics::nowUs(), 0,
                             { { QStringLiteral("id"), pass.currentId() },
                               { QStringLiteral("lateMs"), lateMs },
                               { QStringLiteral("mediaFromMs"), from },
                               { QStringLiteral("mediaToMs"), to },
                               { QStringLiteral("targetMs"), targetMs } });
    child.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), to } });
}

void CueRuntime::startActivated(Cycle& pass)
{
    if (paused || stoppingAll || pass.finished)
        return;
    pass.playMedia();
}
