#include "engine/sparsepictureplayer.h"
#include "engine/threadedplayer.h"
#include "output/floataudioformat.h"
#include "testmain.h"

#include "../runtime/numberedpictures.h"

#include <QAudioBuffer>
#include <QAudioBufferOutput>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>

// A pass player of a clip with sound and a picture every 3 s hands each picture to its sink by
// the picture's time, as it hands its sound over, whether it plays from the start or from a
// place sought while paused; and the next clip on the same player, one of many pictures a
// second, still reaches the sink. The media engine reads a clip with sound only some 4 s ahead
// of the sound, and its decoder hands a picture over only once it holds several after it: such
// a clip's pictures came out together once the reading reached its end, the first some 5 s late.
// A picture player that stops handing pictures over while the sound plays on, or falls behind a
// sound sent on without it, is brought back in line: one picture frozen over the sound to the
// clip's end is what the audience would see otherwise.

namespace {

constexpr int Patience = 30000;
constexpr int PictureEveryMs = 3000;
constexpr int ClipMs = 9000;
// A picture may come this much before its time on the player's clock (from the command that
// started it), and this much after, a loaded machine's late turns included.
constexpr qint64 EarlyMs = 250;
constexpr qint64 LateMs = 1500;

// The pictures a sink was handed and the decoded sound, with when each picture came.
struct Watched
{
    QMutex mutex;
    QElapsedTimer clock;
    QList<QPair<qint64, qint64>> pictures; // number, ms on `clock`
    std::atomic<qint64> soundFrames { 0 };

    qint64 firstOf(qint64 number)
    {
        QMutexLocker lock(&mutex);
        for (const auto& picture : std::as_const(pictures)) {
            if (picture.first == number)
                return picture.second;
        }
        return -1;
    }

    QString shown()
    {
        QMutexLocker lock(&mutex);
        QStringList list;
        for (const auto& picture : std::as_const(pictures))
            list << QStringLiteral("%1 at %2").arg(picture.first).arg(picture.second);
        return list.join(QStringLiteral(", "));
    }
};

void watchPictures(QVideoSink& sink, Watched& watched)
{
    watched.clock.start();
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&watched](const QVideoFrame& frame) {
        const std::optional<qint64> number = NumberedPictures::numberOf(frame);
        if (!number)
            return;
        QMutexLocker lock(&watched.mutex);
        if (watched.pictures.isEmpty() || watched.pictures.last().first != *number)
            watched.pictures.append({ *number, watched.clock.elapsed() });
    }, Qt::DirectConnection);
}

void watch(ThreadedPlayer& player, QVideoSink& sink, Watched& watched)
{
    watchPictures(sink, watched);
    QObject::connect(&player, &ThreadedPlayer::audioBufferReceived, &sink,
                     [&watched](const QAudioBuffer& buffer) { watched.soundFrames += buffer.frameCount(); },
                     Qt::DirectConnection);
    player.setVideoSink(&sink);
    player.setAudioBufferFormat(floatAudioFormat(2));
}

// Where a sound's player stood when, on the same clock as the pictures: its reports as they came.
struct SoundClock
{
    QList<QPair<qint64, qint64>> reports; // position, ms on the pictures' clock

    // When the sound reached `positionMs`: the first report at or past it (-1: never). Reports
    // come every 50 ms or so; a seek gets there at once.
    qint64 reachedMs(qint64 positionMs) const
    {
        for (const auto& report : reports) {
            if (report.first >= positionMs)
                return report.second;
        }
        return -1;
    }
};

// How the picture player goes astray once it has shown its first picture.
enum class Astray { Paused, Stopped, SoundSentOn };

} // namespace

Q_DECLARE_METATYPE(Astray)

class SparsePicturePlayerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void picturesComeByTheirTime_data();
    void picturesComeByTheirTime();
    void theNextClipShowsItsPictures();
    void aStrayPictureFollowsTheSound_data();
    void aStrayPictureFollowsTheSound();

private:
    QTemporaryDir media;
    QString sparse;
};

void SparsePicturePlayerTest::initTestCase()
{
    QVERIFY(media.isValid());
    sparse = NumberedPictures::sparseClip(QDir(media.path()), PictureEveryMs / 1000, ClipMs / 1000, true);
    QVERIFY(!sparse.isEmpty());
}

void SparsePicturePlayerTest::picturesComeByTheirTime_data()
{
    QTest::addColumn<qint64>("fromMs");
    QTest::newRow("from the start") << qint64(0);
    // Held at a place between two pictures, as an armed cue waits: the picture before it shows.
    QTest::newRow("sought while paused") << qint64(3500);
}

void SparsePicturePlayerTest::picturesComeByTheirTime()
{
    QFETCH(qint64, fromMs);
    QVideoSink sink;
    Watched watched;
    ThreadedPlayer player;
    watch(player, sink, watched);
    player.setSource(QUrl::fromLocalFile(sparse));
    const qint64 fromPicture = fromMs / PictureEveryMs;
    QVERIFY(QTest::qWaitFor([&] { return player.mediaStatus() == QMediaPlayer::LoadedMedia; }, Patience));
    if (fromMs > 0) {
        player.pause();
        player.setPosition(fromMs);
        QVERIFY2(QTest::qWaitFor([&] { return watched.firstOf(fromPicture) >= 0; }, Patience),
                 qPrintable(QStringLiteral("held at %1 ms, the sink got %2").arg(fromMs).arg(watched.shown())));
    }
    const qint64 playedAtMs = watched.clock.elapsed();
    player.play();
    QVERIFY(QTest::qWaitFor([&] { return player.mediaStatus() == QMediaPlayer::EndOfMedia; }, ClipMs + Patience));

    QStringList faults;
    for (qint64 number = fromPicture + (fromMs > 0 ? 1 : 0); number < ClipMs / PictureEveryMs; ++number) {
        const qint64 dueMs = playedAtMs + number * PictureEveryMs - fromMs;
        const qint64 atMs = watched.firstOf(number);
        if (atMs < 0)
            faults << QStringLiteral("picture %1 never came").arg(number);
        else if (atMs < dueMs - EarlyMs || atMs > dueMs + LateMs)
            faults << QStringLiteral("picture %1 came %2 ms from its time").arg(number).arg(atMs - dueMs);
    }
    // The sound from where it played, all of it: a 48 kHz tone to the clip's end.
    const qint64 expectedFrames = (ClipMs - fromMs) * 48;
    if (std::abs(watched.soundFrames.load() - expectedFrames) > expectedFrames / 10)
        faults << QStringLiteral("%1 sound frames of %2").arg(watched.soundFrames.load()).arg(expectedFrames);
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("played at %1 ms, the sink got %2: %3")
                                              .arg(playedAtMs)
                                              .arg(watched.shown(), faults.join(QStringLiteral("; ")))));
}

// The picture goes back to the player itself with its next clip: many pictures a second, each
// at its time.
void SparsePicturePlayerTest::theNextClipShowsItsPictures()
{
    const QString dense = NumberedPictures::film(QDir(media.path()), QStringLiteral("dense.mov"), 320, 180, 25, 3);
    QVERIFY(!dense.isEmpty());
    QVideoSink sink;
    Watched watched;
    ThreadedPlayer player;
    watch(player, sink, watched);
    player.setSource(QUrl::fromLocalFile(sparse));
    player.play();
    QVERIFY2(QTest::qWaitFor([&] { return watched.firstOf(1) >= 0; }, Patience), qPrintable(watched.shown()));

    player.setSource(QUrl::fromLocalFile(dense));
    player.play();
    QVERIFY(QTest::qWaitFor([&] { return player.mediaStatus() == QMediaPlayer::EndOfMedia; }, Patience));
    qint64 densePictures = 0;
    {
        QMutexLocker lock(&watched.mutex);
        densePictures = std::count_if(watched.pictures.cbegin(), watched.pictures.cend(),
                                      [](const auto& picture) { return picture.first >= 3; });
    }
    // 75 pictures; a loaded machine may drop some that race after a late turn.
    QVERIFY2(densePictures >= 40, qPrintable(watched.shown()));
}

void SparsePicturePlayerTest::aStrayPictureFollowsTheSound_data()
{
    QTest::addColumn<Astray>("astray");
    QTest::newRow("paused behind the sound's back") << Astray::Paused;
    QTest::newRow("stopped behind the sound's back") << Astray::Stopped;
    // The sound goes 4 s on and the picture player misses it: picture 1 is due at once.
    QTest::newRow("the sound sent on alone") << Astray::SoundSentOn;
}

// The two players as their owner drives them, both played by one command; then the picture's
// goes astray, and each later picture still comes by its time on the sound's clock.
void SparsePicturePlayerTest::aStrayPictureFollowsTheSound()
{
    QFETCH(Astray, astray);
    QMediaPlayer sound;
    QAudioBufferOutput soundOutput(floatAudioFormat(2));
    sound.setAudioBufferOutput(&soundOutput);
    sound.setSource(QUrl::fromLocalFile(sparse));
    QVERIFY(QTest::qWaitFor([&] { return sound.mediaStatus() == QMediaPlayer::LoadedMedia; }, Patience));
    QVERIFY(SparsePicturePlayer::wanted(sound));
    SparsePicturePlayer pictures(sound);
    QVideoSink sink;
    Watched watched;
    watchPictures(sink, watched);
    pictures.setVideoSink(&sink);
    QVERIFY(QTest::qWaitFor([&] { return pictures.player().mediaStatus() == QMediaPlayer::LoadedMedia; }, Patience));
    SoundClock soundClock;
    connect(&sound, &QMediaPlayer::positionChanged, this,
            [&](qint64 positionMs) { soundClock.reports.append({ positionMs, watched.clock.elapsed() }); });

    sound.play();
    pictures.player().play();
    QVERIFY2(QTest::qWaitFor([&] { return watched.firstOf(0) >= 0; }, Patience), qPrintable(watched.shown()));
    if (astray == Astray::Paused)
        pictures.player().pause();
    else if (astray == Astray::Stopped)
        pictures.player().stop();
    else
        sound.setPosition(sound.position() + 4000);
    QVERIFY(QTest::qWaitFor([&] { return sound.mediaStatus() == QMediaPlayer::EndOfMedia; }, ClipMs + Patience));

    QStringList faults;
    for (qint64 number = 1; number < ClipMs / PictureEveryMs; ++number) {
        const qint64 dueMs = soundClock.reachedMs(number * PictureEveryMs);
        const qint64 atMs = watched.firstOf(number);
        if (dueMs < 0)
            faults << QStringLiteral("the sound never reached picture %1").arg(number);
        else if (atMs < 0)
            faults << QStringLiteral("picture %1 never came").arg(number);
        else if (atMs < dueMs - EarlyMs || atMs > dueMs + LateMs)
            faults << QStringLiteral("picture %1 came %2 ms from its time").arg(number).arg(atMs - dueMs);
    }
    QVERIFY2(faults.isEmpty(),
             qPrintable(QStringLiteral("the sink got %1: %2").arg(watched.shown(), faults.join(QStringLiteral("; ")))));
}

LUMORIN_TEST_MAIN(SparsePicturePlayerTest)
#include "sparsepictureplayer_test.moc"
