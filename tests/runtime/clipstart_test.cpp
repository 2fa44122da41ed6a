#include "cpuwaits.h"
#include "numberedpictures.h"
#include "runtimeshow.h"
#include "testmain.h"

#include "engine/passplayerthread.h"

#include <QAudioBufferOutput>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QThread>
#include <QVideoSink>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

// A 1080p25 clip with picture and sound, fired while a loop plays, is heard at once: armed, its
// GO sounds at the cards' start lead as soon as its prepared pass holds its sound's head, picture
// or not; fired without being armed, no later than its decoder's own first audio (a bare player
// of the same file beside the show, before each GO) and the cards' start lead. Neither waits for
// the video decoder's first picture. The picture joins the sound on the same clock: a second
// after it first shows, the pictures the preview is handed show the frame of the moment whose
// sound the cards play then, and it stays there: a player that starts late on a busy machine
// (its thread held just as the GO comes, while the cards already play its held sound) has its
// picture brought to the sound's moment, not shown that much late for the whole clip.

using namespace RuntimeShow;

namespace {

constexpr int ClipRate = 25;
constexpr double FrameMs = 1000.0 / ClipRate;
constexpr int ClipSeconds = 6;
// Probe: LUMORIN_CLIP_GOS sets the GOs per row for a stress run.
const int Gos = qEnvironmentVariableIntValue("LUMORIN_CLIP_GOS") > 0 ? qEnvironmentVariableIntValue("LUMORIN_CLIP_GOS") : 4;
// How long each GO's run is watched once it sounds: its picture's offset is judged from
// SettledMs after its first picture on, once a loaded machine's late first pictures have caught up,
// for JudgedMs at least. A decoder that a loaded machine holds back brings its first picture
// seconds late: the watch waits for it and goes on that much longer, within the clip.
constexpr int WatchMs = 3000;
constexpr int SettledMs = 1000;
constexpr int JudgedMs = 1000;
// Beyond the pass's own start lead on the cards, an armed GO may take a tick that comes late on a
// loaded machine, and the decoding thread's hand-off of its first buffer.
constexpr double TickSlackMs = 30;
constexpr double SlowestSlackMs = 120;
// A pass fired unarmed is started on the tick after its GO, and its player takes its commands
// on a player thread that it shares with other passes: on a machine loaded twice beyond its
// cores that came to 30 to 300 ms more than the bare player's start, in the median. A pass that
// waits for its picture came a second and more behind it.
constexpr double ColdStartSlackMs = 350;
// How far the pictures may stand from the sound of their moment, in the median. The child's
// player runs its picture ahead of the sound by the cards' start lead (60 to 90 ms), as it did
// before its sound stopped waiting for its picture; a picture late by more than that, for good,
// is a picture that never caught up with its sound.
constexpr double PictureOffsetMs = 120;
// Every picture from then on, but a busy GUI thread's late one now and then, stands within two
// frames more: the share of pictures judged so.
constexpr double PictureSpreadMs = PictureOffsetMs + 2 * FrameMs;
constexpr double SpreadShare = 0.9;
// How long the players' threads are held at a held GO: within what an armed pass holds of its
// sound, so that the cards play on meanwhile.
constexpr int PlayerHoldMs = 800;

double median(std::vector<double> values)
{
    if (values.empty())
        return qQNaN();
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The offset from the sound that the given share of the pictures stays within.
double spread(std::vector<double> offsets, double share)
{
    if (offsets.empty())
        return qQNaN();
    for (double& offset : offsets)
        offset = std::abs(offset);
    std::sort(offsets.begin(), offsets.end());
    return offsets[std::min(offsets.size() - 1, size_t(share * double(offsets.size())))];
}

// Every thread the passes' players take their commands on does nothing else for `ms` from now,
// as a busy machine holds them: a GO's play reaches its player that much later.
void holdPlayerThreads(int ms)
{
    // Each call hands out the next thread of the pool in turn: as many calls meet every thread once.
    for (int i = 0; i < 8; ++i) {
        auto* blocker = new QObject;
        blocker->moveToThread(PassPlayerThread::thread());
        QMetaObject::invokeMethod(blocker, [blocker, ms] {
            QThread::msleep(ms);
            blocker->deleteLater();
        }, Qt::QueuedConnection);
    }
}

// 1080p25 picture with its number, and a 440 Hz tone.
QString numberedFilm(const QDir& dir)
{
    return NumberedPictures::film(dir, QStringLiteral("numbered-film.mkv"), 1920, 1080, ClipRate, ClipSeconds);
}

// What the cards were handed for the clip, and the pictures the preview was handed: each with
// its runtime time.
struct Watch
{
    struct Sound
    {
        QString id;
        qint64 anchorMs = 0;
        qint64 playsAtMs = 0;
    };
    struct Picture
    {
        qint64 atMs = 0;
        qint64 number = 0;
        // How long the machine kept the GUI thread, where the picture is stamped, waiting for a
        // processor since the picture before: the stamp came that much late at most.
        double heldMs = 0;
    };

    std::mutex mutex;
    std::vector<Sound> sounds;
    std::vector<Picture> pictures;

    // When the first picture at or after fromMs was handed to the preview (-1: none yet).
    qint64 firstPicture(qint64 fromMs)
    {
        std::lock_guard lock(mutex);
        const auto first = std::find_if(pictures.begin(), pictures.end(), [fromMs](const Picture& p) { return p.atMs >= fromMs; });
        return first == pictures.end() ? -1 : first->atMs;
    }

    // When the clip run's first sound plays on the cards (-1: none yet).
    qint64 firstSound(const QString& instanceId)
    {
        std::lock_guard lock(mutex);
        qint64 first = -1;
        for (const Sound& sound : sounds) {
            if (sound.id.startsWith(instanceId) && (first < 0 || sound.playsAtMs < first))
                first = sound.playsAtMs;
        }
        return first;
    }

    // Where the media's time 0 of the clip run's sound lies on the runtime clock for what plays
    // at `atMs`: the anchor of the last buffer that begins by then (a pass placed anew moves it).
    // The caller holds the mutex.
    qint64 soundAnchorAt(const QString& instanceId, qint64 atMs) const
    {
        qint64 anchor = -1;
        qint64 latest = std::numeric_limits<qint64>::min();
        for (const Sound& sound : sounds) {
            if (sound.id.startsWith(instanceId) && sound.playsAtMs <= atMs && sound.playsAtMs >= latest) {
                latest = sound.playsAtMs;
                anchor = sound.anchorMs;
            }
        }
        return anchor;
    }
};

struct Go
{
    double toSoundMs = 0;
    double firstPictureAfterSoundMs = 0;
    double pictureOffsetMs = 0; // median, from SettledMs on; above 0: the picture is late
    double worstOffsetMs = 0;
    double spreadMs = 0; // what SpreadShare of the pictures stay within
};

} // namespace

class ClipStartTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void goSoundsAtOnceAndPictureFollows_data();
    void goSoundsAtOnceAndPictureFollows();

private:
    // The time from play to the first decoded audio of the film, of a bare player beside the
    // show: the decoder's own start.
    double decoderFirstAudioMs();

    QTemporaryDir media;
    QString film;
    QString loop;
    QString filler;
};

void ClipStartTest::initTestCase()
{
    QVERIFY(media.isValid());
    film = numberedFilm(QDir(media.path()));
    loop = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("loop.wav"), 1.0);
    filler = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("filler.wav"), 1.0);
    QVERIFY(!film.isEmpty() && !loop.isEmpty() && !filler.isEmpty());
}

double ClipStartTest::decoderFirstAudioMs()
{
    double startMs = qQNaN();
    {
        QMediaPlayer player;
        QVideoSink sink;
        QAudioFormat format;
        format.setSampleRate(48000);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Float);
        QAudioBufferOutput output(format);
        player.setVideoSink(&sink);
        player.setAudioBufferOutput(&output);
        std::atomic<qint64> firstNs { -1 };
        QElapsedTimer clock;
        connect(&output, &QAudioBufferOutput::audioBufferReceived, &output, [&](const QAudioBuffer&) {
            qint64 none = -1;
            firstNs.compare_exchange_strong(none, clock.nsecsElapsed());
        }, Qt::DirectConnection);
        clock.start();
        player.setSource(QUrl::fromLocalFile(film));
        player.play();
        if (QTest::qWaitFor([&] { return firstNs >= 0; }, Patience))
            startMs = firstNs / 1e6;
        player.stop();
    }
    return startMs;
}

void ClipStartTest::goSoundsAtOnceAndPictureFollows_data()
{
    QTest::addColumn<bool>("armed");
    QTest::addColumn<int>("holdMs");
    // Armed while the loop plays: its GO comes once its prepared pass has loaded its film and
    // holds its sound's head, whether or not a picture is in yet.
    QTest::newRow("armed, beside a loop") << true << 0;
    // Selected and fired at once, as a controller does: nothing was prepared for it.
    QTest::newRow("not armed, beside a loop") << false << 0;
    // Armed, and its player's thread busy as the GO comes: the cards play its held sound on time,
    // its player starts its clock that much later.
    QTest::newRow("armed, its player held at the GO") << true << PlayerHoldMs;
}

void ClipStartTest::goSoundsAtOnceAndPictureFollows()
{
    QFETCH(bool, armed);
    QFETCH(int, holdMs);

    Engine probe;
    auto e = std::make_unique<Engine>();
    e->cues.append(cue(probe, loop, { { "endAction", "Loop" }, { "loopInfinite", true } }));
    for (int i = 0; i < 3; ++i)
        e->cues.append(cue(probe, filler));
    // A cue fired by GO is kept prepared once its run is over, so each GO fires a film cue of its
    // own, which nothing prepared before it was selected (or armed). Two fillers follow each, as
    // the neighbours an armed film has prepared with it, so that no other film decodes beside it.
    constexpr int FirstClipIndex = 4;
    constexpr int ClipStride = 3;
    for (int go = 0; go < Gos; ++go) {
        e->cues.append(cue(probe, film));
        for (int i = 1; i < ClipStride; ++i)
            e->cues.append(cue(probe, filler));
    }
    e->selectedIndex = 0;
    e->enableCueRuntime();
    QVERIFY(cardsPlaying(*e));
    CueRuntime& runtime = *e->runtime();

    Watch watch;
    runtime.soundCardTap = [&watch](const QString& id, const QAudioBuffer& buffer, qint64 startMs) {
        std::lock_guard lock(watch.mutex);
        watch.sounds.push_back({ id, startMs, startMs + buffer.startTime() / 1000 });
    };
    CpuWaits waits([&runtime] { return double(runtime.now()) / 1000.0; });
    double sampledS = -1;
    QVideoSink preview;
    e->setPrimaryVideoSink(&preview);
    connect(&preview, &QVideoSink::videoFrameChanged, this, [&watch, &runtime, &waits, &sampledS](const QVideoFrame& frame) {
        const qint64 atMs = runtime.now();
        waits.sample();
        const double heldMs = sampledS < 0 ? 0.0 : waits.ownWaitS(sampledS, double(atMs) / 1000.0) * 1000.0;
        sampledS = double(runtime.now()) / 1000.0;
        const std::optional<qint64> number = NumberedPictures::numberOf(frame);
        if (!number)
            return;
        std::lock_guard lock(watch.mutex);
        watch.pictures.push_back({ atMs, *number, heldMs });
    });

    QVERIFY(play(*e, 0));
    QVERIFY(QTest::qWaitFor([&] { return runOf(*e, idOf(e->cues.at(0).toObject())) != nullptr; }, Patience));

    std::vector<Go> gos;
    std::vector<double> decoderStarts;
    for (int go = 0; go < Gos; ++go) {
        if (!armed)
            decoderStarts.push_back(decoderFirstAudioMs());
        const int clipIndex = FirstClipIndex + go * ClipStride;
        const QString clipId = idOf(e->cues.at(clipIndex).toObject());
        // Nothing of the clip is prepared: the loop, which runs, is selected.
        QVERIFY(e->command(QStringLiteral("select"), { { "index", 0 } }));
        QVERIFY(QTest::qWaitFor([&] { return !runtime.standbyOf(clipId); }, Patience));
        QVERIFY(e->command(QStringLiteral("select"), { { "index", clipIndex } }));
        if (armed) {
            const auto heldAtHead = [&] {
                CueRuntime::Run* prepared = runtime.standbyOf(clipId);
                if (!prepared || prepared->cycles.empty())
                    return false;
                CueRuntime::Cycle& pass = *prepared->cycles.front();
                if (pass.headReady)
                    return true;
                const QMediaPlayer::MediaStatus status = pass.engine->player.mediaStatus();
                const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia;
                return loaded && pass.engine->player.hasAudio() && pass.audioHeadReady(0, ClipSeconds * 1000);
            };
            QVERIFY2(QTest::qWaitFor(heldAtHead, Patience), "the armed clip never held its sound's head");
        }
        const int adopted = runtime.counters.adoptedFirstPasses;
        {
            std::lock_guard lock(watch.mutex);
            watch.pictures.clear();
        }
        const qint64 goMs = runtime.now();
        if (holdMs > 0)
            holdPlayerThreads(holdMs);
        QVERIFY(e->command(QStringLiteral("play"), {}));
        QCOMPARE(runtime.counters.adoptedFirstPasses, adopted + (armed ? 1 : 0));
        CueRuntime::Run* run = runOf(*e, clipId);
        QVERIFY(run);
        const QString instance = run->instanceId;
        CueRuntime::Cycle* pass = run->cycles.empty() ? run->firstPass.get() : run->cycles.front().get();
        qint64 audioSeenMs = -1;
        const auto heardOf = [&] {
            if (audioSeenMs < 0 && runOf(*e, clipId) && pass->audioSeen)
                audioSeenMs = runtime.now();
            return watch.firstSound(instance) >= 0;
        };
        QVERIFY2(QTest::qWaitFor(heardOf, Patience), "the clip never sounded");
        const qint64 firstMs = watch.firstSound(instance);
        QVERIFY2(QTest::qWaitFor([&] { return watch.firstPicture(goMs) >= 0; }, Patience),
                 "the clip's picture never reached the preview");
        const qint64 firstPictureMs = watch.firstPicture(goMs);
        // A held player brings its pictures once it is let go: they are judged from a second after that.
        const qint64 judgedFromMs = std::max(firstPictureMs, goMs + holdMs) + SettledMs;
        const qint64 watchedMs = std::max(firstMs + WatchMs + holdMs, judgedFromMs + JudgedMs);
        QVERIFY(QTest::qWaitFor([&] { return runtime.now() >= watchedMs; }, Patience));
        runtime.stopCue(clipId);
        QVERIFY(QTest::qWaitFor([&] { return !runOf(*e, clipId); }, Patience));

        Go measured;
        measured.toSoundMs = double(firstMs - goMs);
        std::vector<double> offsets;
        std::lock_guard lock(watch.mutex);
        for (const Watch::Picture& picture : watch.pictures) {
            if (picture.atMs < judgedFromMs || picture.atMs > watchedMs)
                continue;
            // When the sound of this picture's moment plays on the cards.
            const double soundOfPictureMs = double(watch.soundAnchorAt(instance, picture.atMs)) + double(picture.number) * FrameMs;
            // A picture stamped late because the GUI thread waited for a processor is not late.
            const double offsetMs = double(picture.atMs) - soundOfPictureMs;
            offsets.push_back(offsetMs > 0 ? offsetMs - std::min(offsetMs, picture.heldMs) : offsetMs);
        }
        QVERIFY2(!offsets.empty(), "no picture of the clip reached the preview in the span judged");
        measured.firstPictureAfterSoundMs = double(firstPictureMs - firstMs);
        measured.pictureOffsetMs = median(offsets);
        measured.spreadMs = spread(offsets, SpreadShare);
        for (double offset : offsets) {
            if (std::abs(offset) > std::abs(measured.worstOffsetMs))
                measured.worstOffsetMs = offset;
        }
        gos.push_back(measured);
        qInfo("GO %d: first audio in the pass after %lld ms", go + 1, audioSeenMs - goMs);
        qInfo("GO %d: sound after %.0f ms, first picture %.0f ms after the sound, picture against sound %.0f ms "
              "(median), %.0f ms (farthest), nine in ten within %.0f ms",
              go + 1, measured.toSoundMs, measured.firstPictureAfterSoundMs, measured.pictureOffsetMs, measured.worstOffsetMs,
              measured.spreadMs);
    }
    runtime.soundCardTap = {};
    e->setPrimaryVideoSink(nullptr);

    std::vector<double> toSound;
    for (const Go& go : gos)
        toSound.push_back(go.toSoundMs);
    const double decoderMs = armed ? 0.0 : median(decoderStarts);
    const double decoderSlowestMs = armed ? 0.0 : *std::max_element(decoderStarts.begin(), decoderStarts.end());
    // A film's pass waits at its head: it sounds after the cards' whole queue and the hand-off.
    const double lead = double(std::max(runtime.soundCardLeadMs.load(), runtime.soundCardQueuedMs.load()) + CueRuntime::HandOffMs);
    // A held player's pass sounds on time all the same, from the sound it holds.
    const double allowed = decoderMs + lead + (armed ? TickSlackMs : ColdStartSlackMs);
    const double slowestAllowed = decoderSlowestMs + lead + (armed ? SlowestSlackMs : ColdStartSlackMs + SlowestSlackMs);
    const double slowest = *std::max_element(toSound.begin(), toSound.end());
    const QByteArray where = QStringLiteral("GO to sound median %1 ms, slowest %2 ms; allowed %3 ms and %4 ms (decoder's "
                                            "own first audio median %5 ms, slowest %6 ms; cards' start lead %7 ms)")
                                 .arg(median(toSound), 0, 'f', 0)
                                 .arg(slowest, 0, 'f', 0)
                                 .arg(allowed, 0, 'f', 0)
                                 .arg(slowestAllowed, 0, 'f', 0)
                                 .arg(decoderMs, 0, 'f', 0)
                                 .arg(decoderSlowestMs, 0, 'f', 0)
                                 .arg(lead, 0, 'f', 0)
                                 .toUtf8();
    qInfo("%s", where.constData());
    QVERIFY2(median(toSound) <= allowed, where.constData());
    QVERIFY2(slowest <= slowestAllowed, where.constData());
    for (const Go& go : gos) {
        QVERIFY2(std::abs(go.pictureOffsetMs) <= PictureOffsetMs,
                 qPrintable(QStringLiteral("the picture stands %1 ms from its sound").arg(go.pictureOffsetMs)));
        QVERIFY2(go.spreadMs <= PictureSpreadMs,
                 qPrintable(QStringLiteral("pictures stand up to %1 ms from their sound").arg(go.spreadMs)));
    }
    e.reset();
    drainDeletions();
}

LUMORIN_TEST_MAIN(ClipStartTest)
#include "clipstart_test.moc"
