#include "runtimeshow.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

// A seek that an operator sends right after GO, while the cue's pass is still loading or
// waiting for its first picture, must land like any later seek: the position, the picture and
// the sound continue from the new point, every time.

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

private:
    QTemporaryDir media;
    QString clip;
    QString tone;
    std::unique_ptr<Engine> engine;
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
}

void EarlySeekTest::cleanup()
{
    engine.reset();
    drainDeletions();
}

void EarlySeekTest::seekRightAfterGoLands_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("video with sound") << QStringLiteral("video");
    QTest::newRow("sound file") << QStringLiteral("audio");
    QTest::newRow("audio track") << QStringLiteral("audio track");
    QTest::newRow("video and audio tracks") << QStringLiteral("tracks");
}

void EarlySeekTest::seekRightAfterGoLands()
{
    QFETCH(QString, kind);
    Engine probe;
    QJsonObject record = cue(probe, kind == QLatin1String("audio") || kind == QLatin1String("audio track") ? tone : clip,
                             { { "durationMs", 5000 } });
    if (kind == QLatin1String("audio track"))
        record.insert(QStringLiteral("mediaTracks"), QJsonArray { track("audio", tone) });
    if (kind == QLatin1String("tracks"))
        record.insert(QStringLiteral("mediaTracks"), QJsonArray { track("video", clip), track("audio", tone) });
    const bool visual = kind == QLatin1String("video") || kind == QLatin1String("tracks");

    for (int attempt = 0; attempt < Tries; ++attempt) {
        engine = std::make_unique<Engine>();
        Engine& e = *engine;
        e.cues.append(record);
        e.selectedIndex = 0;
        e.enableCueRuntime();
        QList<Heard> heard;
        e.audioTap = [&](const QString&, const QAudioBuffer& buffer, qint64) {
            heard.append({ buffer.startTime() / 1000, e.runtime()->now() });
        };

        QVERIFY(e.command(QStringLiteral("play"), {}));
        QTest::qWait(100);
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
        // point on (a picture's pass is muted until its release).
        int late = 0;
        for (const Heard& buffer : std::as_const(heard)) {
            if (buffer.atMs > liveAt + 300)
                late += buffer.mediaMs >= TargetMs - 100 ? 1 : 0;
        }
        const auto early = std::count_if(heard.begin(), heard.end(), [&](const Heard& buffer) {
            return buffer.atMs > liveAt + 300 && buffer.mediaMs < TargetMs - 100;
        });
        QVERIFY2(late > 0, qPrintable(QStringLiteral("attempt %1: nothing heard from the target").arg(attempt)));
        QCOMPARE(early, 0);
        e.audioTap = {};
        engine.reset();
        drainDeletions();
    }
}

QTEST_MAIN(EarlySeekTest)
#include "earlyseek_test.moc"
