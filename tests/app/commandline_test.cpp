// The option rules every mode reads its command line by.
#include "app/commandline.h"
#include "app/exitstatus.h"
#include "app/modedispatch.h"

#include <QTest>

// Pins down how argument text becomes settings, from a single option up to the process exit
// status. Each _data slot fills a table and the slot of the same name runs once per row, fetching
// its columns by name. Option lookup and the parsing of numbers and rasters come first; their
// results for bad or missing text reappear in the benchmark and codec settings tested after them.
// The tests share no state, so they can run in any order or alone.
class CommandLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void optionValue_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        const QString p = QStringLiteral("prog");
        QTest::newRow("absent") << QStringList { p } << "fallback";
        QTest::newRow("last argument") << QStringList { p, "--codec-report" } << "fallback";
        QTest::newRow("next argument") << QStringList { p, "--codec-report", "out.json" } << "out.json";
        QTest::newRow("first occurrence wins") << QStringList { p, "--codec-report", "a", "--codec-report", "b" } << "a";
        QTest::newRow("value beginning with --") << QStringList { p, "--codec-report", "--headless" } << "--headless";
        // An empty argument is still a value: it must not be turned into the fallback, or a caller
        // could no longer pass an empty text on purpose.
        QTest::newRow("empty value kept") << QStringList { p, "--codec-report", "" } << "";
        QTest::newRow("joined form not recognised") << QStringList { p, "--codec-report=x.json" } << "fallback";
        QTest::newRow("case-sensitive") << QStringList { p, "--Codec-Report", "x" } << "fallback";
    }
    void optionValue()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        // The leading :: reaches the function under test. Inside this class the plain name finds
        // the slot, which takes no arguments, and the call would not compile.
        QCOMPARE(::optionValue(arguments, QStringLiteral("--codec-report"), QStringLiteral("fallback")), expected);
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("plain") << "12" << 12;
        QTest::newRow("negative") << "-3" << -3;
        QTest::newRow("word") << "many" << 0;
        QTest::newRow("empty") << "" << 0;
        // One above the largest int. The result is 0, neither wrapped to -2147483648 nor clamped
        // to 2147483647, so unreadable text and a real "0" look the same to the caller.
        QTest::newRow("above 32-bit") << "2147483648" << 0;
        QTest::newRow("largest 32-bit") << "2147483647" << 2147483647;
        QTest::newRow("fraction") << "2.5" << 0;
        QTest::newRow("hex is no number") << "0x10" << 0;
    }
    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QCOMPARE(CommandLine::toNumber(text), expected);
    }

    void raster_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("lower-case x") << "1280x720" << QSize(1280, 720);
        // Two kinds of failure show in this table. Without exactly one lower-case x the result is
        // QSize(-1, -1), which is invalid; with one, each side is read as a number and bad text
        // becomes 0.
        QTest::newRow("capital X") << "1280X720" << QSize(-1, -1);
        QTest::newRow("three parts") << "1x2x3" << QSize(-1, -1);
        // An empty width gives 0 by 720. QSize::isValid() accepts zero sides, so testing validity
        // alone does not catch this.
        QTest::newRow("empty width part") << "x720" << QSize(0, 720);
        QTest::newRow("no x") << "1920" << QSize(-1, -1);
        QTest::newRow("words") << "axb" << QSize(0, 0);
    }
    void raster()
    {
        QFETCH(QString, text);
        QFETCH(QSize, expected);
        QCOMPARE(CommandLine::toRaster(text), expected);
    }

    void runClasses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("measurement");
        QTest::addColumn<bool>("check");
        const QString p = QStringLiteral("prog");
        QTest::newRow("plain GUI start") << QStringList { p } << false << false;
        QTest::newRow("headless") << QStringList { p, "--headless" } << true << false;
        // The two flags part company over the hyphen: -self-test sets both, while the next row's
        // self-test without it sets only the check flag.
        QTest::newRow("unknown -self-test") << QStringList { p, "--nothing-self-test" } << true << true;
        QTest::newRow("self-test without hyphen") << QStringList { p, "--xself-test" } << false << true;
        QTest::newRow("render check") << QStringList { p, "--render-check" } << true << true;
        QTest::newRow("splash render check") << QStringList { p, "--splash-render-check" } << false << false;
        QTest::newRow("benchmark") << QStringList { p, "--benchmark-media", "x" } << true << false;
        QTest::newRow("output probe") << QStringList { p, "--output-probe" } << true << false;
        QTest::newRow("case matters") << QStringList { p, "--x-Self-Test" } << false << false;
    }
    void runClasses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, measurement);
        QFETCH(bool, check);
        const CommandLine commandLine(arguments);
        QCOMPARE(commandLine.isMeasurementRun(), measurement);
        QCOMPARE(commandLine.isCheckRun(), check);
    }

    void mediaBenchmarkDefaults()
    {
        const auto settings = MediaBenchmarkSettings::fromCommandLine(CommandLine({ "prog", "--benchmark-media" }));
        QCOMPARE(settings.media, QString());
        QCOMPARE(settings.reportPath, QStringLiteral("build/benchmark.json"));
        QCOMPARE(settings.players, 1);
        QCOMPARE(settings.linked, false);
        QCOMPARE(settings.sourceIndex, 0);
        QCOMPARE(settings.durationMs, 8000);
        QCOMPARE(settings.raster, QSize(1920, 1080));
        QCOMPARE(settings.repeatSource, false);
        QCOMPARE(settings.previewEnabled, true);
        QCOMPARE(settings.previewSize, QSize(-1, -1));
        QCOMPARE(settings.renderOutput, true);
    }

    void mediaBenchmarkValues()
    {
        const auto settings = MediaBenchmarkSettings::fromCommandLine(CommandLine({ "prog", "--benchmark-media", "clips",
            "--players", "many", "--linked", "--output-raster", "1280x720", "--no-preview", "--compact-preview",
            "--decode-only", "--repeat-source", "--duration-ms", "500", "--source-index", "3" }));
        QCOMPARE(settings.media, QStringLiteral("clips"));
        // The word many parses to 0 and stays 0: the default of 1 stands in for a missing value,
        // not for an unreadable one.
        QCOMPARE(settings.players, 0);
        QVERIFY(settings.linked);
        QCOMPARE(settings.raster, QSize(1280, 720));
        QVERIFY(!settings.previewEnabled);
        // --no-preview and --compact-preview are read independently, so the compact size is set
        // even though the preview is off.
        QCOMPARE(settings.previewSize, QSize(284, 160));
        QVERIFY(!settings.renderOutput);
        QVERIFY(settings.repeatSource);
        QCOMPARE(settings.durationMs, 500);
        QCOMPARE(settings.sourceIndex, 3);
        // --players as the last argument keeps its default.
        QCOMPARE(MediaBenchmarkSettings::fromCommandLine(CommandLine({ "prog", "--players" })).players, 1);
    }

    void codecCheckValues()
    {
        // The fixture folder is whatever follows --codec-self-test, even another option.
        const auto settings = CodecCheckSettings::fromCommandLine(
            CommandLine({ "prog", "--codec-self-test", "--codec-report", "report.json" }));
        QCOMPARE(settings.fixtureFolder, QStringLiteral("--codec-report"));
        // The same argument serves twice: lookup does not use up what it reads, so --codec-report
        // is the folder value above and still introduces report.json here.
        QCOMPARE(settings.reportPath, QStringLiteral("report.json"));
        QCOMPARE(settings.alphaRequired, false);
        const auto defaults = CodecCheckSettings::fromCommandLine(CommandLine({ "prog", "--codec-self-test" }));
        QCOMPARE(defaults.fixtureFolder, QStringLiteral("cache/codec-fixtures"));
        QCOMPARE(defaults.reportPath, QStringLiteral("build/codec-report.json"));
    }

    void exitStatus_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("status");
        QTest::newRow("pass") << 0 << 0;
        QTest::newRow("small code") << 2 << 2;
        QTest::newRow("largest byte") << 255 << 255;
        // 256 would wrap to 0 and a failure would read as a pass.
        QTest::newRow("256") << 256 << 255;
        // 331 has 75 in its low eight bits, which is all a parent process normally sees; capping
        // at 255 keeps it a plain failure.
        QTest::newRow("step in the 300s") << 331 << 255;
        QTest::newRow("negative") << -1 << 255;
    }
    void exitStatus()
    {
        QFETCH(int, result);
        QFETCH(int, status);
        QCOMPARE(ExitStatus::fromModeResult(result), status);
    }
};

// A QCoreApplication is enough, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "commandline_test.moc"
