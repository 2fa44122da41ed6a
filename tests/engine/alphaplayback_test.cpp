// A ProRes 4444 overlay played as a show plays it: a single-file cue on the engine's own player
// and a cue with a video track through the track transport. The primary sink must receive the
// movie's own alpha, each picture at its time, through play, a seek and stop.
#include "engine/engine.h"
#include "../video/videofixtures.h"
#include "testmain.h"

#include "mediafixtures.h"

#include <QCoreApplication>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstdlib>

using namespace VideoFixtures;

namespace {

// Milliseconds that one wait may take. The waits return as soon as their condition holds, so only
// a failing run uses this up.
constexpr int Patience = 30000;

// The counting movie's alpha is 5 per frame at 25 frames per second: the picture of time t
// has alpha 5 * (t / 40 ms).
bool showsItsOwnTime(const QVideoFrame& frame)
{
    // The check works on its own QVideoFrame because the parameter is const; copying the handle
    // does not copy the picture data.
    QVideoFrame copy = frame;
    const int alpha = qAlpha(copy.toImage().pixel(32, 18));
    // startTime is in microseconds and a frame lasts 40000 of them. A start time of 80000 gives
    // frame 2 and alpha 10; the integer division also maps a start time a little after 80000 to
    // frame 2.
    const int expected = int(frame.startTime() / 40000) * 5;
    // Conversion may shift the value slightly, but neighbouring frames differ by 5, so a tolerance
    // of 2 still tells a picture from the one before or after it.
    if (std::abs(alpha - expected) <= 2)
        return true;
    qWarning() << "frame at" << frame.startTime() << "us has alpha" << alpha << "not" << expected;
    return false;
}

// Builds the cue from the engine's defaults. With tracks, the path goes only into the video track
// and this function sets none on the cue itself; without, it goes on the cue.
QJsonObject cueFor(const Engine& engine, const QString& path, bool tracks)
{
    QJsonObject cue = engine.defaults;
    cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    cue.insert(QStringLiteral("name"), QStringLiteral("Overlay"));
    if (tracks) {
        cue.insert(QStringLiteral("linked"), true);
        cue.insert(QStringLiteral("mediaTracks"),
                   QJsonArray{QJsonObject{{"id", QUuid::createUuid().toString()}, {"kind", "video"}, {"mediaPath", path}}});
    } else {
        cue.insert(QStringLiteral("mediaPath"), path);
    }
    return cue;
}

} // namespace

class AlphaPlaybackTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir media;
    QString overlay;

private Q_SLOTS:
    void initTestCase()
    {
        qApp->setProperty("testLanguage", QStringLiteral("English"));
        QVERIFY(media.isValid());
        overlay = media.filePath(QStringLiteral("overlay.mov"));
        // In the geq filter N is the frame number, so a=N*5 makes the counting alpha. The
        // yuva444p10le format is what carries the alpha plane into the file.
        QVERIFY(MediaFixtures::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x36:r=25:d=3,format=rgba,geq=r=255:g=0:b=0:a=N*5",
                                       "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", overlay}));
    }

    void overlayKeepsItsAlpha_data()
    {
        QTest::addColumn<bool>("tracks");
        QTest::newRow("single-file cue") << false;
        QTest::newRow("cue with a video track") << true;
    }
    void overlayKeepsItsAlpha()
    {
        QFETCH(bool, tracks);
        Engine engine;
        QVideoSink sink;
        engine.setPrimaryVideoSink(&sink);
        FrameRecorder recorder(sink);
        engine.cues = QJsonArray{cueFor(engine, overlay, tracks)};
        engine.selectedIndex = 0;
        QVERIFY(engine.command(QStringLiteral("play"), {}));

        QList<QVideoFrame> seen;
        const auto valid = [&seen] {
            return std::count_if(seen.cbegin(), seen.cend(), [](const QVideoFrame& frame) { return frame.isValid(); });
        };
        // The comma expression first appends what the recorder has gathered and then counts, so
        // frames from earlier polls are kept and checked below.
        QVERIFY(QTest::qWaitFor([&] { return (seen += recorder.taken(), valid() >= 3); }, Patience));
        for (const QVideoFrame& frame : std::as_const(seen)) {
            if (frame.isValid())
                QVERIFY(showsItsOwnTime(frame));
        }

        // The command takes milliseconds while frames count in microseconds, so position 2000 is
        // start time 2000000.
        QVERIFY(engine.command(QStringLiteral("seek"), QJsonObject{{"positionMs", 2000}}));
        seen.clear();
        QVERIFY(QTest::qWaitFor([&] {
            seen += recorder.taken();
            return std::any_of(seen.cbegin(), seen.cend(),
                               [](const QVideoFrame& frame) { return frame.isValid() && frame.startTime() >= 2000000; });
        }, Patience));
        // Pictures from before the seek may still arrive after the list is cleared; those below
        // 2000000 are passed over.
        for (const QVideoFrame& frame : std::as_const(seen)) {
            if (frame.isValid() && frame.startTime() >= 2000000)
                QVERIFY(showsItsOwnTime(frame));
        }

        QVERIFY(engine.command(QStringLiteral("stop"), {}));
        // Stopping must clear the sink, not leave the last overlay picture standing on it.
        QVERIFY(QTest::qWaitFor([&] { return !sink.videoFrame().isValid(); }, Patience));
    }
};

LUMORIN_TEST_MAIN(AlphaPlaybackTest)
#include "alphaplayback_test.moc"
