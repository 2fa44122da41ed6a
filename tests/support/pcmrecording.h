#pragma once

// A recording of what left a sound card, as interleaved samples at 48 kHz, and what the
// audience would notice in it: where sound is, silent gaps inside it, clicks, levels over time
// and passages louder than one source can be. Times are in samples (frames) from the start of
// the recording unless a name says milliseconds.

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <vector>

class PcmRecording
{
public:
    static constexpr int Rate = 48000;

    struct Range
    {
        qint64 start = 0; // first frame
        qint64 end = 0;   // one past the last frame
        qint64 frames() const { return end - start; }
        double startMs() const { return start * 1000.0 / Rate; }
        double endMs() const { return end * 1000.0 / Rate; }
        double lengthMs() const { return frames() * 1000.0 / Rate; }
    };

    struct Click
    {
        qint64 frame = 0;
        int channel = 0;
        double step = 0; // absolute sample-to-sample change
    };

    PcmRecording() = default;
    PcmRecording(int channels, std::vector<float> interleaved);

    static PcmRecording fromFloat32(const QByteArray& bytes, int channels);
    static PcmRecording fromInt16(const QByteArray& bytes, int channels);

    int channels() const { return channelCount; }
    qint64 frames() const { return channelCount ? qint64(data.size()) / channelCount : 0; }
    float sample(qint64 frame, int channel) const { return data[size_t(frame * channelCount + channel)]; }

    // Analysis of a choice of channels; an empty list means all of them.
    PcmRecording only(const QList<int>& channels) const;
    PcmRecording slice(qint64 start, qint64 end) const;

    // Runs of frames in which every channel stays at or below the threshold (dBFS, peak).
    QList<Range> silences(double thresholdDb) const;
    // Sound separated by silences longer than splitMs.
    QList<Range> segments(double thresholdDb, double splitMs) const;
    // Silences longer than minimumMs inside a sound (not before the first or after the last
    // sound, and not those longer than splitMs, which separate sounds); shorter ones are the
    // zero crossings of the signal itself.
    QList<Range> gaps(double thresholdDb, double minimumMs, double splitMs) const;

    // Largest sample-to-sample change of any channel inside the range: the signal's own step.
    double largestStep(Range range) const;
    // Changes larger than factor x reference, at most `limit` of them, in time order; changes
    // within a millisecond of each other count as one click.
    QList<Click> clicks(double reference, double factor, int limit = 16) const;

    // RMS level in dBFS of the channels taken together (mean over channels of the power);
    // -200 for digital silence.
    double rmsDb(Range range) const;
    double rmsDb(Range range, int channel) const;
    // RMS level in dBFS of the one frequency in a channel, as a sine of that level would have
    // it; other tones count for nothing when the range holds whole periods of each.
    double toneDb(Range range, int channel, double hz) const;
    // RMS levels of consecutive windows of windowMs.
    QList<double> levels(double windowMs) const;
    // Windows of windowMs whose peak exceeds limitDb: more than one source sounding at once.
    QList<Range> louderThan(double limitDb, double windowMs) const;

    Range msRange(double fromMs, double toMs) const;
    static double toDb(double linear);
    static double toLinear(double db);

private:
    bool silentAt(qint64 frame, float threshold) const;

    int channelCount = 0;
    std::vector<float> data;
};
