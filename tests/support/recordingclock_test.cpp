// Placing recorded frames on the monotonic clock from when the recording grew: synthetic
// arrivals of a sink whose frames run at a known rate, delivered in blocks a little late.
#include "recordingclock.h"

#include "pcmrecording.h"

#include <QTest>

#include <cmath>
#include <vector>

namespace {

constexpr qint64 StartNs = 5000000000LL;
constexpr qint64 BlockFrames = 480; // the recorder's 10 ms reads

// A sink running `ppm` fast against the clock, read for `seconds`: each block arrives when its
// last frame has left the sink, plus a delay of 0..3 ms that repeats every seven blocks (a
// block read right away now and then, as a real reader does).
std::vector<RecordingClock::Arrival> arrivals(double ppm, double seconds)
{
    std::vector<RecordingClock::Arrival> list;
    const double rate = PcmRecording::Rate * (1.0 + ppm / 1e6);
    for (qint64 frames = BlockFrames; frames <= qint64(seconds * PcmRecording::Rate); frames += BlockFrames) {
        const qint64 leftNs = StartNs + qint64(double(frames) / rate * 1e9);
        const qint64 delayNs = (frames / BlockFrames % 7) * 500000;
        list.push_back({ leftNs + delayNs, frames });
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
        QTest::newRow("exact sink, start") << 0.0 << 0.2;
        QTest::newRow("exact sink, end") << 0.0 << 59.5;
        // One origin for the whole take put the start of such a take 48 ms early.
        QTest::newRow("sink 800 ppm fast, start") << 800.0 << 0.2;
        QTest::newRow("sink 800 ppm fast, middle") << 800.0 << 30.0;
        QTest::newRow("sink 800 ppm fast, end") << 800.0 << 59.5;
        QTest::newRow("sink 800 ppm slow, start") << -800.0 << 0.2;
    }

    // Within a millisecond of when the sink played the frame, all along a minute's take.
    void framesLandWhereTheSinkPlayedThem()
    {
        QFETCH(double, ppm);
        QFETCH(double, atSeconds);
        const RecordingClock clock(arrivals(ppm, 60));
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
