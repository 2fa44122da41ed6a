// The figures the GUI output run reports from its frame counters: nearest-rank percentiles, the
// arrival rate, and a run whose route never saw a frame.
#include "measure/benchmarkframes.h"
#include "selfcheck/guioutputreport.h"

#include "filemode.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

class GuiOutputReportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void percentiles_data()
    {
        QTest::addColumn<QList<double>>("intervals");
        QTest::addColumn<double>("p95");
        QTest::addColumn<double>("max");
        QTest::newRow("none") << QList<double> {} << 0.0 << 0.0;
        QTest::newRow("one") << QList<double> { 40 } << 40.0 << 40.0;
        // Rank ceil(2.85) = 3: the one long gap is the 95th percentile of three.
        QTest::newRow("three, long last") << QList<double> { 40, 40, 120 } << 120.0 << 120.0;
        QTest::newRow("unsorted") << QList<double> { 120, 40, 40 } << 120.0 << 120.0;
        // Rank ceil(19.95) = 20 of 21: the single long gap is above it.
        QList<double> steady(20, 40.0);
        steady << 200;
        QTest::newRow("twenty steady, one long") << steady << 40.0 << 200.0;
    }
    void percentiles()
    {
        QFETCH(QList<double>, intervals);
        QFETCH(double, p95);
        QFETCH(double, max);
        QCOMPARE(GuiOutputReport::percentile(intervals, 0.95), p95);
        QCOMPARE(GuiOutputReport::percentile(intervals, 1.0), max);
    }

    void noFramesGivesZeros()
    {
        const QJsonObject metrics = GuiOutputReport::mediaMetrics(BenchmarkFrames());
        QCOMPARE(metrics.value("frames").toInteger(), 0);
        QCOMPARE(metrics.value("firstFrameMs").toInteger(), -1);
        QCOMPARE(metrics.value("lastFrameMs").toInteger(), -1);
        QCOMPARE(metrics.value("observedSpanMs").toInteger(), 0);
        QCOMPARE(metrics.value("interarrivalFps").toDouble(), 0.0);
        QCOMPARE(metrics.value("gapP95Ms").toDouble(), 0.0);
        QCOMPARE(metrics.value("gapMaxMs").toDouble(), 0.0);
    }

    // 26 new frames over one second are 25 per second; repeats add offers, not frames.
    void rateCountsNewFramesOnly()
    {
        BenchmarkFrames counters;
        for (int i = 0; i <= 25; ++i) {
            counters.accept(i * 40000, i * 40, 0);
            counters.accept(i * 40000, i * 40 + 1, 0);
        }
        const QJsonObject metrics = GuiOutputReport::mediaMetrics(counters);
        QCOMPARE(metrics.value("interarrivalFps").toDouble(), 25.0);
        QCOMPARE(metrics.value("frames").toInteger(), 26);
        QCOMPARE(metrics.value("callbacks").toInteger(), 52);
        QCOMPARE(metrics.value("observedSpanMs").toInteger(), 1000);
    }

    // The report is whole or absent: a folder that cannot take it leaves nothing and says so.
    void saveIsWholeOrNothing()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("report.json"));
        QVERIFY(GuiOutputReport::save(path, QJsonObject { { "version", "0.1.28" } }));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value("version").toString(), QStringLiteral("0.1.28"));
        QVERIFY(!GuiOutputReport::save(folder.filePath(QStringLiteral("absent/report.json")), QJsonObject()));
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("absent/report.json"))));
    }

    // The report names the machine's paths and devices: only its owner may read it, also when
    // it replaces an older report that everyone could read.
    void reportIsOwnerOnly()
    {
        FileMode::useCommonMask();
        QTemporaryDir folder;
        const QString fresh = folder.filePath(QStringLiteral("fresh.json"));
        QVERIFY(GuiOutputReport::save(fresh, QJsonObject { { "version", "0.1.28" } }));
        QCOMPARE(FileMode::of(fresh), 0600);
        const QString older = folder.filePath(QStringLiteral("older.json"));
        QVERIFY(FileMode::make(older, "{}", 0644));
        QVERIFY(GuiOutputReport::save(older, QJsonObject { { "version", "0.1.28" } }));
        QCOMPARE(FileMode::of(older), 0600);
    }
};

QTEST_GUILESS_MAIN(GuiOutputReportTest)
#include "guioutputreport_test.moc"
