#include "runtime/cueruntime.h"

#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"

#include <QMutexLocker>

#include <cstdlib>
#include <limits>

// A loop pass is prepared while the pass before it plays, and its decoder brings its head only
// in real time: for a sound much shorter than a second the head is held only just before the
// hand-over, later than the cards need it on a loaded machine, and the seam opens. Yet every
// pass of a loop plays the same audio. So a pass of a short sound keeps what it decodes of its
// span; once one pass has the whole span, the run keeps it, and every later pass starts with it
// held, ready as soon as its player has opened the file. Its own decoder then brings nothing
// new: what it decodes of the span is dropped as already delivered.

namespace {

// Only spans that a prepared pass may hold whole (the held list keeps one second per source).
constexpr qint64 KeptSpanUs = 1000000;
// How far a decoded buffer may start from where the one before ended and still count as its
// continuation: less than one frame's rounding is not a gap.
constexpr qint64 ContinuityUs = 100;

qint64 endUs(const QAudioBuffer& buffer)
{
    return buffer.startTime() + buffer.duration();
}

// The source's kept buffers as one, or an invalid buffer when they do not fit together.
QAudioBuffer joined(const QList<CueRuntime::Cycle::Primed>& kept, const QString& source, qint64* positionMs)
{
    QByteArray bytes;
    QAudioFormat format;
    qint64 startUs = -1;
    for (const CueRuntime::Cycle::Primed& entry : kept) {
        if (entry.source != source)
            continue;
        if (startUs < 0) {
            format = entry.raw.format();
            startUs = entry.raw.startTime();
            *positionMs = entry.positionMs;
        } else if (entry.raw.format() != format || entry.positionMs != *positionMs) {
            return {};
        }
        bytes.append(entry.raw.constData<char>(), entry.raw.byteCount());
    }
    return startUs < 0 ? QAudioBuffer() : QAudioBuffer(bytes, format, startUs);
}

} // namespace

// A looping sound file alone: a cue with a picture or tracks starts its picture and lanes at
// the head, which only its own decoders can bring.
bool CueRuntime::keepsSpan(const Run& run, const Cycle& pass)
{
    return CuePlayback::looping(run.cue) && run.cue.value(QStringLiteral("mediaTracks")).toArray().isEmpty()
        && !pass.visualMedia && (pass.soundCard || pass.embeddedAudio);
}

// Each source's buffers are kept only as one gapless stretch from its head; anything else (a
// seek, a buffer the held list had no room for) starts the source over, and a span longer than
// a prepared pass may hold is not kept at all.
void CueRuntime::keepSpanAudio(Cycle& pass, const QString& source, const QAudioBuffer& work, qint64 positionMs)
{
    if (!pass.keepsSpan)
        return;
    const qint64 headUs = pass.headUs.value(source, 0);
    qint64 keptEndUs = -1;
    for (const Cycle::Primed& entry : std::as_const(pass.spanAudio)) {
        if (entry.source == source)
            keptEndUs = endUs(entry.raw);
    }
    const bool first = keptEndUs < 0 && work.startTime() <= headUs + ContinuityUs;
    const bool next = keptEndUs >= 0 && std::abs(work.startTime() - keptEndUs) <= ContinuityUs;
    if ((!first && !next) || endUs(work) - headUs > KeptSpanUs) {
        pass.spanAudio.removeIf([&source](const Cycle::Primed& entry) { return entry.source == source; });
        return;
    }
    pass.spanAudio.append(Cycle::Primed { source, work, positionMs, work, false, false });
}

// The run's span, taken from the first of its passes that holds all of it, for every source,
// from the in point to the out point.
bool CueRuntime::takeKeptSpan(Run& run)
{
    if (!run.spanAudio.isEmpty())
        return true;
    const qint64 in = CuePlayback::in(run.cue);
    for (const std::unique_ptr<Cycle>& pass : run.cycles) {
        // Asked after every tick while a pass is prepared: a pass that keeps nothing is passed
        // over before its sources are read.
        {
            QMutexLocker lock(&pass->mutex);
            if (!pass->keepsSpan || pass->spanAudio.isEmpty())
                continue;
        }
        const Engine& child = *pass->engine;
        const qint64 out = CuePlayback::out(run.cue, child.duration());
        const QJsonArray sources = child.embeddedAudioSources();
        if (child.transport() || sources.isEmpty() || out <= in)
            continue;
        QMutexLocker lock(&pass->mutex);
        if (Cycle::heldAudioUs(pass->spanAudio, sources, in, out, Cycle::HeadExactUs) != std::numeric_limits<qint64>::max())
            continue;
        QList<Cycle::Primed> span;
        for (const QJsonValue& item : sources) {
            const QString source = item.toObject().value(QStringLiteral("id")).toString();
            qint64 positionMs = 0;
            const QAudioBuffer whole = joined(pass->spanAudio, source, &positionMs);
            if (!whole.isValid())
                break;
            span.append(Cycle::Primed { source, whole, positionMs, whole, false, false });
        }
        if (span.size() != sources.size())
            continue;
        run.spanAudio = span;
        return true;
    }
    return false;
}

// A prepared pass starts with the whole span held, as if its decoder had already brought it,
// through its own effects; audio its decoder brings of the span is dropped as delivered.
void CueRuntime::seedKeptSpan(Run& run, Cycle& pass)
{
    QMutexLocker lock(&pass.mutex);
    for (const Cycle::Primed& kept : std::as_const(run.spanAudio)) {
        // What the pass's own decoder brought so far is part of the span.
        pass.primed.removeIf([&kept](const Cycle::Primed& entry) { return entry.source == kept.source; });
        const QAudioBuffer processed = withEffects(pass, kept.source, kept.raw);
        pass.primed.append(
            Cycle::Primed { kept.source, processed, kept.positionMs, kept.raw, pass.embeddedAudio, pass.soundCard });
        pass.deliveredEndUs.insert(kept.source, endUs(kept.raw));
    }
    pass.audioSeen = true;
    pass.spanSeeded = true;
    ++counters.spanSeededPasses;
    PlaybackDiagnostics::add(QStringLiteral("loop.span_seeded"), PlaybackDiagnostics::nowUs(), 0,
                             { { QStringLiteral("pass"), pass.passNumber } });
}

// A pass prepared before any pass of its run held the whole span (the first ones after a GO
// that found nothing prepared) is seeded as soon as the run has it: its own decoder brings the
// head only in real time, later than so short a sound's hand-over. Not once its child has gone
// to wait at its head: it has all it needs then.
void CueRuntime::seedPreparedLate(Run& run, Cycle& pass)
{
    {
        QMutexLocker lock(&pass.mutex);
        if (!pass.keepsSpan || pass.spanSeeded || pass.primeSeeked)
            return;
    }
    if (takeKeptSpan(run))
        seedKeptSpan(run, pass);
}
