#include "runtimeshow.h"
#include "testmain.h"

#include "generatedmedia.h"

#include "app/i18n.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

// A seek that an operator sends right after GO, while the cue's pass is still loading or
// waiting for its first picture, must land like any later seek: the position, the picture and
// the sound continue from the new point, every time. That holds too when the seek comes before
// the pass has opened its file and nobody knows the media's length yet (a cue whose length was
// never probed): the seek is taken, and held to the length once the pass knows it.

using namespace RuntimeShow;

namespace {

constexpr qint64 TargetMs = 1500;
constexpr int Tries = 3;

struct Heard
{
    qint64 mediaMs;
    qint64 atMs;
};

}

class EarlySeekTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void seekRightAfterGoLands_data();
    void seekRightAfterGoLands();
    void seekOutsideTheMedia_data();
    void seekOutsideTheMedia();
    void seekBeforeFirstPictureArrives_data();
    void seekBeforeFirstPictureArrives();

private:
    QJsonObject record(const QString& kind, bool probed) const;
    bool start(const QJsonObject& record);

    QTemporaryDir media;
    QString clip;
    QString tone;
    QString film;
    std::unique_ptr<Engine> engine;
    QList<Heard> heard;
    // Frames handed to the sound cards (on decoding threads as well).
    std::atomic<qint64> cardFrames { 0 };
};

void EarlySeekTest::initTestCase()
{
    QVERIFY(media.isValid());
    const QDir dir(media.path());
    clip = dir.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=5", "-f", "lavfi",
                                    "-i", "sine=frequency=440:duration=5:sample_rate=48000", "-c:v", "libx264",
                                    "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", clip }));
    tone = MediaFixtures::audioOnly(dir, QStringLiteral("tone.wav"), 5);
    QVERIFY(!tone.isEmpty());
    film = GeneratedMedia::noiseFilm(media.path(), QStringLiteral("film.mkv"), 1920, 1080, 10, 0.2);
    QVERIFY(!film.isEmpty());
}

void EarlySeekTest::cleanup()
{
    engine.reset();
    drainDeletions();
}

void EarlySeekTest::seekRightAfterGoLands_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("probed");
    QTest::addColumn<int>("waitMs");
    const QStringList kinds { QStringLiteral("video"), QStringLiteral("audio"), QStringLiteral("audio track"), QStringLiteral("tracks") };
    const QStringList names { QStringLiteral("video with sound"), QStringLiteral("sound file"), QStringLiteral("audio track"),
                              QStringLiteral("video and audio tracks") };
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        QTest::newRow(qPrintable(names.at(i))) << kinds.at(i) << true << 100;
        // No event is handled between GO and seek: the pass cannot have opened its file.
        QTest::newRow(qPrintable(names.at(i) + QStringLiteral(", length unknown"))) << kinds.at(i) << false << 0;
    }
}

// The cue of a table row; `probed`: with the media's length as the probe writes it.
QJsonObject EarlySeekTest::record(const QString& kind, bool probed) const
{
    Engine probe;
    const bool sound = kind == QLatin1String("audio") || kind == QLatin1String("audio track");
    QJsonObject record = cue(probe, sound ? tone : clip, probed ? QJsonObject { { "durationMs", 5000 } } : QJsonObject());
    if (kind == QLatin1String("audio track"))
        record.insert(QStringLiteral("mediaTracks"), QJsonArray { track("audio", tone) });
    if (kind == QLatin1String("tracks"))
        record.insert(QStringLiteral("mediaTracks"), QJsonArray { track("video", clip), track("audio", tone) });
    return record;
}

// A fresh show of the one cue, its GO given; every buffer the runtime hands out is noted with
// its media time and the runtime time it was handed over at.
bool EarlySeekTest::start(const QJsonObject& record)
{
    engine.reset();
    drainDeletions();
    heard.clear();
    cardFrames = 0;
    engine = std::make_unique<Engine>();
    Engine& e = *engine;
    // The card plays before the cue is there, so that the cue's length is still unknown at its GO.
    e.enableCueRuntime();
    if (!cardsPlaying(e))
        return false;
    e.cues.append(record);
    e.audioTap = [this, &e](const QString&, const QAudioBuffer& buffer, qint64) {
        heard.append({ buffer.startTime() / 1000, e.runtime()->now() });
    };
    e.runtime()->soundCardTap = [this](const QString&, const QAudioBuffer& buffer, qint64) { cardFrames += buffer.frameCount(); };
    return play(e, 0);
}

void EarlySeekTest::seekRightAfterGoLands()
{
    QFETCH(QString, kind);
    QFETCH(bool, probed);
    QFETCH(int, waitMs);
    const QJsonObject cue = record(kind, probed);
    const bool visual = kind == QLatin1String("video") || kind == QLatin1String("tracks");

    for (int attempt = 0; attempt < Tries; ++attempt) {
        QVERIFY2(start(cue), qPrintable(engine->lastError));
        Engine& e = *engine;
        if (waitMs > 0)
            QTest::qWait(waitMs);
        else
            QCOMPARE(e.duration(), 0);
        QVERIFY2(e.command(QStringLiteral("seek"), { { "positionMs", TargetMs } }), qPrintable(e.lastError));
        const qint64 seekedAt = e.runtime()->now();
        // The answer already names the new position.
        QVERIFY2(e.position() >= TargetMs && e.position() < TargetMs + 200, qPrintable(QString::number(e.position())));

        QVERIFY(QTest::qWaitFor([&] {
            const CueRuntime::Run* run = e.runtime()->runs.empty() ? nullptr : e.runtime()->runs.front().get();
            return run && !run->cycles.empty() && run->cycles.front()->live && run->cycles.front()->anchored;
        }, Patience));
        const CueRuntime::Cycle& pass = *e.runtime()->runs.front()->cycles.front();
        const qint64 liveAt = std::max(seekedAt, e.runtime()->now());
        // The media runs from the seek target, keeps running, and the runtime clock follows it.
        QTest::qWait(400);
        const qint64 position = e.position();
        QVERIFY2(position >= TargetMs && position < TargetMs + 2500, qPrintable(QString::number(position)));
        QVERIFY(QTest::qWaitFor([&] { return e.position() > position + 300; }, Patience));
        const qint64 drift = e.runtime()->now() - pass.anchorMs - e.position();
        QVERIFY2(std::abs(drift) < 200, qPrintable(QString::number(drift)));
        if (visual) {
            QVERIFY(pass.lastFrame.isValid());
            QVERIFY2(pass.lastFrameMs >= TargetMs, qPrintable(QString::number(pass.lastFrameMs)));
        }
        // Sound heard once the pass plays and the seek has had time to land comes from the new
        // point on (a picture's pass is muted until its release). A loaded machine may take a
        // while to bring a track cue's lanes to it, so the first of it is waited for.
        const auto fromTarget = [&] {
            return std::count_if(heard.begin(), heard.end(), [&](const Heard& buffer) {
                return buffer.atMs > liveAt + 300 && buffer.mediaMs >= TargetMs - 100;
            });
        };
        QVERIFY2(QTest::qWaitFor([&] { return fromTarget() > 0; }, Patience),
                 qPrintable(QStringLiteral("attempt %1: nothing heard from the target").arg(attempt)));
        const auto early = std::count_if(heard.begin(), heard.end(), [&](const Heard& buffer) {
            return buffer.atMs > liveAt + 300 && buffer.mediaMs < TargetMs - 100;
        });
        QCOMPARE(early, 0);
    }
}

void EarlySeekTest::seekOutsideTheMedia_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("probed");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<qint64>("targetMs");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("negative before the file opens") << "audio" << false << false << qint64(-1) << false;
    QTest::newRow("beyond the end once it is known") << "audio" << false << true << qint64(9000) << false;
    QTest::newRow("beyond the probed length") << "audio" << true << false << qint64(9000) << false;
    QTest::newRow("beyond an unknown end, sound file") << "audio" << false << false << qint64(9000) << true;
    QTest::newRow("beyond an unknown end, video") << "video" << false << false << qint64(9000) << true;
    QTest::newRow("beyond an unknown end, audio track") << "audio track" << false << false << qint64(9000) << true;
}

// A seek past the end is refused wherever the length is known, from the pass's media or from
// the probe. Taken while nobody knows it, it lands at the end once the pass does: the cue ends
// there like one sought to its very end, with no error and without sounding what lay before.
void EarlySeekTest::seekOutsideTheMedia()
{
    QFETCH(QString, kind);
    QFETCH(bool, probed);
    QFETCH(bool, opened);
    QFETCH(qint64, targetMs);
    QFETCH(bool, accepted);
    QVERIFY2(start(record(kind, probed)), qPrintable(engine->lastError));
    Engine& e = *engine;
    if (opened)
        QVERIFY(QTest::qWaitFor([&] { return e.duration() > 0; }, Patience));
    const bool ok = e.command(QStringLiteral("seek"), { { "positionMs", double(targetMs) } });
    QCOMPARE(ok, accepted);
    if (!accepted) {
        QCOMPARE(e.lastError, I18n::ui(QStringLiteral("Position out of range")));
        QVERIFY2(e.position() < 1000, qPrintable(QString::number(e.position())));
        QCOMPARE(e.runtime()->runs.size(), size_t(1));
        return;
    }
    // The answer names where the cue is going, as far as anybody can tell.
    QCOMPARE(e.position(), targetMs);
    qint64 beyondKnownEnd = -1;
    QVERIFY(QTest::qWaitFor([&] {
        if (e.duration() > 0 && e.position() > e.duration())
            beyondKnownEnd = e.position();
        return e.runtime()->runs.empty();
    }, Patience));
    QVERIFY2(e.lastError.isEmpty(), qPrintable(e.lastError));
    QCOMPARE(beyondKnownEnd, -1);
    // At most what a decoder hands over around the end of its media; the cue's 5 s never.
    QVERIFY2(cardFrames < 48 * 500, qPrintable(QStringLiteral("%1 ms on the sound cards").arg(cardFrames / 48)));
}

// On a loaded machine a film's first picture can reach the runtime seconds after its player
// began to play, and the operator's seek comes before it. The run still goes live at the sought
// point, shows its picture and sounds on the cards from there, like a seek on a quiet machine.
// Holding the runtime's thread after GO stands in for the load: the pass's player plays on its
// own thread meanwhile, and its pictures wait in the runtime's queue.
void EarlySeekTest::seekBeforeFirstPictureArrives_data()
{
    QTest::addColumn<bool>("large");
    QTest::addColumn<qint64>("soughtMs");
    // Both sought between key frames.
    QTest::newRow("small clip") << false << TargetMs;
    QTest::newRow("1080p film, a key frame every 2 s") << true << qint64(1000);
}

void EarlySeekTest::seekBeforeFirstPictureArrives()
{
    QFETCH(bool, large);
    QFETCH(qint64, soughtMs);
    constexpr qint64 HeldMs = 2500;
    const qint64 SoughtMs = soughtMs;
    Engine probe;
    const QJsonObject clipCue = large ? cue(probe, film, QJsonObject { { "durationMs", 10000 } }) : record(QStringLiteral("video"), true);
    for (int attempt = 0; attempt < Tries; ++attempt) {
        QVERIFY2(start(clipCue), qPrintable(engine->lastError));
        Engine& e = *engine;
        QThread::msleep(HeldMs);
        const CueRuntime::Cycle& pass = *e.runtime()->runs.front()->cycles.front();
        QVERIFY(!pass.live);
        QVERIFY(!pass.lastFrame.isValid());
        QVERIFY2(e.command(QStringLiteral("seek"), { { "positionMs", SoughtMs } }), qPrintable(e.lastError));

        QVERIFY2(QTest::qWaitFor([&] { return e.runtime()->runs.empty() || (pass.live && pass.anchored); }, Patience),
                 qPrintable(QStringLiteral("attempt %1: the run never went live").arg(attempt)));
        QVERIFY2(!e.runtime()->runs.empty(), qPrintable(QStringLiteral("attempt %1: %2").arg(attempt).arg(e.lastError)));
        // Its picture comes from the sought point.
        QVERIFY2(QTest::qWaitFor([&] { return pass.lastFrameMs >= SoughtMs - 40 && pass.lastFrameMs < SoughtMs + 1500; }, Patience),
                 qPrintable(QString::number(pass.lastFrameMs)));
        // It sounds from the sought point on: a second of the pass's sound reaches the cards.
        const qint64 liveAt = e.runtime()->now();
        const qint64 framesAtLive = cardFrames;
        QVERIFY2(QTest::qWaitFor([&] { return cardFrames - framesAtLive >= 48000; }, Patience),
                 qPrintable(QStringLiteral("attempt %1: %2 ms on the cards").arg(attempt).arg((cardFrames - framesAtLive) / 48)));
        const auto early = std::count_if(heard.begin(), heard.end(), [&](const Heard& buffer) {
            return buffer.atMs > liveAt + 300 && buffer.mediaMs < SoughtMs - 100;
        });
        QCOMPARE(early, 0);
    }
}

LUMORIN_TEST_MAIN(EarlySeekTest)
#include "earlyseek_test.moc"
