/*
 * Holds interleaved float samples with a channel count and measures them: silences, stretches of
 * sound, clicks and levels. Ranges are counted in frames and exclude their end. silences() is the
 * base of segments() and gaps(), which sort the same quiet runs by length and place. Levels are in
 * decibels relative to an amplitude of 1, and -200 stands for no signal or an empty range.
 */
#include "pcmrecording.h"

#include <algorithm>
#include <cmath>
#include <cstring>

PcmRecording::PcmRecording(int channels, std::vector<float> interleaved)
    : channelCount(channels)
    , data(std::move(interleaved))
{
    // Drops an incomplete last frame, as a recording read while it is still being written may
    // have: 10 samples of 4 channels become 8. The check keeps a count of 0 out of the remainder.
    if (channelCount > 0)
        data.resize(data.size() - data.size() % size_t(channelCount));
}

PcmRecording PcmRecording::fromFloat32(const QByteArray& bytes, int channels)
{
    // Bytes that do not fill a whole float at the end are left out.
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return PcmRecording(channels, std::move(samples));
}

PcmRecording PcmRecording::fromInt16(const QByteArray& bytes, int channels)
{
    std::vector<float> samples(size_t(bytes.size()) / sizeof(qint16));
    for (size_t i = 0; i < samples.size(); ++i) {
        qint16 value = 0;
        std::memcpy(&value, bytes.constData() + i * sizeof(qint16), sizeof(qint16));
        // Dividing by 32768 maps -32768 to exactly -1, 16384 to 0.5, and 32767 to just under 1.
        samples[i] = float(value) / 32768.0f;
    }
    return PcmRecording(channels, std::move(samples));
}

// Channel k of the result is the k-th one listed, so { 1, 0 } swaps a stereo pair. An empty list
// means all channels, not none.
PcmRecording PcmRecording::only(const QList<int>& channels) const
{
    if (channels.isEmpty())
        return *this;
    std::vector<float> picked;
    picked.reserve(size_t(frames()) * size_t(channels.size()));
    for (qint64 frame = 0; frame < frames(); ++frame) {
        for (int channel : channels)
            picked.push_back(sample(frame, channel));
    }
    return PcmRecording(int(channels.size()), std::move(picked));
}

PcmRecording PcmRecording::slice(qint64 start, qint64 end) const
{
    // The start is clamped first because it is the lower bound for the end: in 100 frames,
    // slice(50, 20) becomes 50 to 50, which is empty.
    start = std::clamp<qint64>(start, 0, frames());
    end = std::clamp<qint64>(end, start, frames());
    return PcmRecording(channelCount, std::vector<float>(data.begin() + start * channelCount, data.begin() + end * channelCount));
}

// A frame is silent only when no channel exceeds the threshold; a sample exactly at it still
// counts as silent. The frame must lie within the recording, as it is not checked here.
bool PcmRecording::silentAt(qint64 frame, float threshold) const
{
    const float* first = data.data() + frame * channelCount;
    for (int channel = 0; channel < channelCount; ++channel) {
        if (std::fabs(first[channel]) > threshold)
            return false;
    }
    return true;
}

QList<PcmRecording::Range> PcmRecording::silences(double thresholdDb) const
{
    const float threshold = float(toLinear(thresholdDb));
    QList<Range> runs;
    // -1 means no silence is open. For frames loud, quiet, quiet, loud it becomes 1, and frame 3
    // closes the range as 1 to 3.
    qint64 start = -1;
    for (qint64 frame = 0; frame < frames(); ++frame) {
        const bool silent = silentAt(frame, threshold);
        if (silent && start < 0)
            start = frame;
        if (!silent && start >= 0) {
            runs.append({ start, frame });
            start = -1;
        }
    }
    // A silence that lasts to the end has no loud frame to close it.
    if (start >= 0)
        runs.append({ start, frames() });
    return runs;
}

// Stretches of sound parted by silences longer than splitMs. A shorter silence stays inside its
// segment, but one touching either end of the recording is cut off whatever its length. A
// recording that is silent throughout gives no segments.
QList<PcmRecording::Range> PcmRecording::segments(double thresholdDb, double splitMs) const
{
    const qint64 split = qint64(std::llround(splitMs * Rate / 1000.0));
    QList<Range> found;
    qint64 soundStart = 0;
    for (const Range& silence : silences(thresholdDb)) {
        const bool edge = silence.start == 0 || silence.end == frames();
        if (!edge && silence.frames() <= split)
            continue;
        // False for silence at the very start, which has no sound before it.
        if (silence.start > soundStart)
            found.append({ soundStart, silence.start });
        soundStart = silence.end;
    }
    if (soundStart < frames())
        found.append({ soundStart, frames() });
    return found;
}

// The inner silences that segments() leaves inside a segment, if longer than minimumMs. At a Rate
// of 48000 with 5 and 500 ms, lengths from 241 to 24000 frames are reported. Silence at either end
// is not a gap.
QList<PcmRecording::Range> PcmRecording::gaps(double thresholdDb, double minimumMs, double splitMs) const
{
    const double minimum = minimumMs * Rate / 1000.0;
    const double split = splitMs * Rate / 1000.0;
    QList<Range> found;
    for (const Range& silence : silences(thresholdDb)) {
        const double length = double(silence.frames());
        if (silence.start > 0 && silence.end < frames() && length > minimum && length <= split)
            found.append(silence);
    }
    return found;
}

double PcmRecording::largestStep(Range range) const
{
    double largest = 0;
    // Each frame is compared with the one before it, so frame 0 has no step. A range from 100 also
    // takes in the step from frame 99 to 100, which catches a jump at the seam.
    range.start = std::max<qint64>(range.start, 1);
    range.end = std::min(range.end, frames());
    for (qint64 frame = range.start; frame < range.end; ++frame) {
        for (int channel = 0; channel < channelCount; ++channel)
            largest = std::max(largest, double(std::fabs(sample(frame, channel) - sample(frame - 1, channel))));
    }
    return largest;
}

QList<PcmRecording::Click> PcmRecording::clicks(double reference, double factor, int limit) const
{
    QList<Click> found;
    const double limitStep = reference * factor;
    // Steps closer than a millisecond to the last one belong to the same click.
    const qint64 sameClick = Rate / 1000;
    // The search ends once limit clicks are found, so a full list may not cover the whole
    // recording.
    for (qint64 frame = 1; frame < frames() && found.size() < limit; ++frame) {
        // The distance is counted from the last click reported, not the last step seen: at a Rate
        // of 48000, after one at frame 1000 the next can be at 1048, even if the disturbance never
        // paused.
        if (!found.isEmpty() && frame - found.last().frame < sameClick)
            continue;
        for (int channel = 0; channel < channelCount; ++channel) {
            const double step = std::fabs(sample(frame, channel) - sample(frame - 1, channel));
            if (step > limitStep) {
                found.append({ frame, channel, step });
                // One entry per frame: it names the first channel over the limit, which need not
                // be the one with the largest step.
                break;
            }
        }
    }
    return found;
}

// The mean is taken over all channels together. Stereo with a constant 0.5 on one side and nothing
// on the other gives about -9 dB, where the loud channel alone gives -6.
double PcmRecording::rmsDb(Range range) const
{
    range.start = std::max<qint64>(range.start, 0);
    range.end = std::min(range.end, frames());
    if (range.frames() <= 0 || channelCount == 0)
        return -200;
    double sum = 0;
    for (qint64 i = range.start * channelCount; i < range.end * channelCount; ++i)
        sum += double(data[size_t(i)]) * data[size_t(i)];
    return toDb(std::sqrt(sum / double(range.frames() * channelCount)));
}

double PcmRecording::rmsDb(Range range, int channel) const
{
    // Copies that channel of the whole recording on each call, however short the range.
    return only({ channel }).rmsDb(range);
}

// Level of the single frequency hz in one channel. The range should hold whole periods of it, such
// as 4800 frames for 440 Hz at a Rate of 48000, which is 44 periods.
double PcmRecording::toneDb(Range range, int channel, double hz) const
{
    range.start = std::max<qint64>(range.start, 0);
    range.end = std::min(range.end, frames());
    if (range.frames() <= 0 || channel < 0 || channel >= channelCount)
        return -200;
    // One bin of a discrete Fourier transform: a tone whose periods fill the range whole adds
    // nothing to another tone's bin.
    double re = 0;
    double im = 0;
    const double step = 2.0 * M_PI * hz / Rate;
    for (qint64 frame = range.start; frame < range.end; ++frame) {
        // Counting the phase from the start of the range turns only the angle of the result, not
        // its size.
        const double phase = step * double(frame - range.start);
        re += sample(frame, channel) * std::cos(phase);
        im += sample(frame, channel) * std::sin(phase);
    }
    const double amplitude = 2.0 * std::sqrt(re * re + im * im) / double(range.frames());
    // From peak to root mean square, so that a pure sine reads the same here as in rmsDb(): a peak
    // of 0.5 gives about -9 dB.
    return toDb(amplitude / std::sqrt(2.0));
}

QList<double> PcmRecording::levels(double windowMs) const
{
    const qint64 window = std::max<qint64>(1, qint64(windowMs * Rate / 1000.0));
    QList<double> found;
    // Only whole windows are measured: 1000 frames in windows of 480 give two levels, and the last
    // 40 frames are left out.
    for (qint64 start = 0; start + window <= frames(); start += window)
        found.append(rmsDb({ start, start + window }));
    return found;
}

// Judges each window by its highest sample on any channel, so the ranges begin and end on window
// borders, not where the sound does. Unlike in levels(), a short last window counts too.
QList<PcmRecording::Range> PcmRecording::louderThan(double limitDb, double windowMs) const
{
    // At least one frame, or the loop below would never advance.
    const qint64 window = std::max<qint64>(1, qint64(windowMs * Rate / 1000.0));
    const double limit = toLinear(limitDb);
    QList<Range> found;
    for (qint64 start = 0; start < frames(); start += window) {
        const qint64 end = std::min(frames(), start + window);
        double peak = 0;
        for (qint64 i = start * channelCount; i < end * channelCount; ++i)
            peak = std::max(peak, double(std::fabs(data[size_t(i)])));
        if (peak <= limit)
            continue;
        // Neighbouring loud windows merge: 0 to 480 and 480 to 960 become 0 to 960.
        if (!found.isEmpty() && found.last().end == start)
            found.last().end = end;
        else
            found.append({ start, end });
    }
    return found;
}

PcmRecording::Range PcmRecording::msRange(double fromMs, double toMs) const
{
    const qint64 start = std::clamp<qint64>(qint64(std::llround(fromMs * Rate / 1000.0)), 0, frames());
    // Bounded below by start, so times given in reverse make an empty range.
    const qint64 end = std::clamp<qint64>(qint64(std::llround(toMs * Rate / 1000.0)), start, frames());
    return { start, end };
}

double PcmRecording::toDb(double linear)
{
    // The logarithm of 0 is minus infinity, so -200 takes its place and averages or comparisons
    // stay finite.
    return linear > 0 ? 20.0 * std::log10(linear) : -200.0;
}

// The inverse of toDb() for amplitudes: -20 gives 0.1. It does not return 0 for -200, but 1e-10.
double PcmRecording::toLinear(double db)
{
    return std::pow(10.0, db / 20.0);
}
