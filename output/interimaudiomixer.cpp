/*
 * Mixes queued float audio of several sources into one interleaved block on a timeline counted in
 * 48 kHz frames. push turns buffers into blocks with an absolute start frame, one ordered queue
 * per source id; setSources decides which queues survive; renderInto walks the current records and
 * adds each source's blocks through mixSource, then measures and limits the sum. Rendering does
 * not consume blocks at once: they leave when they are far enough behind the render position or
 * when push trims the queue.
 */
#include "output/interimaudiomixer.h"

#include "engine/cueplayback.h"

#include <QAudioBuffer>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 FramesPerMs = 48;
// Times 48 this is 2^62 - 16, so the sum of two clamped frame counts, such as an offset and an out
// point, still fits into 64 bits.
constexpr qint64 EndlessMs = 0x155555555555555LL;
constexpr qint64 TimelineStart = -(qint64(1) << 62);
constexpr qint64 TimelineEnd = (qint64(1) << 62) - 1;
constexpr int QueueBlockLimit = 200;
constexpr qint64 QueueSpanLimit = 96000;
// A block goes once its end lies 4800 frames (100 ms) or more behind the render start, so a small
// step back still finds its audio.
constexpr qint64 RenderKeepFrames = 4799;

qint64 framesOf(qint64 ms)
{
    return std::clamp(ms, -EndlessMs, EndlessMs) * FramesPerMs;
}

QSet<QString> idsOf(const QJsonArray& list)
{
    QSet<QString> ids;
    for (const QJsonValue& record : list)
        ids.insert(record.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

} // namespace

void InterimAudioMixer::setSources(const QJsonArray& list)
{
    // The flag tells a first empty list from the empty default of appliedSources, and makes a list
    // repeated after clear count as new.
    if (sourcesApplied && list == appliedSources) {
        sources = list;
        return;
    }
    appliedSources = list;
    sourcesApplied = true;
    const QSet<QString> ids = idsOf(list);
    // With an empty new list this is the only removal: queues that the previous list named go, the
    // others stay.
    for (const QString& previous : idsOf(sources)) {
        if (!ids.contains(previous))
            queues.remove(previous);
    }
    sources = list;
    // An empty list keeps queues of sources that were never listed: audio may arrive before
    // the first list that names its source.
    if (!list.isEmpty())
        queues.removeIf([&ids](const auto& entry) { return !ids.contains(entry.key()); });
}

bool InterimAudioMixer::push(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    const QAudioFormat format = buffer.format();
    // A buffer of the wrong format is refused without being counted; only the size and source
    // limits below count as drops.
    if (!buffer.isValid() || format.sampleRate() != 48000 || format.sampleFormat() != QAudioFormat::Float
        || format.channelCount() < 1 || format.channelCount() > 8 || buffer.startTime() < 0)
        return false;
    const qsizetype frames = buffer.frameCount();
    if (frames < 1 || frames > MaximumBufferFrames || (!queues.contains(sourceId) && queues.size() >= SourceLimit)) {
        ++droppedBuffers;
        return false;
    }
    Block block;
    // The buffer's own start time is in microseconds, 0.048 frames each: startMs 2 and a start
    // time of 1000 give 96 + 48 = frame 144.
    block.start = startMs * FramesPerMs + qint64(std::llround(double(buffer.startTime()) * 0.048));
    block.channels = format.channelCount();
    const float* data = buffer.constData<float>();
    block.samples = QList<float>(data, data + frames * block.channels);
    Queue& queue = queues[sourceId];
    // Starts in a queue strictly increase; mixSource relies on this order when it takes the first
    // block that reaches a frame.
    if (!queue.empty() && block.start < queue.back().start)
        return false;
    if (!queue.empty() && block.start == queue.back().start)
        queue.pop_back();
    queue.push_back(std::move(block));
    // The newest block always stays, even if the span limit is exceeded by it alone.
    while (queue.size() > 1
           && (queue.size() > size_t(QueueBlockLimit) || queue.back().end() - queue.front().start > QueueSpanLimit)) {
        queue.pop_front();
        ++droppedBuffers;
    }
    return true;
}

void InterimAudioMixer::renderInto(qint64 start, int frames, bool playing, QList<float>& out)
{
    out.resize(qsizetype(frames) * channels);
    std::fill(out.begin(), out.end(), 0.0f);
    // Silence ends here, before any source is visited, so it neither counts missing samples nor
    // trims queues.
    if (!playing || muted || masterDb <= -60.0)
        return;
    float* samples = out.data();
    for (const QJsonValue& record : std::as_const(sources))
        mixSource(record.toObject(), start, frames, samples);
    for (float& sample : out) {
        // The peak is taken before the clamp, so it can exceed 1.0 and show by how much the mix
        // was too loud.
        const double magnitude = std::abs(sample);
        peak = std::max(peak, magnitude);
        if (magnitude > 1.0) {
            ++clippedSamples;
            sample = std::clamp(sample, -1.0f, 1.0f);
        }
    }
}

void InterimAudioMixer::mixSource(const QJsonObject& record, qint64 start, int frames, float* out)
{
    using namespace CuePlayback;
    if (boolean(record, QStringLiteral("muted"), false))
        return;
    const QString id = record.value(QStringLiteral("id")).toString();
    const QJsonObject settings = record.value(QStringLiteral("settings")).toObject();
    const qint64 runtimeStart = record.contains(QStringLiteral("runtimeStartMs"))
        ? framesOf(integer(record, QStringLiteral("runtimeStartMs"), 0)) : TimelineStart;
    const qint64 runtimeEnd = record.contains(QStringLiteral("runtimeEndMs"))
        ? framesOf(integer(record, QStringLiteral("runtimeEndMs"), 0)) : TimelineEnd;
    if (start >= runtimeEnd || start + frames <= runtimeStart)
        return;
    const qint64 offset = framesOf(integer(record, QStringLiteral("offsetMs"), 0));
    // With an offset of 1000 ms, in 200 and out 500, the source sounds from frame 57600 up to but
    // not including 72000, cut further by the runtime window and this block.
    const qint64 first = std::max({ start, runtimeStart, offset + framesOf(integer(settings, QStringLiteral("inMs"), 0)) });
    const qint64 last = std::min({ start + frames, runtimeEnd,
                                   offset + framesOf(integer(settings, QStringLiteral("outMs"), EndlessMs)) });
    const auto found = queues.find(id);
    if (found == queues.end()) {
        // last can lie before first when the in and out points miss this block; that counts as
        // nothing missing.
        missingSamples += quint64(std::max<qint64>(0, last - first));
        return;
    }
    Queue& queue = *found;
    while (!queue.empty() && queue.front().end() < start - RenderKeepFrames)
        queue.pop_front();
    // Decibels add before the conversion: master -6 and gain -14 make -20 dB, a factor of 0.1.
    const float level = float(std::pow(10.0, (masterDb + number(record, QStringLiteral("gainDb"), 0.0)) / 20.0));
    for (qint64 j = first; j < last; ++j) {
        const auto block = std::find_if(queue.begin(), queue.end(), [j](const Block& b) { return b.end() > j; });
        // The first block ending after j either contains it or starts later; the latter is a gap,
        // counted once per frame whatever the channel count.
        if (block == queue.end() || block->start > j) {
            ++missingSamples;
            continue;
        }
        const float* frame = block->samples.constData() + (j - block->start) * block->channels;
        float* target = out + (j - start) * channels;
        // Channels map one to one: a mono block reaches only the first output channel, and surplus
        // block channels are left out.
        for (int c = 0; c < std::min(channels, int(block->channels)); ++c)
            target[c] += frame[c] * level;
    }
}

void InterimAudioMixer::clear()
{
    queues.clear();
    // The record list stays, but the next setSources runs in full even if its list is unchanged.
    sourcesApplied = false;
}

QJsonArray InterimAudioMixer::diagnostics() const
{
    QJsonArray result;
    for (auto it = queues.cbegin(); it != queues.cend(); ++it) {
        const Queue& queue = it.value();
        // A queue can be empty after mixSource has trimmed it; -1 then stands for both times.
        result.append(QJsonObject {
            { QStringLiteral("id"), it.key() },
            { QStringLiteral("queueFirstMs"), queue.empty() ? qint64(-1) : queue.front().start / FramesPerMs },
            { QStringLiteral("queueEndMs"), queue.empty() ? qint64(-1) : queue.back().end() / FramesPerMs },
        });
    }
    return result;
}
