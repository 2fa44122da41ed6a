#include "platform/audio/playtimereports.h"

#include <QList>
#include <QTest>

#include <cmath>

using SoundCard::PlayTimeReports;

// A 44.1 kHz stream whose frames truly reach the output at Start + frame / rate, and the server's
// timing reports on it, 10 ms apart with the device holding a varying latency. Each report is
// off by its own error (a late stamp), or the device has moved by it. What must hold is where the
// stream's frames are placed after each report: a single wrong report leaves them alone; a move
// is followed once the next report confirms it.

namespace {

constexpr int Rate = 44100;
constexpr qint64 Start = 1000000000000; // steady ns at which stream frame 0 truly plays

// Report `index` of the stream, off by `errorMs` from the device's true timing.
PlayTimeReports::Report report(int index, double errorMs)
{
    const qint64 read = qint64(index) * 441 + (index % 3) * 100;
    const qint64 latencyNs = 5000000 + (index % 4) * 2000000;
    const qint64 playsNs = Start + read * 1000000000 / Rate;
    return { playsNs - latencyNs + qint64(std::llround(errorMs * 1e6)), latencyNs, read };
}

}

class PlayTimeReportsTest : public QObject
{
    Q_OBJECT

private slots:
    void framesStayPlacedByTrueReports_data();
    void framesStayPlacedByTrueReports();
};

void PlayTimeReportsTest::framesStayPlacedByTrueReports_data()
{
    QTest::addColumn<QList<double>>("errorsMs");  // of each report in turn
    QTest::addColumn<QList<double>>("placedMs");  // where the frames stand after it, against the truth
    QTest::addColumn<QList<bool>>("asksForNext"); // whether it has the next report asked for at once

    QTest::newRow("true reports, a round trip's error and a drift apart")
        << QList<double> { 0, 0.4, 2.5, 0.8, -1 } << QList<double> { 0, 0.4, 2.5, 0.8, -1 }
        << QList<bool> { false, false, false, false, false };
    QTest::newRow("one report 99 ms late is not taken")
        << QList<double> { 0, 99, 0, 0 } << QList<double> { 0, 0, 0, 0 } << QList<bool> { false, true, false, false };
    QTest::newRow("one report 20 ms late is not taken")
        << QList<double> { 0, 20, 0.3 } << QList<double> { 0, 0, 0.3 } << QList<bool> { false, true, false };
    QTest::newRow("two wrong reports in a row, each its own way, are not taken")
        << QList<double> { 0, 99, 40, 0 } << QList<double> { 0, 0, 0, 0 } << QList<bool> { false, true, true, false };
    QTest::newRow("the device moves 100 ms: followed once the next report confirms it")
        << QList<double> { 0, 100, 100, 100.5 } << QList<double> { 0, 0, 100, 100.5 }
        << QList<bool> { false, true, false, false };
    QTest::newRow("a wrong first report gives way to two that agree")
        << QList<double> { 99, 0, 0.2 } << QList<double> { 99, 99, 0.2 } << QList<bool> { false, true, false };
}

void PlayTimeReportsTest::framesStayPlacedByTrueReports()
{
    QFETCH(QList<double>, errorsMs);
    QFETCH(QList<double>, placedMs);
    QFETCH(QList<bool>, asksForNext);
    PlayTimeReports reports(Rate);
    QVERIFY(!reports.inUse());
    for (int i = 0; i < errorsMs.size(); ++i) {
        const bool asks = reports.offer(report(i, errorsMs.at(i)));
        QVERIFY(reports.inUse());
        // A frame well ahead of every report, as the frames being written are.
        const qint64 frame = 10 * Rate;
        const double placed = double(reports.playNs(frame) - (Start + frame * 1000000000 / Rate)) / 1e6;
        QVERIFY2(std::fabs(placed - placedMs.at(i)) < 0.001,
                 qPrintable(QStringLiteral("after report %1: placed %2 ms off, expected %3").arg(i).arg(placed).arg(placedMs.at(i))));
        QCOMPARE(asks, asksForNext.at(i));
    }
}

QTEST_GUILESS_MAIN(PlayTimeReportsTest)
#include "playtimereports_test.moc"
