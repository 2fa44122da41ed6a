// A player whose movie carries alpha that Qt would flatten: the follower must hand the player's
// sink our own pictures with their alpha, each at the time the player shows it, through play,
// a seek while paused, stop and a new start; every other source reaches the sink as Qt made it.
#include "engine/threadedplayer.h"
#include "video/alphavideofollower.h"
#include "videofixtures.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace VideoFixtures;

namespace {

// The counting movie's alpha tells which frame a picture is: 5 per frame at 25 frames/s.
int alphaOf(const QVideoFrame& frame)
{
    QVideoFrame copy = frame;
    return qAlpha(copy.toImage().pixel(32, 18));
}

int frameAt(qint64 startUs)
{
    return int(startUs / 40000);
}

} // namespace

class AlphaVideoFollowerTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    QString counting;
    QString plain;

    // Every valid frame shows the picture of its own time, with alpha, in the order of time
    // since the last start; returns the last frame's start time.
    static qint64 checkFrames(const QList<QVideoFrame>& frames)
    {
        qint64 last = -1;
        for (const QVideoFrame& frame : frames) {
            if (!frame.isValid())
                continue;
            const int expected = frameAt(frame.startTime()) * 5;
            const int alpha = alphaOf(frame);
            if (std::abs(alpha - expected) > 2) {
                qWarning() << "frame at" << frame.startTime() << "us has alpha" << alpha << "not" << expected;
                return -2;
            }
            last = frame.startTime();
        }
        return last;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!ffmpegProgram().isEmpty(), "ffmpeg is needed for the test movies");
        QVERIFY(folder.isValid());
        counting = folder.filePath(QStringLiteral("counting.mov"));
        QString error;
        QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x36:r=25:d=2,format=rgba,geq=r=255:g=0:b=0:a=N*5",
                            "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", counting},
                           &error),
                 qPrintable(error));
        plain = folder.filePath(QStringLiteral("plain.mp4"));
        QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", plain},
                           &error),
                 qPrintable(error));
    }

    void alphaMovieFollowsThePlayer()
    {
        QVideoSink target;
        FrameRecorder recorder(target);
        ThreadedPlayer player;
        auto follower = std::make_unique<AlphaVideoFollower>(&player);
        QCOMPARE(player.videoSink(), nullptr);
        // Set after the follower exists, as the engine and the cue runtime do.
        player.setVideoSink(&target);
        QVERIFY(player.videoSink() != &target);

        player.setSource(QUrl::fromLocalFile(counting));
        player.play();
        QList<QVideoFrame> seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen += recorder.taken(), seen.size() >= 3), 20000);
        QVERIFY(follower->decodingOwnFrames());
        QVERIFY(seen.first().isValid());
        QCOMPARE(seen.first().surfaceFormat().pixelFormat(), QVideoFrameFormat::Format_BGRA8888_Premultiplied);
        QVERIFY(checkFrames(seen) >= 0);

        // A seek while paused shows exactly the frame of the new position.
        player.pause();
        player.setPosition(1200);
        seen.clear();
        QTRY_VERIFY_WITH_TIMEOUT((seen += recorder.taken(), !seen.isEmpty() && seen.last().isValid()
                                                                  && seen.last().startTime() == 1200000),
                                 20000);
        QCOMPARE(alphaOf(seen.last()), 30 * 5);

        // Stop clears the picture, and nothing decoded before may arrive after that.
        player.stop();
        seen.clear();
        QTRY_VERIFY_WITH_TIMEOUT((seen += recorder.taken(), !seen.isEmpty() && !seen.last().isValid()), 20000);
        QTest::qWait(300);
        QVERIFY(recorder.taken().isEmpty());

        // A new start from the top, as a loop or a second GO does.
        player.play();
        seen.clear();
        QTRY_VERIFY_WITH_TIMEOUT((seen += recorder.taken(), seen.size() >= 3), 20000);
        QVERIFY(checkFrames(seen) >= 0);
        QVERIFY(follower->replacedFrames() > 0);
        QCOMPARE(follower->fallbackFrames(), 0u);

        // The next cue's movie without alpha goes to the sink as Qt makes it, and no picture of
        // the movie before may come after its first frame.
        player.setSource(QUrl::fromLocalFile(plain));
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(!follower->decodingOwnFrames(), 20000);
        const auto asQtMadeIt = [](const QVideoFrame& frame) {
            return frame.surfaceFormat().pixelFormat() == QVideoFrameFormat::Format_YUV420P;
        };
        seen.clear();
        QTRY_VERIFY_WITH_TIMEOUT((seen += recorder.taken(), std::any_of(seen.cbegin(), seen.cend(), asQtMadeIt)), 20000);
        QTest::qWait(300);
        seen += recorder.taken();
        const auto firstOfPlain = std::find_if(seen.cbegin(), seen.cend(), asQtMadeIt);
        QVERIFY(std::all_of(firstOfPlain, seen.cend(),
                            [&](const QVideoFrame& frame) { return !frame.isValid() || asQtMadeIt(frame); }));
        player.stop();

        follower.reset();
        QCOMPARE(player.videoSink(), &target);
    }

    void otherSourcesPassThrough_data()
    {
        QTest::addColumn<QStringList>("encoding");
        QTest::addColumn<QVideoFrameFormat::PixelFormat>("qtFormat");
        QTest::newRow("H.264, 4:2:0") << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"}
                                      << QVideoFrameFormat::Format_YUV420P;
        QTest::newRow("QuickTime animation, ARGB") << QStringList{"-c:v", "qtrle", "-pix_fmt", "argb"}
                                                   << QVideoFrameFormat::Format_ARGB8888;
    }
    void otherSourcesPassThrough()
    {
        QFETCH(QStringList, encoding);
        QFETCH(QVideoFrameFormat::PixelFormat, qtFormat);
        const QString movie = folder.filePath(QStringLiteral("other-%1.mov").arg(encoding.at(1)));
        QString error;
        QVERIFY2(runFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=1"} + encoding + QStringList{movie},
                           &error),
                 qPrintable(error));
        QVideoSink target;
        FrameRecorder recorder(target);
        ThreadedPlayer player;
        player.setVideoSink(&target);
        AlphaVideoFollower follower(&player);
        player.setSource(QUrl::fromLocalFile(movie));
        player.play();
        QList<QVideoFrame> seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen += recorder.taken(), seen.size() >= 2), 20000);
        player.stop();
        QVERIFY(!follower.decodingOwnFrames());
        QCOMPARE(follower.replacedFrames(), 0u);
        QCOMPARE(seen.first().surfaceFormat().pixelFormat(), qtFormat);
    }

    // A follower goes with its cue; its thread may be deep in a probe or a decode then. The GUI
    // thread must not wait for that, and the thread must still end and be reaped afterwards.
    void destroyingWhileTheWorkerIsBusyDoesNotWait()
    {
        // The threads of the followers before have all ended and gone.
        QTRY_COMPARE_WITH_TIMEOUT(AlphaVideoFollower::liveWorkers(), 0, 20000);
        const int before = 0;
        QSemaphore entered;
        QSemaphore release;
        AlphaVideoFollower::setProbeHookForTest([&] {
            entered.release();
            release.tryAcquire(1, 30000);
        });
        QVideoSink target;
        ThreadedPlayer player;
        player.setVideoSink(&target);
        auto follower = std::make_unique<AlphaVideoFollower>(&player);
        player.setSource(QUrl::fromLocalFile(counting));
        QTRY_VERIFY_WITH_TIMEOUT(entered.available() > 0, 20000);
        QCOMPARE(AlphaVideoFollower::liveWorkers(), before + 1);

        QElapsedTimer clock;
        clock.start();
        follower.reset();
        const qint64 destroyMs = clock.elapsed();
        QCOMPARE(player.videoSink(), &target);
        // Holding the worker lasts 30 s; a destructor that joined would take all of it.
        QVERIFY2(destroyMs < 15000, qPrintable(QStringLiteral("destructor took %1 ms").arg(destroyMs)));
        QCOMPARE(AlphaVideoFollower::liveWorkers(), before + 1);

        release.release();
        QTRY_COMPARE_WITH_TIMEOUT(AlphaVideoFollower::liveWorkers(), before, 20000);
        AlphaVideoFollower::setProbeHookForTest({});

        // The probe cut short left nothing behind: the movie is still decoded with its alpha.
        AlphaVideoFollower again(&player);
        player.setSource(QUrl::fromLocalFile(counting));
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(again.decodingOwnFrames(), 20000);
        player.stop();
    }
};

QTEST_MAIN(AlphaVideoFollowerTest)
#include "alphavideofollower_test.moc"
