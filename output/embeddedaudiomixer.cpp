#include "output/embeddedaudiomixer.h"

#include "engine/cueplayback.h"
#include "output/fastaudiomath.h"

#include <QAudioBuffer>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr qint64 FramesPerMs = 48;
constexpr qint64 SpliceFrames = EmbeddedAudioMixer::SpliceFrames;
// A missing out point reads as this many ms: far away, yet 48 times it stays below 2^62.
constexpr qint64 EndlessMs = 0x155555555555555LL;
constexpr qint64 TimelineStart = -(qint64(1) << 62);
constexpr qint64 TimelineEnd = (qint64(1) << 62) - 1;

constexpr int EqualPowerSteps = 4096;
// Spare sample storage kept for reuse: enough for every source's next push, and never a block
// larger than 100 ms of 8 channels, so the pool holds a few MB at most.
constexpr size_t SpareLimit = 2 * EmbeddedAudioMixer::SourceLimit;
constexpr qsizetype SpareCapacityLimit = 4800 * 8;

const std::array<double, EqualPowerSteps + 1>& equalPowerTable()
{
    static const std::array<double, EqualPowerSteps + 1> table = [] {
        std::array<double, EqualPowerSteps + 1> values{};
        for (int k = 0; k <= EqualPowerSteps; ++k)
            values[k] = std::sin(double(k) / EqualPowerSteps * std::numbers::pi / 2.0);
        return values;
    }();
    return table;
}

// Times from records are clamped so that converting them to frames can never overflow.
qint64 framesOf(qint64 ms)
{
    return std::clamp(ms, -EndlessMs, EndlessMs) * FramesPerMs;
}

double level(double db)
{
    return std::pow(10.0, db / 20.0);
}

} // namespace

double cachedEqualPowerGain(double x)
{
    if (x > 1.0)
        return 1.0;
    if (!(x > 0.0))
        return 0.0;
    const auto& table = equalPowerTable();
    const double u = x * EqualPowerSteps;
    const int i = std::min(int(u), EqualPowerSteps - 1);
    return table[i] + (u - i) * (table[i + 1] - table[i]);
}

// One source record read once per render: its window on the timeline in frames, its fades and
// its level. Missing keys take the mixer's defaults.
struct EmbeddedAudioMixer::Window
{
    QJsonObject record;
    QString id;
    qint64 offset = 0;
    qint64 in = 0;
    qint64 out = 0;
    qint64 runtimeStart = TimelineStart;
    qint64 runtimeEnd = TimelineEnd;
    // The runtime fades measure from the run's start and end, reading 0 when one is missing.
    qint64 fadeOrigin = 0;
    qint64 fadeEnd = 0;
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    double runtimeFadeIn = 0.0;
    double runtimeFadeOut = 0.0;
    double gainDb = 0.0;
    bool markers = false;
    // The source begins where its first audio came (EmbeddedAudioMixer::FromFirstAudio).
    bool fromFirstAudio = false;
    // Where a splice fades the source in and out (EmbeddedAudioMixer::spliceIn, spliceOut).
    qint64 spliceIn = TimelineStart;
    qint64 spliceOut = TimelineEnd;
    // Frames of this render inside every window, [first, last).
    qint64 first = 0;
    qint64 last = 0;

    Window(const QJsonObject& source, qint64 start, int frames)
        : record(source)
    {
        using namespace CuePlayback;
        id = source.value(QStringLiteral("id")).toString();
        const QJsonObject settings = source.value(QStringLiteral("settings")).toObject();
        offset = framesOf(integer(source, QStringLiteral("offsetMs"), 0));
        in = framesOf(integer(settings, QStringLiteral("inMs"), 0));
        out = framesOf(integer(settings, QStringLiteral("outMs"), EndlessMs));
        const qint64 startMs = integer(source, QStringLiteral("runtimeStartMs"), 0);
        const qint64 endMs = integer(source, QStringLiteral("runtimeEndMs"), 0);
        if (source.contains(QStringLiteral("runtimeStartMs")))
            runtimeStart = framesOf(startMs);
        if (source.contains(QStringLiteral("runtimeEndMs")))
            runtimeEnd = framesOf(endMs);
        fadeOrigin = framesOf(startMs);
        fadeEnd = framesOf(endMs);
        fadeIn = number(settings, QStringLiteral("fadeInMs"), 0.0);
        fadeOut = number(settings, QStringLiteral("fadeOutMs"), 0.0);
        runtimeFadeIn = number(source, QStringLiteral("runtimeFadeInMs"), 0.0);
        runtimeFadeOut = number(source, QStringLiteral("runtimeFadeOutMs"), 0.0);
        gainDb = number(source, QStringLiteral("gainDb"), 0.0);
        markers = !source.value(QStringLiteral("gainMarkers")).toArray().isEmpty();
        fromFirstAudio = source.value(QLatin1String(EmbeddedAudioMixer::FromFirstAudio)).toBool();
        first = std::max({start, runtimeStart, offset + in});
        last = std::min({start + frames, runtimeEnd, offset + out});
    }

    bool activeDuring(qint64 start, int frames) const
    {
        return start < std::min(runtimeEnd, spliceOut) && start + frames > std::max(runtimeStart, spliceIn);
    }

    void splice(qint64 in, qint64 out)
    {
        spliceIn = in;
        spliceOut = out;
        first = std::max(first, spliceIn);
        last = std::min(last, spliceOut);
    }

    void beginAt(qint64 frame) { first = std::max(first, frame); }

    // Whether every frame of [first, last) plays at the constant level: no gain envelope and
    // no fade ramp reaching into the range.
    bool constantLevel() const
    {
        if (markers)
            return false;
        if (fadeIn > 0.0 && double(first - offset - in) < FramesPerMs * fadeIn)
            return false;
        if (fadeOut > 0.0 && double(offset + out - (last - 1)) < FramesPerMs * fadeOut)
            return false;
        if (runtimeFadeIn > 0.0 && double(first - fadeOrigin) < FramesPerMs * runtimeFadeIn)
            return false;
        if (runtimeFadeOut > 0.0 && double(fadeEnd - (last - 1)) < FramesPerMs * runtimeFadeOut)
            return false;
        return first - spliceIn >= SpliceFrames && spliceOut - (last - 1) >= SpliceFrames;
    }

    // Level o at frame j after the linear timeline fades and the equal-power runtime fades.
    double gainAt(qint64 j, double o) const
    {
        double g = 1.0;
        if (fadeIn > 0.0)
            g = std::min(g, double(j - offset - in) / (FramesPerMs * fadeIn));
        if (fadeOut > 0.0)
            g = std::min(g, double(offset + out - j) / (FramesPerMs * fadeOut));
        double r = 1.0;
        if (runtimeFadeIn > 0.0)
            r = std::min(r, double(j - fadeOrigin) / (FramesPerMs * runtimeFadeIn));
        if (runtimeFadeOut > 0.0)
            r = std::min(r, double(fadeEnd - j) / (FramesPerMs * runtimeFadeOut));
        // A splice is linear: its two sides are mostly the same sound at another place, which an
        // equal-power splice would lift by up to 3 dB where they meet in phase.
        const double spliced = double(std::min(j - spliceIn, spliceOut - j)) / double(SpliceFrames);
        return o * std::clamp(g, 0.0, 1.0) * cachedEqualPowerGain(r) * std::clamp(spliced, 0.0, 1.0);
    }
};

namespace {

// Adds `count` frames of a block, from its frame `from`, at output frame `to`. Block channel k
// feeds output channel k; extra channels on either side get or give nothing. Non-finite input
// samples add nothing. Written branch-free so the common equal-layout case vectorises.
void addFrames(const EmbeddedAudioMixer::Block& block, qint64 from, qint64 count, float* out, int outChannels,
               double gain)
{
    const float* in = block.samples.constData() + from * block.channels;
    // The product is masked after it is formed, so a non-finite sample adds exactly nothing
    // whatever the gain.
    auto scaled = [gain](float s) { return FastAudioMath::keepIf(FastAudioMath::isFinite(s), float(double(s) * gain)); };
    if (block.channels == outChannels) {
        const qint64 samples = count * outChannels;
        for (qint64 i = 0; i < samples; ++i)
            out[i] += scaled(in[i]);
        return;
    }
    const int shared = std::min(block.channels, outChannels);
    for (qint64 f = 0; f < count; ++f) {
        for (int k = 0; k < shared; ++k)
            out[f * outChannels + k] += scaled(in[f * block.channels + k]);
    }
}

// Index of the first block that still holds audio at or after frame j; blocks before it ended.
size_t firstBlockEndingAfter(const std::deque<EmbeddedAudioMixer::Block>& queue, size_t index, qint64 j)
{
    while (index < queue.size() && queue[index].end() <= j)
        ++index;
    return index;
}

} // namespace

void EmbeddedAudioMixer::removeQueue(const QString& id)
{
    queues.remove(id);
    firstInput.remove(id);
    lastInput.remove(id);
    inputFrames.remove(id);
    backwards.remove(id);
    firstMissing.remove(id);
    lastMissing.remove(id);
    splicedIn.remove(id);
    splicedOut.remove(id);
}

void EmbeddedAudioMixer::spliceIn(const QString& sourceId, qint64 frame)
{
    splicedIn.insert(sourceId, frame);
}

void EmbeddedAudioMixer::spliceOut(const QString& sourceId, qint64 frame)
{
    // A source that has faded out stays out.
    splicedOut.insert(sourceId, std::min(frame, splicedOut.value(sourceId, TimelineEnd)));
}

void EmbeddedAudioMixer::setSources(const QJsonArray& list)
{
    // An unchanged list keeps every effect tail running.
    if (sourcesApplied && list == appliedSources) {
        sources = list;
        return;
    }
    appliedSources = list;
    sourcesApplied = true;
    QSet<QString> ids;
    for (const QJsonValue& value : list)
        ids.insert(value.toObject().value(QStringLiteral("id")).toString());
    for (const QJsonValue& value : std::as_const(sources)) {
        const QString id = value.toObject().value(QStringLiteral("id")).toString();
        if (!ids.contains(id))
            removeQueue(id);
    }
    sources = list;
    if (!list.isEmpty()) {
        const QStringList queued = queues.keys();
        for (const QString& id : queued) {
            if (!ids.contains(id))
                removeQueue(id);
        }
    }
    for (const QJsonValue& value : list) {
        const QJsonObject record = value.toObject();
        const QString id = record.value(QStringLiteral("id")).toString();
        const QJsonArray chain = record.value(QStringLiteral("audioEffects")).toArray();
        if (chain.isEmpty())
            effects.remove(id);
        else
            effects[id].prepare(chain);
    }
    for (auto it = effects.begin(); it != effects.end();) {
        if (ids.contains(it.key()))
            ++it;
        else
            it = effects.erase(it);
    }
}

bool EmbeddedAudioMixer::push(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    const QAudioFormat format = buffer.format();
    if (!buffer.isValid() || format.sampleRate() != 48000 || format.channelCount() < 1
        || format.channelCount() > AudioEffects::MaximumChannels || format.sampleFormat() != QAudioFormat::Float
        || buffer.startTime() < 0) {
        return false;
    }
    const qint64 frames = buffer.frameCount();
    if (frames <= 0 || frames > MaximumBufferFrames
        || (!queues.contains(sourceId) && queues.size() >= SourceLimit)) {
        ++droppedBuffers;
        return false;
    }
    Block block;
    block.channels = format.channelCount();
    block.start = framesOf(startMs) + std::llround(double(buffer.startTime()) * 0.048);
    // resize keeps a recycled list's storage, and std::copy of floats is one memmove.
    block.samples = spareStorage();
    block.samples.resize(frames * block.channels);
    std::copy(buffer.constData<float>(), buffer.constData<float>() + frames * block.channels, block.samples.data());

    if (!firstInput.contains(sourceId))
        firstInput.insert(sourceId, block.start);
    lastInput.insert(sourceId, block.start);
    inputFrames[sourceId] += frames;

    Queue& queue = queues[sourceId];
    if (!queue.empty()) {
        if (block.start < queue.back().start) {
            backwards[sourceId] += 1;
            recycle(block);
            return false;
        }
        // A decoder that delivers the same position again replaces what it sent before.
        if (block.start == queue.back().start) {
            recycle(queue.back());
            queue.pop_back();
        }
    }
    const auto chain = effects.find(sourceId);
    if (chain != effects.end())
        chain->process(block.samples.data(), int(frames), block.channels);
    queue.push_back(std::move(block));
    while (queue.size() > 1
           && (queue.size() > size_t(QueueBlockLimit) || queue.back().end() - queue.front().start > QueueSpanLimit)) {
        recycle(queue.front());
        queue.pop_front();
        ++droppedBuffers;
    }
    return true;
}

void EmbeddedAudioMixer::renderInto(qint64 start, int frames, bool playing, QList<float>& out)
{
    const qsizetype count = qsizetype(std::max(frames, 0)) * channels;
    out.resize(count);
    std::fill(out.begin(), out.end(), 0.0f);
    if (!playing || muted || masterDb <= -60.0 || count == 0)
        return;
    for (const QJsonValue& value : std::as_const(sources))
        mixSource(value.toObject(), start, frames, out.data());
    clip(out.data(), count);
}

QList<float> EmbeddedAudioMixer::render(qint64 start, int frames, bool playing)
{
    QList<float> out;
    renderInto(start, frames, playing, out);
    return out;
}

void EmbeddedAudioMixer::mixSource(const QJsonObject& record, qint64 start, int frames, float* out)
{
    if (record.value(QStringLiteral("muted")).toBool(false))
        return;
    Window window(record, start, frames);
    window.splice(splicedIn.value(window.id, TimelineStart), splicedOut.value(window.id, TimelineEnd));
    if (!window.activeDuring(start, frames))
        return;
    // Before its first audio such a source has nothing to sound, nor to lack.
    if (window.fromFirstAudio) {
        const auto firstAudio = firstInput.constFind(window.id);
        if (firstAudio == firstInput.constEnd())
            return;
        window.beginAt(*firstAudio);
    }
    const auto found = queues.find(window.id);
    if (found == queues.end()) {
        if (window.first < window.last) {
            missingSamples += quint64(window.last - window.first);
            noteStretch(window.first, window.last);
        }
        return;
    }
    Queue& queue = *found;
    while (!queue.empty() && queue.front().end() < start - RenderKeepFrames) {
        recycle(queue.front());
        queue.pop_front();
    }
    if (window.first >= window.last)
        return;
    if (window.constantLevel())
        mixBlocks(window, queue, start, frames, out);
    else
        mixFrames(window, queue, start, frames, out);
}

// A stretch that continues the last one noted lengthens it, so that a source missing frame by
// frame notes one stretch.
void EmbeddedAudioMixer::noteStretch(qint64 first, qint64 end)
{
    if (!missingStretches)
        return;
    if (!missingStretches->empty() && missingStretches->back().second == first)
        missingStretches->back().second = end;
    else
        missingStretches->emplace_back(first, end);
}

void EmbeddedAudioMixer::noteMissing(const QString& id, qint64 first, qint64 last)
{
    missingSamples += quint64(last - first + 1);
    noteStretch(first, last + 1);
    if (!firstMissing.contains(id))
        firstMissing.insert(id, first);
    lastMissing.insert(id, last);
}

void EmbeddedAudioMixer::mixFrames(const Window& window, const Queue& queue, qint64 start, int frames, float* out)
{
    double base = level(masterDb + window.gainDb);
    qint64 previousMs = 0;
    bool envelopeRead = false;
    size_t index = 0;
    for (qint64 j = window.first; j < window.last; ++j) {
        index = firstBlockEndingAfter(queue, index, j);
        if (index == queue.size() || queue[index].start > j) {
            noteMissing(window.id, j, j);
            continue;
        }
        if (window.markers) {
            // The envelope changes at most once per millisecond of media time.
            const qint64 ms = (j - window.offset) / FramesPerMs;
            if (!envelopeRead || ms != previousMs)
                base = level(masterDb + trackGainAt(window.record, ms));
            previousMs = ms;
            envelopeRead = true;
        }
        const Block& block = queue[index];
        addFrames(block, j - block.start, 1, out + (j - start) * channels, channels, window.gainAt(j, base));
    }
}

void EmbeddedAudioMixer::mixBlocks(const Window& window, const Queue& queue, qint64 start, int frames, float* out)
{
    const double gain = level(masterDb + window.gainDb);
    size_t index = 0;
    for (qint64 i = window.first; i < window.last;) {
        index = firstBlockEndingAfter(queue, index, i);
        if (index == queue.size() || queue[index].start > i) {
            const qint64 gapEnd = index == queue.size() ? window.last : std::min(window.last, queue[index].start);
            noteMissing(window.id, i, gapEnd - 1);
            i = gapEnd;
            continue;
        }
        const Block& block = queue[index];
        const qint64 runEnd = std::min(window.last, block.end());
        addFrames(block, i - block.start, runEnd - i, out + (i - start) * channels, channels, gain);
        i = runEnd;
    }
}

void EmbeddedAudioMixer::clip(float* out, qsizetype count)
{
    // Written without branches so that it vectorises; the loudest magnitude of a float block is
    // exact in float.
    float loudest = 0.0f;
    qsizetype clipped = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // A level of absurd dB can overflow to infinity; never hand NaN to a device.
        const float x = FastAudioMath::keepIf(out[i] == out[i], out[i]);
        const float magnitude = std::fabs(x);
        loudest = magnitude > loudest ? magnitude : loudest;
        clipped += magnitude > 1.0f ? 1 : 0;
        out[i] = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    }
    peak = std::max(peak, double(loudest));
    clippedSamples += quint64(clipped);
}

void EmbeddedAudioMixer::recycle(Block& block)
{
    if (spare.size() < SpareLimit && block.samples.isDetached() && block.samples.capacity() <= SpareCapacityLimit)
        spare.push_back(std::move(block.samples));
}

QList<float> EmbeddedAudioMixer::spareStorage()
{
    if (spare.empty())
        return {};
    QList<float> storage = std::move(spare.back());
    spare.pop_back();
    return storage;
}

void EmbeddedAudioMixer::clear()
{
    queues.clear();
    spare.clear();
    effects.clear();
    firstInput.clear();
    lastInput.clear();
    inputFrames.clear();
    backwards.clear();
    firstMissing.clear();
    lastMissing.clear();
    splicedIn.clear();
    splicedOut.clear();
    appliedSources = QJsonArray();
    sourcesApplied = false;
}

QJsonArray EmbeddedAudioMixer::diagnostics() const
{
    auto ms = [](const QHash<QString, qint64>& map, const QString& id, qint64 absent) {
        return map.contains(id) ? map.value(id) / FramesPerMs : absent;
    };
    QJsonArray result;
    for (auto it = queues.cbegin(); it != queues.cend(); ++it) {
        const QString& id = it.key();
        const Queue& queue = it.value();
        result.append(QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("firstInputMs"), ms(firstInput, id, 0)},
            {QStringLiteral("lastInputMs"), ms(lastInput, id, 0)},
            {QStringLiteral("inputFrames"), inputFrames.value(id)},
            {QStringLiteral("backwards"), backwards.value(id)},
            {QStringLiteral("queueFirstMs"), queue.empty() ? qint64(-1) : queue.front().start / FramesPerMs},
            {QStringLiteral("queueEndMs"), queue.empty() ? qint64(-1) : queue.back().end() / FramesPerMs},
            {QStringLiteral("firstMissingMs"), ms(firstMissing, id, -1)},
            {QStringLiteral("lastMissingMs"), ms(lastMissing, id, -1)},
        });
    }
    return result;
}

bool EmbeddedAudioMixer::queuedEnd(const QString& sourceId, qint64& end) const
{
    const auto found = queues.constFind(sourceId);
    if (found == queues.constEnd() || found->empty())
        return false;
    end = found->back().end();
    return true;
}

bool EmbeddedAudioMixer::earliestQueuedStart(qint64& start) const
{
    bool found = false;
    for (const Queue& queue : queues) {
        if (queue.empty())
            continue;
        start = found ? qMin(start, queue.front().start) : queue.front().start;
        found = true;
    }
    return found;
}
