// The media benchmark asks for the precise timer period for its whole run: every way out of it,
// a refusal as much as a finished run, gives the period back. Run inside this process, where the
// count of open periods can be read.
#include "mediafixtures.h"

#include "app/commandline.h"
#include "app/modedispatch.h"
#include "platform/system/realtimethread.h"
#include "selfcheck/mediabenchmark.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class MediaBenchmarkPeriodTest : public QObject
{
    Q_OBJECT

    QTemporaryDir work;

    int run(const QStringList& options)
    {
        const QStringList arguments = QStringList { QStringLiteral("TrevaskLumorin") } + options;
        return benchmarkMedia(MediaBenchmarkSettings::fromCommandLine(CommandLine(arguments)), arguments);
    }

private slots:
    void everyWayOutGivesThePeriodBack_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("code");
        QVERIFY(work.isValid());
        const QString clips = work.filePath(QStringLiteral("clips"));
        QDir(work.path()).mkpath(QStringLiteral("clips"));
        QVERIFY(!MediaFixtures::colourBars(QDir(clips), QStringLiteral("small.mp4"), 4).isEmpty());
        QDir(work.path()).mkpath(QStringLiteral("empty"));
        const QString report = work.filePath(QStringLiteral("report.json"));
        const QStringList base { QStringLiteral("--benchmark-report"), report, QStringLiteral("--duration-ms"), QStringLiteral("3000") };
        QTest::newRow("layout refused before the period") << (QStringList { "--benchmark-media", clips, "--video-layout", "[]" } + base) << 215;
        QTest::newRow("present-only without GPU video") << (QStringList { "--benchmark-media", clips, "--gpu-present-only" } + base) << 201;
        QTest::newRow("no media in the folder") << (QStringList { "--benchmark-media", work.filePath("empty") } + base) << 200;
        QTest::newRow("raster too wide") << (QStringList { "--benchmark-media", clips, "--output-raster", "7681x100" } + base) << 201;
        QTest::newRow("report folder is a file") << (QStringList { "--benchmark-media", clips, "--benchmark-report", clips + "/small.mp4/report.json" }) << 202;
    }

    void everyWayOutGivesThePeriodBack()
    {
        QFETCH(QStringList, options);
        QCOMPARE(openPreciseTimerPeriods(), 0);
        QTEST(run(options), "code");
        QCOMPARE(openPreciseTimerPeriods(), 0);
    }

    // The count itself: an end without a begin leaves nothing to give back later.
    void unmatchedEndsChangeNothing()
    {
        endPreciseTimerPeriod();
        QCOMPARE(openPreciseTimerPeriods(), 0);
        QVERIFY(beginPreciseTimerPeriod());
        QVERIFY(beginPreciseTimerPeriod());
        QCOMPARE(openPreciseTimerPeriods(), 2);
        endPreciseTimerPeriod();
        endPreciseTimerPeriod();
        endPreciseTimerPeriod();
        QCOMPARE(openPreciseTimerPeriods(), 0);
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MediaBenchmarkPeriodTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mediabenchmarkperiod_test.moc"
