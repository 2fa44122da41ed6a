// The media benchmark mode as the tester meets it: the program started with --benchmark-media on
// media made here, judged by its exit code, its report and its progress file. Its frame figures
// are held against the screen in the cadence test beside this one.
#include "filemode.h"
#include "mediafixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int RunTimeoutMs = 120000;

// A clip whose every picture carries its own number (a burnt-in timecode where ffmpeg has fonts),
// made quickly: the test's figures come from its rate, not its look.
QString numberedClip(const QDir& dir, const QString& name, const QString& size, int rate, int seconds)
{
    const QString path = dir.filePath(name);
    const QString source = QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(rate).arg(seconds);
    const QString number = QStringLiteral(",drawtext=text='%{n}':fontsize=96:fontcolor=white:x=40:y=40");
    const QStringList encode { "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
                               QString::number(rate), path };
    if (MediaFixtures::ffmpeg(QStringList { "-f", "lavfi", "-i", source + number } + encode))
        return path;
    return MediaFixtures::ffmpeg(QStringList { "-f", "lavfi", "-i", source } + encode) ? path : QString();
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class MediaBenchmarkTest : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QString shortClips;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("home/config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("home/data")));
        return environment;
    }

    void start(QProcess& process, const QStringList& arguments) const
    {
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(work.path());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(LUMORIN_PROGRAM), QStringList { "--benchmark-media" } + arguments);
    }

    int run(const QStringList& arguments) const
    {
        QProcess process;
        start(process, arguments);
        if (!process.waitForFinished(RunTimeoutMs) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    QString reportPath(const QString& name) const { return work.filePath(QStringLiteral("reports/") + name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        const QDir root(work.path());
        for (const char* folder : { "short", "reports", "home" })
            QVERIFY(root.mkpath(QString::fromLatin1(folder)));
        shortClips = root.filePath(QStringLiteral("short"));
        QVERIFY(!numberedClip(QDir(shortClips), QStringLiteral("small.mp4"), QStringLiteral("640x360"), 25, 4).isEmpty());
        QVERIFY(!MediaFixtures::audioOnly(QDir(shortClips), QStringLiteral("linked.wav"), 5).isEmpty());
    }

    // Runs refused before anything plays: their code, and no report claiming a run.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        const QString file = QDir(shortClips).filePath(QStringLiteral("small.mp4"));
        const QString missingLayout = work.filePath(QStringLiteral("no-such-layout.json"));
        QTest::newRow("a file, not a folder") << QStringList { file } << 200;
        QTest::newRow("empty folder") << QStringList { work.filePath(QStringLiteral("home")) } << 200;
        QTest::newRow("raster too wide") << QStringList { shortClips, "--output-raster", "7681x100" } << 201;
        QTest::newRow("raster too high") << QStringList { shortClips, "--output-raster", "100x4321" } << 201;
        QTest::newRow("layout is an array") << QStringList { shortClips, "--video-layout", "[]" } << 215;
        QTest::newRow("layout file unreadable") << QStringList { shortClips, "--video-layout", "{}", "--video-layout-file", missingLayout } << 215;
        QTest::newRow("present-only without GPU video") << QStringList { shortClips, "--gpu-present-only" } << 201;
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        const QString report = reportPath(QStringLiteral("refused.json"));
        QFile::remove(report);
        QTEST(run(arguments + QStringList { "--benchmark-report", report }), "code");
        QVERIFY(!QFile::exists(report));
    }

    // A raster no image can hold ends the run before anything plays, and the report says why.
    void rasterNotAllocated()
    {
        const QString report = reportPath(QStringLiteral("unallocated.json"));
        QCOMPARE(run({ shortClips, "--benchmark-report", report, "--output-raster", "0x100" }), 204);
        const QJsonObject result = readJson(report);
        QCOMPARE(result.value("abort").toString(), QStringLiteral("Output raster allocation failed"));
        QCOMPARE(result.value("streams").toArray().size(), 0);
        QCOMPARE(result.value("measurementStartMs").toInteger(), qint64(-1));
        QCOMPARE(result.value("smoothHeuristic").toBool(), false);
    }

    // A whole short run on the processor path: every player's frames decoded, rendered into the
    // raster, measured for the duration after the first frame; progress written while it ran.
    void completeRun()
    {
        const QString report = reportPath(QStringLiteral("complete.json"));
        // A report of an earlier run that everyone could read is replaced by an owner-only one.
        FileMode::useCommonMask();
        QVERIFY(FileMode::make(report, "{}", 0644));
        QFile::remove(report + QStringLiteral(".progress"));
        QCOMPARE(run({ shortClips, "--benchmark-report", report, "--duration-ms", "3000", "--players", "2",
                       "--output-raster", "640x360", "--silent-local-audio" }),
                 0);
        const QJsonObject result = readJson(report);
        QCOMPARE(result.value("abort").toString(), QString());
        QCOMPARE(result.value("players").toInt(), 2);
        QCOMPARE(result.value("requestedDurationMs").toInt(), 3000);
        QCOMPARE(result.value("localAudioOutput").toBool(), false);
        QCOMPARE(result.value("rasterWidth").toInt(), 640);
        QVERIFY(result.value("scope").toString().startsWith("In-process engines and full CPU output-raster rendering"));
        const qint64 start = result.value("measurementStartMs").toInteger();
        const qint64 elapsed = result.value("elapsedMs").toInteger();
        QVERIFY2(start > 0 && elapsed - start >= 3000, qPrintable(QStringLiteral("%1 .. %2").arg(start).arg(elapsed)));
        QVERIFY(result.value("peakWorkingMiB").toDouble() > 10);
        QVERIFY(result.value("peakPrivateMiB").toDouble() > 1);
        QVERIFY(result.value("systemMemoryMiB").toDouble() > 100);
        QVERIFY(result.value("cpuPercentOfMachine").toDouble() > 0);
        QVERIFY(result.value("gpuUsage").toObject().contains("available"));
        const QJsonArray streams = result.value("streams").toArray();
        QCOMPARE(streams.size(), 2);
        for (const QJsonValue& value : streams) {
            const QJsonObject stream = value.toObject();
            QCOMPARE(stream.value("file").toString(), QStringLiteral("small.mp4"));
            QCOMPARE(stream.value("width").toInt(), 640);
            QCOMPARE(stream.value("nominalFps").toDouble(), 25.0);
            const qint64 decoded = stream.value("decodedFrames").toInteger();
            QVERIFY2(decoded >= 25, qPrintable(QString::number(decoded)));
            // The processor path renders the raster for every frame it is handed; one the
            // preview never showed before the next came counts as dropped, not as decoded, and
            // so does the last one when the run ended before it was painted.
            const qint64 renders = stream.value("outputRenders").toInteger();
            QVERIFY2(renders >= decoded && renders - decoded <= stream.value("droppedFrames").toInteger() + 1,
                     qPrintable(QStringLiteral("%1 renders, %2 decoded").arg(renders).arg(decoded)));
            QVERIFY(stream.value("firstFrameMs").toInteger() <= start);
            QVERIFY(stream.value("gapMaxMs").toDouble() >= stream.value("gapP95Ms").toDouble());
            QVERIFY(stream.value("gapP95Ms").toDouble() > 0);
        }
        // One memory sample per progress write, the last one from before the run ended.
        const QJsonArray samples = result.value("memorySamples").toArray();
        QVERIFY(samples.size() >= (elapsed - 500) / 500 - 2);
        QVERIFY(samples.last().toObject().value("elapsedMs").toInteger() < elapsed);
        const QJsonObject progress = readJson(report + QStringLiteral(".progress"));
        QCOMPARE(progress.value("players").toInt(), 2);
        QCOMPARE(progress.value("streams").toArray().size(), 2);
        QVERIFY(progress.value("streams").toArray().at(0).toObject().value("decodedFrames").toInteger() > 0);
        // Both name the machine's paths, processors and memory: only their owner may read them.
        QCOMPARE(FileMode::of(report), 0600);
        QCOMPARE(FileMode::of(report + QStringLiteral(".progress")), 0600);
    }

    // Decoding only needs no raster, so one that no image could hold still runs; each player
    // plays its clip linked with the folder's sound file.
    void linkedDecodeOnly()
    {
        const QString report = reportPath(QStringLiteral("linked.json"));
        QCOMPARE(run({ shortClips, "--benchmark-report", report, "--duration-ms", "3000", "--linked", "--decode-only",
                       "--output-raster", "0x100", "--silent-local-audio" }),
                 0);
        const QJsonObject result = readJson(report);
        QCOMPARE(result.value("linked").toBool(), true);
        QCOMPARE(result.value("renderOutput").toBool(), false);
        QCOMPARE(result.value("cpuOutputReadback").toBool(), false);
        QVERIFY(result.value("scope").toString().startsWith("Decode callbacks only"));
        const QJsonObject stream = result.value("streams").toArray().at(0).toObject();
        QCOMPARE(stream.value("file").toString(), QStringLiteral("small.mp4"));
        QVERIFY(stream.value("decodedFrames").toInteger() >= 25);
        QCOMPARE(stream.value("outputRenders").toInteger(), qint64(0));
        QCOMPARE(stream.value("smoothHeuristic").toBool(), false);
        // Decoding only, the gaps are those between accepted frames.
        QVERIFY(stream.value("gapP95Ms").toDouble() > 0);
    }

    // A report that cannot be written fails the run with its code after the run played.
    void unwritableReport()
    {
        const QString blocker = work.filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(run({ shortClips, "--benchmark-report", blocker + QStringLiteral("/benchmark.json"), "--duration-ms", "3000",
                       "--decode-only" }),
                 202);
    }
};

QTEST_GUILESS_MAIN(MediaBenchmarkTest)
#include "mediabenchmark_test.moc"
