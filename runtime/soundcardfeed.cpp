#include "runtime/cueruntime.h"

#include "engine/engine.h"
#include "output/decodedaudiorelay.h"
#include "output/embeddedaudiomixer.h"

#include <QDebug>
#include <QJsonObject>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <limits>

// What the runtime hands to its sound cards: the clock every pass is timed on, the audio source
// records of the passes that sound there with the master level, and each pass's decoded audio
// with its start on that clock. The cards mix on the clock themselves and stay open across
// passes, so a pass never opens or stops a sound output of its own.

namespace {

// How much earlier than its hand-over time a prepared loop pass starts beyond the cards' lead:
// room for a tick that comes late on a loaded machine.
constexpr qint64 HandOverMarginMs = 50;
// How long a pass's audio may keep coming too late for the cards before the pass is placed
// again: a late buffer or two of a decoder's jitter loses only its head and keeps the place, and
// a decoder that comes back from a stall catches up well within it.
constexpr qint64 LateOnCardsMs = 200;
constexpr qint64 DropoutCheckMs = 1000;
// What a prepared pass must hold beyond the point its child waits at: a decoded buffer. A
// decoder that plays on from a position hands over the buffer that holds it, which may begin a
// buffer earlier but never later.
constexpr qint64 HeldBeyondParkMs = 100;
// How long a sought pass's old position takes to fade out where its new one takes over.
constexpr qint64 SpliceMs = EmbeddedAudioMixer::SpliceFrames / 48;

// The cards a cue sounds on: its own ("" the default card) and each of its tracks' that names one.
QStringList soundCardsOf(const QJsonObject& cue)
{
    const QString device = QStringLiteral("audioDevice");
    QStringList cards { cue.value(device).toString() };
    for (const QJsonValue& track : cue.value(QStringLiteral("mediaTracks")).toArray()) {
        if (track.toObject().contains(device))
            cards.append(track.toObject().value(device).toString());
    }
    return cards;
}

qint64 entryStartMs(const CueRuntime::Cycle::Primed& entry, qint64 anchorMs)
{
    return entry.positionMs + anchorMs + entry.buffer.startTime() / 1000;
}

// Where the first of the held audio meant for the cards begins on the runtime clock; the largest
// qint64 while none is held.
qint64 heldStartMs(const QList<CueRuntime::Cycle::Primed>& primed, qint64 anchorMs)
{
    qint64 firstMs = std::numeric_limits<qint64>::max();
    for (const CueRuntime::Cycle::Primed& entry : primed) {
        if (entry.forSoundCards)
            firstMs = std::min(firstMs, entryStartMs(entry, anchorMs));
    }
    return firstMs;
}

}

void CueRuntime::publishClock()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const qint64 originNs = steadyNs() - clock.nsecsElapsed() + pausedTotalMs * 1000000;
    clockOriginNs = originNs;
    soundCards->setClock(RuntimeClockView { originNs, !paused, paused ? now() : 0, clockEpoch });
}

// Sources and levels go out only when they changed; the cards' lead and failure come back.
// True when a new device failure went into the status error. Nearly every tick changes nothing
// the cards are told: the records are built again only when what they are made of changed.
bool CueRuntime::feedSoundCards()
{
    Q_ASSERT(QThread::currentThread() == thread());
    bool sourcesChanged = false;
    const qint64 nowMs = now();
    settleFloatingHeads(nowMs);
    std::vector<SoundCardPassKey> keys = soundCardKeys(nowMs);
    const bool tailsChanged = seekTails.expire(nowMs);
    if (keys != fedKeys || tailsChanged) {
        QJsonArray records = soundCardSourcesFor(keys, nowMs);
        seekTails.appendTo(records);
        fedKeys = std::move(keys);
        sourcesChanged = records != fedSources;
        if (sourcesChanged)
            fedSources = records;
    }
    if (sourcesChanged || engine.masterDb != fedMasterDb || engine.muted != fedMuted) {
        fedMasterDb = engine.masterDb;
        fedMuted = engine.muted;
        soundCards->setSources(fedSources, engine.masterDb, engine.muted);
    }
    soundCardLeadMs = std::max<qint64>(0, soundCards->leadMs());
    soundCardQueuedMs = std::max<qint64>(0, soundCards->queuedMs());
    logSoundCardDropouts();
    // A failed card leaves its cues running silently; its error is shown and logged once per
    // failure. The cards' state stands in the show's status, so its end is a change as well.
    const QString failure = soundCards->failure();
    if (failure == reportedSoundCardFailure)
        return false;
    reportedSoundCardFailure = failure;
    if (failure.isEmpty())
        return true;
    qWarning().noquote() << QStringLiteral("Sound cards: %1; the show plays without them until they are back").arg(failure);
    engine.lastError = failure;
    return true;
}

// Every card a cue or one of its audio tracks names, and the default card, runs from the
// runtime's start (and from when the project first names it): a card opened only when its first
// sound came would lose the head of that sound while the server takes the new stream. Opening
// returns at once; the streams connect on their own threads.
void CueRuntime::openProjectSoundCards()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Asked on every change the engine reports, several times a second while cues run, and the
    // list holds hundreds of cues: the list last read names no other cards.
    if (!soundCardList.changed(engine.cues))
        return;
    QStringList devices { QString() };
    for (const QJsonValue& value : std::as_const(engine.cues))
        devices += soundCardsOf(value.toObject());
    devices.removeDuplicates();
    if (devices == openedSoundCards)
        return;
    openedSoundCards = devices;
    soundCards->open(devices);
}

// A run that sounds on a card whose device has not yet begun to play it (a GO right after the
// show was opened) starts once it plays, at most CardStartWaitMs past its due time: its sound
// would otherwise begin where the card's clock stands when it starts, its head never heard and
// counted nowhere.
bool CueRuntime::waitsForSoundCards(const Run& run, qint64 nowMs) const
{
    if (nowMs >= run.deadlineMs + CardStartWaitMs || engine.externalAudio || !mayHaveSound(run.cue))
        return false;
    return soundCards->starting(soundCardsOf(run.cue));
}

// A card that ran dry, lacked audio at its time, re-synced to the clock or cut the head of audio
// that came too late for it was heard by the audience: the program's log names the card and its
// counts whenever they grow (checked once a second, so a run of dropouts makes one line).
void CueRuntime::logSoundCardDropouts()
{
    if (soundCardDropoutCheck.isValid() && soundCardDropoutCheck.elapsed() < DropoutCheckMs)
        return;
    soundCardDropoutCheck.start();
    QStringList cards;
    for (const QJsonValue& value : soundCards->statistics()) {
        const QJsonObject card = value.toObject();
        cards << QStringLiteral("%1: underruns %2, missing samples %3, re-syncs %4, cut frames %5, queue %6 ms")
                     .arg(card.value(QStringLiteral("device")).toString(), QString::number(card.value(QStringLiteral("underruns")).toInteger()),
                          QString::number(card.value(QStringLiteral("missingSamples")).toInteger()),
                          QString::number(card.value(QStringLiteral("resyncs")).toInteger()),
                          QString::number(card.value(QStringLiteral("lateRewriteFrames")).toInteger()),
                          QString::number(card.value(QStringLiteral("queueMs")).toInteger()));
    }
    const QString text = cards.join(QStringLiteral("; "));
    if (text == loggedSoundCardDropouts)
        return;
    loggedSoundCardDropouts = text;
    qInfo().noquote() << QStringLiteral("Sound cards: ") + text;
}

// The first audio of a pass sounds no earlier than the cards can still play it from its first
// frame once it is handed over: the pass's anchor moves later by what would otherwise be cut
// from its head. From then on the anchor stays, so the pass's audio runs on without a seam. An
// activated loop pass is placed by its activation instead, exactly at its hand-over time.
void CueRuntime::placeOnSoundCards(Cycle& pass, qint64 firstMs)
{
    if (pass.onSoundCards)
        return;
    pass.onSoundCards = true;
    firstMs = std::min(firstMs, heldStartMs(pass.primed, pass.anchorMs));
    if (firstMs == std::numeric_limits<qint64>::max())
        return;
    const qint64 nowMs = audioNow();
    const qint64 earliest = nowMs + (pass.soughtOnCards ? soughtStartMs(pass, nowMs) : soundCardStartMs(pass));
    if (firstMs < earliest)
        pass.anchorMs.fetch_add(earliest - firstMs);
    pass.soundsFromMs = std::max(firstMs, earliest);
    // A sought pass's old position gives way where its new one begins, which fades in there;
    // from here on its audio keeps its place as any other's.
    if (!pass.splicingIds.isEmpty())
        soundCards->splice(pass.splicingIds, pass.passId, pass.soundsFromMs);
    pass.splicingIds.clear();
    pass.soughtOnCards = false;
}

// A loop's pass sought past its crossfade point and the next pass it brought in go onto the cards
// by one shift of both anchors, which keeps them where the seek put them against each other, to
// the sample: the sought pass's old position gives way to the two of them where their audio
// begins, as soon as the cards can play it, and the incoming pass fades in there too, at the
// level its crossfade has at that point.
void CueRuntime::placeTogether(Cycle& outgoing, Cycle& incoming)
{
    constexpr qint64 none = std::numeric_limits<qint64>::max();
    const qint64 nowMs = audioNow();
    qint64 earliestMs = 0;
    qint64 firstMs = none;
    {
        QMutexLocker lock(&outgoing.mutex);
        earliestMs = nowMs + (outgoing.soughtOnCards ? soughtStartMs(outgoing, nowMs) : soundCardStartMs(outgoing));
        firstMs = heldStartMs(outgoing.primed, outgoing.anchorMs);
    }
    {
        QMutexLocker lock(&incoming.mutex);
        firstMs = std::min(firstMs, heldStartMs(incoming.primed, incoming.anchorMs));
    }
    const qint64 shiftMs = firstMs == none ? 0 : std::max<qint64>(0, earliestMs - firstMs);
    outgoing.anchorMs.fetch_add(shiftMs);
    incoming.anchorMs.fetch_add(shiftMs);
    // The records at the new anchors go first: a splice reaches only sources the cards know.
    feedSoundCards();
    for (Cycle* pass : { &outgoing, &incoming }) {
        QMutexLocker lock(&pass->mutex);
        const qint64 heldMs = heldStartMs(pass->primed, pass->anchorMs);
        pass->onSoundCards = true;
        pass->soundsFromMs = heldMs == none ? firstMs + shiftMs : heldMs;
        soundCards->splice(pass->splicingIds, pass->passId, pass->soundsFromMs);
        pass->splicingIds.clear();
        pass->soughtOnCards = false;
        pass->placementHeld = false;
        releasePrimed(*pass, pass->embeddedAudio && engine.audioRelay->enabled(), true);
    }
}

// A placed pass keeps its place so that its sound runs on without a seam. But a decoder can slip
// later than its first audio promised, as one stalled while many players start at once does for
// good, and then every later buffer comes after the cards could play it whole: the cue would
// stay silent or chopped on the cards to its end. Audio counts as late when it comes inside the
// cards' lead, where they have already played or fixed its head. Lateness counts on the runtime
// clock, not in audio: a decoder's jitter puts a late buffer between ones on time, and a decoder
// that comes back from a stall (the whole program held up by the machine) hands over what it
// owes at once and is on time again a moment later; moving the pass for either would leave the
// rest of the cue behind its schedule and its picture. Once a pass's audio has kept coming late
// for longer than that, the pass is placed again as it was at its start, where the cards can
// play what comes next: one short gap where the cue would otherwise stay silent or chopped.
void CueRuntime::keepOnSoundCards(Cycle& pass, qint64 firstMs)
{
    const qint64 nowMs = audioNow();
    if (firstMs >= nowMs + soundCardLeadMs.load()) {
        pass.lateOnCardsSinceMs = -1;
        return;
    }
    if (pass.lateOnCardsSinceMs < 0)
        pass.lateOnCardsSinceMs = nowMs;
    if (nowMs - pass.lateOnCardsSinceMs < LateOnCardsMs)
        return;
    pass.lateOnCardsSinceMs = -1;
    pass.anchorMs.fetch_add(nowMs + soundCardStartMs(pass) - firstMs);
}

void CueRuntime::sendToSoundCards(Cycle& pass, const QString& source, const QAudioBuffer& buffer, qint64 startMs)
{
    const QString id = pass.passId + QLatin1Char(':') + source;
    soundCards->submit(id, buffer, startMs);
    if (soundCardTap)
        soundCardTap(id, buffer, startMs);
}

// Held entries go to every exit that takes them now; an entry stays while an exit it is meant
// for still waits.
void CueRuntime::releasePrimed(Cycle& pass, bool toSenders, bool toSoundCards)
{
    if (toSoundCards)
        placeOnSoundCards(pass, std::numeric_limits<qint64>::max());
    const qint64 anchor = pass.anchorMs;
    for (Cycle::Primed& entry : pass.primed) {
        const QString id = pass.passId + QLatin1Char(':') + entry.source;
        if (toSenders && entry.forSenders) {
            engine.audioRelay->submit(id, entry.buffer, entry.positionMs + anchor);
            entry.forSenders = false;
        }
        if (toSoundCards && entry.forSoundCards) {
            sendToSoundCards(pass, entry.source, entry.buffer, entry.positionMs + anchor);
            entry.forSoundCards = false;
        }
    }
    pass.primed.removeIf([](const Cycle::Primed& entry) { return !entry.forSenders && !entry.forSoundCards; });
}

// The earliest a released pass can sound: at once, or on the sound cards its held audio's start
// lead from now.
qint64 CueRuntime::earliestSoundMs(const Cycle& pass, qint64 nowMs) const
{
    return nowMs + (pass.soundCard ? heldAudioStartMs(pass) : 0);
}

// How long after its audio from a seek's new position is in hand a sought pass sounds. Its old
// position holds the cards until the audio queued for it runs out; the new one takes over just
// before that, where its decoder is about as far ahead of the cards as a fresh pass's, or
// sooner when the old one runs out sooner: as soon as the cards can rewrite what they queued.
qint64 CueRuntime::soughtStartMs(const Cycle& pass, qint64 nowMs) const
{
    const qint64 soonest = soundCardLeadMs.load() + HandOffMs;
    const qint64 regular = std::max(soonest, soundCardStartMs(pass));
    const qint64 until = pass.splicingIds.isEmpty() ? -1 : soundCards->queuedUntilMs(pass.splicingIds);
    if (until < 0)
        return regular;
    return std::clamp(until - SpliceMs - nowMs, soonest, regular);
}

// How long after its audio is in hand a pass sounds on the cards, the hand-off included. What
// it holds then sounds as soon as the cards' lead allows; what its decoder brings later comes
// only as far ahead of its sound as the decoder plays ahead of it, and a decoding thread on a
// loaded machine comes closer to the cards than their rewrite margin: so the decoder must play
// a full card queue ahead, as on a card that cannot rewrite. A pass whose child waits past its
// head (decoderAheadMs) is that much ahead already and may sound that much sooner, down to the
// lead; any other sounds after the queue.
qint64 CueRuntime::soundCardStartMs(const Cycle& pass) const
{
    return soundCardReachMs(pass) + HandOffMs;
}

qint64 CueRuntime::heldAudioStartMs(const Cycle& pass) const
{
    return soundCardReachMs(pass) + HeldHandOffMs;
}

qint64 CueRuntime::soundCardReachMs(const Cycle& pass) const
{
    return std::max(soundCardLeadMs.load(), soundCardQueuedMs.load() - pass.decoderAheadMs);
}

// Where a prepared pass's child waits, past its head: on cards that rewrite their queue, a whole
// queue and hand-off past it, when the audio it holds from its head reaches beyond that; at its
// head otherwise, and always for a pass with a picture or tracks, whose picture and lanes start
// at the head. A decoder hands each buffer over about when its own clock reaches it, and its
// clock starts at the GO: so waiting that far on keeps what it brings later the cards' queue
// ahead of where it sounds, even for a head the card places itself as early as the GO
// (floatHead). Any less, and every later buffer of such a head came after the card had queued
// silence in its place, each saved only by a rewrite, the first one late on a loaded machine a
// hole in the sound.
qint64 CueRuntime::decoderParkMs(Cycle& pass, qint64 headMs, qint64 outMs) const
{
    const qint64 parkMs = soundCardQueuedMs.load() + HandOffMs;
    // A child sent to wait at or past its out point has ended its cue, and its seek there fails:
    // a span shorter than that waits at its head.
    if (!pass.soundCard || pass.visualMedia || pass.engine->transport() || soundCardQueuedMs.load() <= soundCardLeadMs.load()
        || headMs + parkMs >= outMs)
        return 0;
    const QJsonArray sources = pass.engine->embeddedAudioSources();
    if (sources.isEmpty())
        return 0;
    const qint64 heldUs = pass.heldAudioUs(sources, headMs, outMs);
    return heldUs >= (parkMs + HeldBeyondParkMs) * 1000 ? parkMs : 0;
}

// How long before its hand-over time a prepared pass must start so that the cards get its held
// audio in time, and its decoder stays as far ahead of them as on a card that cannot rewrite:
// a card that can start it sooner must not leave its decoder less time on a loaded machine.
qint64 CueRuntime::soundCardHandOverMs(const Cycle& pass) const
{
    return pass.soundCard ? std::max(soundCardLeadMs.load(), soundCardQueuedMs.load()) + HandOverMarginMs : 0;
}

// A GO's pass that sounds on one card alone, a card that rewrites its queue, has that card place
// its head: the anchor the runtime gives it here is read on this thread, which hands the audio
// over and only later feeds the records on, and so must leave room for all of that; the card
// places the head when it takes the pass over, at the earliest frame it can still change, and
// the anchor follows there (settleFloatingHeads). Its decoder must stay the cards' queue and
// hand-off ahead of where its audio sounds, as before: a pass whose child does not wait that far
// past its head (decoderParkMs) sounds no earlier than the room it lacks.
// A pass with a picture keeps the place given: its picture starts on that anchor.
void CueRuntime::floatHead(const Run& run, Cycle& pass, qint64 nowMs, qint64 dueMs)
{
    QStringList cards = soundCardsOf(run.cue);
    cards.removeDuplicates();
    if (!pass.soundCard || pass.visualMedia || engine.externalAudio || cards.size() != 1 || pass.startMs <= dueMs)
        return;
    const qint64 decoderRoomMs = std::max<qint64>(0, soundCardQueuedMs.load() + HandOffMs - pass.decoderAheadMs);
    const qint64 floorMs = std::max(dueMs, nowMs + decoderRoomMs);
    if (!soundCards->floatHead(cards.front(), pass.passId, pass.startMs, floorMs))
        return;
    pass.floatingHeadId = pass.passId;
    pass.floatedAtMs = nowMs;
}

void CueRuntime::settleFloatingHeads(qint64 nowMs)
{
    for (const std::unique_ptr<Run>& run : runs) {
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            if (!pass->floatingHeadId.isEmpty())
                settleFloatingHead(*run, *pass, nowMs - pass->floatedAtMs >= FloatingHeadWaitMs);
        }
    }
}

// Under the pass's lock, so that no audio of the pass goes to the cards between the card's move
// and the anchor's: what comes after it comes at the new anchor. `force` settles a head that
// still waits where the runtime put it (a card that never placed it, a seek that comes first).
void CueRuntime::settleFloatingHead(Run& run, Cycle& pass, bool force)
{
    QMutexLocker lock(&pass.mutex);
    if (pass.passId != pass.floatingHeadId) {
        pass.floatingHeadId.clear();
        return;
    }
    const std::optional<qint64> shiftMs = soundCards->settleHead(pass.floatingHeadId, force);
    if (!shiftMs)
        return;
    pass.floatingHeadId.clear();
    pass.anchorMs.fetch_add(*shiftMs);
    pass.startMs += *shiftMs;
    pass.soundsFromMs += *shiftMs;
    pass.aheadMs = std::max<qint64>(0, pass.aheadMs + *shiftMs);
    // A GO counts from where it sounds: "Play Next" and the schedule follow its head.
    if (run.byGo)
        run.startDueMs += *shiftMs;
}
