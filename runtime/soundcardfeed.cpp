#include "runtime/cueruntime.h"

#include "engine/engine.h"
#include "output/decodedaudiorelay.h"

#include <QJsonObject>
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
constexpr qint64 DropoutCheckMs = 1000;

qint64 entryStartMs(const CueRuntime::Cycle::Primed& entry, qint64 anchorMs)
{
    return entry.positionMs + anchorMs + entry.buffer.startTime() / 1000;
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
// True when a new device failure went into the status error.
bool CueRuntime::feedSoundCards()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QJsonArray records = soundCardSources();
    if (records != fedSources || engine.masterDb != fedMasterDb || engine.muted != fedMuted) {
        fedSources = records;
        fedMasterDb = engine.masterDb;
        fedMuted = engine.muted;
        soundCards->setSources(records, engine.masterDb, engine.muted);
    }
    soundCardLeadMs = std::max<qint64>(0, soundCards->leadMs());
    soundCardQueuedMs = std::max<qint64>(0, soundCards->queuedMs());
    logSoundCardDropouts();
    // A failed card leaves its cues running silently; its error is shown once per failure.
    const QString failure = soundCards->failure();
    if (failure == reportedSoundCardFailure)
        return false;
    reportedSoundCardFailure = failure;
    if (failure.isEmpty())
        return false;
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
    const QString device = QStringLiteral("audioDevice");
    QStringList devices { QString() };
    for (const QJsonValue& value : std::as_const(engine.cues)) {
        const QJsonObject cue = value.toObject();
        devices.append(cue.value(device).toString());
        for (const QJsonValue& track : cue.value(QStringLiteral("mediaTracks")).toArray()) {
            if (track.toObject().contains(device))
                devices.append(track.toObject().value(device).toString());
        }
    }
    devices.removeDuplicates();
    if (devices == openedSoundCards)
        return;
    openedSoundCards = devices;
    soundCards->open(devices);
}

// A card that ran dry, lacked audio at its time or re-synced to the clock was heard by the
// audience: the program's log names the card and its counts whenever they grow (checked once a
// second, so a run of dropouts makes one line).
void CueRuntime::logSoundCardDropouts()
{
    if (soundCardDropoutCheck.isValid() && soundCardDropoutCheck.elapsed() < DropoutCheckMs)
        return;
    soundCardDropoutCheck.start();
    QStringList cards;
    for (const QJsonValue& value : soundCards->statistics()) {
        const QJsonObject card = value.toObject();
        cards << QStringLiteral("%1: underruns %2, missing samples %3, re-syncs %4")
                     .arg(card.value(QStringLiteral("device")).toString(), QString::number(card.value(QStringLiteral("underruns")).toInteger()),
                          QString::number(card.value(QStringLiteral("missingSamples")).toInteger()),
                          QString::number(card.value(QStringLiteral("resyncs")).toInteger()));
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
    const qint64 anchor = pass.anchorMs;
    for (const Cycle::Primed& entry : std::as_const(pass.primed)) {
        if (entry.forSoundCards)
            firstMs = std::min(firstMs, entryStartMs(entry, anchor));
    }
    if (firstMs == std::numeric_limits<qint64>::max())
        return;
    const qint64 earliest = audioNow() + soundCardLeadMs.load() + HandOffMs;
    if (firstMs < earliest)
        pass.anchorMs.fetch_add(earliest - firstMs);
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

// The earliest a released pass can sound: at once, or on the sound cards their lead from now and
// the moment the GO itself takes to hand its held audio over.
qint64 CueRuntime::earliestSoundMs(const Cycle& pass, qint64 nowMs) const
{
    return nowMs + (pass.soundCard ? soundCardLeadMs.load() + HandOffMs : 0);
}

// How long before its hand-over time a prepared pass must start so that the cards get its held
// audio in time, and its decoder stays as far ahead of them as on a card that cannot rewrite:
// a card that can start it sooner must not leave its decoder less time on a loaded machine.
qint64 CueRuntime::soundCardHandOverMs(const Cycle& pass) const
{
    return pass.soundCard ? std::max(soundCardLeadMs.load(), soundCardQueuedMs.load()) + HandOverMarginMs : 0;
}
