/*
 * Feeds PeakMeter::measure hand-made buffers and reads back the Waveform it fills. measure appends
 * a peak whenever a bucket is complete and keeps an unfinished one between calls, so a test that
 * may end inside a bucket calls flush before it looks at the peaks. The meter also holds on to the
 * sample rate and the current bucket length, so one PeakMeter and one Waveform belong together for
 * a whole stream.
 */
#include "media/peakmeter.h"

#include <QTest>

#include <limits>
#include <vector>

// Measuring decoded samples into buckets: conversions, bucket lengths, the partial last bucket,
// the channel limit and the merge that bounds memory.

class PeakMeterTest : public QObject
{
    Q_OBJECT

private slots:
    void samplesBecomeLevels_data();
    void samplesBecomeLevels();
    void bucketsFollowTheRate_data();
    void bucketsFollowTheRate();
    void onlyTheFirstEightChannelsCount();
    void aFullListMergesPairs();
    void refusesARateChangeAndSkipsOddBuffers();
};

void PeakMeterTest::samplesBecomeLevels_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<float>("minimum");
    QTest::addColumn<float>("maximum");
    // Copies the value's own bytes in machine order, so the argument must have exactly the
    // sample's type: a plain 127 would yield the bytes of an int.
    const auto bytes = [](auto value) { return QByteArray(reinterpret_cast<const char*>(&value), sizeof value); };
    // 127 is the zero point: (0 - 127) / 127 = -1, and (255 - 127) / 127 is about 1.008, which is
    // held at 1. Minimum and maximum both take in 0, so a single positive sample still leaves the
    // minimum at 0.
    QTest::newRow("u8 127 is silence") << int(QAudioFormat::UInt8) << bytes(quint8(127)) << 0.0f << 0.0f;
    QTest::newRow("u8 0 is -1") << int(QAudioFormat::UInt8) << bytes(quint8(0)) << -1.0f << 0.0f;
    QTest::newRow("u8 255 is held at 1") << int(QAudioFormat::UInt8) << bytes(quint8(255)) << 0.0f << 1.0f;
    QTest::newRow("s16 full scale") << int(QAudioFormat::Int16) << bytes(qint16(32767)) << 0.0f << 1.0f;
    // -32768 / 32767 falls just below -1.
    QTest::newRow("s16 lowest is held at -1") << int(QAudioFormat::Int16) << bytes(qint16(-32768)) << -1.0f << 0.0f;
    QTest::newRow("s32 half") << int(QAudioFormat::Int32) << bytes(qint32(1 << 30)) << 0.0f << 0.5f;
    QTest::newRow("float passes") << int(QAudioFormat::Float) << bytes(-0.25f) << -0.25f << 0.0f;
    QTest::newRow("float over range") << int(QAudioFormat::Float) << bytes(3.0f) << 0.0f << 1.0f;
    QTest::newRow("float NaN is silence") << int(QAudioFormat::Float) << bytes(std::numeric_limits<float>::quiet_NaN()) << 0.0f << 0.0f;
    // Unlike 3.0, which is cut to 1, an infinity is not cut to the end of the range but counts as
    // 0.
    QTest::newRow("float infinity is silence") << int(QAudioFormat::Float) << bytes(-std::numeric_limits<float>::infinity()) << 0.0f << 0.0f;
}

void PeakMeterTest::samplesBecomeLevels()
{
    QFETCH(int, format);
    QFETCH(QByteArray, sample);
    QFETCH(float, minimum);
    QFETCH(float, maximum);
    PeakMeter meter;
    Waveform waveform;
    QCOMPARE(meter.measure(sample.constData(), 1, 1, 48000, QAudioFormat::SampleFormat(format), waveform), PeakMeter::Outcome::Measured);
    // One frame is far short of the 480 in a bucket at 48 kHz; without flush the list would still
    // be empty.
    meter.flush(waveform);
    QCOMPARE(waveform.peaks.size(), 1);
    QCOMPARE(waveform.peaks.at(0).minimum[0], minimum);
    QCOMPARE(waveform.peaks.at(0).maximum[0], maximum);
}

void PeakMeterTest::bucketsFollowTheRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("perPeak");
    QTest::addColumn<int>("buckets");
    QTest::addColumn<qint64>("durationUs");
    QTest::newRow("1 s at 48 kHz") << 48000 << 48000 << 480 << 100 << 1000000ll;
    QTest::newRow("0.5 s at 48 kHz") << 48000 << 24000 << 480 << 50 << 500000ll;
    QTest::newRow("44.1 kHz") << 44100 << 44100 << 441 << 100 << 1000000ll;
    // 22050 / 100 gives 220 in whole numbers. 22057 frames fill 100 buckets with 22000 and leave
    // 57 for a shorter one. The duration follows from the frames, 22057 / 22050 s = 1000317 us
    // rounded down, not from the number of buckets.
    QTest::newRow("partial last bucket") << 22050 << 22050 + 7 << 220 << 101 << 1000317ll;
    QTest::newRow("below 200 Hz one frame a bucket") << 150 << 150 << 1 << 150 << 1000000ll;
}

void PeakMeterTest::bucketsFollowTheRate()
{
    QFETCH(int, rate);
    QFETCH(int, frames);
    QFETCH(int, perPeak);
    QFETCH(int, buckets);
    QFETCH(qint64, durationUs);
    const std::vector<qint16> silence(size_t(frames), 0);
    PeakMeter meter;
    Waveform waveform;
    // Delivered in odd-sized buffers, as decoders do.
    for (int at = 0; at < frames; at += 1000)
        meter.measure(silence.data() + at, std::min(1000, frames - at), 1, rate, QAudioFormat::Int16, waveform);
    // 1000 is not a multiple of 480, 441 or 220, so buckets run across buffer borders and the
    // meter has to carry them over. When the frames divide evenly, flush must add nothing: 48000 /
    // 480 stays 100.
    meter.flush(waveform);
    QCOMPARE(meter.samplesPerPeak(), perPeak);
    QCOMPARE(waveform.peaks.size(), buckets);
    QCOMPARE(waveform.durationUs, durationUs);
    QCOMPARE(waveform.channels, 1);
}

void PeakMeterTest::onlyTheFirstEightChannelsCount()
{
    // 480 frames of 10 interleaved channels are exactly one bucket at 48 kHz, so no flush is
    // needed. Each channel holds its own number divided by 10.
    std::vector<float> frames(10 * 480);
    for (size_t index = 0; index < frames.size(); ++index)
        frames[index] = float(index % 10) / 10.0f;
    PeakMeter meter;
    Waveform waveform;
    meter.measure(frames.data(), 480, 10, 48000, QAudioFormat::Float, waveform);
    QCOMPARE(waveform.channels, 8);
    QCOMPARE(waveform.peaks.size(), 1);
    QCOMPARE(waveform.peaks.at(0).maximum[7], 0.7f);
    // Channel 0 is 0 throughout. Stepping 8 samples per frame instead of 10 would bring in values
    // such as 0.8 here.
    QCOMPARE(waveform.peaks.at(0).maximum[0], 0.0f);
}

void PeakMeterTest::aFullListMergesPairs()
{
    // One frame per bucket at 100 Hz: the 125000th bucket halves the list, then it grows again.
    PeakMeter meter;
    Waveform waveform;
    std::vector<float> frames(Waveform::MaximumPeaks);
    // Neighbouring frames have opposite signs, so a merged pair must show both: -0.5 from its
    // first frame and 0.5 from its second.
    for (size_t index = 0; index < frames.size(); ++index)
        frames[index] = index % 2 ? 0.5f : -0.5f;
    // One frame short of the limit gives 124999 buckets, which are not merged yet.
    meter.measure(frames.data(), qint64(frames.size()) - 1, 1, 100, QAudioFormat::Float, waveform);
    QCOMPARE(waveform.peaks.size(), Waveform::MaximumPeaks - 1);
    meter.measure(frames.data(), 1, 1, 100, QAudioFormat::Float, waveform);
    QCOMPARE(waveform.peaks.size(), Waveform::MaximumPeaks / 2);
    QCOMPARE(meter.samplesPerPeak(), 2);
    QCOMPARE(waveform.peaks.at(0).minimum[0], -0.5f);
    QCOMPARE(waveform.peaks.at(0).maximum[0], 0.5f);
    // The next merge waits until the list is full again: 62500 more buckets of 2 frames.
    std::vector<float> more(2 * (Waveform::MaximumPeaks / 2) - 2, 0.0f);
    meter.measure(more.data(), qint64(more.size()), 1, 100, QAudioFormat::Float, waveform);
    QCOMPARE(waveform.peaks.size(), Waveform::MaximumPeaks - 1);
    // The 124998 frames before this made 62499 buckets of 2. This pair completes the 125000th, so
    // the list halves to 62500 again and a bucket grows to 4 frames.
    meter.measure(more.data(), 2, 1, 100, QAudioFormat::Float, waveform);
    QCOMPARE(waveform.peaks.size(), Waveform::MaximumPeaks / 2);
    QCOMPARE(meter.samplesPerPeak(), 4);
}

void PeakMeterTest::refusesARateChangeAndSkipsOddBuffers()
{
    const std::vector<qint16> silence(480, 0);
    PeakMeter meter;
    Waveform waveform;
    // A rate of 0, no channels and an unknown format are each skipped. A skipped buffer must not
    // settle the stream's rate either, or the valid call at 48000 below would count as a change.
    QCOMPARE(meter.measure(silence.data(), 480, 1, 0, QAudioFormat::Int16, waveform), PeakMeter::Outcome::Skipped);
    QCOMPARE(meter.measure(silence.data(), 480, 0, 48000, QAudioFormat::Int16, waveform), PeakMeter::Outcome::Skipped);
    QCOMPARE(meter.measure(silence.data(), 480, 1, 48000, QAudioFormat::Unknown, waveform), PeakMeter::Outcome::Skipped);
    QCOMPARE(meter.framesConsumed(), 0);
    QCOMPARE(meter.measure(silence.data(), 480, 1, 48000, QAudioFormat::Int16, waveform), PeakMeter::Outcome::Measured);
    QCOMPARE(meter.measure(silence.data(), 441, 1, 44100, QAudioFormat::Int16, waveform), PeakMeter::Outcome::RateChanged);
    // 441 frames at 44100 Hz would make one full bucket, so a count still at 1 shows that the
    // refused buffer added nothing.
    QCOMPARE(waveform.peaks.size(), 1);
}

QTEST_GUILESS_MAIN(PeakMeterTest)
#include "peakmeter_test.moc"
