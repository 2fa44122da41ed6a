#include "media/proxyrender.h"
#include "testmain.h"

#include "engine/engine.h"
#include "generatedmedia.h"
#include "mediafixtures.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

// Where each track of a linked cue stands in its proxy, read back from the rendered file with
// ffmpeg's own tools: every stream spans the composition on its own, a picture is transparent
// before its offset and after its end and shows the source frame of its timeline time between,
// and a sound is silent before its offset and keeps its level (after its in point and fade) up
// to the track's end.

namespace {

// Timeline times sit half a frame (25 fps) away from frame edges, so that a seek lands on one
// frame in the proxy and on the same frame in the source.
struct PictureCheck
{
    double at = 0;
    double sourceAt = 0; // below 0: transparent
};

struct SoundCheck
{
    double from = 0;
    double to = 0;
    double lowestDb = 0; // loudest sample in the stretch, in dB
    double highestDb = 0;
};

constexpr double Silent = -200;
constexpr double DigitalSilenceDb = -80;
// The tones' peaks: 0.5 (-6 dB), the stepped tone's first second 0.25 (-12 dB).
constexpr double LevelToleranceDb = 1.5;

SoundCheck silence(double from, double to)
{
    return SoundCheck { from, to, Silent, DigitalSilenceDb };
}

SoundCheck level(double from, double to, double db)
{
    return SoundCheck { from, to, db - LevelToleranceDb, db + LevelToleranceDb };
}

QString errorOutput(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList { "-hide_banner", "-nostdin" } + arguments);
    if (!ffmpeg.waitForFinished(60000))
        return QString();
    return QString::fromUtf8(ffmpeg.readAllStandardError());
}

// Loudest sample of a stretch of the proxy's sound, in dB; Silent for digital silence.
double maxVolumeDb(const QString& path, double from, double to)
{
    const QString log = errorOutput({ "-i", path, "-vn", "-af", QStringLiteral("atrim=%1:%2,volumedetect").arg(from).arg(to), "-f", "null", "-" });
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("max_volume: (-?[0-9.inf]+) dB")).match(log);
    if (!match.hasMatch())
        return 1000;
    return match.captured(1) == QLatin1String("-inf") ? Silent : match.captured(1).toDouble();
}

// PSNR of the brightness of the proxy's frame at `at` against the source's frame at `sourceAt`.
double pictureMatchDb(const QString& proxy, double at, const QString& source, double sourceAt)
{
    const QString log = errorOutput({ "-ss", QString::number(at), "-i", proxy, "-ss", QString::number(sourceAt), "-i", source,
                                      "-filter_complex",
                                      "[0:v]format=gray,setpts=PTS-STARTPTS[proxy];[1:v]format=gray,setpts=PTS-STARTPTS[source];"
                                      "[proxy][source]psnr",
                                      "-frames:v", "1", "-f", "null", "-" });
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("average:([0-9.]+|inf)")).match(log);
    if (!match.hasMatch())
        return -1;
    return match.captured(1) == QLatin1String("inf") ? 1000 : match.captured(1).toDouble();
}

// The lowest and highest alpha of the proxy's frame at `at`; {-1, -1} when none was read.
std::pair<int, int> alphaRange(const QString& proxy, double at)
{
    QByteArray alpha;
    if (!MediaFixtures::run(QStringLiteral("ffmpeg"), { "-v", "error", "-nostdin", "-ss", QString::number(at), "-i", proxy, "-frames:v", "1",
                                                       "-vf", "alphaextract,format=gray", "-f", "rawvideo", "-" },
                            &alpha)
        || alpha.isEmpty())
        return { -1, -1 };
    const auto [lowest, highest] = std::minmax_element(alpha.cbegin(), alpha.cend(), [](char a, char b) { return quint8(a) < quint8(b); });
    return { quint8(*lowest), quint8(*highest) };
}

struct Streams
{
    double pictureMs = -1;
    double soundMs = -1;
    int channels = 0;
};

Streams streams(const QString& path)
{
    QByteArray output;
    Streams result;
    if (!MediaFixtures::run(QStringLiteral("ffprobe"), { "-v", "error", "-show_streams", "-of", "json", path }, &output))
        return result;
    for (const QJsonValue& value : QJsonDocument::fromJson(output).object().value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const double ms = stream.value(QStringLiteral("duration")).toString().toDouble() * 1000.0;
        if (stream.value(QStringLiteral("codec_type")).toString() == QLatin1String("video"))
            result.pictureMs = ms;
        else
            result.soundMs = ms;
        result.channels = std::max(result.channels, stream.value(QStringLiteral("channels")).toInt());
    }
    return result;
}

QJsonObject track(const QString& kind, const QString& path, qint64 offsetMs, const QJsonObject& settings = QJsonObject())
{
    return QJsonObject { { "id", kind + QString::number(offsetMs) + path }, { "kind", kind }, { "mediaPath", path },
                         { "offsetMs", offsetMs }, { "settings", settings } };
}

} // namespace

Q_DECLARE_METATYPE(QList<PictureCheck>)
Q_DECLARE_METATYPE(QList<SoundCheck>)

class ProxyTimelineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachTrackKeepsItsPlace_data();
    void eachTrackKeepsItsPlace();

private:
    QTemporaryDir media;
    QTemporaryDir cache;
    QString picture;
    QString still;
    QString tone;
    QString steppedWav;
    QString steppedAac;
};

void ProxyTimelineTest::initTestCase()
{
    QVERIFY(media.isValid() && cache.isValid());
    qputenv("LUMORIN_PROXY_CACHE", cache.path().toUtf8());
    const QDir dir(media.path());
    // Every frame differs from its neighbours (moving pattern, running counter).
    picture = dir.filePath(QStringLiteral("picture.mp4"));
    QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=96x72:rate=25:duration=2", "-c:v", "libx264", "-preset",
                                    "ultrafast", "-pix_fmt", "yuv420p", picture }));
    still = dir.filePath(QStringLiteral("still.png"));
    QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", "-update", "1", still }));
    tone = GeneratedMedia::tone(media.path(), QStringLiteral("tone.wav"), 440, 2.0, 0.5);
    // -12 dB in the first second, -6 dB in the second: which part plays tells the in point.
    steppedWav = GeneratedMedia::steppedTone(media.path(), QStringLiteral("stepped.wav"), 440, 2.0, 1.0, 0.25, 0.5);
    QVERIFY(!tone.isEmpty() && !steppedWav.isEmpty());
    steppedAac = dir.filePath(QStringLiteral("stepped.mp4"));
    QVERIFY(MediaFixtures::ffmpeg({ "-i", steppedWav, "-c:a", "aac", "-b:a", "192k", steppedAac }));
}

void ProxyTimelineTest::eachTrackKeepsItsPlace_data()
{
    QTest::addColumn<QString>("audioMode");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("cueMs");
    QTest::addColumn<QJsonArray>("tracks");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QList<PictureCheck>>("pictures");
    QTest::addColumn<QList<SoundCheck>>("sounds");

    const QJsonObject withInPoint { { "inMs", 500 } };
    QJsonObject shortStill = track("video", still, 400);
    shortStill.insert(QStringLiteral("imageDurationMs"), 1000);
    const QList<PictureCheck> fromTheStart { { 0.5, 0.5 }, { 2.5, -1 } };
    const QList<SoundCheck> steppedFromItsInPoint { silence(0, 1.45), level(1.55, 1.95, -12), level(2.05, 2.95, -6), silence(3.05, 3.45) };

    QTest::newRow("picture offset") << "Stereo" << 2 << 3000ll << QJsonArray { track("video", picture, 1000), track("audio", tone, 0) }
                                    << picture << QList<PictureCheck> { { 0.5, -1 }, { 1.5, 0.5 }, { 2.5, 1.5 } }
                                    << QList<SoundCheck> { level(0.05, 1.95, -6), silence(2.05, 2.95) };
    QTest::newRow("sound offset") << "Stereo" << 2 << 3500ll << QJsonArray { track("video", picture, 0), track("audio", tone, 1000) }
                                  << picture << fromTheStart
                                  << QList<SoundCheck> { silence(0, 0.95), level(1.05, 2.95, -6), silence(3.05, 3.45) };
    QTest::newRow("in point on WAV") << "Stereo" << 2 << 3500ll
                                     << QJsonArray { track("video", picture, 0), track("audio", steppedWav, 1000, withInPoint) } << picture
                                     << fromTheStart << steppedFromItsInPoint;
    QTest::newRow("in point on AAC in MP4") << "Stereo" << 2 << 3500ll
                                            << QJsonArray { track("video", picture, 0), track("audio", steppedAac, 1000, withInPoint) }
                                            << picture << fromTheStart << steppedFromItsInPoint;
    // The tone's in point 0.5 s stands at 1.0 s; its fade-in of 1 s reaches full level at 2.0 s.
    QTest::newRow("in point, fade and picture offset")
        << "Stereo" << 2 << 3000ll
        << QJsonArray { track("video", picture, 400), track("audio", tone, 500, { { "inMs", 500 }, { "fadeInMs", 1000 } }) } << picture
        << QList<PictureCheck> { { 0.22, -1 }, { 1.02, 0.62 }, { 2.62, -1 } }
        << QList<SoundCheck> { silence(0, 0.95), SoundCheck { 1.05, 1.45, -20, -10 }, level(2.05, 2.45, -6), silence(2.55, 2.95) };
    QTest::newRow("still shorter than its cue") << "Stereo" << 2 << 3000ll << QJsonArray { shortStill, track("audio", tone, 0) } << still
                                                << QList<PictureCheck> { { 0.22, -1 }, { 1.02, 0 }, { 2.02, -1 } }
                                                << QList<SoundCheck> { level(0.05, 1.95, -6), silence(2.05, 2.95) };
    for (const auto& [mode, channels] : { std::pair { "5.1", 6 }, std::pair { "7.1", 8 } })
        QTest::newRow(mode) << mode << channels << 3000ll << QJsonArray { track("video", picture, 0), track("audio", tone, 1000) } << picture
                            << fromTheStart << QList<SoundCheck> { silence(0, 0.95), level(1.05, 2.95, -6) };
}

void ProxyTimelineTest::eachTrackKeepsItsPlace()
{
    QFETCH(QString, audioMode);
    QFETCH(int, channels);
    QFETCH(qint64, cueMs);
    QFETCH(QJsonArray, tracks);
    QFETCH(QString, source);
    QFETCH(QList<PictureCheck>, pictures);
    QFETCH(QList<SoundCheck>, sounds);

    Engine engine;
    engine.cues = QJsonArray { QJsonObject { { "id", "linked-cue" }, { "linked", true }, { "audioMode", audioMode },
                                             { "durationMs", cueMs }, { "mediaTracks", tracks } } };
    QString error;
    QVERIFY2(ProxyRender::create(engine, &error), qPrintable(error));
    const QJsonObject record = engine.cues.at(0).toObject().value(QStringLiteral("proxy")).toObject();
    const QString proxy = record.value(QStringLiteral("path")).toString();
    QCOMPARE(record.value(QStringLiteral("durationMs")).toInteger(), cueMs);

    const Streams found = streams(proxy);
    QVERIFY2(std::abs(found.pictureMs - cueMs) <= 40, qPrintable(QStringLiteral("picture stream %1 ms").arg(found.pictureMs)));
    QVERIFY2(std::abs(found.soundMs - cueMs) <= 20, qPrintable(QStringLiteral("sound stream %1 ms").arg(found.soundMs)));
    QCOMPARE(found.channels, channels);

    for (const PictureCheck& check : pictures) {
        const auto [lowest, highest] = alphaRange(proxy, check.at);
        if (check.sourceAt < 0) {
            QVERIFY2(highest == 0, qPrintable(QStringLiteral("alpha up to %1 at %2 s").arg(highest).arg(check.at)));
            continue;
        }
        QVERIFY2(lowest == 255, qPrintable(QStringLiteral("alpha down to %1 at %2 s").arg(lowest).arg(check.at)));
        // The same frame matches by about 54 dB here, its neighbour by about 25 dB.
        const double match = pictureMatchDb(proxy, check.at, source, check.sourceAt);
        QVERIFY2(match >= 40, qPrintable(QStringLiteral("frame at %1 s matches the source at %2 s by %3 dB")
                                             .arg(check.at)
                                             .arg(check.sourceAt)
                                             .arg(match)));
    }
    for (const SoundCheck& check : sounds) {
        const double db = maxVolumeDb(proxy, check.from, check.to);
        QVERIFY2(db >= check.lowestDb && db <= check.highestDb,
                 qPrintable(QStringLiteral("%1 dB from %2 s to %3 s").arg(db).arg(check.from).arg(check.to)));
    }
}

LUMORIN_TEST_MAIN(ProxyTimelineTest)
#include "proxytimeline_test.moc"
