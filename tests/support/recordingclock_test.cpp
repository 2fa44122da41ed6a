// Placing recorded frames on the monotonic clock from when the recording grew: synthetic
// arrivals of a sink whose frames run at a known rate, delivered in blocks a little late.
#include "recordingclock.h"

#include "pcmrecording.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr qint64 StartNs = 5000000000LL;
constexpr qint64 BlockFrames = 480; // the recorder's 10 ms reads

// How far ahead of its time the monitor handed over a burst, as recorded at a GO the latency
// bench found no sound for: 974 frames in one read, 17 ms early, the next read 34 ms later.
constexpr qint64 BurstAheadFrames = 17 * PcmRecording::Rate / 1000;

// A sink running `ppm` fast against the clock, read for `seconds`: each block arrives when its
// last frame has left the sink, plus a delay of 0..3 ms that repeats every seven blocks (a
// block read right away now and then, as a real reader does). With `burstAtSeconds` at or above
// zero, the read at that point holds BurstAheadFrames more than had left the sink, and the
// recording grows again only once the sink has caught up with it.
std::vector<RecordingClock::Arrival> arrivals(double ppm, double seconds, double burstAtSeconds = -1)
{
    std::vector<RecordingClock::Arrival> list;
    const double rate = PcmRecording::Rate * (1.0 + ppm / 1e6);
    const qint64 burstFrame = burstAtSeconds < 0 ? -1 : qint64(burstAtSeconds * PcmRecording::Rate);
    qint64 recorded = 0;
    for (qint64 frames = BlockFrames; frames <= qint64(seconds * PcmRecording::Rate); frames += BlockFrames) {
        const qint64 leftNs = StartNs + qint64(double(frames) / rate * 1e9);
        const qint64 delayNs = (frames / BlockFrames % 7) * 500000;
        const bool burst = burstFrame >= frames - BlockFrames && burstFrame < frames;
        const qint64 read = burst ? frames + BurstAheadFrames : frames;
        if (read > recorded)
            list.push_back({ leftNs + delayNs, read });
        recorded = std::max(recorded, read);
    }
    return list;
}

}

class RecordingClockTest : public QObject
{
    Q_OBJECT

private slots:
    void framesLandWhereTheSinkPlayedThem_data()
    {
        QTest::addColumn<double>("ppm");
        QTest::addColumn<double>("atSeconds");
        QTest::addColumn<double>("burstAtSeconds");
        QTest::newRow("exact sink, start") << 0.0 << 0.2 << -1.0;
        QTest::newRow("exact sink, end") << 0.0 << 59.5 << -1.0;
        // One origin for the whole take put the start of such a take 48 ms early.
        QTest::newRow("sink 800 ppm fast, start") << 800.0 << 0.2 << -1.0;
        QTest::newRow("sink 800 ppm fast, middle") << 800.0 << 30.0 << -1.0;
        QTest::newRow("sink 800 ppm fast, end") << 800.0 << 59.5 << -1.0;
        QTest::newRow("sink 800 ppm slow, start") << -800.0 << 0.2 << -1.0;
        // Taken as the origin, the burst put a GO's sound 0.4 s before it ahead of the GO.
        QTest::newRow("burst ahead of its time, 0.4 s later") << 0.0 << 30.0 << 30.4;
        QTest::newRow("burst ahead of its time, at it") << 0.0 << 30.0 << 30.0;
        QTest::newRow("burst ahead of its time, 0.4 s before") << 800.0 << 30.0 << 29.6;
        QTest::newRow("burst ahead of its time, near the start") << 0.0 << 0.2 << 0.3;
    }

    // Within a millisecond of when the sink played the frame, all along a minute's take.
    void framesLandWhereTheSinkPlayedThem()
    {
        QFETCH(double, ppm);
        QFETCH(double, atSeconds);
        QFETCH(double, burstAtSeconds);
        const RecordingClock clock(arrivals(ppm, 60, burstAtSeconds));
        const qint64 frame = qint64(atSeconds * PcmRecording::Rate);
        const double playedNs = StartNs + double(frame) / (PcmRecording::Rate * (1.0 + ppm / 1e6)) * 1e9;
        const double offMs = (double(clock.frameNs(frame)) - playedNs) / 1e6;
        QVERIFY2(std::abs(offMs) < 1.0, qPrintable(QStringLiteral("%1 ms off").arg(offMs)));
    }

    // A frame past the last arrival (the take's tail) is placed by the arrivals closest to it.
    void framesPastTheLastArrival()
    {
        const RecordingClock clock(arrivals(0, 2));
        const qint64 frame = 3 * PcmRecording::Rate;
        QCOMPARE(clock.frameNs(frame), StartNs + 3000000000LL);
        QVERIFY(!RecordingClock().valid());
        QCOMPARE(RecordingClock().frameNs(frame), 0);
    }
};

QTEST_GUILESS_MAIN(RecordingClockTest)
#include "recordingclock_test.moc"
