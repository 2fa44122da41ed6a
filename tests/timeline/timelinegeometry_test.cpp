// Where the timeline puts time and lanes: time to x and back at several zooms and scrolls (whole
// milliseconds, clamped to the timeline), lane tops and the lane under a pixel row, and the view
// that the wheel and the zoom slider move.
#include "timeline/timelinegeometry.h"
#include "timeline/zoomscroll.h"

#include <QTest>

#include <cmath>
#include <limits>

// Pixel rows and the lane each one hits.
using Hits = QList<QPair<double, int>>;

class TimelineGeometryTest : public QObject
{
    Q_OBJECT

private slots:
    void timeAndX_data();
    void timeAndX();
    void everyVisibleMillisecondRoundTrips_data();
    void everyVisibleMillisecondRoundTrips();
    void lanes_data();
    void lanes();
    void zoom_data();
    void zoom();
    void wheelKeepsTheTimeUnderThePointer();
};

// A widget 1110 px wide has a span of 1000 px; the timeline is 10 s long.
constexpr int Width = 1110;
constexpr qint64 Length = 10000;

void TimelineGeometryTest::timeAndX_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("scroll");
    QTest::addColumn<double>("x");
    QTest::addColumn<qint64>("at");
    QTest::newRow("whole timeline, left edge") << 1.0 << 0.0 << 92.0 << qint64(0);
    QTest::newRow("whole timeline, right edge") << 1.0 << 0.0 << 1092.0 << Length;
    QTest::newRow("whole timeline, middle") << 1.0 << 0.0 << 592.0 << qint64(5000);
    QTest::newRow("left of the lanes is the start") << 1.0 << 0.0 << 10.0 << qint64(0);
    QTest::newRow("right of the lanes is the end") << 1.0 << 0.0 << 1105.0 << Length;
    QTest::newRow("a millisecond and a half rounds up") << 1.0 << 0.0 << 92.15 << qint64(2);
    QTest::newRow("zoom 4 from the middle, left edge") << 4.0 << 0.5 << 92.0 << qint64(5000);
    QTest::newRow("zoom 4 from the middle, 500 px in") << 4.0 << 0.5 << 592.0 << qint64(6250);
    QTest::newRow("zoom 2.5, right edge") << 2.5 << 0.6 << 1092.0 << Length;
    QTest::newRow("zoom 64 at the end, left edge") << 64.0 << 0.984375 << 92.0 << qint64(9844);
    QTest::newRow("zoom 64 at the end, one pixel in") << 64.0 << 0.984375 << 93.0 << qint64(9844);
    QTest::newRow("zoom 64 at the end, right edge") << 64.0 << 0.984375 << 1092.0 << Length;
}

void TimelineGeometryTest::timeAndX()
{
    QFETCH(double, zoom);
    QFETCH(double, scroll);
    QFETCH(double, x);
    QFETCH(qint64, at);
    const TimelineGeometry g(Width, Length, zoom, scroll, {});
    QCOMPARE(g.span(), 1000);
    QCOMPARE(g.at(x), at);
}

void TimelineGeometryTest::everyVisibleMillisecondRoundTrips_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("scroll");
    QTest::addColumn<qint64>("length");
    QTest::newRow("zoom 1, 10 s") << 1.0 << 0.0 << Length;
    QTest::newRow("zoom 16, 10 s") << 16.0 << 0.25 << Length;
    QTest::newRow("zoom 64, 2 hours") << 64.0 << 0.5 << qint64(7200000);
}

// Every time the pointer can reach comes back to the column it is drawn at: what a drag stores
// is a whole millisecond that lies under the pointer.
void TimelineGeometryTest::everyVisibleMillisecondRoundTrips()
{
    QFETCH(double, zoom);
    QFETCH(double, scroll);
    QFETCH(qint64, length);
    const TimelineGeometry g(Width, length, zoom, scroll, {});
    // Within half a pixel, or half a millisecond where a millisecond is wider than a pixel.
    const double reach = 0.5 * qMax(1.0, 1000.0 * zoom / double(length)) + 1e-9;
    for (int x = 92; x <= 1092; ++x) {
        const qint64 t = g.at(x);
        QVERIFY2(std::abs(g.x(double(t)) - x) <= reach, qPrintable(QStringLiteral("x %1 -> %2 ms").arg(x).arg(t)));
        QCOMPARE(g.at(g.x(double(t))), t);
    }
}

void TimelineGeometryTest::lanes_data()
{
    QTest::addColumn<QList<bool>>("audio");
    QTest::addColumn<QList<int>>("tops");
    QTest::addColumn<Hits>("hits");
    QTest::newRow("no lanes: the marker rows start at the first lane's top")
        << QList<bool> {} << QList<int> { 35 } << Hits { { 35, 0 }, { 100, 0 } };
    QTest::newRow("video, audio, audio")
        << QList<bool> { false, true, true } << QList<int> { 35, 85, 167, 249 }
        << Hits { { 20, 3 }, { 34.9, 3 }, { 35, 0 }, { 84, 0 }, { 84.9, 0 }, { 85, 1 },
                                        { 166, 1 }, { 167, 2 }, { 248, 2 }, { 249, 3 }, { 300, 3 } };
    QTest::newRow("audio, video: the gap under a lane is the lane's")
        << QList<bool> { true, false } << QList<int> { 35, 117, 167 }
        << Hits { { 107, 0 }, { 116, 0 }, { 117, 1 }, { 166, 1 }, { 167, 2 } };
}

void TimelineGeometryTest::lanes()
{
    QFETCH(QList<bool>, audio);
    QFETCH(QList<int>, tops);
    QFETCH(Hits, hits);
    const TimelineGeometry g(Width, Length, 1.0, 0.0, audio);
    for (int i = 0; i < tops.size(); ++i)
        QCOMPARE(g.yFor(i), tops.at(i));
    QCOMPARE(g.markerRowTop(), tops.last());
    for (const auto& [y, lane] : hits)
        QCOMPARE(g.laneAt(y), lane);
}

void TimelineGeometryTest::zoom_data()
{
    QTest::addColumn<double>("startFactor");
    QTest::addColumn<double>("startScroll");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("expectedFactor");
    QTest::addColumn<double>("expectedScroll");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("above 64 stops at 64 with the view inside") << 2.0 << 0.5 << 100.0 << 64.0 << 0.5;
    QTest::newRow("at the end, zooming out pulls the view back") << 64.0 << 0.984375 << 2.0 << 2.0 << 0.5;
    QTest::newRow("below 1 shows everything") << 4.0 << 0.5 << 0.5 << 1.0 << 0.0;
    QTest::newRow("not a number shows everything") << 4.0 << 0.5 << nan << 1.0 << 0.0;
    QTest::newRow("in range") << 1.0 << 0.0 << 2.5 << 2.5 << 0.0;
}

void TimelineGeometryTest::zoom()
{
    QFETCH(double, startFactor);
    QFETCH(double, startScroll);
    QFETCH(double, factor);
    QFETCH(double, expectedFactor);
    QFETCH(double, expectedScroll);
    ZoomScroll view;
    view.setFactor(startFactor);
    view.pan(-startScroll * startFactor);
    QCOMPARE(view.offset(), startScroll);
    view.setFactor(factor);
    QCOMPARE(view.factor(), expectedFactor);
    QCOMPARE(view.offset(), expectedScroll);
}

void TimelineGeometryTest::wheelKeepsTheTimeUnderThePointer()
{
    ZoomScroll view;
    view.step(true, 0.25);
    QCOMPARE(view.factor(), 1.5);
    // The pointer at a quarter of the span stays over the same time: 0.25 of the whole length.
    QCOMPARE(view.offset() + 0.25 / view.factor(), 0.25);
    // At the right edge the time there stays in place (0.25 + 1/1.5 of the length), up to 64.
    for (int i = 0; i < 20; ++i)
        view.step(true, 1.0);
    QCOMPARE(view.factor(), 64.0);
    QCOMPARE(view.offset() + 1.0 / 64.0, 0.75);
    // 1.4 × 2/3 is below 1: back to the whole timeline.
    view.setFactor(1.4);
    view.step(false, 0.5);
    QCOMPARE(view.factor(), 1.0);
    QCOMPARE(view.offset(), 0.0);
}

QTEST_GUILESS_MAIN(TimelineGeometryTest)
#include "timelinegeometry_test.moc"
