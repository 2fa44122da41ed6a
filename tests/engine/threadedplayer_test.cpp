#include "engine/passplayerthread.h"
#include "engine/threadedplayer.h"
#include "output/floataudioformat.h"
#include "platform/system/realtimethread.h"
#include "testmain.h"

#include "../output/nullsinks.h"
#include "mediafixtures.h"

#include <QAudioBuffer>
#include <QAudioBufferOutput>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <memory>
#include <cmath>
#include <sched.h>
#include <thread>

// The pass player on the "Pass players" thread: it must answer the way a QMediaPlayer on the
// caller's own thread answers, right after each command and once the player has settled, hand
// decoded audio and frames only where the latest command says, and never make its owner wait.

namespace {

constexpr int Patience = 30000;

enum class Step { Load, Play, Pause, Stop, Seek, WaitEnd };

struct Action
{
    Step step;
    qint64 ms = 0;
};

using Script = QList<Action>;

const char* stepName(Step step)
{
    static const char* names[] = { "load", "play", "pause", "stop", "seek", "wait for end" };
    return names[int(step)];
}

// Occupies the players' thread for a while, as a pipeline rebuild of another pass would.
void holdPlayerThread(int ms)
{
    auto* blocker = new QObject;
    blocker->moveToThread(PassPlayerThread::thread());
    QMetaObject::invokeMethod(blocker, [blocker, ms] {
        QThread::msleep(ms);
        delete blocker;
    }, Qt::QueuedConnection);
}

// Waits until the players' thread has done everything posted to it so far.
bool drainPlayerThread()
{
    auto* marker = new QObject;
    marker->moveToThread(PassPlayerThread::thread());
    auto drained = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(marker, [marker, drained] {
        *drained = true;
        delete marker;
    }, Qt::QueuedConnection);
    return QTest::qWaitFor([drained] { return drained->load(); }, Patience);
}

bool settledTogether(const QMediaPlayer& reference, const ThreadedPlayer& player)
{
    return reference.playbackState() == player.playbackState() && reference.mediaStatus() == player.mediaStatus();
}

QString describe(const QMediaPlayer& reference, const ThreadedPlayer& player)
{
    return QStringLiteral("QMediaPlayer %1/%2/%3 ms, pass player %4/%5/%6 ms")
        .arg(reference.playbackState()).arg(reference.mediaStatus()).arg(reference.position())
        .arg(player.playbackState()).arg(player.mediaStatus()).arg(player.position());
}

// Zero crossings per second of the first channel, halved: the tone's frequency.
double toneFrequency(const QList<QAudioBuffer>& buffers)
{
    qint64 frames = 0;
    qint64 crossings = 0;
    float previous = 0.0f;
    for (const QAudioBuffer& buffer : buffers) {
        const float* samples = buffer.constData<float>();
        const int channels = buffer.format().channelCount();
        for (qsizetype i = 0; i < buffer.frameCount(); ++i) {
            const float sample = samples[i * channels];
            if ((previous < 0.0f) != (sample < 0.0f))
                ++crossings;
            previous = sample;
        }
        frames += buffer.frameCount();
    }
    return frames ? crossings / 2.0 / (frames / 48000.0) : 0.0;
}

} // namespace

Q_DECLARE_METATYPE(Action)

class ThreadedPlayerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answersLikeQMediaPlayer_data();
    void answersLikeQMediaPlayer();
    void unreadableMediaReportsLikeQMediaPlayer();
    void commandsRunAheadOfABusyPlayerThread();
    void reportsArriveWhileCommandsKeepComing();
    void decodedAudioFollowsTheLatestFormat();
    void framesReachOnlyTheCurrentSink();
    void soundReachesTheCardAndMuteSilencesIt();
    void playingGivesWayToTheTick();

private:
    QTemporaryDir media;
    QString tone, bars;
};

void ThreadedPlayerTest::initTestCase()
{
    QVERIFY(media.isValid());
    tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 1.5);
    bars = MediaFixtures::colourBars(QDir(media.path()), QStringLiteral("bars.mp4"), 1.5);
    QVERIFY(!tone.isEmpty() && !bars.isEmpty());
}

void ThreadedPlayerTest::answersLikeQMediaPlayer_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<Script>("script");
    const Action load { Step::Load }, play { Step::Play }, pause { Step::Pause }, stop { Step::Stop },
        end { Step::WaitEnd };
    QTest::newRow("play pause stop") << false << Script { load, play, pause, stop };
    QTest::newRow("seek while paused, then play") << false << Script { load, pause, { Step::Seek, 800 }, play };
    QTest::newRow("seek while stopped") << false << Script { load, { Step::Seek, 600 }, play, stop };
    QTest::newRow("play again at the end") << false << Script { load, play, end, play, end };
    QTest::newRow("pause at the end") << false << Script { load, play, end, pause, play };
    QTest::newRow("seek at the end") << false << Script { load, play, end, { Step::Seek, 500 }, play };
    QTest::newRow("stop at the end") << false << Script { load, play, end, stop, play };
    QTest::newRow("seek while playing") << false << Script { load, play, { Step::Seek, 400 }, pause };
    QTest::newRow("pause a loaded player") << false << Script { load, pause, stop };
    QTest::newRow("play before loaded") << false << Script { play, load };
    QTest::newRow("video: seek paused, play to end, play again")
        << true << Script { load, pause, { Step::Seek, 700 }, play, end, play };
}

// The reference QMediaPlayer lives on the test's thread and gets the same commands; right after
// each command, and again once both have settled, the pass player gives the same answers.
void ThreadedPlayerTest::answersLikeQMediaPlayer()
{
    QFETCH(bool, video);
    QFETCH(Script, script);
    const QUrl source = QUrl::fromLocalFile(video ? bars : tone);
    QVideoSink referenceSink, sink;
    QMediaPlayer reference;
    ThreadedPlayer player;
    // Decoded audio is taken as a pass takes it; without any audio output Qt never ends a sound.
    QAudioBufferOutput referenceBuffers(floatAudioFormat(2));
    reference.setAudioBufferOutput(&referenceBuffers);
    player.setAudioBufferFormat(floatAudioFormat(2));
    if (video) {
        reference.setVideoSink(&referenceSink);
        player.setVideoSink(&sink);
    }
    bool sourceSet = false;
    // Once both have played, their positions differ by how fast each started; they meet again
    // at a seek, a stop or the end.
    bool played = false;
    for (const Action& action : std::as_const(script)) {
        if (action.step == Step::Seek || action.step == Step::Stop || action.step == Step::WaitEnd)
            played = false;
        const QByteArray step = stepName(action.step);
        switch (action.step) {
        case Step::Load:
            if (!sourceSet) {
                reference.setSource(source);
                player.setSource(source);
                QCOMPARE(player.source(), reference.source());
            }
            sourceSet = true;
            QVERIFY(QTest::qWaitFor([&] { return reference.mediaStatus() != QMediaPlayer::LoadingMedia
                                                 && player.mediaStatus() != QMediaPlayer::LoadingMedia
                                                 && player.duration() > 0 && reference.duration() > 0; },
                                    Patience));
            QCOMPARE(player.duration(), reference.duration());
            QCOMPARE(player.hasAudio(), reference.hasAudio());
            QCOMPARE(player.hasVideo(), reference.hasVideo());
            break;
        case Step::Play:
            reference.play();
            player.play();
            break;
        case Step::Pause:
            reference.pause();
            player.pause();
            break;
        case Step::Stop:
            reference.stop();
            player.stop();
            break;
        case Step::Seek:
            reference.setPosition(action.ms);
            player.setPosition(action.ms);
            QCOMPARE(player.position(), reference.position());
            break;
        case Step::WaitEnd:
            QVERIFY2(QTest::qWaitFor([&] { return reference.mediaStatus() == QMediaPlayer::EndOfMedia
                                                 && player.mediaStatus() == QMediaPlayer::EndOfMedia; },
                                    Patience),
                     "end: " + describe(reference, player).toUtf8());
            break;
        }
        QVERIFY2(settledTogether(reference, player), step + " at once: " + describe(reference, player).toUtf8());
        played = played || reference.playbackState() == QMediaPlayer::PlayingState;
        if (!played)
            QVERIFY2(std::abs(player.position() - reference.position()) < 50,
                     step + " at once: " + describe(reference, player).toUtf8());
        QTest::qWait(300);
        QVERIFY2(QTest::qWaitFor([&] { return settledTogether(reference, player); }, Patience),
                 step + " settled: " + describe(reference, player).toUtf8());
        if (!played)
            QVERIFY2(std::abs(player.position() - reference.position()) < 50,
                     step + " settled: " + describe(reference, player).toUtf8());
    }
}

void ThreadedPlayerTest::unreadableMediaReportsLikeQMediaPlayer()
{
    const QString broken = QDir(media.path()).filePath(QStringLiteral("broken.mp4"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    QMediaPlayer reference;
    ThreadedPlayer player;
    QList<QString> reported;
    connect(&player, &ThreadedPlayer::errorOccurred, this,
            [&](QMediaPlayer::Error, const QString& message) { reported.append(message); });
    reference.setSource(QUrl::fromLocalFile(broken));
    player.setSource(QUrl::fromLocalFile(broken));
    QVERIFY(QTest::qWaitFor([&] { return reference.error() != QMediaPlayer::NoError
                                         && player.error() != QMediaPlayer::NoError; }, Patience));
    QTest::qWait(300);
    QCOMPARE(player.error(), reference.error());
    QCOMPARE(player.errorString(), reference.errorString());
    QCOMPARE(player.mediaStatus(), reference.mediaStatus());
    QCOMPARE(reported, QList<QString> { reference.errorString() });

    // A new source clears the error at once, as it does on QMediaPlayer.
    reference.setSource(QUrl::fromLocalFile(tone));
    player.setSource(QUrl::fromLocalFile(tone));
    QCOMPARE(player.error(), reference.error());
}

// While the players' thread is busy, the owner's commands and reads go on without waiting, no
// report made before the latest command undoes it, and the player can go at once.
void ThreadedPlayerTest::commandsRunAheadOfABusyPlayerThread()
{
    // Long enough that the position is still far from the media's end when it is read, however
    // late a busy machine lets the read come.
    const QString longTone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("long-tone.wav"), 4.0);
    QVERIFY(!longTone.isEmpty());
    auto player = std::make_unique<ThreadedPlayer>();
    player->setAudioBufferFormat(floatAudioFormat(2));
    player->setSource(QUrl::fromLocalFile(longTone));
    QVERIFY(QTest::qWaitFor([&] { return player->mediaStatus() == QMediaPlayer::LoadedMedia; }, Patience));
    player->pause();
    QVERIFY(QTest::qWaitFor([&] { return player->position() == 0; }, Patience));
    QTest::qWait(200);

    QList<qint64> positions;
    QList<QMediaPlayer::PlaybackState> states;
    connect(player.get(), &ThreadedPlayer::positionChanged, this, [&](qint64 ms) { positions.append(ms); });
    connect(player.get(), &ThreadedPlayer::playbackStateChanged, this,
            [&](QMediaPlayer::PlaybackState state) { states.append(state); });

    holdPlayerThread(1500);
    QElapsedTimer commands;
    commands.start();
    player->setPosition(300);
    player->setPosition(900);
    player->play();
    QVERIFY2(commands.elapsed() < 500, qPrintable(QStringLiteral("commands took %1 ms").arg(commands.elapsed())));
    QCOMPARE(player->position(), 900);
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);

    QVERIFY(QTest::qWaitFor([&] { return player->position() > 1100; }, Patience));
    // Between two reports the position moves on with the clock, as QMediaPlayer's does. Read
    // right after a report: a player whose next report is overdue (its thread held on a busy
    // machine) rightly stops running on by itself a little later.
    const qsizetype reports = positions.size();
    QVERIFY(QTest::qWaitFor([&] { return positions.size() > reports; }, Patience));
    const qint64 before = player->position();
    QThread::msleep(120);
    const qint64 moved = player->position() - before;
    QVERIFY2(moved >= 60 && moved <= 400,
             qPrintable(QStringLiteral("moved %1 ms in 120 ms from %2 ms").arg(moved).arg(before)));
    QCOMPARE(states, QList<QMediaPlayer::PlaybackState> { QMediaPlayer::PlayingState });
    // After the last seek the position only moves on.
    const qsizetype last = positions.lastIndexOf(900);
    QVERIFY(last >= 0);
    for (qsizetype i = last + 1; i < positions.size(); ++i)
        QVERIFY2(positions.at(i) >= positions.at(i - 1),
                 qPrintable(QStringLiteral("position went back to %1").arg(positions.at(i))));

    holdPlayerThread(3000);
    player->stop();
    QElapsedTimer going;
    going.start();
    player.reset();
    QVERIFY2(going.elapsed() < 1000, qPrintable(QStringLiteral("destruction took %1 ms").arg(going.elapsed())));
    QVERIFY(drainPlayerThread());
}

// A player's thread that never catches up with the commands (each tick brings one more, and
// more work than a tick lasts) still gets its reports through: the load shows while the seeks
// go on, and the seeks stay shown.
void ThreadedPlayerTest::reportsArriveWhileCommandsKeepComing()
{
    ThreadedPlayer player;
    player.setAudioBufferFormat(floatAudioFormat(2));
    player.setSource(QUrl::fromLocalFile(tone));
    QTimer ticks;
    int commands = 0;
    connect(&ticks, &QTimer::timeout, this, [&] {
        holdPlayerThread(12);
        player.setPosition(700);
        ++commands;
    });
    ticks.start(10);
    QVERIFY(QTest::qWaitFor([&] { return player.duration() > 0; }, Patience));
    QVERIFY(player.mediaStatus() == QMediaPlayer::LoadedMedia || player.mediaStatus() == QMediaPlayer::BufferedMedia);
    QTest::qWait(200);
    QCOMPARE(player.position(), 700);
    ticks.stop();
    QVERIFY2(commands > 5, qPrintable(QString::number(commands)));
    QVERIFY(drainPlayerThread());
}

// Decoded buffers arrive in the format asked for; once a new format is asked for, no buffer of
// the old one follows, though the players' thread switches later.
void ThreadedPlayerTest::decodedAudioFollowsTheLatestFormat()
{
    QMutex mutex;
    QList<QAudioBuffer> buffers;
    std::atomic<bool> switched { false };
    std::atomic<int> wrongFormat { 0 };
    ThreadedPlayer player;
    connect(&player, &ThreadedPlayer::audioBufferReceived, this, [&](const QAudioBuffer& buffer) {
        // Qt marks a flush with an empty buffer.
        if (!buffer.isValid())
            return;
        // Six channels may come while the switch is being asked for; two never once it returned.
        const int channels = buffer.format().channelCount();
        if (channels != 6 && (channels != 2 || switched.load()))
            ++wrongFormat;
        QMutexLocker lock(&mutex);
        buffers.append(buffer);
    }, Qt::DirectConnection);

    const QAudioFormat stereo = floatAudioFormat(2);
    player.setAudioBufferFormat(stereo);
    player.setSource(QUrl::fromLocalFile(tone));
    player.play();
    QVERIFY(QTest::qWaitFor([&] { return player.mediaStatus() == QMediaPlayer::EndOfMedia; }, Patience));
    QList<QAudioBuffer> whole;
    {
        QMutexLocker lock(&mutex);
        whole = buffers;
        buffers.clear();
    }
    qint64 frames = 0;
    for (const QAudioBuffer& buffer : std::as_const(whole))
        frames += buffer.frameCount();
    QVERIFY2(std::abs(frames - 72000) < 4800, qPrintable(QStringLiteral("%1 frames").arg(frames)));
    QVERIFY2(std::abs(toneFrequency(whole) - 660.0) < 10.0, qPrintable(QString::number(toneFrequency(whole))));
    QCOMPARE(wrongFormat.load(), 0);

    // The switch is asked for while the tone plays again; the old format stops at once.
    player.play();
    QVERIFY(QTest::qWaitFor([&] { QMutexLocker lock(&mutex); return buffers.size() > 5; }, Patience));
    QAudioFormat surround = stereo;
    surround.setChannelCount(6);
    player.setAudioBufferFormat(surround);
    switched = true;
    QVERIFY(QTest::qWaitFor([&] { return player.mediaStatus() == QMediaPlayer::EndOfMedia; }, Patience));
    QCOMPARE(wrongFormat.load(), 0);
    QMutexLocker lock(&mutex);
    QVERIFY(std::any_of(buffers.cbegin(), buffers.cend(),
                        [](const QAudioBuffer& buffer) { return buffer.format().channelCount() == 6; }));
}

// Frames reach the sink set last and none reaches a sink after it was replaced or cleared.
void ThreadedPlayerTest::framesReachOnlyTheCurrentSink()
{
    QVideoSink first, second;
    std::atomic<int> firstFrames { 0 }, secondFrames { 0 };
    ThreadedPlayer player;
    connect(&first, &QVideoSink::videoFrameChanged, this, [&](const QVideoFrame& frame) {
        if (frame.isValid())
            ++firstFrames;
    }, Qt::DirectConnection);
    connect(&second, &QVideoSink::videoFrameChanged, this, [&](const QVideoFrame& frame) {
        if (frame.isValid())
            ++secondFrames;
    }, Qt::DirectConnection);

    QList<int> announced;
    connect(&player, &ThreadedPlayer::videoOutputChanged, this, [&] { announced.append(player.videoSink() == &second); });
    player.setVideoSink(&first);
    QCOMPARE(player.videoSink(), &first);
    player.setSource(QUrl::fromLocalFile(bars));
    player.play();
    QVERIFY(QTest::qWaitFor([&] { return firstFrames.load() > 5; }, Patience));

    player.setVideoSink(&second);
    const int firstAtSwitch = firstFrames.load();
    QVERIFY(QTest::qWaitFor([&] { return secondFrames.load() > 5; }, Patience));
    QCOMPARE(firstFrames.load(), firstAtSwitch);

    player.setVideoSink(nullptr);
    const int secondAtClear = secondFrames.load();
    player.setPosition(0);
    QTest::qWait(500);
    QCOMPARE(secondFrames.load(), secondAtClear);
    QCOMPARE(announced, QList<int>({ 0, 1, 0 }));
}

// Root mean square of the first two channels over recorded frames [from, to).
double stereoLevel(NullSinks::MonitorRecorder& recorder, qsizetype from, qsizetype to)
{
    double power = 0.0;
    for (qsizetype frame = from; frame < to; ++frame) {
        for (int channel = 0; channel < 2; ++channel)
            power += double(recorder.sample(frame, channel)) * recorder.sample(frame, channel);
    }
    return to > from ? std::sqrt(power / double(2 * (to - from))) : 0.0;
}

// Qt's own audio output, owned on the players' thread: the tone is heard on the card, and a mute
// given while it plays silences it there.
void ThreadedPlayerTest::soundReachesTheCardAndMuteSilencesIt()
{
    NullSinks::SinkRecording recording(QStringLiteral("lumorin_passplayer8"));
    if (!recording.problem().isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs the test script's sound server: ") + recording.problem()));
    NullSinks::MonitorRecorder& recorder = recording.recorder();
    QAudioDevice card;
    QVERIFY(QTest::qWaitFor([&card] { return !(card = NullSinks::output("lumorin_passplayer8")).isNull(); }, Patience));
    const QString longTone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("long.wav"), 12);
    QVERIFY(!longTone.isEmpty());

    ThreadedPlayer player;
    PlayerAudioOutput output;
    output.enabled = true;
    output.device = card;
    player.setAudioOutput(output);
    player.setSource(QUrl::fromLocalFile(longTone));
    player.play();
    // Half a second of the tone (RMS 0.088) at the card, however slowly the machine runs.
    double heard = 0.0;
    QVERIFY2(QTest::qWaitFor([&] {
        const qsizetype frames = recorder.frames();
        heard = frames > 24000 ? stereoLevel(recorder, frames - 24000, frames) : 0.0;
        return heard > 0.05;
    }, Patience), qPrintable(QStringLiteral("level %1 at the card").arg(heard)));

    output.muted = true;
    player.setAudioOutput(output);
    QCOMPARE(player.audioOutput(), output);
    // What Qt's output had handed to the sound server before the mute still plays: right after
    // the start it fills the server's buffer ahead (about a second here, 50 ms later on, the
    // same as a QMediaPlayer's output on the caller's thread).
    const qsizetype muted = recorder.frames();
    QVERIFY(QTest::qWaitFor([&] { return recorder.frames() > muted + 3 * 48000; }, Patience));
    const qsizetype frames = recorder.frames();
    const double level = stereoLevel(recorder, frames - 12000, frames);
    QVERIFY2(level < 1e-4, qPrintable(QStringLiteral("level %1 after the mute").arg(level)));
    // Still within the tone: the silence is the mute, not its end.
    QCOMPARE(player.playbackState(), QMediaPlayer::PlayingState);
    QVERIFY2(player.position() < 11000, qPrintable(QString::number(player.position())));
}

// Playing media gives way to the 10 ms runtime tick: the players' thread and the threads of the
// players' pipelines are bulk work; the owner's are not. The one that hands audio over is due at
// each buffer's time, a hand-off ahead of the sound cards: it runs real-time where the system
// allows it, below the cards' own threads (those of a sound card stream started here).
void ThreadedPlayerTest::playingGivesWayToTheTick()
{
    std::atomic<int> audioPolicy { -1 };
    std::atomic<int> audioPriority { -1 };
    ThreadedPlayer player;
    connect(&player, &ThreadedPlayer::audioBufferReceived, this, [&](const QAudioBuffer&) {
                sched_param parameters {};
                sched_getparam(0, &parameters);
                audioPriority = parameters.sched_priority;
                audioPolicy = sched_getscheduler(0);
            },
            Qt::DirectConnection);
    player.setAudioBufferFormat(floatAudioFormat(2));
    player.setSource(QUrl::fromLocalFile(tone));
    player.play();
    QVERIFY(QTest::qWaitFor([&] { return audioPolicy >= 0; }, Patience));

    int playerThreads = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!name.open(QIODevice::ReadOnly) || name.readAll().trimmed() != "Pass players")
            continue;
        ++playerThreads;
        QCOMPARE(sched_getscheduler(task.toInt()), SCHED_BATCH);
    }
    QVERIFY(playerThreads > 0);
    QCOMPARE(sched_getscheduler(0), SCHED_OTHER);
    // The same test, as the cards' threads do, for whether the system allows real-time here.
    std::atomic<int> cardPolicy { -1 };
    std::atomic<int> cardPriority { -1 };
    std::thread card([&] {
        const bool raised = raiseCurrentThreadPriority() != QLatin1String("normal");
        sched_param parameters {};
        sched_getparam(0, &parameters);
        cardPriority = parameters.sched_priority;
        cardPolicy = raised ? sched_getscheduler(0) : -1;
    });
    card.join();
    if (cardPolicy < 0) {
        QCOMPARE(audioPolicy.load(), SCHED_BATCH);
        QSKIP("the system allows no real-time threads here");
    }
    QVERIFY2(audioPolicy == SCHED_FIFO || audioPolicy == SCHED_RR, qPrintable(QString::number(audioPolicy.load())));
    QVERIFY2(audioPriority > 0 && audioPriority < cardPriority,
             qPrintable(QStringLiteral("hand-over %1, card %2").arg(audioPriority.load()).arg(cardPriority.load())));
}

LUMORIN_TEST_MAIN(ThreadedPlayerTest)
#include "threadedplayer_test.moc"
