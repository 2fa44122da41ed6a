#include "numberedpictures.h"
#include "runtimeshow.h"
#include "testmain.h"

#include <QTemporaryDir>
#include <QVideoSink>

#include <mutex>
#include <vector>

// A clip with a picture every 3 s, prepared and held at its head while armed, then fired by GO,
// shows its first picture at the GO, holds each picture for its 3 s on the runtime clock and ends
// at its length, take after take on a busy machine, with sound or without: a picture comes no
// sooner than its time nor long after it, and the run is not over before it. With sound, the
// media engine reads the clip only a few seconds ahead of the sound, and its decoder hands a
// picture over only once it holds several after it: pictures 3 s apart came out together some
// 4.8 s after the GO, when the reading reached the clip's end.
// A media engine that hands such a clip's later pictures over at once after it was held, and
// ends its media with them, must not make a cue that should hold a picture for 9 s end at once,
// nor show its last picture at the GO.

using namespace RuntimeShow;

namespace {

constexpr int PictureEveryMs = 3000;
constexpr int Pictures = 3;
constexpr int ClipMs = PictureEveryMs * Pictures;
// Probe: LUMORIN_SPARSE_TAKES sets the takes per row for a stress run.
const int Takes = qEnvironmentVariableIntValue("LUMORIN_SPARSE_TAKES") > 0 ? qEnvironmentVariableIntValue("LUMORIN_SPARSE_TAKES") : 4;
// A picture may come this much before its time on the runtime clock (the GO plus its place in the
// clip): the player's clock and the runtime's are set apart by a tick at most.
constexpr qint64 EarlyMs = 250;
// ... and this much after it, a loaded machine's late turn of the GUI thread or decoder included.
constexpr qint64 LateMs = 1500;

// What left the program for one GO: each new picture the preview was handed, and when the run
// was over, on the runtime clock.
struct Take
{
    struct Picture
    {
        qint64 atMs = 0;
        qint64 number = 0;
    };

    std::mutex mutex;
    std::vector<Picture> pictures;
    // When the preview was handed an empty picture during the run (-1: never).
    qint64 emptiedMs = -1;
    // Whether each picture's time is judged (not where the media was sent on behind the runtime's back).
    bool timedPictures = true;
    // On the runtime clock, which a GO into an empty show starts afresh: read once the GO is in.
    qint64 goMs = -1;
    qint64 endedMs = -1;

    qint64 firstOf(qint64 number)
    {
        std::lock_guard lock(mutex);
        for (const Picture& picture : pictures) {
            if (picture.number == number)
                return picture.atMs;
        }
        return -1;
    }

    // What is wrong with the take, or nothing: each picture comes at its time from the GO, the
    // first at the GO itself, and the run lasts the clip's length from there.
    QString fault()
    {
        if (firstOf(0) < 0)
            return QStringLiteral("its first picture never came");
        QStringList faults;
        for (qint64 number = 0; timedPictures && number < Pictures; ++number) {
            const qint64 dueMs = goMs + number * PictureEveryMs;
            const qint64 atMs = firstOf(number);
            if (atMs < 0)
                faults << QStringLiteral("picture %1 never came").arg(number);
            else if (atMs < dueMs - EarlyMs || atMs > dueMs + LateMs)
                faults << QStringLiteral("picture %1 came %2 ms from its time").arg(number).arg(atMs - dueMs);
        }
        if (endedMs < goMs + ClipMs - EarlyMs)
            faults << QStringLiteral("the run ended %1 ms after the GO").arg(endedMs - goMs);
        if (emptiedMs >= 0 && emptiedMs < goMs + ClipMs - EarlyMs)
            faults << QStringLiteral("the preview was emptied %1 ms after the GO").arg(emptiedMs - goMs);
        return faults.join(QStringLiteral(", "));
    }
};

}

class SparsePicturesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachPictureHoldsItsTime_data();
    void eachPictureHoldsItsTime();

private:
    QTemporaryDir media;
    QString silent;
    QString sounding;
};

void SparsePicturesTest::initTestCase()
{
    QVERIFY(media.isValid());
    silent = NumberedPictures::sparseClip(QDir(media.path()), PictureEveryMs / 1000, ClipMs / 1000, false);
    sounding = NumberedPictures::sparseClip(QDir(media.path()), PictureEveryMs / 1000, ClipMs / 1000, true);
    QVERIFY(!silent.isEmpty() && !sounding.isEmpty());
}

void SparsePicturesTest::eachPictureHoldsItsTime_data()
{
    QTest::addColumn<bool>("sound");
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<bool>("whilePrepared");
    QTest::addColumn<int>("endsEarlyMs");
    QTest::newRow("picture alone, fired once held") << false << 0 << false << -1;
    // Held past the time of its last picture before the GO.
    QTest::newRow("picture alone, held a while") << false << 7000 << false << -1;
    // Fired at once as a show is opened, wherever the preparation of its cue stands: each take a
    // little later than the one before.
    QTest::newRow("picture alone, fired while prepared") << false << 0 << true << -1;
    QTest::newRow("picture and sound, fired once held") << true << 0 << false << -1;
    QTest::newRow("picture and sound, fired while prepared") << true << 0 << true << -1;
    // Its player sent to the last moment of its media a second after the GO, behind the runtime's
    // back, as a media engine that renders the later pictures at once: the media ends 8 s early,
    // and the run still lasts its length with the last picture on the preview.
    QTest::newRow("picture alone, its media ended early") << false << 0 << false << 1000;
}

void SparsePicturesTest::eachPictureHoldsItsTime()
{
    QFETCH(bool, sound);
    QFETCH(int, heldMs);
    QFETCH(bool, whilePrepared);
    QFETCH(int, endsEarlyMs);

    QStringList faults;
    for (int take = 1; take <= Takes; ++take) {
        // Made before the show, so that the show, gone first, reports to neither once they are gone.
        Take watched;
        QVideoSink preview;
        Engine probe;
        Engine engine;
        engine.cues.append(cue(probe, sound ? sounding : silent));
        engine.selectedIndex = 0;
        engine.enableCueRuntime();
        QVERIFY(cardsPlaying(engine));
        CueRuntime& runtime = *engine.runtime();
        const QString id = idOf(engine.cues.at(0).toObject());
        engine.setPrimaryVideoSink(&preview);
        connect(&preview, &QVideoSink::videoFrameChanged, this, [&watched, &runtime](const QVideoFrame& frame) {
            // Nothing of the clip is shown before its run: what the preview shows then is not judged.
            if (runtime.runs.empty())
                return;
            const qint64 atMs = runtime.now();
            const std::optional<qint64> number = NumberedPictures::numberOf(frame);
            std::lock_guard lock(watched.mutex);
            if (!frame.isValid() && watched.emptiedMs < 0)
                watched.emptiedMs = atMs;
            if (number && (watched.pictures.empty() || watched.pictures.back().number != *number))
                watched.pictures.push_back({ atMs, *number });
        });
        connect(&engine, &Engine::changed, this, [&] {
            if (watched.endedMs < 0 && watched.goMs >= 0 && !runOf(engine, id))
                watched.endedMs = runtime.now();
        });

        if (whilePrepared) {
            QTest::qWait((take - 1) * 173 % 2000);
        } else {
            const auto heldAtHead = [&] {
                const CueRuntime::Run* prepared = runtime.standbyOf(id);
                return prepared && !prepared->cycles.empty() && prepared->cycles.front()->headReady;
            };
            QVERIFY2(QTest::qWaitFor(heldAtHead, Patience), "the armed clip was never held at its head");
            QTest::qWait(heldMs);
        }
        const int adopted = runtime.counters.adoptedFirstPasses;
        QVERIFY(engine.command(QStringLiteral("play"), {}));
        watched.goMs = runtime.now();
        if (!whilePrepared)
            QCOMPARE(runtime.counters.adoptedFirstPasses, adopted + 1);
        if (endsEarlyMs >= 0) {
            watched.timedPictures = false;
            QVERIFY(QTest::qWaitFor([&] { return runtime.now() >= watched.goMs + endsEarlyMs; }, Patience));
            CueRuntime::Run* run = runOf(engine, id);
            QVERIFY(run && !run->cycles.empty());
            run->cycles.front()->engine->player.setPosition(ClipMs - 100);
        }
        QVERIFY2(QTest::qWaitFor([&] { return watched.endedMs >= 0; }, ClipMs + Patience), "the run never ended");

        const QString fault = watched.fault();
        std::lock_guard lock(watched.mutex);
        QStringList shown;
        for (const Take::Picture& picture : watched.pictures)
            shown << QStringLiteral("%1 at %2").arg(picture.number).arg(picture.atMs - watched.goMs);
        qInfo("take %d: pictures %s ms after the GO, run over after %lld ms%s", take, qPrintable(shown.join(", ")),
              watched.endedMs - watched.goMs, fault.isEmpty() ? "" : qPrintable(QStringLiteral(": ") + fault));
        if (!fault.isEmpty())
            faults << QStringLiteral("take %1: %2").arg(take).arg(fault);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

LUMORIN_TEST_MAIN(SparsePicturesTest)
#include "sparsepictures_test.moc"
