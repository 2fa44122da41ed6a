/*
 * Reduces decoded audio to a waveform's list of minimum and maximum pairs while the buffers
 * arrive. Samples become floats held to full scale and are folded into one open bucket, which
 * joins the list once it holds perPeak frames. The open bucket, the frame count and the first
 * buffer's rate carry over from call to call, so a file needs a reset before its first buffer and
 * a flush after its last.
 */
#include "media/peakmeter.h"

#include <QAudioBuffer>

#include <algorithm>
#include <cmath>

namespace {

inline float toFloat(quint8 value)
{
    // 0 gives -1, 127 gives 0 and 255 about 1.008, which level() then cuts to 1.
    return float(value) * (1.0f / 127.0f) - 1.0f;
}

inline float toFloat(qint16 value)
{
    return float(value) * (1.0f / 32767.0f);
}

inline float toFloat(qint32 value)
{
    return float(value) * (1.0f / 2147483648.0f);
}

inline float toFloat(float value)
{
    return value;
}

// Decoders may hand out anything in a float buffer: a value that is not finite measures as
// silence, anything else is held to full scale.
inline float level(float value)
{
    if (!std::isfinite(value))
        return 0.0f;
    return std::clamp(value, -1.0f, 1.0f);
}

// Each pair keeps its outer extremes: (-0.2, 0.1) and (-0.5, 0.05) become (-0.5, 0.1). The halved
// size rounds down, so a last bucket without a partner would be left out.
void mergePairs(QList<WavePeak>& peaks)
{
    QList<WavePeak> merged(peaks.size() / 2);
    for (qsizetype index = 0; index < merged.size(); ++index) {
        const WavePeak& a = peaks.at(2 * index);
        const WavePeak& b = peaks.at(2 * index + 1);
        WavePeak& out = merged[index];
        for (int channel = 0; channel < WavePeak::Channels; ++channel) {
            out.minimum[channel] = std::min(a.minimum[channel], b.minimum[channel]);
            out.maximum[channel] = std::max(a.maximum[channel], b.maximum[channel]);
        }
    }
    peaks = std::move(merged);
}

} // namespace

// The waveform is not cleared here; new peaks go behind whatever its list already holds. Zero in
// rate and perPeak means that the next measured buffer sets them.
void PeakMeter::reset()
{
    frames = 0;
    rate = 0;
    perPeak = 0;
    inBucket = 0;
    bucket = WavePeak();
}

PeakMeter::Outcome PeakMeter::measure(const QAudioBuffer& buffer, Waveform& waveform)
{
    if (!buffer.isValid())
        return Outcome::Skipped;
    const QAudioFormat format = buffer.format();
    return measure(buffer.constData<char>(), buffer.frameCount(), format.channelCount(), format.sampleRate(),
                   format.sampleFormat(), waveform);
}

PeakMeter::Outcome PeakMeter::measure(const void* data, qint64 count, int stride, int sampleRate,
                                      QAudioFormat::SampleFormat format, Waveform& waveform)
{
    if (sampleRate <= 0 || stride <= 0 || !data)
        return Outcome::Skipped;
    if (rate != 0 && rate != sampleRate)
        return Outcome::RateChanged;
    const int channels = std::min(stride, int(WavePeak::Channels));
    // The format is checked before any state changes, so a skipped buffer fixes neither the rate
    // nor the channel count.
    switch (format) {
    case QAudioFormat::UInt8:
    case QAudioFormat::Int16:
    case QAudioFormat::Int32:
    case QAudioFormat::Float:
        break;
    default:
        return Outcome::Skipped;
    }
    rate = sampleRate;
    waveform.channels = channels;
    // 48000 Hz gives 480 frames per bucket. Set only once per file, because closeBucket may have
    // doubled it since. Below 100 Hz the division would give 0, a length that inBucket never
    // meets.
    if (perPeak == 0)
        perPeak = rate < 200 ? 1 : rate / 100;
    switch (format) {
    case QAudioFormat::UInt8:
        add(static_cast<const quint8*>(data), count, stride, channels, waveform);
        break;
    case QAudioFormat::Int16:
        add(static_cast<const qint16*>(data), count, stride, channels, waveform);
        break;
    case QAudioFormat::Int32:
        add(static_cast<const qint32*>(data), count, stride, channels, waveform);
        break;
    default:
        add(static_cast<const float*>(data), count, stride, channels, waveform);
        break;
    }
    // Computed from the running total rather than added up per buffer, so rounding does not
    // accumulate.
    waveform.durationUs = frames * 1000000 / rate;
    return Outcome::Measured;
}

template<typename Sample>
void PeakMeter::add(const Sample* samples, qint64 count, int stride, int channels, Waveform& waveform)
{
    for (qint64 frame = 0; frame < count; ++frame) {
        // Steps over whole frames even when fewer channels are measured: with a stride of 10, the
        // first 8 samples of each frame count.
        const Sample* at = samples + frame * stride;
        for (int channel = 0; channel < channels; ++channel) {
            const float value = level(toFloat(at[channel]));
            bucket.minimum[channel] = std::min(bucket.minimum[channel], value);
            bucket.maximum[channel] = std::max(bucket.maximum[channel], value);
        }
        ++frames;
        if (++inBucket == perPeak)
            closeBucket(waveform);
    }
}

void PeakMeter::closeBucket(Waveform& waveform)
{
    waveform.peaks.append(bucket);
    bucket = WavePeak();
    inBucket = 0;
    if (waveform.peaks.size() >= Waveform::MaximumPeaks) {
        mergePairs(waveform.peaks);
        // Later buckets must span as many frames as the merged ones, for example 960 after 480, or
        // the list would lose its even time scale.
        perPeak *= 2;
    }
}

void PeakMeter::flush(Waveform& waveform)
{
    // closeBucket leaves the list below MaximumPeaks, so this one extra bucket cannot push it past
    // the limit PeakFile::read accepts.
    if (inBucket > 0)
        waveform.peaks.append(bucket);
    bucket = WavePeak();
    inBucket = 0;
}
