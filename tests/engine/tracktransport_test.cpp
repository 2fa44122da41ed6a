/*
 * Plays small generated media files through a real Engine and checks the state this leaves in the
 * lanes' players, the video sink and the audio relay. A test builds track records, wraps them in
 * cues, selects one and sends the play command; the transport that results then loads its lanes
 * while the event loop runs. The final range is known only after that, so tests wait on primed()
 * before they read it. A pointer from engine.transport() belongs to one playback and has to be
 * fetched again once the cue has ended or another has started.
 */
#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "testmain.h"

#include "mediafixtures.h"
#include "output/floataudioformat.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <QVideoSink>

#include <cmath>

// Cues with media tracks played through the engine's TrackTransport: priming, lanes on one
// clock with offsets and fades, still lanes, the transport commands and the end of a cue.

namespace {

// Upper limit in milliseconds for one wait. The waits return as soon as their condition holds, so
// a large value costs time only when a test fails.
constexpr int Patience = 30000;

// Each call makes a new id, so two tracks of the same file stay distinct. Entries of extra go in
// last and replace a field of the same name.
QJsonObject track(const QString& kind, const QString& path, const QJsonObject& extra = {})
{
    QJsonObject record { { "id", QUuid::createUuid().toString() }, { "kind", kind }, { "mediaPath", path } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

// Starts from the engine's default cue, so a test names only the fields it cares about. As extra
// is applied last, it wins over both the defaults and the fields set here.
QJsonObject linkedCue(const Engine& engine, const QString& name, const QJsonArray& tracks, const QJsonObject& extra = {})
{
    QJsonObject cue = engine.defaults;
    cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    cue.insert(QStringLiteral("name"), name);
    cue.insert(QStringLiteral("linked"), true);
    cue.insert(QStringLiteral("mediaTracks"), tracks);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        cue.insert(it.key(), it.value());
    return cue;
}

// Also false when there is no transport, so a wait on it after a cue has ended runs into its time
// limit instead of following a null pointer.
bool primed(const Engine& engine)
{
    return engine.transport() && !engine.transport()->priming;
}

} // namespace

class TrackTransportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lanesShareOneClock();
    void transportCommands();
    void stillLaneFeedsTheSink();
    void endOfCueMovesOn();
    void loopingCueWrapsInPlace();
    void trackEditsReachThePlayingLane();
    void missingTrackRefusesBeforeStopping();
    void unreadableMediaReportsAndStops();
    void unreadableStillReportsLater();
    void laneWithoutFilesTimesOut();
    void releaseDetachesAtOnce();

private:
    // Holds the files for the whole run and removes them with the test object. Tests that need a
    // bad file add it under a name of its own and leave the shared ones unchanged.
    QTemporaryDir media;
    QString tone, bars, still;
};

void TrackTransportTest::initTestCase()
{
    // Later tests compare error messages word for word in English, so the language is set before
    // the first Engine is built.
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    QVERIFY(media.isValid());
    // The tone's length of 4 seconds is built into later checks, such as the range of 5500 ms and
    // the point where a lane falls silent.
    tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 4);
    bars = MediaFixtures::colourBars(QDir(media.path()), QStringLiteral("bars.mp4"), 3);
    still = MediaFixtures::stillImage(QDir(media.path()));
    QVERIFY(!tone.isEmpty() && !bars.isEmpty() && !still.isEmpty());
}

// Three lanes with different starts share one transport: the tone from 1500 ms, the bars from 0
// and the still from 500 to 2500 ms.
void TrackTransportTest::lanesShareOneClock()
{
    Engine engine;
    QVideoSink sink;
    engine.setPrimaryVideoSink(&sink);
    const QJsonObject fade { { "fadeInMs", 3000 } };
    engine.cues = QJsonArray { linkedCue(engine, "Linked",
        QJsonArray { track("audio", tone, { { "offsetMs", 1500 }, { "settings", fade } }), track("video", bars),
                     track("video", still, { { "offsetMs", 500 }, { "imageDurationMs", 2000 } }) }) };
    engine.selectedIndex = 0;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    TrackTransport* transport = engine.transport();
    QVERIFY(transport);
    QCOMPARE(transport->lanes.size(), 3);
    // The first video track plays on the engine's own player; the others get their own.
    QCOMPARE(transport->lanes.at(1).player, &engine.player);
    // Only the lane with sound has an audio output; the two picture lanes must have none.
    QVERIFY(transport->lanes.at(0).player != &engine.player && transport->lanes.at(0).output);
    QVERIFY(!transport->lanes.at(1).output && !transport->lanes.at(2).output);
    QVERIFY(!transport->lanes.at(2).still.isNull());
    QVERIFY(transport->timer.isActive());
    // One timer start for three lanes: they follow a common clock and do not run timers of their
    // own.
    QCOMPARE(transport->timerStarts, 1);
    // No event has been handled since the play command, so the lanes cannot be ready and the
    // picture must still be hidden. The same value is 1.0 once the cue has run.
    QCOMPARE(engine.videoOpacity(), 0.0);

    QVERIFY(QTest::qWaitFor([&] { return primed(engine); }, Patience));
    // The audio lane ends last: offset 1500 plus its 4000 ms.
    QVERIFY(std::abs(transport->rangeMs - 5500) < 100);
    QCOMPARE(transport->endMs, transport->rangeMs);
    QCOMPARE(engine.duration(), transport->rangeMs);
    QVERIFY(engine.hasVideo());

    // Before its offset the audio lane stays paused and silent.
    if (engine.position() < 1300) {
        // On a slow machine the position may already be near the offset, so this is checked only
        // below 1300 ms, which leaves 200 ms before the lane is due.
        QVERIFY(transport->lanes.at(0).player->playbackState() != QMediaPlayer::PlayingState);
        QCOMPARE(transport->lanes.at(0).player->audioOutput().volume, 0.0f);
    }
    QVERIFY(QTest::qWaitFor([&] { return engine.position() > 2000; }, Patience));
    // Pausing freezes the position, so the volume and the position read below belong to the same
    // moment. The direct update then applies that position to the lanes without waiting for a
    // tick.
    QVERIFY(engine.command(QStringLiteral("pause"), {}));
    transport->update(false);
    QVERIFY(transport->lanes.at(0).startedAtMs >= 1500);
    // The fade follows the transport position, wherever the wait happened to end.
    const qint64 local = engine.position() - 1500;
    const ThreadedPlayer* lanePlayer = transport->lanes.at(0).player;
    // At position 2100 the lane is 600 ms in, and 600 / 3000 gives a volume of 0.2. From 3000 ms
    // on the fade is full at 1.0, and after its 4000 ms the lane is silent.
    const double expected = local < 4000 ? std::min(1.0, local / 3000.0) : 0.0;
    QVERIFY2(std::abs(lanePlayer->audioOutput().volume - expected) < 0.02,
             qPrintable(QStringLiteral("volume %1 at %2 ms").arg(lanePlayer->audioOutput().volume).arg(local)));
    QCOMPARE(engine.videoOpacity(), 1.0);

    // Master level and mute reach the lanes.
    QVERIFY(engine.command(QStringLiteral("mute"), QJsonObject { { "muted", true } }));
    // The transport keeps the mute state and passes it on within the command; no event loop runs
    // between the command and this check.
    QVERIFY(transport->muted && lanePlayer->audioOutput().muted);
    QVERIFY(engine.command(QStringLiteral("mute"), QJsonObject { { "muted", false } }));
    QVERIFY(engine.command(QStringLiteral("master"), QJsonObject { { "db", -60 } }));
    QCOMPARE(transport->levelDb, -60.0);
    // The mute command was switched off just before, so it is the level of -60 dB alone that mutes
    // the output.
    QVERIFY(lanePlayer->audioOutput().muted);
}

void TrackTransportTest::transportCommands()
{
    Engine engine;
    QVideoSink sink;
    engine.setPrimaryVideoSink(&sink);
    engine.cues = QJsonArray { linkedCue(engine, "Linked", QJsonArray { track("video", bars), track("audio", tone) }) };
    engine.selectedIndex = 0;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    // While priming any finite position is taken; the range is not known yet.
    QVERIFY(engine.command(QStringLiteral("seek"), QJsonObject { { "positionMs", 50000 } }));
    // The early seek is limited to the end once the range is known, so the cue ends at once.
    QVERIFY(QTest::qWaitFor([&] { return !engine.transport(); }, Patience));
    // An early seek past the end is a normal end of the cue and leaves no error.
    QCOMPARE(engine.activeIndex, -1);
    QVERIFY(engine.lastError.isEmpty());

    // The first transport is gone, so this play makes a new one and the pointer is taken only now.
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    TrackTransport* transport = engine.transport();
    QVERIFY(QTest::qWaitFor([&] { return primed(engine) && engine.position() > 300; }, Patience));
    QCOMPARE(engine.state().value(QStringLiteral("state")).toString(), QStringLiteral("playing"));

    QVERIFY(engine.command(QStringLiteral("pause"), {}));
    QCOMPARE(transport->state, QMediaPlayer::PausedState);
    const qint64 paused = engine.position();
    QTest::qWait(300);
    QCOMPARE(engine.position(), paused);
    // The timer keeps running through a pause. This is why the count of timer starts is still 1
    // after two resumes further down.
    QVERIFY(transport->timer.isActive());

    // Read before the refused seek and compared after the accepted one; together they must raise
    // the count by exactly two.
    const quint64 seeks = engine.seekCount;
    // With the range known, one millisecond past it is refused, while the same command took 50000
    // during priming.
    QVERIFY(!engine.command(QStringLiteral("seek"), QJsonObject { { "positionMs", double(transport->rangeMs + 1) } }));
    QCOMPARE(engine.lastError, QStringLiteral("Position out of range"));
    QVERIFY(engine.command(QStringLiteral("seek"), QJsonObject { { "positionMs", 1234.7 } }));
    QCOMPARE(engine.seekCount, seeks + 2);
    // The fraction is cut off: 1234.7 becomes 1234, where rounding would give 1235. The engine
    // reports the new position at once, but the lane's player may take a while to get there, hence
    // the wait below.
    QCOMPARE(engine.position(), 1234);
    QVERIFY(QTest::qWaitFor([&] { return std::abs(transport->lanes.at(0).player->position() - 1234) < 300; }, Patience));

    // "play" on the paused active cue resumes the same transport.
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    // A new transport would have to load its lanes again; the same pointer shows that play only
    // resumed.
    QCOMPARE(engine.transport(), transport);
    QCOMPARE(transport->state, QMediaPlayer::PlayingState);
    QVERIFY(QTest::qWaitFor([&] { return engine.position() > 1500; }, Patience));
    QVERIFY(engine.command(QStringLiteral("pause"), {}));
    QVERIFY(engine.command(QStringLiteral("resume"), {}));
    QCOMPARE(transport->state, QMediaPlayer::PlayingState);
    QCOMPARE(transport->timerStarts, 1);

    const quint64 generation = engine.playbackGeneration;
    QVERIFY(engine.command(QStringLiteral("stop"), {}));
    QVERIFY(!engine.transport());
    // A stop raises the generation by one. A loop, by contrast, must leave it alone.
    QCOMPARE(engine.playbackGeneration, generation + 1);
    QCOMPARE(engine.playbackState(), QMediaPlayer::StoppedState);
}

void TrackTransportTest::stillLaneFeedsTheSink()
{
    Engine engine;
    QVideoSink sink;
    engine.setPrimaryVideoSink(&sink);
    engine.cues = QJsonArray { linkedCue(engine, "Still", QJsonArray { track("video", still, { { "imageDurationMs", 1500 } }) }) };
    engine.selectedIndex = 0;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return primed(engine); }, Patience));
    QCOMPARE(engine.duration(), 1500);
    // No player decodes this cue's picture, so a valid frame in the sink can only come from the
    // still itself.
    QVERIFY(QTest::qWaitFor([&] { return sink.videoFrame().isValid(); }, Patience));
    QCOMPARE(sink.videoFrame().size(), QSize(320, 240));
    // Held past the end before any tick could end it, the cue reads its end, not beyond.
    QThread::msleep(1500 - engine.position() + 100);
    // The sleep blocks this thread, so no timer tick can run. If the position was 200, the sleep
    // lasts 1400 ms and the clock stands near 1600, yet the reading must stop at 1500.
    QCOMPARE(engine.position(), 1500);
    QVERIFY(QTest::qWaitFor([&] { return !engine.transport(); }, Patience));
    QCOMPARE(engine.activeIndex, -1);
}

// The first cue ends at its out point and starts the second with no further command. The second
// gives no end action of its own, so the defaults apply and playback stops there.
void TrackTransportTest::endOfCueMovesOn()
{
    Engine engine;
    QVideoSink sink;
    engine.setPrimaryVideoSink(&sink);
    const QJsonArray tracks { track("video", bars), track("audio", tone) };
    engine.cues = QJsonArray { linkedCue(engine, "First", tracks, { { "timelineOutMs", 1200 }, { "endAction", "Play Next" } }),
                               linkedCue(engine, "Second", tracks, { { "timelineInMs", 2000 }, { "timelineOutMs", 2600 } }),
                               linkedCue(engine, "Third", tracks) };
    engine.selectedIndex = 0;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    // A QPointer turns null when its object is deleted, so the second wait below shows that the
    // old transport really goes once the next cue has taken over.
    QPointer<TrackTransport> first = engine.transport();
    QVERIFY(QTest::qWaitFor([&] { return engine.activeIndex == 1 && primed(engine); }, Patience));
    QVERIFY(QTest::qWaitFor([&] { return !first; }, Patience));
    // The second cue starts at its in point and stops at its out point.
    QVERIFY(engine.position() >= 2000);
    QCOMPARE(engine.transport()->endMs, 2600);
    QVERIFY(QTest::qWaitFor([&] { return engine.activeIndex == -1; }, Patience));
    QVERIFY(!engine.transport());
    // The selection has moved on to the third cue, but that cue is not played.
    QCOMPARE(engine.selectedIndex, 2);
    QCOMPARE(engine.playbackState(), QMediaPlayer::StoppedState);
}

// One lap runs from 300 to 1100 ms, so each wrap moves the position back by about 800 ms.
void TrackTransportTest::loopingCueWrapsInPlace()
{
    Engine engine;
    engine.cues = QJsonArray { linkedCue(engine, "Loop", QJsonArray { track("audio", tone) },
                                         { { "timelineInMs", 300 }, { "timelineOutMs", 1100 }, { "endAction", "Loop" } }) };
    engine.selectedIndex = 0;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    TrackTransport* transport = engine.transport();
    QVERIFY(QTest::qWaitFor([&] { return primed(engine); }, Patience));
    const quint64 generation = engine.playbackGeneration;
    int wraps = 0;
    qint64 last = engine.position();
    QVERIFY(QTest::qWaitFor([&] {
        // A fall of more than 300 ms between two looks counts as a wrap: from 1090 to 310 is 780
        // and counts, while a small step back does not.
        const qint64 now = engine.position();
        if (now < last - 300)
            ++wraps;
        last = now;
        return wraps >= 2;
    }, Patience));
    // Same transport, same active cue and same generation: the laps are not new playbacks.
    QCOMPARE(engine.transport(), transport);
    QCOMPARE(engine.activeIndex, 0);
    QCOMPARE(engine.playbackGeneration, generation);
    QVERIFY(engine.position() >= 300 && engine.position() <= 1100 + 500);
}

// Every edit of a playing cue's track reaches its lane, also the ones that follow a stretch in
// which the list did not change.
void TrackTransportTest::trackEditsReachThePlayingLane()
{
    Engine engine;
    engine.cues = QJsonArray { linkedCue(engine, "Level", QJsonArray { track("audio", tone) }) };
    engine.selectedIndex = 0;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    TrackTransport* transport = engine.transport();
    QVERIFY(QTest::qWaitFor([&] { return primed(engine); }, Patience));
    const ThreadedPlayer* lanePlayer = transport->lanes.at(0).player;
    // The lane must be at full volume first, so that the first edit shows as a change.
    QVERIFY(QTest::qWaitFor([&] { return std::abs(lanePlayer->audioOutput().volume - 1.0f) < 0.01f; }, Patience));
    // Volumes follow from 10^(dB/20): -20 dB gives 0.1 and -6 dB about 0.501. The repeated -6
    // leaves the list as it was, and the last edit must still get through after it.
    const struct {
        double gainDb;
        float volume;
    } edits[] = { { -20.0, 0.1f }, { -6.0, 0.501f }, { -6.0, 0.501f }, { 0.0, 1.0f } };
    for (const auto& edit : edits) {
        QTest::qWait(100);
        // JSON values are copies, so the changed track has to be put back into the list, the list
        // into the cue and the cue into the engine. Leave out one step and the lane never sees the
        // edit.
        QJsonObject cue = engine.cues.at(0).toObject();
        QJsonArray tracks = cue.value(QStringLiteral("mediaTracks")).toArray();
        QJsonObject audio = tracks.at(0).toObject();
        audio.insert(QStringLiteral("gainDb"), edit.gainDb);
        tracks.replace(0, audio);
        cue.insert(QStringLiteral("mediaTracks"), tracks);
        engine.cues.replace(0, cue);
        QVERIFY2(QTest::qWaitFor([&] { return std::abs(lanePlayer->audioOutput().volume - edit.volume) < 0.01f; }, 2000),
                 qPrintable(QStringLiteral("%1 dB: volume %2").arg(edit.gainDb).arg(lanePlayer->audioOutput().volume)));
    }
    QCOMPARE(engine.transport(), transport);
}

// The bad cue's first track exists and only its second is missing, so every track has to be
// checked before the playing cue is touched.
void TrackTransportTest::missingTrackRefusesBeforeStopping()
{
    Engine engine;
    const QString gone = media.filePath(QStringLiteral("gone.mp4"));
    engine.cues = QJsonArray { linkedCue(engine, "Good", QJsonArray { track("audio", tone) }),
                               linkedCue(engine, "Bad", QJsonArray { track("video", bars), track("audio", gone) }) };
    engine.selectedIndex = 0;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    TrackTransport* playing = engine.transport();
    engine.selectedIndex = 1;
    QVERIFY(!engine.command(QStringLiteral("play"), {}));
    QCOMPARE(engine.lastError, QStringLiteral("Media missing: ") + gone);
    QCOMPARE(engine.transport(), playing);
    QCOMPARE(engine.activeIndex, 0);
}

// The file exists, so the play command accepts it, and the failure shows only on loading. One bad
// lane stops the whole cue although the tone is good; the transport stays in place, stopped.
void TrackTransportTest::unreadableMediaReportsAndStops()
{
    Engine engine;
    const QString fake = MediaFixtures::notMedia(QDir(media.path()), QStringLiteral("fake.mp4"));
    engine.cues = QJsonArray { linkedCue(engine, "Fake", QJsonArray { track("audio", tone), track("video", fake) }) };
    engine.selectedIndex = 0;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    QVERIFY(engine.lastError.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !engine.lastError.isEmpty(); }, Patience));
    QVERIFY(engine.transport());
    QCOMPARE(engine.transport()->state, QMediaPlayer::StoppedState);
    QVERIFY(!engine.transport()->timer.isActive());
}

void TrackTransportTest::unreadableStillReportsLater()
{
    Engine engine;
    const QString broken = MediaFixtures::notMedia(QDir(media.path()), QStringLiteral("broken.png"));
    engine.cues = QJsonArray { linkedCue(engine, "Broken", QJsonArray { track("video", broken) }) };
    engine.selectedIndex = 0;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    // Reported after the current event, never from inside the play command.
    QVERIFY(engine.lastError.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !engine.lastError.isEmpty(); }, Patience));
    QCOMPARE(engine.lastError, QStringLiteral("Could not load image"));
    QCOMPARE(engine.transport()->state, QMediaPlayer::StoppedState);
}

// Built directly, with no engine and no lanes, so it has nothing that could complete its priming.
// Errors arrive through the callback instead of engine.lastError.
void TrackTransportTest::laneWithoutFilesTimesOut()
{
    // A transport that can never finish priming must give up and say so instead of hanging.
    QObject owner;
    auto* transport = new TrackTransport(&owner);
    QString error;
    int changes = 0;
    transport->onError = [&error](const QString& message) { error = message; };
    transport->onChanged = [&changes] { ++changes; };
    transport->play();
    QVERIFY(transport->timer.isActive());
    QTest::qWait(500);
    // Half a second in there must be neither an error nor readiness: an empty lane list does not
    // count as primed.
    QVERIFY(error.isEmpty() && transport->priming);
    QVERIFY(QTest::qWaitFor([&] { return !error.isEmpty(); }, 40000));
    QCOMPARE(error, QStringLiteral("Media loading timed out"));
    QCOMPARE(transport->state, QMediaPlayer::StoppedState);
    QVERIFY(!transport->timer.isActive());
    // The flag stays set after giving up, so it does not tell whether loading still goes on; the
    // state does.
    QVERIFY(transport->priming);
}

void TrackTransportTest::releaseDetachesAtOnce()
{
    Engine engine;
    engine.cues = QJsonArray { linkedCue(engine, "Linked", QJsonArray { track("audio", tone) }) };
    engine.selectedIndex = 0;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return primed(engine); }, Patience));
    // The transport outlives the stop until its deferred deletion, and the QPointer shows both
    // stages.
    QPointer<TrackTransport> released = engine.transport();
    // Without a video track the first track plays on the engine's own player.
    QCOMPARE(released->lanes.at(0).player, &engine.player);
    // A buffer of the lent player reaches the relay as the lane's, never as the engine's own.
    // Marked by its start time: the decoder's own buffers pass the relay meanwhile.
    constexpr qint64 MarkUs = 987654321000;
    // The handler writes to this list by reference, so it is taken off the relay again before the
    // test returns.
    QStringList relayed;
    engine.audioRelay->set([&relayed](const QString& id, const QAudioBuffer& buffer, qint64) {
        if (buffer.startTime() == MarkUs)
            relayed.append(id);
    });
    {
        // The inner scope releases the mutex before the buffer is sent, so it is not held while
        // the relay is at work.
        QMutexLocker lock(&engine.audioRelay->mutex);
        engine.audioRelay->active = true;
    }
    const QAudioBuffer buffer(QByteArray(8192, '\0'), floatAudioFormat(2), MarkUs);
    emit engine.player.audioBufferReceived(buffer);
    // Compared right after the emit, so the relay must be reached within it and not through a
    // queued call. Exactly one entry also rules out a second delivery under the engine's own id.
    QCOMPARE(relayed, QStringList { released->lanes.at(0).track.value(QStringLiteral("id")).toString() });
    engine.stopPlayback();
    QVERIFY(!engine.transport());
    QVERIFY(released);
    // Audio and change callbacks are cleared by the stop, while the end callback stays set.
    QVERIFY(!released->onAudio && !released->onChanged && released->onEnded);
    // At once, before the transport goes: the player is the engine's again.
    int laneBuffers = 0;
    released->onRoutedAudio = [&laneBuffers](const QString&, const QAudioBuffer&, qint64) { ++laneBuffers; };
    relayed.clear();
    {
        QMutexLocker lock(&engine.audioRelay->mutex);
        engine.audioRelay->active = true;
    }
    // The same buffer again, with the transport still alive: if it were still connected to the
    // player, its new callback would count here.
    emit engine.player.audioBufferReceived(buffer);
    QCOMPARE(laneBuffers, 0);
    QCOMPARE(relayed, QStringList { QStringLiteral("main") });
    // The lent player must have the engine's buffer format and audio output again, with the output
    // enabled.
    QCOMPARE(engine.player.audioBufferFormat(), floatAudioFormat(2));
    QVERIFY(engine.player.audioOutput().enabled);
    QCOMPARE(engine.player.audioOutput(), engine.audioOutput);
    engine.audioRelay->set({});
    // Deferred deletions normally wait for the event loop. Sending them here for all objects makes
    // the deletion happen before the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!released);
}

LUMORIN_TEST_MAIN(TrackTransportTest)
#include "tracktransport_test.moc"
