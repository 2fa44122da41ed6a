#include "runtime/cueruntime.h"

#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"

#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <mutex>

// A seek that moves a loop's current pass to or past the point where its crossfade begins puts
// the next pass's hand-over in the past (or so close that the tick could not hand it over in
// time). Left to the tick, the next pass would be activated late, catch up by a seek of its own
// and bring its audio well after the sought pass's new position took over: the sought pass
// would fade out alone for that long, a dip, and the next pass come in with a step.
//
// Instead the seek brings the next pass in itself, at once: its child goes to where the loop's
// crossfade has it at the sought position, its anchor is tied to the sought pass's by the loop's
// own span, and neither pass's new audio goes to the cards until both have theirs in hand. Then
// both are placed by one and the same shift (placeTogether), so that the sum keeps the
// crossfade's equal-power law to the sample, and the old position gives way to the two of them.
//
// The same holds for a clip with picture and for a track cue: a track cue's lanes follow its
// transport, which the seek moves and starts as it does a sound file's player. A clip's two
// pictures come from their players, which the seek starts at their new positions together (the
// next pass's, at its head, once the sought pass reaches the point), and each is shown once its
// player brings a picture of that position; the pictures' crossfade is
// timed on their own positions, so it keeps to the sound's as far as each picture keeps to its
// sound: to a frame or two, ahead of it by the cards' lead as every picture runs. The next pass's
// clock is the sought pass's, not its player's, so its picture is kept on its sound as a clip's
// first pass's is (picturefollowssound.cpp).

namespace {

// How long the sought pair waits for the slower of its two decoders before each pass is placed
// on its own: far beyond a decoder's seek on a loaded machine, short of leaving the old
// position's sound run out for long.
constexpr qint64 PartnerWaitMs = 250;

// Whether the pass has audio from its new position in hand, waiting to be placed: every source it
// sounds from (a track cue's lanes; its file's own source brings none) has reached that position.
// A pass whose decoding thread holds its mutex is asked again on the next tick.
bool audioInHand(CueRuntime::Cycle& pass)
{
    const QJsonArray sources = pass.engine->embeddedAudioSources();
    std::unique_lock lock(pass.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    const bool reached = sources.isEmpty()
        ? pass.seekToUs.isEmpty()
        : std::none_of(sources.begin(), sources.end(), [&pass](const QJsonValue& source) {
              return pass.seekToUs.contains(source.toObject().value(QStringLiteral("id")).toString());
          });
    return reached && std::any_of(pass.primed.begin(), pass.primed.end(),
                       [](const CueRuntime::Cycle::Primed& entry) { return entry.forSoundCards; });
}

bool stillSought(const CueRuntime::Run& run, const CueRuntime::Cycle* pass, const QString& id)
{
    return std::any_of(run.cycles.begin(), run.cycles.end(), [&](const std::unique_ptr<CueRuntime::Cycle>& cycle) {
        return cycle.get() == pass && cycle->passId == id;
    });
}

} // namespace

// The prepared next pass of the run, when a seek of `outgoing` to `positionMs` leaves it no
// time to be handed over by the tick: its crossfade point lies closer ahead than a prepared
// pass's hand-over and the sought pass's own start on the cards, or behind. Only a pass held at its
// head (for a clip, its head picture in), on the sound cards as the sought one is; any other is
// left to the tick.
CueRuntime::Cycle* CueRuntime::crossfadePartner(const Run& run, const Cycle& outgoing, qint64 positionMs) const
{
    if (!anotherIteration(run) || !outgoing.soundCard)
        return nullptr;
    const auto prepared = std::find_if(run.cycles.begin(), run.cycles.end(),
                                       [](const std::unique_ptr<Cycle>& pass) { return pass->prepare; });
    if (prepared == run.cycles.end())
        return nullptr;
    Cycle& incoming = **prepared;
    if (!incoming.headReady || !incoming.soundCard)
        return nullptr;
    const qint64 duration = outgoing.engine->duration();
    const qint64 out = CuePlayback::out(run.cue, duration);
    if (out <= 0)
        return nullptr;
    const qint64 pointMs = out - CuePlayback::crossfade(run.cue, duration);
    const qint64 neededMs = soundCardHandOverMs(incoming) + soundCardStartMs(outgoing);
    return pointMs - positionMs <= neededMs ? &incoming : nullptr;
}

// The next pass takes over at the sought pass's crossfade point as its activation would have it
// (its anchor tied to the sought pass's), sought to where it stands at the sought position: its
// in point, or as far past it as the sought position lies past the crossfade point. Its held
// head is of no use there and goes; what its child brings waits for the sought pass's audio, and
// its pictures from before that position are not shown.
// A clip's next pass that takes over at its head, the point still ahead, keeps the head it holds
// instead, its sound and its picture, and starts its player once the sought pass's reaches the
// point: sent to its head at once, its picture would run ahead of the sought pass's by as much.
// Called right after `outgoing` was anchored at `positionMs`.
void CueRuntime::bringInPartner(Run& run, Cycle& outgoing, Cycle& incoming, qint64 positionMs)
{
    const qint64 in = CuePlayback::in(run.cue);
    const qint64 duration = outgoing.engine->duration();
    const qint64 pointMs = CuePlayback::out(run.cue, duration) - CuePlayback::crossfade(run.cue, duration);
    const qint64 incomingMs = in + std::max<qint64>(0, positionMs - pointMs);
    const qint64 handOverMs = crossfadePointMs(run, outgoing);
    PlaybackDiagnostics::add(QStringLiteral("loop.sought_partner"), PlaybackDiagnostics::nowUs(), 0,
                             { { QStringLiteral("id"), incoming.currentId() },
                               { QStringLiteral("mediaToMs"), incomingMs },
                               { QStringLiteral("targetMs"), handOverMs } });
    const qint64 earlyMs = pointMs - positionMs;
    const bool keepsHead = incoming.visualMedia && earlyMs > 0;
    if (!keepsHead)
        restartPass(run, incoming, incomingMs, true);
    {
        QMutexLocker lock(&incoming.mutex);
        incoming.prepare = false;
        incoming.counted = true;
        incoming.anchorMs = handOverMs - in;
        incoming.anchored = true;
        incoming.startMs = handOverMs;
        incoming.aheadMs = 0;
        incoming.fadeInFromMs = -1;
        incoming.placementHeld = true;
        incoming.audible = true;
    }
    incoming.pictureFollowsSound = incoming.visualMedia;
    Engine& child = *incoming.engine;
    child.masterDb = engine.masterDb;
    child.applyVolume();
    if (keepsHead) {
        Cycle* const target = &incoming;
        QTimer::singleShot(earlyMs, Qt::PreciseTimer, &incoming, [this, target] { startActivated(*target); });
    } else {
        child.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), incomingMs } });
        if (incoming.visualMedia)
            incoming.awaitSoughtPicture(incomingMs, now());
        incoming.playMedia();
    }
    ++run.playCount;
    run.soughtCrossfade = Run::SoughtCrossfade { &outgoing, outgoing.passId, &incoming, incoming.passId, now() };
}

// Places the sought pair once both passes have their audio in hand. A pair whose slower decoder
// takes longer than PartnerWaitMs, or one of whose passes was started over, is left to place
// each pass on its own.
void CueRuntime::placeSoughtCrossfade(Run& run, qint64 nowMs)
{
    if (!run.soughtCrossfade)
        return;
    const Run::SoughtCrossfade pair = *run.soughtCrossfade;
    if (!stillSought(run, pair.outgoing, pair.outgoingId) || !stillSought(run, pair.incoming, pair.incomingId)) {
        dissolveSoughtCrossfade(run);
        return;
    }
    if (audioInHand(*pair.outgoing) && audioInHand(*pair.incoming)) {
        placeTogether(*pair.outgoing, *pair.incoming);
        run.soughtCrossfade.reset();
        return;
    }
    if (nowMs - pair.sinceMs > PartnerWaitMs || nowMs < pair.sinceMs) {
        PlaybackDiagnostics::add(QStringLiteral("loop.sought_partner_late"), PlaybackDiagnostics::nowUs(), 0,
                                 { { QStringLiteral("id"), pair.incomingId } });
        dissolveSoughtCrossfade(run);
    }
}

// Each pass of a waiting pair goes on to be placed on its own, with its next audio.
void CueRuntime::dissolveSoughtCrossfade(Run& run)
{
    if (!run.soughtCrossfade)
        return;
    const Run::SoughtCrossfade pair = *run.soughtCrossfade;
    run.soughtCrossfade.reset();
    for (Cycle* pass : { pair.outgoing, pair.incoming }) {
        if (!std::any_of(run.cycles.begin(), run.cycles.end(),
                         [pass](const std::unique_ptr<Cycle>& cycle) { return cycle.get() == pass; }))
            continue;
        QMutexLocker lock(&pass->mutex);
        pass->placementHeld = false;
    }
}
