// The recording analyser on synthetic signals whose sound, gaps, clicks and levels are known
// exactly: the audience test trusts these answers about what left the sound card.
#include "pcmrecording.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// The test's tones peak at 0.5, about -6 dBFS, so they stand far above this level. A sample counts
// as silent up to an amplitude of 0.001.
constexpr double Threshold = -60.0; // dBFS
constexpr double SplitMs = 20.0;

// One sine, with its times in milliseconds. Tones that overlap on a channel are summed, which is
// how a row makes two sources sound at once.
struct Tone
{
    double fromMs;
    double toMs;
    double amplitude;
    QList<int> channels; // empty: all
    double hz = 660;
};

// A recipe for a recording. The rows fill it by position, so the order of the members is part of
// how the table is read.
struct Signal
{
    int channels = 2;
    double lengthMs = 1500;
    QList<Tone> tones;
    QList<QPair<double, double>> holes; // zeroed stretches, ms
    QList<double> spikesMs;             // a 0.3 step added at these times

    PcmRecording make() const
    {
        const qint64 frames = qint64(lengthMs * PcmRecording::Rate / 1000);
        std::vector<float> data(size_t(frames * channels), 0.0f);
        for (const Tone& tone : tones) {
            // 48 frames make a millisecond at 48 kHz, so 100 ms is frame 4800. The end frame is
            // exclusive.
            const qint64 start = qint64(tone.fromMs * 48), end = qint64(tone.toMs * 48);
            for (qint64 frame = start; frame < end; ++frame) {
                // The phase counts from the tone's own start, so a tone begins at zero and adds no
                // click. A second 660 Hz tone starting 400 ms after the first begins 264 whole
                // periods later, so the two run in phase and their peaks add up: 0.5 + 0.5 = 1.0.
                const float value = float(tone.amplitude * std::sin(2 * M_PI * tone.hz * double(frame - start) / PcmRecording::Rate));
                for (int channel = 0; channel < channels; ++channel) {
                    if (tone.channels.isEmpty() || tone.channels.contains(channel))
                        data[size_t(frame * channels + channel)] += value;
                }
            }
        }
        // Holes are cut after all tones are mixed, so they are exact zeros on every channel. 600
        // to 602 ms clears 96 frames.
        for (const auto& hole : holes)
            std::fill(data.begin() + qint64(hole.first * 48) * channels, data.begin() + qint64(hole.second * 48) * channels, 0.0f);
        // Added last, so that no hole can wipe it out, and to channel 0 alone. One raised sample
        // makes two jumps, up and down, which lie within a millisecond and so count as one click.
        for (double at : spikesMs)
            data[size_t(qint64(at * 48) * channels)] += 0.3f;
        return PcmRecording(channels, std::move(data));
    }
};

// One row: a signal and what the analyser must answer for it. Clicks are left out with -1 where
// the signal has jumps of its own: after the 2 ms hole the sine resumes at about 0.45, and two
// tones in phase double the step.
struct Case
{
    const char* name;
    Signal signal;
    QList<QPair<double, double>> segmentsMs; // start, end
    int gaps;
    int clicks;                 // against 1.5 x the step of 200..400 ms; -1: not asked
    QList<double> channelDb;    // RMS per channel over the first segment; empty: not checked
    int louderStretches = 0;    // stretches above one source's peak (+0.5 dB)
};

// 0.5 / sqrt(2) is 0.354, or about -9.03 dBFS.
const double HalfDb = 20 * std::log10(0.5 / std::sqrt(2.0)); // RMS of a sine of amplitude 0.5

// The table is built once, at the first call, and keeps its order, so an index taken in
// analysis_data() finds the same row in analysis().
const std::vector<Case>& cases()
{
    static const std::vector<Case> table {
        { "digital silence", { 2, 1000, {}, {}, {} }, {}, 0, 0, {} },
        { "one tone", { 2, 1500, { { 100, 1100, 0.5, {} } }, {}, {} }, { { 100, 1100 } }, 0, 0, { HalfDb, HalfDb } },
        { "2 ms gap inside the sound", { 2, 1500, { { 100, 1100, 0.5, {} } }, { { 600, 602 } }, {} }, { { 100, 1100 } }, 1, -1, {} },
        { "0.5 ms dip is no gap", { 2, 1500, { { 100, 1100, 0.5, {} } }, { { 600, 600.5 } }, {} }, { { 100, 1100 } }, 0, -1, {} },
        { "two sounds 100 ms apart", { 2, 1500, { { 100, 500, 0.5, {} }, { 600, 1000, 0.5, {} } }, {}, {} },
          { { 100, 500 }, { 600, 1000 } }, 0, 0, {} },
        { "click in a clean tone", { 2, 1500, { { 100, 1100, 0.5, {} } }, {}, { 700.1 } }, { { 100, 1100 } }, 0, 1, {} },
        { "tone on channels 3 and 4 of eight", { 8, 1000, { { 100, 900, 0.5, { 2, 3 } } }, {}, {} }, { { 100, 900 } }, 0, 0,
          { -200, -200, HalfDb, HalfDb, -200, -200, -200, -200 } },
        { "two sources at once", { 2, 1500, { { 100, 1100, 0.5, {} }, { 500, 700, 0.5, {} } }, {}, {} }, { { 100, 1100 } }, 0, -1,
          {}, 1 },
    };
    return table;
}

} // namespace

class PcmRecordingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void analysis_data()
    {
        // Only the index travels through the test data, which spares Case a registration as a meta
        // type.
        QTest::addColumn<int>("row");
        for (size_t i = 0; i < cases().size(); ++i)
            QTest::newRow(cases()[i].name) << int(i);
    }
    void analysis()
    {
        QFETCH(int, row);
        const Case& c = cases()[size_t(row)];
        const PcmRecording recording = c.signal.make();

        const QList<PcmRecording::Range> segments = recording.segments(Threshold, SplitMs);
        // The count is compared first because a failed QCOMPARE leaves the function, so the loop
        // below can index both lists alike.
        QCOMPARE(int(segments.size()), int(c.segmentsMs.size()));
        for (int i = 0; i < segments.size(); ++i) {
            // 0.1 ms is 4.8 frames. The first sample of a sine is zero and counts as silent, so
            // the start is found one frame late, about 0.02 ms.
            QVERIFY2(std::abs(segments[i].startMs() - c.segmentsMs[i].first) < 0.1, qPrintable(QString::number(segments[i].startMs())));
            // A sine that ends on a whole sample lands within one sample of its end.
            QVERIFY2(std::abs(segments[i].endMs() - c.segmentsMs[i].second) < 0.1, qPrintable(QString::number(segments[i].endMs())));
        }
        // The minimum of 1 ms lies between the 2 ms hole, which must be found, and the 0.5 ms dip,
        // which must not.
        QCOMPARE(int(recording.gaps(Threshold, 1.0, SplitMs).size()), c.gaps);

        // The reference comes from a stretch that no row puts a hole, spike or second tone into. A
        // 660 Hz sine of amplitude 0.5 changes by at most 0.043 a sample, so the limit is about
        // 0.065, well below the spike's 0.3. Digital silence gives a step of 0, and no change
        // exceeds it.
        const double step = recording.largestStep(recording.msRange(200, 400));
        if (c.clicks >= 0)
            QCOMPARE(int(recording.clicks(step, 1.5).size()), c.clicks);

        // Rows that list levels also have a segment, so first() is not reached on an empty list.
        for (int channel = 0; channel < c.channelDb.size(); ++channel) {
            const double level = recording.rmsDb(segments.first(), channel);
            QVERIFY2(std::abs(level - c.channelDb[channel]) < 0.01, qPrintable(QStringLiteral("channel %1: %2 dB").arg(channel).arg(level)));
        }
        // The limit is about -5.5 dBFS, an amplitude of 0.53: one tone stays below it and two
        // together reach 1.0. Their 200 ms overlap spans twenty windows but is expected as one
        // stretch, so neighbouring loud windows have to be joined.
        QCOMPARE(int(recording.louderThan(PcmRecording::toDb(0.5) + 0.5, 10).size()), c.louderStretches);
    }

    // Level windows follow a ramp: a tone falling by 6 dB halfway reads 6 dB lower there.
    void levelsOverTime()
    {
        // Each 100 ms window holds 66 whole periods of 660 Hz, so its RMS is that of the full
        // sine: about -9.03 dBFS in the first five windows and -15.05 in the rest.
        Signal signal { 2, 1000, { { 0, 500, 0.5, {} }, { 500, 1000, 0.25, {} } }, {}, {} };
        const QList<double> levels = signal.make().levels(100);
        QCOMPARE(int(levels.size()), 10);
        for (int i = 0; i < 10; ++i) {
            const double expected = i < 5 ? HalfDb : HalfDb - 20 * std::log10(2.0);
            QVERIFY2(std::abs(levels[i] - expected) < 0.05, qPrintable(QString::number(levels[i])));
        }
    }

    void sampleFormats()
    {
        // Full scale is 32768: 16384 becomes 0.5 and -32768 becomes exactly -1. Four values on two
        // channels make two frames.
        const qint16 raw[] = { 16384, -32768, 0, 32767 };
        const PcmRecording fromInt = PcmRecording::fromInt16(QByteArray(reinterpret_cast<const char*>(raw), sizeof raw), 2);
        QCOMPARE(fromInt.frames(), qint64(2));
        QCOMPARE(fromInt.sample(0, 0), 0.5f);
        QCOMPARE(fromInt.sample(0, 1), -1.0f);
        const float floats[] = { 0.25f, -0.5f, 1.0f };
        // A trailing partial frame is dropped.
        const PcmRecording fromFloat = PcmRecording::fromFloat32(QByteArray(reinterpret_cast<const char*>(floats), sizeof floats), 2);
        QCOMPARE(fromFloat.frames(), qint64(1));
        QCOMPARE(fromFloat.sample(0, 1), -0.5f);
    }
};

// Runs on QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(PcmRecordingTest)
#include "pcmrecording_test.moc"
