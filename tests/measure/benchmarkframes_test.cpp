// The frame counters at the edges where a late frame turns into a restart and where the
// window forgets, as a measurement meets them on loops and on long runs.
#include "measure/benchmarkframes.h"

#include <QTest>

namespace {

struct Offer
{
    qint64 pts;
    qint64 arrivalMs;
    qint64 period;
};

} // namespace

Q_DECLARE_METATYPE(QList<Offer>)

class BenchmarkFramesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The verdict on the last offer after the ones before it, and the discontinuities counted.
    void lastOffer_data()
    {
        QTest::addColumn<QList<Offer>>("offers");
        QTest::addColumn<bool>("counted");
        QTest::addColumn<qint64>("discontinuities");
        const qint64 s = 1000000;
        QTest::newRow("first frame") << QList<Offer> { { 5, 0, 0 } } << true << qint64(0);
        QTest::newRow("unknown period: 1 s back is late") << QList<Offer> { { 0, 0, 0 }, { s, 1, 0 }, { 0, 2, 0 } } << false << qint64(0);
        QTest::newRow("unknown period: 1 s and 1 us back restarts")
            << QList<Offer> { { 0, 0, 0 }, { s + 1, 1, 0 }, { 0, 2, 0 } } << true << qint64(1);
        QTest::newRow("period 2001 us: 1000 us back is late")
            << QList<Offer> { { 5000, 0, 2001 }, { 10000, 1, 2001 }, { 9000, 2, 2001 } } << false << qint64(0);
        QTest::newRow("period 2001 us: 1001 us back restarts")
            << QList<Offer> { { 5000, 0, 2001 }, { 10000, 1, 2001 }, { 8999, 2, 2001 } } << true << qint64(1);
        QTest::newRow("period 2002 us: 1001 us back is late")
            << QList<Offer> { { 5000, 0, 2002 }, { 10000, 1, 2002 }, { 8999, 2, 2002 } } << false << qint64(0);
        QTest::newRow("a loop's restart repeats an old time, counted again")
            << QList<Offer> { { 0, 0, 100000 }, { 40000, 40, 100000 }, { 80000, 80, 100000 }, { 0, 120, 100000 } } << true << qint64(1);
        QTest::newRow("forward jump of an hour") << QList<Offer> { { 0, 0, 40000 }, { 3600 * s, 40, 40000 } } << true << qint64(0);
        QTest::newRow("a frame without time between two") << QList<Offer> { { 0, 0, 0 }, { -1, 10, 0 }, { 0, 20, 0 } } << false << qint64(0);
    }
    void lastOffer()
    {
        QFETCH(QList<Offer>, offers);
        QFETCH(bool, counted);
        QFETCH(qint64, discontinuities);
        BenchmarkFrames frames;
        bool last = false;
        for (const Offer& offer : offers)
            last = frames.accept(offer.pts, offer.arrivalMs, offer.period);
        QCOMPARE(last, counted);
        QCOMPARE(frames.discontinuities, discontinuities);
        QCOMPARE(frames.frames, frames.accepted + frames.duplicates);
        QCOMPARE(frames.intervalsMs.size(), frames.accepted - 1);
        QCOMPARE(qsizetype(frames.recentOrder.size()), frames.recentPts.size());
    }

    // A frame without time is counted and adds its arrival, but leaves the window alone.
    void frameWithoutTimeCountsItsArrival()
    {
        BenchmarkFrames frames;
        QVERIFY(frames.accept(0, 0, 0));
        QVERIFY(frames.accept(-1, 25, 0));
        QCOMPARE(frames.unknownPts, 1);
        QCOMPARE(frames.lastPts, 0);
        QCOMPARE(frames.intervalsMs, (QList<double> { 25 }));
        QCOMPARE(frames.recentPts.size(), 1);
    }

    // Over a long run the window holds the newest 512 times; one that left it is new again
    // when it is not behind the last frame.
    void windowForgetsTheOldest()
    {
        BenchmarkFrames frames;
        for (qint64 k = 0; k < 600; ++k)
            QVERIFY(frames.accept(40000 * k, 40 * k, 0));
        QCOMPARE(frames.recentOrder.size(), size_t(BenchmarkFrames::WindowSize));
        QCOMPARE(frames.recentOrder.front(), 40000 * 88);
        QVERIFY(!frames.recentPts.contains(0));
        QVERIFY(!frames.accept(40000 * 599, 24000, 0));
    }
};

QTEST_GUILESS_MAIN(BenchmarkFramesTest)
#include "benchmarkframes_test.moc"
