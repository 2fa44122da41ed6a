/*
 * Runs real renders on small generated media and inspects three things afterwards: the cue in the
 * engine, the cache folder and the movie itself. The sources are made once, while the cache folder
 * is emptied and set again before each test. Some tests use the blocking helper and look only at
 * the outcome; others start a ProxyRender, wait for a phase, interfere and then wait for finished.
 * Two tests put a substitute tool first in PATH to slow down or spoil one step.
 */
#include "media/proxycache.h"
#include "media/proxyrender.h"
#include "testmain.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "generatedmedia.h"
#include "mediafixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Rendering a linked cue into a proxy movie, checked on the file ffmpeg wrote: codecs, layout,
// length, silence where a track has not started; and what a render must never do: read a file
// name as anything but a name, leave a partial file, or overwrite edits made while it ran.

namespace {

// Milliseconds. A ceiling for waits on slow machines, not an expected duration.
constexpr int Patience = 120000;

struct Probe
{
    QJsonObject video;
    QJsonObject audio;
    // Stays -1 when ffprobe fails, so a length check then fails as well.
    double durationMs = -1;
};

Probe probe(const QString& path)
{
    QByteArray output;
    Probe result;
    if (!MediaFixtures::run(QStringLiteral("ffprobe"), { "-v", "error", "-show_streams", "-show_format", "-of", "json", path }, &output))
        return result;
    const QJsonObject json = QJsonDocument::fromJson(output).object();
    for (const QJsonValue& stream : json.value(QStringLiteral("streams")).toArray()) {
        // Anything that is not video counts as sound, and a later stream of the same kind replaces
        // an earlier one. That suits a proxy with one of each.
        const QString type = stream.toObject().value(QStringLiteral("codec_type")).toString();
        (type == QLatin1String("video") ? result.video : result.audio) = stream.toObject();
    }
    // ffprobe writes the duration as a string in seconds, so "2.000000" becomes 2000.
    result.durationMs = json.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble() * 1000.0;
    return result;
}

// Loudest sample of a stretch of the file's sound, in dB; -200 for digital silence.
double maxVolumeDb(const QString& path, double fromSeconds, double toSeconds)
{
    QProcess ffmpeg;
    // volumedetect reports through the log on standard error, so the log level must not be lowered
    // here.
    ffmpeg.start(QStringLiteral("ffmpeg"), { "-hide_banner", "-nostdin", "-i", path, "-vn", "-af",
                                             QStringLiteral("atrim=%1:%2,volumedetect").arg(fromSeconds).arg(toSeconds), "-f", "null", "-" });
    // 1000 stands for a failed measurement. It is far from both silence and any real level, so
    // neither kind of check can pass by accident.
    if (!ffmpeg.waitForFinished(60000))
        return 1000;
    const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
    // The character class also admits "-inf", which is then turned into a number that can be
    // compared.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("max_volume: (-?[0-9.inf]+) dB")).match(log);
    if (!match.hasMatch())
        return 1000;
    return match.captured(1) == QLatin1String("-inf") ? -200 : match.captured(1).toDouble();
}

// The id joins kind and path, so a picture and a sound from the same file still get different ids.
QJsonObject track(const QString& kind, const QString& path, qint64 offsetMs = 0)
{
    return QJsonObject { { "id", kind + path }, { "kind", kind }, { "mediaPath", path }, { "offsetMs", offsetMs }, { "settings", QJsonObject() } };
}

// The default of 2000 ms is the length of the generated picture, so an unchanged cue ends with its
// video track.
QJsonObject linkedCue(const QJsonArray& tracks, const QString& audioMode = QStringLiteral("Stereo"), qint64 durationMs = 2000)
{
    return QJsonObject { { "id", "linked-cue" }, { "name", "Linked" }, { "linked", true }, { "audioMode", audioMode },
                         { "durationMs", durationMs }, { "mediaTracks", tracks } };
}

// Lists files with the name of an unfinished render. A committed proxy must not match, since the
// list has to be empty after a success too.
QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("render-*") }, QDir::Files | QDir::Hidden);
}

} // namespace

class ProxyRenderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rendersTheComposition_data();
    void rendersTheComposition();
    void namesReachTheToolsOnlyAsData();
    void progressCountsTheWholeComposition_data();
    void progressCountsTheWholeComposition();
    void editsMadeMeanwhileSurvive();
    void cancellingLeavesEverythingAsItWas_data();
    void cancellingLeavesEverythingAsItWas();
    void sourcesTouchedMeanwhileFail();
    void aFullCacheStopsTheRender();
    void aStreamShorterThanTheCompositionIsRefused_data();
    void aStreamShorterThanTheCompositionIsRefused();
    void refusals_data();
    void refusals();
    void aCacheFolderReachedThroughALinkIsRefused_data();
    void aCacheFolderReachedThroughALinkIsRefused();

private:
    bool render(Engine& engine, QString* error);

    // Kept apart from the cache, because init empties that folder and would otherwise delete the
    // sources.
    QTemporaryDir media;
    QTemporaryDir cache;
    QString picture;
    QString tone;
    QString slowProbe;
};

void ProxyRenderTest::initTestCase()
{
    QVERIFY(media.isValid() && cache.isValid());
    const QDir dir(media.path());
    picture = dir.filePath(QStringLiteral("picture.mp4"));
    // The size, rate and length return as expected values in rendersTheComposition: 160, 120, 50/1
    // and 2000 ms.
    QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=50:duration=2", "-c:v", "libx264", "-preset",
                                    "ultrafast", "-pix_fmt", "yuv420p", picture }));
    // A name that would be an option if it ever reached ffmpeg bare.
    tone = GeneratedMedia::tone(media.path(), QStringLiteral("-tone.wav"), 440, 1.0, 0.5);
    QVERIFY(!tone.isEmpty());
    // A probe that takes its time on render results, so that a cancel meets the verification.
    slowProbe = dir.filePath(QStringLiteral("slow-tools"));
    QVERIFY(QDir().mkpath(slowProbe));
    QFile script(QDir(slowProbe).filePath(QStringLiteral("ffprobe")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Only calls with render- in an argument sleep, so probing the sources stays quick. The real
    // ffprobe is written with its full path, found before PATH is changed; looked up by name, the
    // script would find itself and loop.
    script.write("#!/bin/sh\ncase \"$*\" in *render-*) sleep 20;; esac\nexec " + QStandardPaths::findExecutable("ffprobe").toUtf8() + " \"$@\"\n");
    script.close();
    // Without the execute bit the search through PATH would pass over the script.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void ProxyRenderTest::init()
{
    // Set again each time because refusals and the link test point the variable elsewhere.
    qputenv("LUMORIN_PROXY_CACHE", cache.path().toUtf8());
    // Hidden is needed to catch names with a leading dot, such as .render.lock.
    for (const QString& name : QDir(cache.path()).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(QDir(cache.path()).filePath(name));
}

// Returns when the render is over, so the cue and the cache can be checked at once. On failure the
// message is in error.
bool ProxyRenderTest::render(Engine& engine, QString* error)
{
    return ProxyRender::create(engine, error);
}

void ProxyRenderTest::rendersTheComposition_data()
{
    QTest::addColumn<QString>("audioMode");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("layout");
    QTest::newRow("stereo") << "Stereo" << 2 << "stereo";
    QTest::newRow("5.1") << "5.1" << 6 << "5.1";
    QTest::newRow("7.1") << "7.1" << 8 << "7.1";
}

void ProxyRenderTest::rendersTheComposition()
{
    QFETCH(QString, audioMode);
    QFETCH(int, channels);
    QFETCH(QString, layout);
    Engine engine;
    // The one-second tone is offset by 1000 ms and so fills the second half of the 2000 ms cue.
    engine.cues = QJsonArray { linkedCue({ track("video", picture), track("audio", tone, 1000) }, audioMode) };
    QString error;
    QVERIFY2(render(engine, &error), qPrintable(error));

    const QJsonObject proxy = engine.cues.at(0).toObject().value(QStringLiteral("proxy")).toObject();
    const QString path = proxy.value(QStringLiteral("path")).toString();
    // The record must also be accepted by ProxyCache when checked against the cue as now stored,
    // not merely name a file.
    QCOMPARE(path, ProxyCache::validPath(engine.cues.at(0).toObject(), QString()));
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(cache.path()).absoluteFilePath());
    QCOMPARE(proxy.value(QStringLiteral("profile")).toString(), QStringLiteral("ProRes 4444 / PCM 24-bit %1 / 50/1 fps").arg(layout));
    QCOMPARE(proxy.value(QStringLiteral("width")).toInt(), 160);
    QCOMPARE(proxy.value(QStringLiteral("height")).toInt(), 120);
    QCOMPARE(proxy.value(QStringLiteral("durationMs")).toInt(), 2000);

    const Probe result = probe(path);
    // ap4h is the codec tag of ProRes 4444.
    QCOMPARE(result.video.value(QStringLiteral("codec_tag_string")).toString(), QStringLiteral("ap4h"));
    QCOMPARE(result.video.value(QStringLiteral("avg_frame_rate")).toString(), QStringLiteral("50/1"));
    QCOMPARE(result.audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("pcm_s24le"));
    QCOMPARE(result.audio.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("48000"));
    QCOMPARE(result.audio.value(QStringLiteral("channels")).toInt(), channels);
    // Compared as a prefix, since ffprobe can name a variant such as 5.1(side).
    QVERIFY2(result.audio.value(QStringLiteral("channel_layout")).toString().startsWith(layout),
             qPrintable(result.audio.value(QStringLiteral("channel_layout")).toString()));
    // 100 ms is five frames at 50 fps.
    QVERIFY2(std::abs(result.durationMs - 2000) <= 100, qPrintable(QString::number(result.durationMs)));
    // The tone starts 1 s into the cue: silence before, the tone's level after.
    QVERIFY(maxVolumeDb(path, 0.0, 0.95) < -80);
    // A peak at half of full scale is 20 * log10(0.5), about -6.02 dB. The stretches measured stay
    // 50 ms clear of the point where the tone begins and of its end.
    QVERIFY(std::abs(maxVolumeDb(path, 1.05, 1.95) - -6.0) < 1.5);

    // A second render of the same cue replaces the file in one step: one proxy, no leftovers.
    QVERIFY2(render(engine, &error), qPrintable(error));
    // path still comes from the first render, so this also shows that an unchanged cue gets the
    // same file name again.
    QCOMPARE(QDir(cache.path()).entryList({ QStringLiteral("*.mov") }, QDir::Files), QStringList { QFileInfo(path).fileName() });
    QVERIFY(leftovers(cache.path()).isEmpty());
}

// A still whose name is a sequence pattern, beside a file the pattern would match, and a
// sound file whose name starts with "-": each is read as exactly the file named.
void ProxyRenderTest::namesReachTheToolsOnlyAsData()
{
    const QDir dir(media.path());
    const QString still = dir.filePath(QStringLiteral("img%d.png"));
    const QString decoy = dir.filePath(QStringLiteral("img1.png"));
    // The order matters: the red image is made as img1.png and renamed to the pattern name, which
    // frees img1.png for the blue one. Their sizes differ, so the width and height of the proxy
    // tell which file was read.
    QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "color=red:size=64x48", "-frames:v", "1", "-update", "1", decoy }));
    QVERIFY(QFile::rename(decoy, still));
    QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "color=blue:size=32x16", "-frames:v", "1", "-update", "1", decoy }));

    Engine engine;
    QJsonObject picture = track("video", still);
    // A still has no length of its own; this gives it the 1500 ms of the cue.
    picture.insert(QStringLiteral("imageDurationMs"), 1500);
    engine.cues = QJsonArray { linkedCue({ picture, track("audio", tone) }, QStringLiteral("Stereo"), 1500) };
    QString error;
    QVERIFY2(render(engine, &error), qPrintable(error));
    const QJsonObject proxy = engine.cues.at(0).toObject().value(QStringLiteral("proxy")).toObject();
    QCOMPARE(proxy.value(QStringLiteral("width")).toInt(), 64);
    QCOMPARE(proxy.value(QStringLiteral("height")).toInt(), 48);
    const Probe result = probe(proxy.value(QStringLiteral("path")).toString());
    QCOMPARE(result.video.value(QStringLiteral("width")).toInt(), 64);
    QVERIFY(std::abs(result.durationMs - 1500) <= 100);
    // The tone's level in the result proves that the sound file with the leading dash was really
    // decoded.
    QVERIFY(std::abs(maxVolumeDb(proxy.value(QStringLiteral("path")).toString(), 0.05, 0.95) - -6.0) < 1.5);
}

void ProxyRenderTest::progressCountsTheWholeComposition_data()
{
    // The units differ: microseconds written against milliseconds of composition. 30000000 us are
    // 30000 ms, half of 60000.
    QTest::addColumn<qint64>("writtenUs");
    QTest::addColumn<qint64>("compositionMs");
    QTest::addColumn<int>("percent");
    QTest::newRow("start") << 0ll << 60000ll << 0;
    QTest::newRow("half") << 30000000ll << 60000ll << 50;
    // 990 ms of 60000 are 1.65 percent, and the fraction is dropped.
    QTest::newRow("cue shorter than its tracks") << 990000ll << 60000ll << 1;
    QTest::newRow("never 100 before the commit") << 60000000ll << 60000ll << 99;
    // Values outside the range are held at its ends, 99 above and, in the next row, 0 below.
    QTest::newRow("past the end") << 90000000ll << 60000ll << 99;
    QTest::newRow("negative time") << -5000ll << 60000ll << 0;
    QTest::newRow("shortest composition") << 50000ll << 100ll << 50;
}

void ProxyRenderTest::progressCountsTheWholeComposition()
{
    QFETCH(qint64, writtenUs);
    QFETCH(qint64, compositionMs);
    QFETCH(int, percent);
    QCOMPARE(ProxyRender::percent(writtenUs, compositionMs), percent);
}

// While ffmpeg runs the show goes on being edited: a cue is added before this one and this
// one is renamed. The render writes its record into the same cue, wherever it now stands.
void ProxyRenderTest::editsMadeMeanwhileSurvive()
{
    Engine engine;
    engine.cues = QJsonArray { linkedCue({ track("video", picture), track("audio", tone, 500) }) };
    ProxyRender render(engine);
    QSignalSpy finished(&render, &ProxyRender::finished);
    QVERIFY(render.start());
    // qWaitFor keeps the event loop running, which the render needs to move on. The edit has to
    // fall after the start and before the record is written.
    QVERIFY(QTest::qWaitFor([&] { return render.phase() == ProxyRender::Phase::Rendering; }, Patience));
    QJsonObject renamed = engine.cues.at(0).toObject();
    renamed.insert(QStringLiteral("name"), QStringLiteral("Renamed meanwhile"));
    // The whole array is replaced and the cue moves from index 0 to 1, while its id stays
    // linked-cue. A record written by position would land in new-cue.
    engine.cues = QJsonArray { QJsonObject { { "id", "new-cue" }, { "name", "Added meanwhile" } }, renamed };
    // wait only sees signals that arrive during the call; the count covers a render that had
    // already finished.
    QVERIFY(finished.wait(Patience) || finished.count() == 1);
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(render.error()));
    QCOMPARE(engine.cues.size(), 2);
    // The cue now at the old position must have been left alone.
    QVERIFY(!engine.cues.at(0).toObject().contains(QStringLiteral("proxy")));
    const QJsonObject cue = engine.cues.at(1).toObject();
    QCOMPARE(cue.value(QStringLiteral("name")).toString(), QStringLiteral("Renamed meanwhile"));
    // The rename must not make the proxy invalid: the path is still accepted for the edited cue.
    QVERIFY(!ProxyCache::validPath(cue, QString()).isEmpty());
}

void ProxyRenderTest::cancellingLeavesEverythingAsItWas_data()
{
    // Passed as int, so the enum needs no registration as a meta type.
    QTest::addColumn<int>("phase");
    QTest::newRow("while probing") << int(ProxyRender::Phase::Probing);
    QTest::newRow("while rendering") << int(ProxyRender::Phase::Rendering);
    QTest::newRow("while verifying") << int(ProxyRender::Phase::Verifying);
}

void ProxyRenderTest::cancellingLeavesEverythingAsItWas()
{
    QFETCH(int, phase);
    Engine engine;
    engine.cues = QJsonArray { linkedCue({ track("video", picture), track("audio", tone) }) };
    QString error;
    // A finished render comes first, so that there is an older proxy and record which the
    // cancelled one could damage.
    QVERIFY2(render(engine, &error), qPrintable(error));
    const QJsonObject before = engine.cues.at(0).toObject();
    const QString oldProxy = before.value(QStringLiteral("proxy")).toObject().value(QStringLiteral("path")).toString();

    // A longer composition renders long enough to be caught in the act.
    QJsonObject longer = before;
    longer.insert(QStringLiteral("durationMs"), 120000);
    engine.cues = QJsonArray { longer };
    const QByteArray path = qgetenv("PATH");
    // The slow ffprobe is used for this row only. It holds the check of the result for 20 s, long
    // enough for the phase to be seen.
    if (phase == int(ProxyRender::Phase::Verifying))
        qputenv("PATH", slowProbe.toUtf8() + ':' + path);
    ProxyRender render(engine);
    QSignalSpy finished(&render, &ProxyRender::finished);
    QVERIFY(render.start());
    // The outcome is kept until PATH is restored: a failing QVERIFY leaves the function at once,
    // and later tests would go on using the slow tool.
    const bool caught = QTest::qWaitFor([&] { return int(render.phase()) == phase; }, Patience);
    qputenv("PATH", path);
    QVERIFY(caught);
    render.cancel();
    // 10 s is less than the 20 s sleep of the slow ffprobe, so a cancel that waited for the tool
    // to finish would fail here.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(render.error(), I18n::ui(QStringLiteral("Abgebrochen")));
    // Compared with the lengthened cue, which still carries the record of the earlier proxy:
    // cancelling may neither remove nor alter it.
    QCOMPARE(engine.cues.at(0).toObject(), longer);
    QVERIFY(QFile::exists(oldProxy));
    QVERIFY(leftovers(cache.path()).isEmpty());
    // The one movie left is the earlier proxy.
    QCOMPARE(QDir(cache.path()).entryList({ QStringLiteral("*.mov") }, QDir::Files).size(), 1);
}

void ProxyRenderTest::sourcesTouchedMeanwhileFail()
{
    // Works on a copy, because the other tests share the tone and its file time should not move
    // under them.
    const QString copy = QDir(media.path()).filePath(QStringLiteral("touched.wav"));
    // QFile::copy does not overwrite, so a copy left from before would make it fail.
    QFile::remove(copy);
    QVERIFY(QFile::copy(tone, copy));
    Engine engine;
    engine.cues = QJsonArray { linkedCue({ track("video", picture), track("audio", copy) }) };
    ProxyRender render(engine);
    QSignalSpy finished(&render, &ProxyRender::finished);
    QVERIFY(render.start());
    QVERIFY(QTest::qWaitFor([&] { return render.phase() == ProxyRender::Phase::Rendering; }, Patience));
    QFile file(copy);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Only the modification time changes, not the content. That alone must fail the render, and 30
    // s is enough to show even where file times are coarse.
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(30), QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(finished.wait(Patience) || finished.count() == 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(render.error(), I18n::ui(QStringLiteral("Quellen wurden während des Renderns geändert")));
    QVERIFY(!engine.cues.at(0).toObject().contains(QStringLiteral("proxy")));
    // ffmpeg may well have written a complete movie by then, but it must not appear in the cache
    // under a final name.
    QVERIFY(QDir(cache.path()).entryList({ QStringLiteral("*.mov") }, QDir::Files).isEmpty());
}

// A foreign file already filling the 20 GiB budget (sparse: it costs no disk).
void ProxyRenderTest::aFullCacheStopsTheRender()
{
    QFile foreign(QDir(cache.path()).filePath(QStringLiteral("foreign.bin")));
    // Resizing a new file sets its length without writing data, so the budget is used up at once.
    QVERIFY(foreign.open(QIODevice::WriteOnly) && foreign.resize(ProxyCache::BudgetBytes));
    foreign.close();
    Engine engine;
    engine.cues = QJsonArray { linkedCue({ track("video", picture), track("audio", tone) }, QStringLiteral("Stereo"), 30000) };
    QString error;
    QVERIFY(!render(engine, &error));
    QVERIFY2(error.contains(I18n::ui(QStringLiteral("Proxy überschreitet das Cachelimit oder zu wenig freier Speicher"))), qPrintable(error));
    // Making room must not cost a file that the cache did not write itself.
    QVERIFY(foreign.exists());
    QVERIFY(leftovers(cache.path()).isEmpty());
    QVERIFY(QDir(cache.path()).entryList({ QStringLiteral("*.mov") }, QDir::Files).isEmpty());
    QVERIFY(!engine.cues.at(0).toObject().contains(QStringLiteral("proxy")));
}

void ProxyRenderTest::aStreamShorterThanTheCompositionIsRefused_data()
{
    QTest::addColumn<QString>("streams");
    // In the script below input 0 is the full movie and input 1 the same movie read for 0.5 s.
    // This row therefore joins a short picture to the full sound, the next one the reverse.
    QTest::newRow("picture") << "-map 1:v -map 0:a";
    QTest::newRow("sound") << "-map 0:v -map 1:a";
}

// An ffmpeg whose result has one stream cut to 0.5 s while the other spans the whole cue, so
// the container is as long as the composition: the render fails and nothing is committed.
void ProxyRenderTest::aStreamShorterThanTheCompositionIsRefused()
{
    QFETCH(QString, streams);
    const QString tools = QDir(media.path()).filePath(QStringLiteral("cutting-tools"));
    QVERIFY(QDir().mkpath(tools));
    QFile script(QDir(tools).filePath(QStringLiteral("ffmpeg")));
    // The script is written anew for each row, as the stream selection is part of its text.
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray real = QStandardPaths::findExecutable("ffmpeg").toUtf8();
    // The real ffmpeg runs first with its arguments untouched, and a failure ends the script with
    // the same status. The last argument is the output; taking it with ${@: -1} needs bash. mv
    // knows no file: prefix, so that is stripped. The cut version is written beside the movie and
    // moved over it, with -f mov because .cut names no format.
    script.write("#!/bin/bash\n" + real + " \"$@\" || exit\noutput=\"${@: -1}\"\noutput=\"${output#file:}\"\n" + real
                 + " -v error -y -i \"$output\" -t 0.5 -i \"$output\" " + streams.toUtf8()
                 + " -c copy -f mov \"$output.cut\" && mv \"$output.cut\" \"$output\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Engine engine;
    engine.cues = QJsonArray { linkedCue({ track("video", picture), track("audio", tone) }) };
    const QJsonObject before = engine.cues.at(0).toObject();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", tools.toUtf8() + ':' + path);
    QString error;
    const bool rendered = render(engine, &error);
    // Restored before the first check of the result, so that a failure there does not leave the
    // substitute in place for later tests.
    qputenv("PATH", path);
    QVERIFY(!rendered);
    QCOMPARE(error, I18n::ui(QStringLiteral("Proxy-Dauer stimmt nicht mit der Komposition überein")));
    // The cue had no proxy before, so equality also rules out a record that points to the spoiled
    // movie.
    QCOMPARE(engine.cues.at(0).toObject(), before);
    QVERIFY(QDir(cache.path()).entryList({ QStringLiteral("*.mov") }, QDir::Files).isEmpty());
    QVERIFY(leftovers(cache.path()).isEmpty());
}

// The first column names the one thing refusals alters in an otherwise good cue, the second is the
// message it must lead to.
void ProxyRenderTest::refusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("unlinked") << "unlinked" << "Proxy ist nur für Linked-Cues verfügbar";
    QTest::newRow("channel order") << "audioMode" << "Proxy benötigt die Standard-Kanalreihenfolge";
    QTest::newRow("other audio device") << "audioDevice" << "Proxy benötigt dasselbe Audiogerät für alle Spuren";
    QTest::newRow("missing source") << "missing" << "Quelldatei fehlt oder ist nicht lesbar";
    QTest::newRow("no picture in the video track") << "no picture" << "Keine Videospur gefunden";
    QTest::newRow("out before in") << "out before in" << "Ungültige Spur-Dauer";
    QTest::newRow("another render holds the cache") << "locked" << "Ein anderer Proxy-Render verwendet diesen Cache bereits.";
}

void ProxyRenderTest::refusals()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    QJsonObject audio = track("audio", tone);
    QJsonObject video = track("video", picture);
    QJsonObject cue = linkedCue({ video, audio });
    if (change == QLatin1String("unlinked"))
        cue.insert(QStringLiteral("linked"), false);
    if (change == QLatin1String("audioMode"))
        cue.insert(QStringLiteral("audioMode"), QStringLiteral("5.1 (Film)"));
    if (change == QLatin1String("audioDevice"))
        audio.insert(QStringLiteral("audioDevice"), QStringLiteral("other"));
    if (change == QLatin1String("missing"))
        audio.insert(QStringLiteral("mediaPath"), QDir(media.path()).filePath(QStringLiteral("gone.wav")));
    // The tone is a readable file, so it gets past the check for missing sources and fails only
    // for want of a picture.
    if (change == QLatin1String("no picture"))
        video.insert(QStringLiteral("mediaPath"), tone);
    if (change == QLatin1String("out before in"))
        audio.insert(QStringLiteral("settings"), QJsonObject { { "inMs", 800 }, { "outMs", 300 } });
    // JSON objects are copied by value: the cue still holds the tracks as they were before the
    // changes above, so the altered ones must be put in again. The two excepted rows change the
    // cue itself.
    if (change != QLatin1String("unlinked") && change != QLatin1String("audioMode"))
        cue.insert(QStringLiteral("mediaTracks"), QJsonArray { video, audio });
    // Lives until the function returns, so in the locked row the lock is held for the whole
    // render. tryLock(0) does not wait.
    QLockFile other(QDir(cache.path()).filePath(QStringLiteral(".render.lock")));
    if (change == QLatin1String("locked"))
        QVERIFY(other.tryLock(0));
    // An unusable cue never creates the cache folder.
    const QString folder = QDir(cache.path()).filePath(QStringLiteral("not-yet"));
    if (change == QLatin1String("unlinked"))
        qputenv("LUMORIN_PROXY_CACHE", folder.toUtf8());

    Engine engine;
    engine.cues = QJsonArray { cue };
    QString error;
    QVERIFY(!render(engine, &error));
    // Only the beginning is compared, which leaves room for details after the message.
    QVERIFY2(error.startsWith(I18n::ui(message)), qPrintable(error));
    QCOMPARE(engine.cues.at(0).toObject(), cue);
    // Tells something in the unlinked row only, the one in which the cache variable names this
    // folder.
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(leftovers(cache.path()).isEmpty());
}

void ProxyRenderTest::aCacheFolderReachedThroughALinkIsRefused_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("the link") << "";
    // With a slash or a dot after it the path resolves to the folder behind the link, so a test
    // for a link on the path as written would find an ordinary folder.
    QTest::newRow("a slash after it") << "/";
    QTest::newRow("a dot after it") << "/.";
}

// However the folder is written, a cache given as a link never has a render or its clean-up
// write or delete in the folder the link points to.
void ProxyRenderTest::aCacheFolderReachedThroughALinkIsRefused()
{
    QFETCH(QString, suffix);
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    // Bait for the clean-up: it has the name of an unfinished render and is dated three days back,
    // so it looks abandoned.
    const QString abandoned = QDir(outside.path()).filePath(QStringLiteral("render-AbCd12.mov"));
    QFile old(abandoned);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("not ours");
    QVERIFY(old.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime));
    old.close();
    const QString link = QDir(media.path()).filePath(QStringLiteral("cache-link"));
    // Removes the link of the previous row, not the folder behind it. QFile::link would fail if
    // the name were still taken.
    QFile::remove(link);
    QVERIFY(QFile::link(outside.path(), link));
    qputenv("LUMORIN_PROXY_CACHE", (link + suffix).toUtf8());

    Engine engine;
    const QJsonObject cue = linkedCue({ track("video", picture), track("audio", tone) });
    engine.cues = QJsonArray { cue };
    QString error;
    QVERIFY(!render(engine, &error));
    QCOMPARE(error, I18n::ui(QStringLiteral("Proxy-Cache kann nicht angelegt werden")));
    QCOMPARE(engine.cues.at(0).toObject(), cue);
    // The folder must hold the old file and nothing else. Hidden files are listed too, so a lock
    // file created through the link would show up.
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("render-AbCd12.mov") });
}

LUMORIN_TEST_MAIN(ProxyRenderTest)
#include "proxyrender_test.moc"
