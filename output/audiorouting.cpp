/*
 * Turns a cue's channel map into device channels, mixes interleaved samples accordingly and finds
 * out which 48 kHz formats a device takes. Maps hold 1-based channels, as mapping() returns them;
 * targets() and route() subtract one, while addRouted() expects the 0-based result of targets().
 * available() asks through format(), and both share one unlocked table of answers that
 * clearCapabilities() empties.
 */
#include "output/audiorouting.h"

#include "engine/cueplayback.h"

#include <QByteArray>
#include <QHash>

namespace AudioRouting {

namespace {

constexpr int SampleRate = 48000;

bool usable(const QAudioFormat& format)
{
    // format() reports a refusal as a default QAudioFormat, which fails this test.
    return format.sampleRate() > 0 && format.channelCount() > 0 && format.sampleFormat() != QAudioFormat::Unknown;
}

// Asking a device is slow on some back ends and repeated whenever the routing table opens, so
// every answer, a refusal included, is kept for the whole run.
QHash<QByteArray, QAudioFormat>& formatCache()
{
    static QHash<QByteArray, QAudioFormat> cache;
    return cache;
}

} // namespace

void clearCapabilities()
{
    formatCache().clear();
}

QString exactMode(int channels)
{
    switch (channels) {
    case 1:
        return QStringLiteral("Mono");
    case 6:
        return QStringLiteral("5.1");
    case 8:
        return QStringLiteral("7.1");
    default:
        return QStringLiteral("Stereo");
    }
}

QJsonArray mapping(const QJsonObject& cue)
{
    const int channels = cueAudioChannels(cue.value(QStringLiteral("audioMode")).toString());
    const QJsonValue map = cue.value(QStringLiteral("audioChannelMap"));
    if (map.isArray() && map.toArray().size() == channels)
        return map.toArray();
    QJsonArray result;
    if (channels == 2) {
        // Only a missing or non-integer value falls back to 1 or 2; a stored 0 is kept and later
        // routes nothing.
        result.append(cue.value(QStringLiteral("leftChannel")).toInt(1));
        result.append(cue.value(QStringLiteral("rightChannel")).toInt(2));
        return result;
    }
    for (int channel = 1; channel <= channels; ++channel)
        result.append(channel);
    return result;
}

QAudioFormat format(const QAudioDevice& device, int channels)
{
    // Returning ahead of the cache keeps null devices out of it.
    if (device.isNull())
        return QAudioFormat();
    // The count is part of the key because a device may accept stereo yet refuse six channels.
    const QByteArray key = device.id() + '/' + QByteArray::number(channels);
    QHash<QByteArray, QAudioFormat>& cache = formatCache();
    const auto cached = cache.constFind(key);
    if (cached != cache.constEnd())
        return *cached;
    QAudioFormat chosen;
    for (const QAudioFormat::SampleFormat sampleFormat : { QAudioFormat::Float, QAudioFormat::Int32, QAudioFormat::Int16 }) {
        QAudioFormat candidate;
        candidate.setSampleRate(SampleRate);
        candidate.setChannelConfig(QAudioFormat::defaultChannelConfigForChannelCount(channels));
        candidate.setSampleFormat(sampleFormat);
        if (device.isFormatSupported(candidate)) {
            chosen = candidate;
            break;
        }
    }
    cache.insert(key, chosen);
    return chosen;
}

QList<float> route(const QList<float>& samples, int sourceChannels, int outputChannels, const QJsonArray& map)
{
    const qsizetype frames = samples.size() / sourceChannels;
    QList<float> routed(qMax(0, outputChannels) * frames, 0.0f);
    QList<int> target(sourceChannels, -1);
    // A map shorter than sourceChannels gives undefined values here, which read as 0 and become
    // -1, so the remaining channels stay silent.
    for (int channel = 0; channel < sourceChannels; ++channel)
        target[channel] = map.at(channel).toInt(0) - 1;
    for (qsizetype frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < sourceChannels; ++channel) {
            const int output = target.at(channel);
            if (output >= 0 && output < outputChannels)
                routed[frame * outputChannels + output] += samples.at(frame * sourceChannels + channel);
        }
    }
    // Clamping waits until every source is added: 0.7 + 0.6 - 0.5 gives 0.8, whereas clamping
    // after each addition would give 0.5.
    for (float& sample : routed)
        sample = qBound(-1.0f, sample, 1.0f);
    return routed;
}

void addRouted(const float* samples, qsizetype frames, const QList<int>& targets, float* out, int outChannels)
{
    // The number of targets is also the stride through the source, so an unrouted channel still
    // needs its entry of -1; leaving it out would shift every later sample.
    const int sourceChannels = int(targets.size());
    for (int channel = 0; channel < sourceChannels; ++channel) {
        const int target = targets.at(channel);
        if (target < 0 || target >= outChannels)
            continue;
        for (qsizetype frame = 0; frame < frames; ++frame)
            out[frame * outChannels + target] += samples[frame * sourceChannels + channel];
    }
}

QList<int> targets(const QJsonArray& map)
{
    QList<int> result;
    result.reserve(map.size());
    // Entries that route nothing are kept, so that the list's size stays the source channel count
    // addRouted() relies on.
    for (const QJsonValue& entry : map)
        result.append(entry.toInt(0) - 1);
    return result;
}

int available(const QAudioDevice& device)
{
    const int most = device.maximumChannelCount();
    if (most <= 0)
        return 0;
    // Counting down makes the first usable count the largest: a device offering 32 channels is
    // tried at 8, then 7 and so on.
    for (int channels = qMin(most, 8); channels >= 1; --channels) {
        if (usable(format(device, channels)))
            return channels;
    }
    return 0;
}

}
