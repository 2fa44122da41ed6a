#include "runtime/cueruntime.h"

#include "engine/engine.h"
#include "output/decodedaudiorelay.h"
#include "output/looppcmdiagnostics.h"

#include <QMutexLocker>

#include <cmath>
#include <cstring>
#include <limits>

// Decoded audio of a pass, on the decoding thread that delivers it. It anchors the pass's
// media clock on the first buffer of a live pass and measures how late the audio of an
// activated pass starts. Every buffer that leaves the runtime (to the senders that embed audio,
// to the sound cards) or waits in a pass prepared ahead of a loop iteration is trimmed so that
// no stretch of a source goes out twice or before the in point, and then either delivered on
// the runtime clock or held back until the pass is active.
//
// Lock order: the child relay's mutex (its consumer calls us), then the pass mutex, then the
// top-level relay's mutex or the sound cards' own. Nothing here may take them the other way round.

namespace {

constexpr qint64 LateStartMs = 100;
constexpr qint64 EarlyStartMs = -50;
constexpr qint64 StartCheckSpanMs = 499;
constexpr qint64 HeadSpanUs = 250000;
// How far after a seek's position a child's decoder may resume: it lands on the next packet it
// can decode. A buffer further on is still what it brings from its old position (after a seek back).
constexpr qint64 SeekLandingUs = 250000;
// How far a decoder's stamp may lie from the end of the audio it handed over before, either way,
// and still follow on from it sample for sample. A container that stamps whole milliseconds
// (Matroska) has its packets up to half a millisecond off the place of their samples; a decoder
// counts its samples on from the packet it landed on after a seek, and now and then takes up a
// packet's stamp again (seen once it fell behind on a loaded machine). Its samples still run on
// without a seam: taken by the new stamp, what seems to overlap is audio that never went out, and
// dropping it jumps the sound by up to a millisecond, heard as a click.
constexpr qint64 StampSlackUs = 1000;
// How far a whole-millisecond stamp lies at most from the place of its packet's samples.
constexpr qint64 HalfMsUs = 500;

qsizetype frameBytes(const QAudioFormat& format)
{
    return qsizetype(format.bytesPerSample()) * format.channelCount();
}

qint64 endUs(const QAudioBuffer& buffer)
{
    return buffer.startTime() + buffer.duration();
}

// The sample a time of the source falls on. Buffer times are whole microseconds, rounded from
// sample positions (and a buffer's end adds its duration cut to whole microseconds): a sample
// lasts about 21 us, so rounding gives back the exact sample, where comparing microseconds
// could take one a microsecond off for a whole sample more.
qint64 sampleAt(qint64 us, int sampleRate)
{
    return std::llround(double(us) * sampleRate / 1000000.0);
}

// The buffer without its first `frames` frames, re-stamped to the first frame it keeps.
QAudioBuffer dropHead(const QAudioBuffer& buffer, qint64 frames)
{
    const QAudioFormat format = buffer.format();
    const qsizetype offset = qsizetype(frames) * frameBytes(format);
    const QByteArray bytes(buffer.constData<char>() + offset, qMax<qsizetype>(0, buffer.byteCount() - offset));
    const qint64 startUs = buffer.startTime() + std::llround(1000000.0 * double(frames) / format.sampleRate());
    return QAudioBuffer(bytes, format, startUs);
}

// The first `frames` frames of the buffer, with its start time.
QAudioBuffer keepHead(const QAudioBuffer& buffer, qint64 frames)
{
    const QByteArray bytes(buffer.constData<char>(), qsizetype(frames) * frameBytes(buffer.format()));
    return QAudioBuffer(bytes, buffer.format(), buffer.startTime());
}

// The buffer's samples stamped to begin at `startUs`.
QAudioBuffer restamped(const QAudioBuffer& buffer, qint64 startUs)
{
    return QAudioBuffer(QByteArray(buffer.constData<char>(), buffer.byteCount()), buffer.format(), startUs);
}

// The buffer as it follows on from audio of its source that went out up to `deliveredEndUs`: moved
// to the very next sample when its stamp lies within StampSlackUs of it, else as it is (a real
// repeat or jump of the decoder keeps its place). A pass's first audio, and its first after its
// head or a seek, has nothing to follow on from. The stamp is made from the sample's number, as a
// decoder's are, so that a long run of moved buffers never drifts off by the microseconds cut
// from their ends.
QAudioBuffer followingOn(const QAudioBuffer& buffer, qint64 deliveredEndUs, qint64 minimumUs)
{
    if (deliveredEndUs < 0 || deliveredEndUs < minimumUs || std::abs(buffer.startTime() - deliveredEndUs) > StampSlackUs)
        return buffer;
    const int rate = buffer.format().sampleRate();
    const qint64 nextUs = std::llround(double(sampleAt(deliveredEndUs, rate)) * 1000000.0 / rate);
    return buffer.startTime() == nextUs ? buffer : restamped(buffer, nextUs);
}

// The first buffer of a source that a pass takes, placed where its samples lie in the stream. A
// container that stamps whole milliseconds (Matroska) has its packets up to half a millisecond
// off their samples, and a decoder stamps the packet it lands on (after a seek, or at a head past
// the stream's start) with that millisecond and counts its samples on from there: placed by it,
// the pass's audio would stand up to 24 samples off its picture all along, and end that much late,
// its last samples cut off by the cue's window. The stream's packets follow one another without a
// gap from its start, each of the buffer's frame count: a stamp on a whole millisecond within half
// a millisecond of a packet's place goes there. Stamps exact to the microsecond are on that place
// already, or not on a whole millisecond; a file that lands exactly where it was sent (WAV) lands
// on `fromUs` itself and keeps its stamp. Stamps after this one follow on from it (followingOn).
QAudioBuffer onPacketGrid(const QAudioBuffer& buffer, qint64 fromUs)
{
    const qint64 stampUs = buffer.startTime();
    const int rate = buffer.format().sampleRate();
    const qint64 packet = buffer.frameCount();
    if (stampUs <= 0 || stampUs % 1000 != 0 || stampUs == fromUs || packet <= 0 || rate <= 0)
        return buffer;
    const qint64 packets = std::llround(double(stampUs) * rate / (1000000.0 * double(packet)));
    const qint64 placeUs = std::llround(double(packets * packet) * 1000000.0 / rate);
    if (placeUs == stampUs || std::abs(placeUs - stampUs) > HalfMsUs)
        return buffer;
    return restamped(buffer, placeUs);
}

// Room left in the primed list for `buffer` of `source`: the frames that may still be held
// back, 0 when the buffer must be dropped. Bounds what a prepared or stalled pass can hold.
qint64 primeRoom(const QList<CueRuntime::Cycle::Primed>& primed, const QString& source, const QAudioBuffer& buffer)
{
    int entries = 0;
    qint64 frames = 0;
    qint64 bytes = 0;
    for (const CueRuntime::Cycle::Primed& entry : primed) {
        bytes += entry.buffer.byteCount();
        if (entry.source == source) {
            ++entries;
            frames += entry.buffer.frameCount();
        }
    }
    if (entries > CueRuntime::Cycle::PrimedPerSource - 1 || primed.size() > CueRuntime::Cycle::PrimedEntries - 1
        || bytes + buffer.byteCount() > CueRuntime::Cycle::PrimedBytes)
        return 0;
    return qMin<qint64>(buffer.frameCount(), buffer.format().sampleRate() - frames);
}

bool parentTakesAudio(Engine& parent)
{
    return parent.audioRelay && parent.audioRelay->enabled();
}

}

void CueRuntime::receiveAudio(Cycle& pass, const QString& source, const QAudioBuffer& buffer, qint64 positionMs)
{
    QMutexLocker lock(&pass.mutex);
    pass.audioSeen = true;
    const auto delivered = pass.deliveredEndUs.constFind(source);
    const qint64 deliveredEnd = delivered != pass.deliveredEndUs.constEnd() ? *delivered : -1;
    LoopPcmDiagnostics::record(pass.passId, source, buffer, pass.anchorMs, deliveredEnd, pass.audible, pass.live,
                               "received");
    const qint64 seekUs = reachedSeekUs(pass, source, buffer);
    if (seekUs < 0)
        return;
    anchorPass(pass, buffer, positionMs);
    checkAudioStart(pass, source, buffer, positionMs);
    if (!pass.embeddedAudio && !pass.soundCard && !pass.prepare)
        return;

    const qint64 minimumUs = qMax(qMax(pass.headUs.value(source, 0), deliveredEnd), seekUs);
    if (!buffer.isValid())
        return;
    // What went out already is counted in samples, so that the audio after it joins on at the
    // very next sample, neither one lost nor one twice.
    QAudioBuffer work = deliveredEnd < 0 ? onPacketGrid(buffer, minimumUs) : followingOn(buffer, deliveredEnd, minimumUs);
    const int rate = work.format().sampleRate();
    const qint64 alreadyOut = sampleAt(minimumUs, rate) - sampleAt(work.startTime(), rate);
    if (alreadyOut >= work.frameCount())
        return;
    if (alreadyOut > 0)
        work = dropHead(work, alreadyOut);
    // A buffer that reaches past what went out by less than a frame (its end rounded up) leaves
    // nothing new; taken for audio, its empty rest would reset what was delivered, and the
    // decoder's next pass over the same stretch would go out twice.
    if (work.frameCount() <= 0)
        return;

    const bool live = pass.audible && pass.live && !pass.placementHeld;
    const bool toSenders = pass.embeddedAudio && live && parentTakesAudio(engine);
    const bool toSoundCards = pass.soundCard && live;
    const bool deliver = toSenders || toSoundCards;
    if (!deliver) {
        const qint64 room = primeRoom(pass.primed, source, work);
        if (room <= 0)
            return;
        if (room < work.frameCount())
            work = keepHead(work, room);
    }
    LoopPcmDiagnostics::record(pass.passId, source, work, pass.anchorMs, endUs(work), pass.audible, pass.live,
                               deliver ? "deliver" : "prime");
    pass.deliveredEndUs.insert(source, endUs(work));
    keepSpanAudio(pass, source, work, positionMs);

    const QAudioBuffer processed = withEffects(pass, source, work);
    // An exit that still waits (the senders before their relay has a consumer) gets the buffer
    // later from the primed list, as long as the list has room for it whole.
    const bool holdForSenders = pass.embeddedAudio && !toSenders;
    const bool holdForSoundCards = pass.soundCard && !toSoundCards;
    if (!deliver || ((holdForSenders || holdForSoundCards) && primeRoom(pass.primed, source, work) >= work.frameCount()))
        pass.primed.append(Cycle::Primed { source, processed, positionMs, work, holdForSenders, holdForSoundCards });
    if (!deliver)
        return;
    if (toSoundCards) {
        // Read again after placing: placing the pass can move its anchor.
        const auto bufferPlaceMs = [&] { return positionMs + pass.anchorMs + processed.startTime() / 1000; };
        placeOnSoundCards(pass, bufferPlaceMs());
        keepOnSoundCards(pass, bufferPlaceMs());
    }
    releasePrimed(pass, toSenders, toSoundCards);
    const qint64 startMs = positionMs + pass.anchorMs;
    if (toSenders)
        engine.audioRelay->submit(pass.passId + QLatin1Char(':') + source, processed, startMs);
    if (toSoundCards)
        sendToSoundCards(pass, source, processed, startMs);
}

// Where the buffer's audio may begin (in the source's time) once it comes from where a pending
// seek sent the source, or -1 while it is what the source still brings from its old position.
// The first buffer of the source that holds the seek's position, or starts at most a landing
// span after it, ends its wait; what it holds before the position is dropped, and a later one
// plays where it belongs. Each track of a cue waits on its own: its lane lands when it does.
qint64 CueRuntime::reachedSeekUs(Cycle& pass, const QString& source, const QAudioBuffer& buffer)
{
    const auto pending = pass.seekToUs.constFind(source);
    if (pending == pass.seekToUs.constEnd())
        return 0;
    const qint64 seekUs = *pending;
    if (!buffer.isValid() || buffer.startTime() > seekUs + SeekLandingUs || endUs(buffer) <= seekUs)
        return -1;
    pass.seekToUs.erase(pending);
    return seekUs;
}

void CueRuntime::anchorPass(Cycle& pass, const QAudioBuffer& buffer, qint64 positionMs)
{
    if (!pass.audible || !(pass.live || pass.anchorsOnFirstAudio) || pass.anchored)
        return;
    qint64 expected = pass.startAnchorMs;
    pass.anchorMs.compare_exchange_strong(expected,
                                          pass.startMs + pass.sinceStart.elapsed() - buffer.startTime() / 1000 - positionMs);
    pass.anchored = true;
}

void CueRuntime::checkAudioStart(Cycle& pass, const QString& source, const QAudioBuffer& buffer, qint64 positionMs)
{
    if (!pass.startCheckPending || !pass.audible || !pass.live || !buffer.isValid() || buffer.startTime() < 0)
        return;
    const qint64 mediaMs = buffer.startTime() / 1000 + positionMs;
    const qint64 lag = pass.startCheckBaseMs + pass.startCheckClock.elapsed() - pass.anchorMs - mediaMs;
    if (lag > LateStartMs) {
        pass.catchUpMs.exchange(lag);
        pass.startCheckPending = false;
    } else if (lag >= EarlyStartMs) {
        const auto head = pass.headUs.constFind(source);
        const qint64 headMs = positionMs + (head != pass.headUs.constEnd() ? *head / 1000 : 0);
        if (headMs + StartCheckSpanMs < mediaMs)
            pass.startCheckPending = false;
    }
}

// The cue's effects run only on what leaves the runtime: float 48 kHz audio of passes that embed
// audio or sound on the sound cards. Every other buffer passes as it is.
QAudioBuffer CueRuntime::withEffects(Cycle& pass, const QString& source, const QAudioBuffer& buffer)
{
    const QAudioFormat format = buffer.format();
    if (!(pass.embeddedAudio || pass.soundCard) || !pass.hasAudioEffects || format.sampleFormat() != QAudioFormat::Float
        || format.sampleRate() != 48000)
        return buffer;
    const auto chain = pass.effects.find(source);
    if (chain == pass.effects.end())
        return buffer;
    QByteArray samples(buffer.constData<char>(), buffer.byteCount());
    chain->second.process(reinterpret_cast<float*>(samples.data()), int(buffer.frameCount()), format.channelCount());
    return QAudioBuffer(samples, format, buffer.startTime());
}

bool CueRuntime::Cycle::audioHeadReady(qint64 fromMs, qint64 toMs)
{
    if (!(embeddedAudio || soundCard) || engine->transport())
        return audioSeen;
    return headCovered(engine->embeddedAudioSources(), fromMs, toMs);
}

// Whether the primed audio holds, for every source, 250 ms without a gap from the source's
// position at `fromMs` (or up to the source's end when that comes sooner).
// A head the pass was sought to is where its decoder lands on the next packet it can decode, a
// few milliseconds after the position as often as before it: held to the exact microsecond
// there, the head would never count as held, the pass never be handed over, and its run stay
// silent to its end. So the first buffer may begin a landing span after the head.
bool CueRuntime::Cycle::headCovered(const QJsonArray& sources, qint64 fromMs, qint64 toMs)
{
    if (sources.isEmpty())
        return false;
    QMutexLocker lock(&mutex);
    return heldAudioUs(primed, sources, fromMs, toMs, SeekLandingUs) >= HeadSpanUs - 1;
}

qint64 CueRuntime::Cycle::heldAudioUs(const QJsonArray& sources, qint64 fromMs, qint64 toMs)
{
    QMutexLocker lock(&mutex);
    return heldAudioUs(primed, sources, fromMs, toMs, HeadExactUs);
}

qint64 CueRuntime::Cycle::heldAudioUs(const QList<Primed>& held, const QJsonArray& sources, qint64 fromMs, qint64 toMs,
                                      qint64 landingUs)
{
    qint64 heldUs = std::numeric_limits<qint64>::max();
    for (const QJsonValue& item : sources) {
        const QJsonObject record = item.toObject();
        const QJsonObject settings = record.value(QStringLiteral("settings")).toObject();
        const qint64 offset = record.value(QStringLiteral("offsetMs")).toInteger();
        const qint64 start = qMax(fromMs - offset, settings.value(QStringLiteral("inMs")).toInteger());
        const qint64 end = qMin(toMs - offset, settings.value(QStringLiteral("outMs")).toInteger(toMs - offset));
        if (start >= end)
            continue;
        const QString source = record.value(QStringLiteral("id")).toString();
        qint64 coveredUs = start * 1000;
        // Past the first buffer the audio must run on whole.
        qint64 allowedGapUs = landingUs;
        for (const Primed& entry : held) {
            if (entry.source != source)
                continue;
            if (entry.buffer.startTime() > coveredUs + allowedGapUs)
                break;
            coveredUs = qMax(coveredUs, endUs(entry.buffer));
            allowedGapUs = HeadExactUs;
        }
        if (coveredUs + 1 < end * 1000)
            heldUs = qMin(heldUs, coveredUs - start * 1000);
    }
    return heldUs;
}
