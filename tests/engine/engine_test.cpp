/*
 * Checks Engine by setting its fields directly, driving it through its methods, its player's
 * signals and its routing callback, and reading the result back from the same fields. Cases that
 * need real decoding use a few media files made once in initTestCase; the others stay on plain
 * JSON and field values. What the player reports arrives asynchronously, so those cases wait with
 * the QTRY macros, which run the event loop. Audio buffers can reach the relay on another thread,
 * so tests that listen there count with atomics and change the relay's state under its mutex.
 */
#include "engine/engine.h"
#include "testmain.h"

#include "mediafixtures.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

// Text that does not parse, or whose top level is not an object, comes back as an empty object
// without any complaint. A typo in a literal below therefore shows up as a comparison with {}, not
// as a parse error.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// Written out here instead of being read from the engine, so a changed, added or removed default
// fails newEngine until this text is changed too.
const char* const BuiltInDefaults = R"({"imageDurationMs": 10000, "gainDb": 0, "endAction": "Stop", "audioDevice": "",
    "outputId": "", "audioMode": "Stereo", "leftChannel": 1, "rightChannel": 2, "preWaitMs": 0, "postWaitMs": 0,
    "loopInfinite": true, "loopPlayCount": 1, "loopCrossfadeEnabled": false, "loopCrossfadeMs": 1000,
    "loopEndAction": "Stop", "videoEndAction": "Empty"})";
// There is no "cues" key: the cue list lives in Engine::cues, and a fresh project must not carry a
// copy of it.
const char* const BuiltInProject = R"({"schemaVersion": 1, "name": "Untitled", "outputs": [], "dmxPresets": []})";

// A player's thread may be handing a buffer to the relay at this moment, so the flag is written
// under the relay's own mutex. The lock ends with the function.
void setRelayOpen(Engine& engine, bool open)
{
    QMutexLocker lock(&engine.audioRelay->mutex);
    engine.audioRelay->active = open;
}

} // namespace

class EngineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newEngine();
    void newProject_data();
    void newProject();
    void newProjectClearsTheShow();
    void mediaPath_data();
    void mediaPath();
    void failStoresAndSignals();
    void routingFailureUnloadsTheCue();
    void durationReports();
    void playerErrorKeptUntranslated();
    void decodedAudioLeavesThroughRelayAndTap();
    void aNewPlaybackFindsItsRelayAsItWas_data();
    void aNewPlaybackFindsItsRelayAsItWas();

private:
    // The folder and the files in it are deleted with the test object, so the paths below hold for
    // every test function.
    QTemporaryDir media;
    QString clip, tone, fake;
};

// If a check fails here, Qt Test skips the remaining test functions, so they can use the three
// paths without testing them again.
void EngineTest::initTestCase()
{
    QVERIFY(media.isValid());
    clip = MediaFixtures::videoWithAudio(QDir(media.path()));
    tone = MediaFixtures::audioOnly(QDir(media.path()));
    fake = MediaFixtures::notMedia(QDir(media.path()), QStringLiteral("fake.mp4"));
    QVERIFY(!clip.isEmpty() && !tone.isEmpty() && !fake.isEmpty());
}

void EngineTest::newEngine()
{
    Engine engine;
    QCOMPARE(engine.defaults, object(BuiltInDefaults));
    // The comparison above would also pass if both sides were empty, for instance after a typo in
    // the literal. The count of 16 rules that out.
    QCOMPARE(engine.defaults.size(), 16);
    QCOMPARE(engine.project, object(BuiltInProject));
    QVERIFY(engine.cues.isEmpty());
    // -1 means no cue, for the selection as well as for the active cue; 0 would already name the
    // first one.
    QCOMPARE(engine.selectedIndex, -1);
    QCOMPARE(engine.activeIndex, -1);
    QCOMPARE(engine.masterDb, 0.0);
    QVERIFY(!engine.muted && !engine.externalAudio && !engine.playingProxy && !engine.probing);
    QVERIFY(!engine.holdAtEnd && !engine.endingStop && !engine.pauseAtEnd && !engine.transportRetained && !engine.externalClock);
    QVERIFY(engine.useProxies);
    QVERIFY(!engine.audioTap && !engine.outputReady);
    QVERIFY(engine.projectPath.isEmpty() && engine.lastError.isEmpty());
    QCOMPARE(engine.playbackGeneration, 0u);
    QCOMPARE(engine.seekCount, 0u);
    QVERIFY(!engine.transport() && !engine.runtime());
    QVERIFY(!engine.audioRelay.isNull());
    QVERIFY(!engine.audioRelay->enabled());
    QVERIFY(!engine.audioRouting.active());
    // As children of the engine, the routing and the player follow it when it is moved to another
    // thread.
    QCOMPARE(engine.audioRouting.parent(), &engine);
    QCOMPARE(engine.player.parent(), &engine);
    QVERIFY(engine.player.audioOutput().enabled && !engine.player.audioOutput().muted);
    QCOMPARE(engine.player.audioOutput(), engine.audioOutput);
    // The format of the decoded buffers is fixed from the start, before any source is set: 48000
    // frames a second of two float samples each.
    const QAudioFormat format = engine.player.audioBufferFormat();
    QCOMPARE(format.sampleRate(), 48000);
    QCOMPARE(format.channelCount(), 2);
    QCOMPARE(format.sampleFormat(), QAudioFormat::Float);
}

void EngineTest::newProject_data()
{
    QTest::addColumn<QByteArray>("templateObject");
    QTest::addColumn<QByteArray>("defaults");
    QTest::addColumn<QByteArray>("project");
    // A template that brings nothing must give the same state as a newly built engine. The next
    // two rows expect the same when "defaults" is present but is not an object.
    QTest::newRow("empty template") << QByteArray("{}") << QByteArray(BuiltInDefaults) << QByteArray(BuiltInProject);
    QTest::newRow("defaults an array") << QByteArray(R"({"defaults": [1]})") << QByteArray(BuiltInDefaults) << QByteArray(BuiltInProject);
    QTest::newRow("defaults a number") << QByteArray(R"({"defaults": 4})") << QByteArray(BuiltInDefaults) << QByteArray(BuiltInProject);
    // One key in the template leaves one key in the result: the other 15 built-in defaults are
    // gone, not kept beneath it.
    QTest::newRow("defaults replace, no merge") << QByteArray(R"({"defaults": {"gainDb": -6}})") << QByteArray(R"({"gainDb": -6})")
                                                << QByteArray(BuiltInProject);
    // Known project keys replace the built-in ones or are added to them, here outputs and
    // midiOutput. The unknown "extra" is left out, and the name stays "Untitled" so that a new
    // show does not inherit the template's.
    QTest::newRow("project keys taken, name not")
        << QByteArray(R"({"project": {"outputs": [{"id": "o1"}], "name": "Gala", "midiOutput": {"port": 2}, "extra": 1}})")
        << QByteArray(BuiltInDefaults)
        << QByteArray(R"({"schemaVersion": 1, "name": "Untitled", "outputs": [{"id": "o1"}], "dmxPresets": [], "midiOutput": {"port": 2}})");
    // A number where a list belongs and an explicit null are both carried over as they are, so
    // readers of these keys must cope with any type. schemaVersion is the exception: the
    // template's 7 is ignored and 1 stays.
    QTest::newRow("values copied whatever their type")
        << QByteArray(R"({"project": {"dmxIO": "text", "dmxPresets": 3, "dmxDefaults": null, "midiInput": [], "schemaVersion": 7}})")
        << QByteArray(BuiltInDefaults)
        << QByteArray(R"({"schemaVersion": 1, "name": "Untitled", "outputs": [], "dmxPresets": 3, "dmxIO": "text", "dmxDefaults": null, "midiInput": []})");
}

// However many fields are replaced, observers get a single changed signal for each new project.
void EngineTest::newProject()
{
    QFETCH(QByteArray, templateObject);
    QFETCH(QByteArray, defaults);
    QFETCH(QByteArray, project);
    Engine engine;
    QSignalSpy changed(&engine, &Engine::changed);
    engine.newProject(object(templateObject));
    QCOMPARE(engine.defaults, object(defaults));
    QCOMPARE(engine.project, object(project));
    QCOMPARE(changed.count(), 1);
}

// Every field is first given a value that differs from a fresh engine's, so a field newProject
// forgets to reset keeps its old value and fails the check.
void EngineTest::newProjectClearsTheShow()
{
    Engine engine;
    engine.cues = QJsonArray { QJsonObject { { "id", "a" } } };
    // The cues are put into the project object as well, because clearing only the engine's list
    // would leave the old show's cues in there.
    engine.project.insert(QStringLiteral("cues"), engine.cues);
    engine.projectPath = QStringLiteral("/shows/Old.lumorin");
    engine.selectedIndex = 0;
    engine.activeIndex = 0;
    engine.masterDb = -12;
    engine.muted = true;
    engine.lastError = QStringLiteral("old");
    engine.pendingProbes = QStringList { QStringLiteral("a") };
    engine.useProxies = false;
    engine.newProject(object(R"({"defaults": {"gainDb": -6}})"));
    QVERIFY(engine.cues.isEmpty());
    QVERIFY(!engine.project.contains(QStringLiteral("cues")));
    QVERIFY(engine.projectPath.isEmpty() && engine.lastError.isEmpty() && engine.pendingProbes.isEmpty());
    QCOMPARE(engine.selectedIndex, -1);
    QCOMPARE(engine.activeIndex, -1);
    QCOMPARE(engine.masterDb, 0.0);
    QVERIFY(!engine.muted);
    // The use of proxies outlives the show: it was turned off above, and a reset would have
    // brought back the initial true.
    QVERIFY(!engine.useProxies);

    // A cue made under these defaults carries only what they hold.
    engine.addMedia({ tone });
    QCOMPARE(engine.cues.size(), 1);
    const QJsonObject cue = engine.cues.at(0).toObject();
    QCOMPARE(cue.value(QStringLiteral("gainDb")).toDouble(), -6.0);
    // The built-in "Stop" is not filled in for a key the template's defaults lack, so code reading
    // a cue must expect endAction to be missing.
    QVERIFY(!cue.contains(QStringLiteral("endAction")));
}

void EngineTest::mediaPath_data()
{
    QTest::addColumn<QString>("projectPath");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("expected");
    // The folder of the project file is the base, not the file itself: /shows/Show.lumorin and
    // clips/a.mov give /shows/clips/a.mov. None of these files has to exist.
    QTest::newRow("relative beside the file") << "/shows/Show.lumorin" << QJsonValue("clips/a.mov") << "/shows/clips/a.mov";
    QTest::newRow("relative above the file") << "/shows/gala/Show.lumorin" << QJsonValue("../Media/x.wav") << "/shows/Media/x.wav";
    QTest::newRow("absolute kept even when missing") << "/shows/Show.lumorin" << QJsonValue("/nowhere/x.wav") << "/nowhere/x.wav";
    QTest::newRow("absolute kept uncleaned") << "/shows/Show.lumorin" << QJsonValue("/a/../b.wav") << "/a/../b.wav";
    // With no project file there is no folder to start from, so the expected path is built from
    // the process's working folder at the time the rows are made.
    QTest::newRow("unsaved project uses the working folder") << "" << QJsonValue("a.wav") << QDir::current().absoluteFilePath("a.wav");
    // The null value stands for a record without the key; the test leaves it out instead of
    // storing null. An absent path thus resolves to a folder, so a caller can't take a non-empty
    // result as proof that media was set.
    QTest::newRow("missing path is the project folder") << "/shows/Show.lumorin" << QJsonValue() << "/shows";
    QTest::newRow("non-text path is the project folder") << "/shows/Show.lumorin" << QJsonValue(5) << "/shows";
}

void EngineTest::mediaPath()
{
    QFETCH(QString, projectPath);
    QFETCH(QJsonValue, value);
    QFETCH(QString, expected);
    Engine engine;
    engine.projectPath = projectPath;
    QJsonObject record;
    if (!value.isNull())
        record.insert(QStringLiteral("mediaPath"), value);
    const QString result = engine.mediaPath(record);
    // Whatever the record holds, callers get an absolute path that does not depend on a later
    // change of the working folder.
    QVERIFY2(!QDir::isRelativePath(result), qPrintable(result));
    // An absolute path comes back exactly as stored; a resolved one may carry "..".
    if (value.isString() && value.toString().startsWith(QLatin1Char('/')))
        QCOMPARE(result, expected);
    else
        QCOMPARE(QDir::cleanPath(result), expected);
}

// The return value is false, so a failing method can store the message, notify observers and
// report failure in one return statement.
void EngineTest::failStoresAndSignals()
{
    Engine engine;
    QSignalSpy changed(&engine, &Engine::changed);
    QVERIFY(!engine.fail(QStringLiteral("Nope")));
    QCOMPARE(engine.lastError, QStringLiteral("Nope"));
    QCOMPARE(changed.count(), 1);
}

// The callback is called directly, which stands in for a lost sound device without needing one.
// The cue must be unloaded and the message stored, with one changed signal for both.
void EngineTest::routingFailureUnloadsTheCue()
{
    Engine engine;
    engine.cues = QJsonArray { QJsonObject { { "id", "a" } } };
    engine.activeIndex = 0;
    QSignalSpy changed(&engine, &Engine::changed);
    QVERIFY(engine.audioRouting.onFailure);
    engine.audioRouting.onFailure(QStringLiteral("Soundkarte weg"));
    QCOMPARE(engine.activeIndex, -1);
    QCOMPARE(engine.lastError, QStringLiteral("Soundkarte weg"));
    QCOMPARE(changed.count(), 1);
}

void EngineTest::durationReports()
{
    Engine engine;
    // The 5000 ms are a wrong length on purpose: only a report from the player can bring the value
    // to the clip's probed length.
    engine.cues = QJsonArray { QJsonObject { { "id", "a" }, { "durationMs", 5000 } } };
    engine.activeIndex = 0;
    engine.player.setSource(QUrl::fromLocalFile(clip));
    const double expected = MediaFixtures::probedMs(clip);
    // The player's length and the probed one may differ a little, so 40 ms either way is allowed,
    // one frame at 25 frames a second.
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(engine.cues.at(0)[QStringLiteral("durationMs")].toDouble() - expected) <= 40, 20000);

    // The player reports 0 (or less) while it swaps or drops its source; the known length stays.
    QSignalSpy changed(&engine, &Engine::changed);
    // Emitting the player's signal by hand gives exact control over the reported value. The engine
    // handles it before emit returns, so the length can be checked at once.
    for (const qint64 report : { qint64(0), qint64(-1) }) {
        emit engine.player.durationChanged(report);
        QVERIFY(qAbs(engine.cues.at(0)[QStringLiteral("durationMs")].toDouble() - expected) <= 40);
    }
    // Both reports were passed on to observers although neither changed the cue.
    QCOMPARE(changed.count(), 2);

    // Without an active cue nothing is written, yet observers hear of the report.
    engine.activeIndex = -1;
    emit engine.player.durationChanged(7000);
    QCOMPARE(changed.count(), 3);
    QVERIFY(qAbs(engine.cues.at(0)[QStringLiteral("durationMs")].toDouble() - expected) <= 40);
    engine.activeIndex = 0;

    // A proxy's length is not the cue's.
    engine.playingProxy = true;
    // The length goes back to 5000 so that a write from the proxy's report would be visible; the
    // measured length from before could hide one.
    engine.cues.replace(0, QJsonObject { { "id", "a" }, { "durationMs", 5000 } });
    engine.player.setSource(QUrl::fromLocalFile(tone));
    QTRY_VERIFY_WITH_TIMEOUT(engine.player.duration() > 0, 20000);
    // Reports still waiting in the event queue are delivered before the check, otherwise it could
    // pass just because the engine had not heard of the new length yet.
    QCoreApplication::processEvents();
    QCOMPARE(engine.cues.at(0)[QStringLiteral("durationMs")].toInt(), 5000);
}

// A file the player can't read leaves the cue selected and active, unlike a routing failure, which
// unloads it. The player's own text is stored word for word.
void EngineTest::playerErrorKeptUntranslated()
{
    Engine engine;
    engine.cues = QJsonArray { QJsonObject { { "id", "a" } } };
    engine.selectedIndex = 0;
    engine.activeIndex = 0;
    engine.player.setSource(QUrl::fromLocalFile(fake));
    QTRY_VERIFY_WITH_TIMEOUT(engine.player.error() != QMediaPlayer::NoError, 20000);
    // This waits again, since the player may show its error a moment before the engine has stored
    // the text.
    QTRY_COMPARE(engine.lastError, engine.player.errorString());
    QVERIFY(!engine.lastError.isEmpty());
    QCOMPARE(engine.selectedIndex, 0);
    QCOMPARE(engine.activeIndex, 0);
}

void EngineTest::decodedAudioLeavesThroughRelayAndTap()
{
    // The engine is on the heap so that it can be destroyed in the middle of the test while the
    // relay is still held.
    auto engine = std::make_unique<Engine>();
    engine->cues = QJsonArray { QJsonObject { { "id", "a" } } };
    engine->activeIndex = 0;
    // The relay may call its consumer from another thread, so what the lambda writes is atomic.
    // The tap's counters further down are plain variables because the tap has to run on the
    // engine's thread, which the test checks.
    std::atomic<int> relayed { 0 };
    std::atomic<bool> relayIdsRight { true };
    engine->audioRelay->set([&](const QString& id, const QAudioBuffer& buffer, qint64 startMs) {
        ++relayed;
        if (id != QLatin1String("main") || startMs != 0 || !buffer.isValid())
            relayIdsRight = false;
    });
    {
        // Setting a consumer is followed by opening the relay, under the mutex because buffers may
        // be passing through on another thread.
        QMutexLocker lock(&engine->audioRelay->mutex);
        engine->audioRelay->active = true;
    }
    int tapped = 0;
    bool tapOnEngineThread = true;
    engine->audioTap = [&](const QString& id, const QAudioBuffer&, qint64 offsetMs) {
        ++tapped;
        if (QThread::currentThread() != engine->thread() || id != QLatin1String("main") || offsetMs != 0)
            tapOnEngineThread = false;
    };
    // Muting keeps the test silent. It must not hold back the decoded buffers, which both
    // listeners still have to receive.
    engine->audioOutput.muted = true;
    engine->player.setAudioOutput(engine->audioOutput);
    engine->player.setSource(QUrl::fromLocalFile(tone));
    engine->player.play();
    // More than two buffers on each side show a running stream, not just a single first delivery.
    QTRY_VERIFY_WITH_TIMEOUT(relayed.load() > 2 && tapped > 2, 20000);
    QVERIFY(relayIdsRight.load());
    QVERIFY(tapOnEngineThread);
    engine->player.stop();

    // This second reference keeps the relay alive after the engine is gone, so its final state can
    // be read.
    const QSharedPointer<DecodedAudioRelay> relay = engine->audioRelay;
    // The engine must shut the relay and drop the consumer when it is destroyed. A holder of the
    // relay could otherwise still call a lambda whose captured references have ended.
    engine.reset();
    QVERIFY(!relay->enabled());
    QVERIFY(!relay->active);
    QVERIFY(!relay->consumer);
}

// A play stops what played before and starts the new player on its own thread, whose first
// buffers may come before the play returns. A relay its consumer had open must be open for
// them (a loop pass holds its head from them; without its first buffer it never starts); one
// that was shut stays shut. Nothing here runs the event loop between the play and the check.
void EngineTest::aNewPlaybackFindsItsRelayAsItWas_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("replacing");
    QTest::newRow("open, first playback") << true << false;
    QTest::newRow("open, replacing a playing cue") << true << true;
    QTest::newRow("shut, first playback") << false << false;
}

void EngineTest::aNewPlaybackFindsItsRelayAsItWas()
{
    QFETCH(bool, open);
    QFETCH(bool, replacing);
    Engine engine;
    engine.externalAudio = true;
    engine.cues = QJsonArray { QJsonObject { { "id", "a" }, { "mediaPath", tone } },
                               QJsonObject { { "id", "b" }, { "mediaPath", tone }, { "inMs", 1000 } } };
    // B starts at 1 s; A plays only a few hundred milliseconds, so no buffer of A starts there.
    std::atomic<bool> bArrived { false };
    engine.audioRelay->set([&](const QString&, const QAudioBuffer& buffer, qint64) {
        // QAudioBuffer gives its start in microseconds. A buffer at 1020000 becomes 1020 ms,
        // inside the window from 1000 to 1099 that marks the start of B; one at 200 ms is ignored.
        const qint64 startMs = buffer.startTime() / 1000;
        if (startMs >= 1000 && startMs < 1100)
            bArrived = true;
    });
    setRelayOpen(engine, open);
    if (replacing) {
        engine.select(0);
        QVERIFY(engine.command(QStringLiteral("play"), {}));
        // A has to be really playing before it is replaced, or the row would test a first playback
        // again. The 200 ms that follow keep it well short of the 1000 ms where B begins.
        QTRY_COMPARE_WITH_TIMEOUT(engine.player.playbackState(), QMediaPlayer::PlayingState, 10000);
        QTest::qWait(200);
    }
    engine.select(1);
    QVERIFY(engine.command(QStringLiteral("play"), {}));
    // Checked straight after the command, because the relay has to be back in its earlier state by
    // the time play returns, not after a later event.
    QCOMPARE(engine.audioRelay->enabled(), open);
    // A plain sleep, not qWait: it gives the player's thread time to deliver while this thread
    // handles no events, so a relay opened only by a queued call would be caught.
    QThread::msleep(1500);
    // One comparison covers both directions: an open relay must have seen B's start, and a shut
    // one must have let nothing of it through.
    QVERIFY2(bArrived.load() == open, open ? "the new playback's start never reached the open relay"
                                           : "a shut relay let the new playback through");
}

LUMORIN_TEST_MAIN(EngineTest)
#include "engine_test.moc"
