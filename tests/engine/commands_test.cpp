/*
 * Sends an Engine its commands as a name plus a JSON object, then checks the returned bool,
 * lastError, the engine's public fields and the object from state(). The media files are generated
 * once before the first test, and each test builds its own Engine, so no selection, error or
 * playback carries over. What the tests do share is those file paths and the application-wide
 * testLanguage property, on which the compared message texts depend. Playback starts and pauses
 * asynchronously, so tests wait for a player state or position before they rely on it.
 */
#include "engine/engine.h"
#include "testmain.h"

#include "app/i18n.h"
#include "output/floataudioformat.h"
#include "enginecues.h"
#include "mediafixtures.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// The command set of an engine without cue runtime, played through the engine's own player
// with generated media, and the status record that controllers read back.

namespace {

using EngineCues::cueFor;

// Upper limit in milliseconds for each wait on the player. qWaitFor returns as soon as its
// condition holds, so a large value costs time only when a test is about to fail.
constexpr int Patience = 20000;

} // namespace

// Qt Test runs the private slots in declaration order with initTestCase first, and pairs
// refusals_data with refusals by name. The helper below is a plain private method, so the runner
// does not take it for a test.
class CommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void refusalsInGerman();
    void selectionMoves();
    void masterAndMute();
    void singleFileTransport();
    void stopMovesSelection();
    void loopAtOutPoint();
    void failedPlayKeepsWhatPlays();
    void stopsRaiseGeneration();
    void newEngineStatus();
    void statusCuesHideFilePaths();
    void statusWhilePlaying();

private:
    Engine* showOfThree(Engine& engine);
    // Deletes the folder with the generated files when the test object is destroyed. Engines are
    // locals of the test functions, so they are gone before their media is.
    QTemporaryDir media;
    QString tone, bars, still;
};

// Runs once before all tests. If a check fails here, Qt Test skips the test functions, so they can
// rely on the three paths being filled.
void CommandsTest::initTestCase()
{
    // Messages are compared as literal English text, so the language has to be fixed before any
    // command is refused.
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    QVERIFY(media.isValid());
    tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 4);
    bars = MediaFixtures::colourBars(QDir(media.path()));
    still = MediaFixtures::stillImage(QDir(media.path()));
    QVERIFY(!tone.isEmpty() && !bars.isEmpty() && !still.isEmpty());
}

// Fills the cue list by writing the fields directly, without sending a command, so nothing is
// playing afterwards. Valid indices are 0 to 2. The result is the engine passed in, still owned by
// the caller.
Engine* CommandsTest::showOfThree(Engine& engine)
{
    // The first and last cue use the same file and differ only in name, so tests have to tell cues
    // apart by index or name, not by path.
    engine.cues = QJsonArray { cueFor(engine, tone, "Tone"), cueFor(engine, bars, "Bars"), cueFor(engine, tone, "Again") };
    engine.selectedIndex = 0;
    return &engine;
}

// Each row is one run of refusals(). The column names must match the variables fetched there, and
// the arguments stay JSON text so that a row can hold a wrong type as easily as a wrong value.
void CommandsTest::refusals_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown") << "rewind" << QByteArray("{}") << "Unknown command";
    // Action names are matched with their case: "play" is a command, "Play" is not.
    QTest::newRow("letter case") << "Play" << QByteArray("{}") << "Unknown command";
    QTest::newRow("empty action") << "" << QByteArray("{}") << "Unknown command";
    QTest::newRow("select past end") << "select" << QByteArray(R"({"index": 3})") << "Cue index out of range";
    QTest::newRow("select negative") << "select" << QByteArray(R"({"index": -1})") << "Cue index out of range";
    // An index must be a whole JSON number. The text "1" is refused although cue 1 exists, and 1.5
    // is neither rounded nor cut to a neighbouring cue.
    QTest::newRow("select text") << "select" << QByteArray(R"({"index": "1"})") << "Cue index out of range";
    QTest::newRow("select fraction") << "select" << QByteArray(R"({"index": 1.5})") << "Cue index out of range";
    QTest::newRow("seek without position") << "seek" << QByteArray("{}") << "Position out of range";
    QTest::newRow("seek text") << "seek" << QByteArray(R"({"positionMs": "100"})") << "Position out of range";
    QTest::newRow("seek negative") << "seek" << QByteArray(R"({"positionMs": -1})") << "Position out of range";
    // Even position 0 is out of range while no media is loaded.
    QTest::newRow("seek with nothing loaded") << "seek" << QByteArray(R"({"positionMs": 0})") << "Position out of range";
    QTest::newRow("master missing") << "master" << QByteArray("{}") << "Master range: -60 to +6 dB";
    // The limits themselves are valid: masterAndMute() sets -60 and 6 successfully, while 6.01 and
    // -60.5 fall just outside.
    QTest::newRow("master above") << "master" << QByteArray(R"({"db": 6.01})") << "Master range: -60 to +6 dB";
    QTest::newRow("master below") << "master" << QByteArray(R"({"db": -60.5})") << "Master range: -60 to +6 dB";
    QTest::newRow("master text") << "master" << QByteArray(R"({"db": "3"})") << "Master range: -60 to +6 dB";
    QTest::newRow("mute missing") << "mute" << QByteArray("{}") << "muted must be boolean";
    // No conversion to bool takes place: 1, "true" and null are all refused, as is a missing
    // value.
    QTest::newRow("mute number") << "mute" << QByteArray(R"({"muted": 1})") << "muted must be boolean";
    QTest::newRow("mute text") << "mute" << QByteArray(R"({"muted": "true"})") << "muted must be boolean";
    QTest::newRow("mute null") << "mute" << QByteArray(R"({"muted": null})") << "muted must be boolean";
    QTest::newRow("pause idle") << "pause" << QByteArray("{}") << "Player is not playing";
    QTest::newRow("resume idle") << "resume" << QByteArray("{}") << "Player is not paused";
}

void CommandsTest::refusals()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, arguments);
    QFETCH(QString, message);
    Engine engine;
    showOfThree(engine);
    // A leftover error proves that the refusal replaces the old text and does not merely leave a
    // matching one behind.
    engine.lastError = QStringLiteral("stale");
    const double master = engine.masterDb;
    QSignalSpy changed(&engine, &Engine::changed);
    QVERIFY(!engine.command(action, QJsonDocument::fromJson(arguments).object()));
    QCOMPARE(engine.lastError, message);
    // Listeners must hear of a refusal too, since lastError has changed. The check allows more
    // than one notification.
    QVERIFY(changed.count() >= 1);
    QCOMPARE(engine.selectedIndex, 0);
    QCOMPARE(engine.masterDb, master);
    QVERIFY(!engine.muted);
    // A seek request is counted even when it is refused, so the seek rows expect 1 and all other
    // rows 0.
    QCOMPARE(engine.seekCount, action == QLatin1String("seek") ? 1u : 0u);
}

void CommandsTest::refusalsInGerman()
{
    qApp->setProperty("testLanguage", QStringLiteral("German"));
    Engine engine;
    QVERIFY(!engine.command(QStringLiteral("fly"), {}));
    QCOMPARE(engine.lastError, QStringLiteral("Unbekannter Befehl"));
    // This engine has no cues and a selection of -1, so play is refused for lack of a selected
    // cue, not as an unknown command.
    QVERIFY(!engine.command(QStringLiteral("play"), {}));
    QCOMPARE(engine.lastError, QStringLiteral("Kein Cue ausgewählt"));
    // The property belongs to the application, not to this engine, and the tests that follow
    // compare English messages.
    qApp->setProperty("testLanguage", QStringLiteral("English"));
}

// Walks the selection 0, 1, 2, is refused at the end, then goes back to 1.
void CommandsTest::selectionMoves()
{
    Engine engine;
    showOfThree(engine);
    QVERIFY(engine.command(QStringLiteral("next"), {}));
    QCOMPARE(engine.selectedIndex, 1);
    QVERIFY(engine.command(QStringLiteral("select"), QJsonObject { { "index", 2 } }));
    // Next does not wrap around: from the last cue it fails and leaves the selection at 2.
    QVERIFY(!engine.command(QStringLiteral("next"), {}));
    QCOMPARE(engine.lastError, QStringLiteral("Cue index out of range"));
    QCOMPARE(engine.selectedIndex, 2);
    QVERIFY(engine.command(QStringLiteral("previous"), {}));
    QCOMPARE(engine.selectedIndex, 1);
    // The successful previous has cleared the error left by the refused next.
    QVERIFY(engine.lastError.isEmpty());
    // Moving the selection starts nothing, so there is still no active cue.
    QCOMPARE(engine.activeIndex, -1);
}

void CommandsTest::masterAndMute()
{
    Engine engine;
    showOfThree(engine);
    QVERIFY(engine.command(QStringLiteral("master"), QJsonObject { { "db", -12.5 } }));
    QCOMPARE(engine.masterDb, -12.5);
    // Decibels become a linear factor of 10^(dB/20): -12.5 dB gives about 0.237. The tolerance
    // covers the rounding of the output's float volume.
    QVERIFY(std::abs(engine.player.audioOutput().volume - std::pow(10.0, -12.5 / 20.0)) < 1e-4);
    QVERIFY(!engine.player.audioOutput().muted);

    // The lowest level mutes the output outright, where the formula alone would leave a factor of
    // 0.001.
    QVERIFY(engine.command(QStringLiteral("master"), QJsonObject { { "db", -60 } }));
    QVERIFY(engine.player.audioOutput().muted);
    QVERIFY(engine.command(QStringLiteral("master"), QJsonObject { { "db", 6 } }));
    QVERIFY(!engine.player.audioOutput().muted);
    // +6 dB would be a factor of about 2, but the output volume stops at 1.0.
    QCOMPARE(engine.player.audioOutput().volume, 1.0f);

    QVERIFY(engine.command(QStringLiteral("mute"), QJsonObject { { "muted", true } }));
    QVERIFY(engine.muted && engine.player.audioOutput().muted);
    QVERIFY(engine.command(QStringLiteral("mute"), QJsonObject { { "muted", false } }));
    QVERIFY(!engine.muted && !engine.player.audioOutput().muted);

    // The selected cue's own gain counts while nothing is loaded.
    QJsonObject cue = engine.cues.at(0).toObject();
    cue.insert(QStringLiteral("gainDb"), -20);
    // toObject() returned a copy, so the edited cue has to be put back into the array to take
    // effect.
    engine.cues.replace(0, cue);
    QVERIFY(engine.command(QStringLiteral("master"), QJsonObject { { "db", 0 } }));
    // Cue gain and master add up in decibels: -20 + 0 = -20 dB, which is a factor of 0.1.
    QVERIFY(std::abs(engine.player.audioOutput().volume - 0.1) < 1e-4);
}

// Takes one four-second file through play, pause, seek, resume and play again. Each step builds on
// the state the previous one left, so their order matters.
void CommandsTest::singleFileTransport()
{
    Engine engine;
    showOfThree(engine);
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    QCOMPARE(engine.activeIndex, 0);
    // Waiting for the position as well as the state shows that playback really advances.
    QVERIFY(QTest::qWaitFor([&] { return engine.playbackState() == QMediaPlayer::PlayingState && engine.position() > 200; },
                            Patience));
    QCOMPARE(engine.duration() > 3500, true);

    QVERIFY(engine.command(QStringLiteral("pause"), {}));
    QVERIFY(QTest::qWaitFor([&] { return engine.playbackState() == QMediaPlayer::PausedState; }, Patience));
    const qint64 paused = engine.position();
    QTest::qWait(300);
    // If playback were still running, the 300 ms wait would move the position well beyond the 100
    // ms allowed here.
    QVERIFY(std::abs(engine.position() - paused) < 100);
    QVERIFY(!engine.command(QStringLiteral("pause"), {}));
    QCOMPARE(engine.lastError, QStringLiteral("Player is not playing"));

    // Seeking works while paused, and unlike a cue index a position may carry a fraction.
    QVERIFY(engine.command(QStringLiteral("seek"), QJsonObject { { "positionMs", 2500.9 } }));
    QCOMPARE(engine.seekCount, 1u);
    QVERIFY(QTest::qWaitFor([&] { return engine.position() >= 2400; }, Patience));
    // One millisecond past the duration is refused, yet the request raises seekCount from 1 to 2.
    QVERIFY(!engine.command(QStringLiteral("seek"), QJsonObject { { "positionMs", double(engine.duration() + 1) } }));
    QCOMPARE(engine.seekCount, 2u);

    QVERIFY(engine.command(QStringLiteral("resume"), {}));
    QVERIFY(QTest::qWaitFor([&] { return engine.playbackState() == QMediaPlayer::PlayingState; }, Patience));
    QVERIFY(!engine.command(QStringLiteral("resume"), {}));
    QCOMPARE(engine.lastError, QStringLiteral("Player is not paused"));

    // Play of the paused active cue continues where it stood instead of starting over.
    QVERIFY(engine.command(QStringLiteral("pause"), {}));
    QVERIFY(QTest::qWaitFor([&] { return engine.playbackState() == QMediaPlayer::PausedState; }, Patience));
    const quint64 generation = engine.playbackGeneration;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    // An unchanged generation shows that play resumed the existing playback. A restart would also
    // put the position near 0 instead of past 2400.
    QCOMPARE(engine.playbackGeneration, generation);
    QVERIFY(engine.position() >= 2400);
}

void CommandsTest::stopMovesSelection()
{
    Engine engine;
    showOfThree(engine);
    engine.selectedIndex = 2;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return engine.playbackState() == QMediaPlayer::PlayingState; }, Patience));
    const quint64 generation = engine.playbackGeneration;
    // Without cue runtime an index is ignored: the one playback stops.
    QVERIFY(engine.command(QStringLiteral("stop"), QJsonObject { { "index", 0 } }));
    // Checked without waiting: the player is already stopped when the command returns.
    QCOMPARE(engine.playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(engine.activeIndex, -1);
    // Stop moves the selection on by one, but cue 2 is the last, so it stays there.
    QCOMPARE(engine.selectedIndex, 2);
    QCOMPARE(engine.playbackGeneration, generation + 1);
    QCOMPARE(engine.player.audioBufferFormat(), floatAudioFormat(2));

    // With nothing playing, stop still succeeds and advances the selection: from -1 to 0, then to
    // 1.
    engine.selectedIndex = -1;
    QVERIFY(engine.command(QStringLiteral("stop"), {}));
    QCOMPARE(engine.selectedIndex, 0);
    QVERIFY(engine.command(QStringLiteral("stop"), {}));
    QCOMPARE(engine.selectedIndex, 1);
}

void CommandsTest::loopAtOutPoint()
{
    Engine engine;
    QJsonObject looping = cueFor(engine, tone, "Loop");
    looping.insert(QStringLiteral("outMs"), 900);
    looping.insert(QStringLiteral("endAction"), "Loop");
    QJsonObject next = cueFor(engine, tone, "Next");
    next.insert(QStringLiteral("outMs"), 700);
    next.insert(QStringLiteral("endAction"), "Play Next");
    engine.cues = QJsonArray { next, looping, cueFor(engine, tone, "Last") };
    engine.selectedIndex = 0;
    // "Play Next" at its out point starts the following cue, which loops at its own.
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return engine.activeIndex == 1 && engine.position() > 300; }, Patience));
    QCOMPARE(engine.selectedIndex, 1);
    qint64 highest = 0;
    bool wrapped = false;
    QVERIFY(QTest::qWaitFor([&] {
        const qint64 now = engine.position();
        // A wrap is a clear drop after playback came near the out point at 900. With a highest
        // position of 850, a reading of 100 lies below 550 and counts. The 300 ms margin keeps
        // small jitter from passing as a loop.
        wrapped = wrapped || (highest > 600 && now < highest - 300);
        highest = std::max(highest, now);
        return wrapped;
    }, Patience));
    // Looping repeats the same cue and does not move on to "Last".
    QCOMPARE(engine.activeIndex, 1);
    QVERIFY(engine.command(QStringLiteral("stop"), {}));
}

void CommandsTest::failedPlayKeepsWhatPlays()
{
    Engine engine;
    showOfThree(engine);
    // No file of this name is ever created in the folder, so the cue is well formed but its media
    // is missing.
    QJsonObject missing = cueFor(engine, media.filePath("gone.wav"), "Gone");
    QJsonObject custom = cueFor(engine, tone, "Custom");
    custom.insert(QStringLiteral("audioMode"), "Quad");
    QJsonObject device = cueFor(engine, tone, "Device");
    device.insert(QStringLiteral("audioDevice"), "00ff00ff");
    engine.cues.append(missing);
    engine.cues.append(custom);
    engine.cues.append(device);
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return engine.playbackState() == QMediaPlayer::PlayingState; }, Patience));
    const quint64 generation = engine.playbackGeneration;

    // In the order in which the cues were appended: message k belongs to cue 3 + k, so k = 1 is
    // the "Quad" cue at index 4.
    const QStringList messages { "Media missing: " + media.filePath("gone.wav"),
                                 "Custom channel routing is not implemented yet",
                                 "Configured audio device unavailable; choose a replacement explicitly" };
    for (int k = 0; k < messages.size(); ++k) {
        QVERIFY(engine.command(QStringLiteral("select"), QJsonObject { { "index", 3 + k } }));
        QVERIFY(!engine.command(QStringLiteral("play"), {}));
        QCOMPARE(engine.lastError, messages.at(k));
        // The refused play must fail before it touches the player: cue 0 stays active, in the same
        // generation, and keeps playing.
        QCOMPARE(engine.activeIndex, 0);
        QCOMPARE(engine.playbackGeneration, generation);
        QCOMPARE(engine.playbackState(), QMediaPlayer::PlayingState);
    }
}

// The generation rises with each call of stopPlayback(), even when there is nothing to stop, so
// two calls on a new engine give 2.
void CommandsTest::stopsRaiseGeneration()
{
    Engine engine;
    engine.stopPlayback();
    engine.stopPlayback();
    QCOMPARE(engine.playbackGeneration, 2u);
    QCOMPARE(engine.activeIndex, -1);
}

void CommandsTest::newEngineStatus()
{
    Engine engine;
    const QJsonObject state = engine.state();
    QCOMPARE(state.size(), 20);
    QVERIFY(!state.contains(QStringLiteral("name")));
    // The record is compared as a whole, so an added, renamed or changed field fails here, and so
    // does a new version string. An index of -1 means that there is no such cue.
    const QJsonObject expected = QJsonDocument::fromJson(R"({"apiVersion": "v1", "version": "0.1.28", "playerId": 1,
        "selectedIndex": -1, "inspectedIndex": -1, "armedIndex": -1, "runningInstances": [], "activeIndex": -1,
        "cueName": "", "activeCueName": "", "state": "stopped", "positionMs": 0, "durationMs": 0, "masterDb": 0,
        "muted": false, "error": "", "dmx": "", "midi": "", "soundCards": {"state": "none", "error": ""}, "cues": []})").object();
    QCOMPARE(state, expected);
}

void CommandsTest::statusCuesHideFilePaths()
{
    Engine engine;
    const QString folder = media.path();
    // This cue carries file paths in four places: its own mediaPath, a linked item, the proxy and
    // the media tracks.
    QJsonObject linked = cueFor(engine, tone, "Linked");
    linked.insert(QStringLiteral("linkedItems"), QJsonArray { cueFor(engine, bars, "Item") });
    linked.insert(QStringLiteral("proxy"), QJsonObject { { "path", folder + "/proxy.mov" }, { "key", "abc" }, { "enabled", true } });
    linked.insert(QStringLiteral("mediaTracks"),
                  QJsonArray { QJsonObject { { "id", "{a}" }, { "kind", "video" }, { "mediaPath", bars }, { "offsetMs", 5 } },
                               QJsonObject { { "id", "{b}" }, { "kind", "audio" }, { "mediaPath", tone } }, 7 });
    linked.insert(QStringLiteral("reviewer"), "kept");
    // Here the folder is plain text where an object and an array are expected, so a filter that
    // only looks inside well-formed values would let it through.
    QJsonObject oddProxy = cueFor(engine, tone, "Odd");
    oddProxy.insert(QStringLiteral("proxy"), folder);
    oddProxy.insert(QStringLiteral("mediaTracks"), folder);
    engine.cues = QJsonArray { linked, cueFor(engine, tone, "Plain"), oddProxy };

    const QJsonArray cues = engine.state().value(QStringLiteral("cues")).toArray();
    QCOMPARE(cues.size(), 3);
    // Nothing of the show's folder may reach a remote controller.
    QVERIFY(!QJsonDocument(cues).toJson().contains(folder.toUtf8()));
    const QJsonObject first = cues.at(0).toObject();
    QVERIFY(!first.contains(QStringLiteral("mediaPath")) && !first.contains(QStringLiteral("linkedItems")));
    QCOMPARE(first.value(QStringLiteral("proxy")).toObject(), (QJsonObject { { "key", "abc" }, { "enabled", true } }));
    const QJsonArray tracks = first.value(QStringLiteral("mediaTracks")).toArray();
    // The entry 7 is not an object. It becomes an empty object instead of being dropped, so the
    // tracks keep their positions.
    QCOMPARE(tracks.size(), 3);
    QCOMPARE(tracks.at(0).toObject(), (QJsonObject { { "id", "{a}" }, { "kind", "video" }, { "offsetMs", 5 } }));
    QCOMPARE(tracks.at(2).toObject(), QJsonObject());
    // Keys without a path pass through unchanged, including ones added freely to a cue.
    QCOMPARE(first.value(QStringLiteral("reviewer")).toString(), QStringLiteral("kept"));
    QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("Linked"));
    const QJsonObject plain = cues.at(1).toObject();
    // Absent fields stay absent; the filter does not add empty ones.
    QVERIFY(!plain.contains(QStringLiteral("proxy")) && !plain.contains(QStringLiteral("mediaTracks")));
    const QJsonObject odd = cues.at(2).toObject();
    QCOMPARE(odd.value(QStringLiteral("proxy")).toObject(), QJsonObject());
    QCOMPARE(odd.value(QStringLiteral("mediaTracks")).toArray(), QJsonArray());
    // The document itself keeps everything.
    QVERIFY(engine.cues.at(0).toObject().contains(QStringLiteral("mediaPath")));
}

void CommandsTest::statusWhilePlaying()
{
    Engine engine;
    engine.cues = QJsonArray { cueFor(engine, tone, "A"), cueFor(engine, tone, "B"), cueFor(engine, tone, "C"),
                               cueFor(engine, tone, "D") };
    engine.selectedIndex = 1;
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return engine.playbackState() == QMediaPlayer::PlayingState; }, Patience));
    QVERIFY(engine.command(QStringLiteral("master"), QJsonObject { { "db", -3.25 } }));
    QJsonObject state = engine.state();
    QCOMPARE(state.value(QStringLiteral("state")).toString(), QStringLiteral("playing"));
    // The armed cue is the one after the playing cue: 1 + 1 = 2.
    QCOMPARE(state.value(QStringLiteral("armedIndex")).toInt(), 2);
    QCOMPARE(state.value(QStringLiteral("activeIndex")).toInt(), 1);
    QCOMPARE(state.value(QStringLiteral("cueName")).toString(), QStringLiteral("B"));
    QCOMPARE(state.value(QStringLiteral("activeCueName")).toString(), QStringLiteral("B"));
    QCOMPARE(state.value(QStringLiteral("masterDb")).toDouble(), -3.25);
    const QJsonArray cues = state.value(QStringLiteral("cues")).toArray();
    for (int index = 0; index < cues.size(); ++index) {
        // The per-cue flags must agree with the indices above: only cue 2 is ready and only cue 1
        // is running.
        QCOMPARE(cues.at(index).toObject().value(QStringLiteral("ready")).toBool(), index == 2);
        QCOMPARE(cues.at(index).toObject().value(QStringLiteral("running")).toBool(), index == 1);
    }
    QVERIFY(engine.command(QStringLiteral("pause"), {}));
    QVERIFY(QTest::qWaitFor([&] { return engine.playbackState() == QMediaPlayer::PausedState; }, Patience));
    QCOMPARE(engine.state().value(QStringLiteral("state")).toString(), QStringLiteral("paused"));
    // A paused cue still counts as running.
    QVERIFY(engine.cueRunning(1));

    // On the last cue nothing follows: no cue is armed.
    engine.selectedIndex = 3;
    // Cue 3 is not the paused active one, so play starts it instead of resuming cue 1.
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return engine.playbackState() == QMediaPlayer::PlayingState; }, Patience));
    QCOMPARE(engine.readyIndex(), -1);
    QCOMPARE(engine.state().value(QStringLiteral("armedIndex")).toInt(), -1);
}

// The Q_OBJECT class is defined in a .cpp, so its generated moc code has to be included here,
// after the class definition.
LUMORIN_TEST_MAIN(CommandsTest)
#include "commands_test.moc"
