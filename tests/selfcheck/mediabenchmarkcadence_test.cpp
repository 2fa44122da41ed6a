// The media benchmark's frame figures against a count the program cannot influence: the
// pictures of a numbered clip its window showed on the X screen, read by this test. Every
// picture the report counts as accepted must have reached the screen, every number the report
// counts as dropped must be missing there, and a run held with SIGSTOP must show the pictures
// the hold cost in both. The same runs hold the program's processor time against `ffmpeg -re`
// decoding the same clip at the same time, and say the ratio.
#include "cpusidebyside.h"
#include "referencedecoder.h"
#include "shownnumbers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cmath>

namespace {

constexpr int RunTimeoutMs = 120000;
constexpr int ClipSeconds = 10;
constexpr int MeasuredSeconds = 4;
// The report and the screen may differ by a frame or two a second: the last accepted picture
// may never be painted before the window closes, and the reader may look away for a moment
// on a loaded machine.
constexpr double SlackPerSecond = 2.0;

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QJsonObject firstStream(const QString& report)
{
    return readJson(report).value("streams").toArray().at(0).toObject();
}

// Media seconds the screen went through in the first two seconds of pictures: 2 at the clip's
// pace, more where the player catches up after a late start.
double mediaSecondsInFirstTwo(const QList<ShownNumbers::Sighting>& sightings, double rate)
{
    if (sightings.isEmpty())
        return 0;
    const ShownNumbers::Sighting& first = sightings.first();
    qint64 number = first.number;
    for (const ShownNumbers::Sighting& sighting : sightings) {
        if (sighting.atMs - first.atMs > 2000)
            break;
        number = sighting.number;
    }
    return double(number - first.number) / rate;
}

struct Comparison
{
    ShownNumbers::Count screen;
    qint64 accepted = 0;
    qint64 dropped = 0;
    double reportRate = 0;
    double slack = 0;
    QString figures;
};

Comparison compare(const QList<ShownNumbers::Sighting>& sightings, const QJsonObject& stream, double rate)
{
    Comparison comparison { ShownNumbers::Count(sightings), 0, 0, 0.0, 0.0, {} };
    const ShownNumbers::Count& screen = comparison.screen;
    comparison.accepted = stream.value("decodedFrames").toInteger();
    comparison.dropped = stream.value("droppedFrames").toInteger();
    comparison.reportRate = stream.value("interarrivalFps").toDouble();
    comparison.slack = SlackPerSecond * double(screen.spanMs) / 1000.0 + 2.0;
    comparison.figures = QStringLiteral("report: accepted %1, dropped %2, %3 fps, largest gap %4 ms; screen: shown %5, "
                                        "passed over %6 (at most %7 at once), %8 fps over %9 ms, longest stand %10 ms, "
                                        "%11 s of media in its first 2 s")
                             .arg(comparison.accepted)
                             .arg(comparison.dropped)
                             .arg(comparison.reportRate, 0, 'f', 2)
                             .arg(stream.value("gapMaxMs").toDouble())
                             .arg(screen.shown)
                             .arg(screen.passedOver)
                             .arg(screen.longestPassedOver)
                             .arg(screen.rate(), 0, 'f', 2)
                             .arg(screen.spanMs)
                             .arg(screen.longestStandMs)
                             .arg(mediaSecondsInFirstTwo(sightings, rate), 0, 'f', 2);
    qInfo().noquote() << comparison.figures;
    return comparison;
}

} // namespace

class MediaBenchmarkCadenceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QString clips25;
    QString clips50;
    QString clip25;
    QString clip50;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("home/config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("home/data")));
        // The window on the X screen, where this test reads it.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

    void start(QProcess& process, const QStringList& arguments) const
    {
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(work.path());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(LUMORIN_PROGRAM), QStringList { "--benchmark-media" } + arguments);
    }

    QString reportPath(const QString& name) const { return work.filePath(QStringLiteral("reports/") + name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        const QDir root(work.path());
        for (const char* folder : { "p25", "p50", "reports", "home" })
            QVERIFY(root.mkpath(QString::fromLatin1(folder)));
        clips25 = root.filePath(QStringLiteral("p25"));
        clips50 = root.filePath(QStringLiteral("p50"));
        clip25 = ShownNumbers::numberedClip(QDir(clips25), 25, ClipSeconds);
        clip50 = ShownNumbers::numberedClip(QDir(clips50), 50, ClipSeconds);
        QVERIFY(!clip25.isEmpty());
        QVERIFY(!clip50.isEmpty());
        QVERIFY(ProgramWindows().usable());
    }

    // A whole run rendering the output raster: the pictures it accepted are the pictures the
    // screen showed, the numbers it dropped are the numbers the screen never showed, and its
    // cadence is no faster than the screen's. Once the screen shows its first picture, ffmpeg
    // decodes the same clip for as long as the run measures, and the processor figures of
    // both are said side by side.
    void figuresAgreeWithScreen_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<double>("rate");
        QTest::newRow("1080p25") << clips25 << clip25 << 25.0;
        QTest::newRow("1080p50") << clips50 << clip50 << 50.0;
    }

    void figuresAgreeWithScreen()
    {
        QFETCH(QString, folder);
        QFETCH(QString, clip);
        QFETCH(double, rate);
        const QString report = reportPath(QStringLiteral("cadence.json"));
        QProcess process;
        start(process, { folder, "--benchmark-report", report, "--duration-ms", QString::number(MeasuredSeconds * 1000),
                         "--output-raster", "960x540" });
        QVERIFY(process.waitForStarted());
        ShownNumbers::Reader reader(process.processId());
        // The decoder starts with the first picture on the screen, so both decode at once.
        const QDeadlineTimer playing(RunTimeoutMs);
        while (reader.sightings().isEmpty() && !playing.hasExpired() && process.state() != QProcess::NotRunning)
            process.waitForFinished(20);
        ReferenceDecoder decoder;
        decoder.start(clip, MeasuredSeconds);
        QVERIFY(process.waitForFinished(RunTimeoutMs));
        reader.stop();
        QCOMPARE(process.exitCode(), 0);
        const CpuSideBySide processor = CpuSideBySide::of(readJson(report), decoder.finish(RunTimeoutMs));
        qInfo().noquote() << processor.text();
        QVERIFY2(processor.complete(), qPrintable(processor.text()));
        // ffmpeg decoded the stretch it was given, every frame of it.
        QCOMPARE(processor.decoder.frames, qint64(MeasuredSeconds * rate));
        const QJsonObject stream = firstStream(report);
        QCOMPARE(stream.value("nominalFps").toDouble(), rate);
        QCOMPARE(stream.value("width").toInt(), 1920);
        QCOMPARE(stream.value("loops").toInt(), 0);
        const Comparison seen = compare(reader.sightings(), stream, rate);
        QVERIFY2(seen.screen.shown >= 2 * rate, qPrintable(seen.figures));
        QCOMPARE(seen.screen.backwards, qint64(0));
        QVERIFY2(std::abs(double(seen.accepted - seen.screen.shown)) <= seen.slack, qPrintable(seen.figures));
        QVERIFY2(std::abs(double(seen.dropped - seen.screen.passedOver)) <= seen.slack, qPrintable(seen.figures));
        // The report's cadence is never above the screen's. It may be below: the report's time
        // starts with the first frame painted, the screen's only once the window is on it.
        QVERIFY2(seen.reportRate <= seen.screen.rate() + SlackPerSecond, qPrintable(seen.figures));
    }

    // The whole process held for 200 ms: of the 10 pictures a 50 fps clip passes meanwhile,
    // those that never reach the screen the report counts as dropped, and it shows the hold as
    // a gap.
    void starvedRunShowsItsDrops()
    {
        const QString report = reportPath(QStringLiteral("starved.json"));
        QProcess process;
        start(process, { clips50, "--benchmark-report", report, "--duration-ms", "3000", "--decode-only" });
        QVERIFY(process.waitForStarted());
        ShownNumbers::Reader reader(process.processId());
        // Held once the screen has shown a second of pictures, past any start-up catching up.
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && reader.sightings().size() < 50)
            QThread::msleep(20);
        QVERIFY2(!deadline.hasExpired(), qPrintable(QStringLiteral("%1 pictures seen").arg(reader.sightings().size())));
        const qint64 droppedBefore = readJson(report + QStringLiteral(".progress"))
                                         .value("streams").toArray().at(0).toObject().value("droppedFrames").toInteger();
        const qsizetype seenBefore = reader.sightings().size();
        const qint64 pid = process.processId();
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        QThread::msleep(200);
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        QVERIFY(process.waitForFinished(RunTimeoutMs));
        reader.stop();
        QCOMPARE(process.exitCode(), 0);
        const QJsonObject stream = firstStream(report);
        const Comparison seen = compare(reader.sightings(), stream, 50.0);
        // Half the hold's pictures at least, on the screen and in the report's drops since its
        // last progress before the hold: the ones decoded late in the hold may still be shown.
        const ShownNumbers::Hold held(reader.sightings(), seenBefore, 150);
        const QString hold = QStringLiteral("%1; the hold stood %2 ms, the screen passed over %3 from then on, the "
                                            "report dropped %4")
                                 .arg(seen.figures)
                                 .arg(held.standMs)
                                 .arg(held.passedOver)
                                 .arg(seen.dropped - droppedBefore);
        qInfo().noquote() << hold;
        QVERIFY2(held.standMs >= 190, qPrintable(hold));
        QVERIFY2(held.passedOver >= 5, qPrintable(hold));
        QVERIFY2(stream.value("gapMaxMs").toDouble() >= 190, qPrintable(hold));
        QVERIFY2(seen.dropped - droppedBefore >= 5, qPrintable(hold));
        QVERIFY2(std::abs(double(seen.accepted - seen.screen.shown)) <= seen.slack, qPrintable(hold));
        QVERIFY2(std::abs(double(seen.dropped - seen.screen.passedOver)) <= seen.slack, qPrintable(hold));
    }
};

QTEST_GUILESS_MAIN(MediaBenchmarkCadenceTest)
#include "mediabenchmarkcadence_test.moc"
