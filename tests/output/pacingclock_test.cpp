/*
 * Checks frame periods held as exact fractions of a second and the clock that turns them into
 * deadlines in nanoseconds. Each test runs once per row of the _data method that shares its name.
 * A clock is built from a period, started at an origin and advanced with a given present time, and
 * the tests then read the deadline it arrives at.
 */
#include "output/pacingclock.h"

#include <QTest>

namespace {
constexpr qint64 Ms = 1000000;
}

class PacingClockTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void periodsFromRateTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("numerator");
        QTest::addColumn<qint64>("denominator");
        // The casts are needed because QTest checks each streamed value's type against its column,
        // and a plain 1 would be an int.
        QTest::newRow("25") << "25" << qint64(1) << qint64(25);
        QTest::newRow("29.97 exactly as written") << "29.97" << qint64(100) << qint64(2997);
        // 59940/1000 frames a second give a period of 1000/59940 s, reduced to 50/2997.
        QTest::newRow("59.940") << "59.940" << qint64(50) << qint64(2997);
        QTest::newRow("50.000") << "50.000" << qint64(1) << qint64(50);
        // Zero, junk and negative rates all come back as the period 0/0.
        QTest::newRow("zero") << "0" << qint64(0) << qint64(0);
        QTest::newRow("junk") << "fast" << qint64(0) << qint64(0);
        QTest::newRow("negative") << "-25" << qint64(0) << qint64(0);
    }
    void periodsFromRateTexts()
    {
        QFETCH(QString, text);
        QFETCH(qint64, numerator);
        QFETCH(qint64, denominator);
        const FramePeriod period = FramePeriod::fromRateText(text);
        QCOMPARE(period.numerator, numerator);
        QCOMPARE(period.denominator, denominator);
    }

    void deadlinesCountFromTheOrigin_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("scale");
        QTest::addColumn<qint64>("frame");
        QTest::addColumn<qint64>("nanoseconds");
        // 1001/30000 s is 33366666.67 ns: the fraction is cut off, not rounded up.
        QTest::newRow("29.97, one frame") << qint64(1001) << qint64(30000) << qint64(1) << qint64(33366666);
        // An hour at 29.97 lands exactly: no per-frame rounding accumulates.
        QTest::newRow("29.97, 107892 frames") << qint64(1001) << qint64(30000) << qint64(107892) << qint64(3599996400000);
        QTest::newRow("59.94, 60000 frames") << qint64(1001) << qint64(60000) << qint64(60000) << qint64(1001) * 1000000000;
        QTest::newRow("25, a day") << qint64(1000) << qint64(25000) << qint64(2160000) << qint64(86400) * 1000000000;
    }
    void deadlinesCountFromTheOrigin()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, scale);
        QFETCH(qint64, frame);
        QFETCH(qint64, nanoseconds);
        const FramePeriod period = FramePeriod::fromTimeScale(duration, scale);
        QCOMPARE(period.nanosecondsAt(frame), nanoseconds);
        PacingClock clock(period);
        clock.start(5 * Ms);
        // Advancing exactly at the deadline moves it on by one period. The cap bounds the running
        // time, so the rows with 107892 and 2160000 frames check nanosecondsAt() alone.
        for (qint64 i = 0; i < frame && i < 100000; ++i)
            clock.advanceBoundedPhase(clock.deadline());
        if (frame <= 100000)
            QCOMPARE(clock.deadline(), 5 * Ms + nanoseconds);
    }

    void stallRules_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("expected");
        // Bounded phase: after a 1 s stall the deadline stays on the 40 ms grid, at most one
        // period before now.
        QTest::newRow("bounded, stall") << 0 << 1000 * Ms + 7 * Ms << 1000 * Ms;
        QTest::newRow("bounded, on time") << 0 << 10 * Ms << 40 * Ms;
        // At 70 ms the 40 ms deadline is 30 ms past, less than a period, so it is kept rather than
        // skipped.
        QTest::newRow("bounded, late by under a period") << 0 << 70 * Ms << 40 * Ms;
        // Legacy: rebases on the present.
        QTest::newRow("legacy, stall") << 1 << 1000 * Ms + 7 * Ms << 1000 * Ms + 7 * Ms;
        QTest::newRow("legacy, on time") << 1 << 10 * Ms << 40 * Ms;
        // Tolerance 200 ms: keeps the grid up to it, rebases beyond.
        QTest::newRow("tolerance, within") << 2 << 200 * Ms << 40 * Ms;
        // The 40 ms deadline is 260 ms past here, against 160 ms in the row above.
        QTest::newRow("tolerance, beyond") << 2 << 300 * Ms << 300 * Ms;
    }
    void stallRules()
    {
        QFETCH(int, rule);
        QFETCH(qint64, now);
        QFETCH(qint64, expected);
        PacingClock clock(FramePeriod::fromRateText(QStringLiteral("25")));
        clock.start(0);
        if (rule == 0)
            clock.advanceBoundedPhase(now);
        else if (rule == 1)
            clock.advanceLegacy(now);
        else
            clock.advanceWithTolerance(now, 200 * Ms);
        QCOMPARE(clock.deadline(), expected);
        // When the call comes early the difference is negative (10 - 40 ms), so the second
        // condition limits lateness only.
        if (rule == 0)
            QVERIFY(clock.deadline() % (40 * Ms) == 0 && now - clock.deadline() <= 40 * Ms);
    }
};

QTEST_GUILESS_MAIN(PacingClockTest)
#include "pacingclock_test.moc"
