#pragma once

#include "media/waveform.h"

#include <QAudioFormat>

class QAudioBuffer;

// Measures decoded audio into a waveform's buckets: about 100 buckets a second (one frame per
// bucket below 200 Hz), per channel the lowest and highest sample. When the list reaches its
// limit, neighbouring buckets merge and the bucket length doubles, so memory stays bounded
// whatever the file's length. No allocation per bucket; only appending to the list allocates.
class PeakMeter
{
public:
    enum class Outcome { Measured, Skipped, RateChanged };

    // Starts a new file.
    void reset();
    // Measures one decoded buffer into `waveform` (peaks, channels, duration). Buffers that are
    // invalid, empty of rate or channels, or of an unsupported sample format are skipped; a
    // buffer at another rate than the first is refused.
    Outcome measure(const QAudioBuffer& buffer, Waveform& waveform);
    // The same for raw interleaved samples; `stride` is the buffer's full channel count.
    Outcome measure(const void* data, qint64 frames, int stride, int sampleRate, QAudioFormat::SampleFormat format,
                    Waveform& waveform);
    // Appends the partly filled bucket, if any, at the end of the file.
    void flush(Waveform& waveform);

    qint64 framesConsumed() const { return frames; }
    int samplesPerPeak() const { return perPeak; }

private:
    template<typename Sample>
    void add(const Sample* samples, qint64 count, int stride, int channels, Waveform& waveform);
    void closeBucket(Waveform& waveform);

    qint64 frames = 0;
    int rate = 0;
    int perPeak = 0;
    int inBucket = 0;
    WavePeak bucket;
};
