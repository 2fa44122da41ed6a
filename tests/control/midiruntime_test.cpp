#include "control/midiruntime.h"
#include "cpuwaits.h"
#include "markerlateness.h"
#include "playerreports.h"
#include "waitwithoutevents.h"

#include "mediafixtures.h"
#include "control/midimessage.h"
#include "control/playerclock.h"
#include "engine/engine.h"
#include "platform/midi/loopbackmidiports.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// The MIDI runtime on an engine with the loopback MIDI system: device 0 in each direction,
// an input whose driver thread delivers what the test hands it, an output that records.

namespace {

using MidiPlatform::LoopbackMidi;

constexpr int Patience = 20000;

quint32 msg(const char* type, int channel, int number, int value)
{
    return midiMessage(QString::fromLatin1(type), channel, number, value);
}

QJsonObject port(bool enabled, const char* name)
{
    return QJsonObject{{"enabled", enabled}, {"deviceIndex", 0}, {"deviceName", name}};
}

QJsonObject markerAction(const char* type, int number, int value, int holdMs)
{
    return QJsonObject{{"type", type}, {"channel", 1}, {"number", number}, {"value", value}, {"holdMs", holdMs}};
}

QJsonObject marker(int positionMs, const QJsonObject& action)
{
    return QJsonObject{{"positionMs", positionMs}, {"actions", QJsonArray{action}}};
}

// A marker as the timeline editor saves it: a note struck at its time and held for holdMs.
QJsonObject savedMarker(qint64 positionMs, int number, int holdMs)
{
    const QJsonObject action{{"type", "Note"}, {"channel", 1}, {"number", number}, {"value", 127},
                             {"delayMs", 0}, {"holdMs", holdMs}};
    return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"name", "GO"},
                       {"positionMs", positionMs}, {"actions", QJsonArray{action}}};
}

double steadyS(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

double steadyNowS()
{
    return steadyS(std::chrono::steady_clock::now());
}

// Saved markers spread over a second and a half, at different points between two reports of
// the player and two ticks, each a note held 100 ms: a Note On at its time and a Note Off
// 100 ms later, the cue's time each message is due at.
struct DueMessage
{
    qint64 atMs = 0;
    quint32 message = 0;
};

constexpr int HoldMs = 100;

QJsonArray savedMarkers(QList<DueMessage>& due)
{
    const QList<qint64> times{1000, 1290, 1580, 1870, 2160, 2450};
    QJsonArray markers;
    for (qsizetype i = 0; i < times.size(); ++i) {
        const int number = 60 + int(i);
        markers.append(savedMarker(times.at(i), number, HoldMs));
        due.append({times.at(i), msg("Note", 1, number, 127)});
        due.append({times.at(i) + HoldMs, msg("NoteOff", 1, number, 0)});
    }
    std::sort(due.begin(), due.end(), [](const DueMessage& a, const DueMessage& b) { return a.atMs < b.atMs; });
    return markers;
}

// Plays go on until half a play's messages are judged (markerlateness.h), a few plays at most. A
// machine that holds the test's threads through every play leaves nothing to judge: the check is
// skipped, saying so.
constexpr double MedianBoundMs = 2 * MidiRuntime::TickMs + 5;
constexpr int Plays = 3;
constexpr qsizetype JudgedWanted = 6; // half of one play's twelve messages

// Judges how late each due message left the output after the cue passed its time (negative:
// early), as the reports of the cue's clock put that moment; false when one never left.
bool judgeDelays(const QList<DueMessage>& due, const QList<LoopbackMidi::Sent>& sent,
                 const QList<PlayerReports::Report>& reports, const CpuWaits& waits, MarkerLateness& lateness)
{
    QStringList measured;
    for (const DueMessage& one : due) {
        const auto left = std::find_if(sent.begin(), sent.end(), [&one](const LoopbackMidi::Sent& s) { return s.message == one.message; });
        const double crossedS = PlayerReports::crossedS(reports, one.atMs);
        if (left == sent.end() || crossedS < 0) {
            qWarning().noquote() << QStringLiteral("the message due at %1 ms never left (%2 sent, the cue's last position %3 ms)")
                                        .arg(one.atMs).arg(sent.size()).arg(reports.isEmpty() ? -1 : reports.last().positionMs);
            return false;
        }
        measured.append(lateness.add(waits, crossedS, steadyS(left->at)));
    }
    qInfo().noquote() << QStringLiteral("MIDI messages left %1 ms after the cue passed their time, before the machine's waits are taken off")
                             .arg(measured.join(QStringLiteral(", ")));
    return true;
}

// Early is a fault of the program, but the reports tell the moment the cue passed a time only
// within their own reading error on a busy machine: earlySlackMs of it is allowed. The median is
// bounded by two ticks and a few ms: a marker seen only on the player's next report is several
// tens of ms late.
void checkOnTime(const MarkerLateness& lateness, double earlySlackMs)
{
    const QString where = QStringLiteral("MIDI messages judged left %1 ms after the cue passed their time, less the machine's waits (one tick: %2 ms)")
                              .arg(lateness.said()).arg(MidiRuntime::TickMs);
    qInfo().noquote() << where;
    QVERIFY2(lateness.earliestMs() >= -earlySlackMs, qPrintable(where));
    QVERIFY2(lateness.medianWithinBound(), qPrintable(where));
}

}

class MidiRuntimeTest : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<LoopbackMidi> loopback;
    QTemporaryDir media;
    QString tone;

    void enableInput(Engine& engine, const QJsonArray& mappings = {})
    {
        QJsonObject input = port(true, "Loop In");
        input.insert("mappings", mappings);
        engine.project.insert("midiInput", input);
    }

    // One cue playing the tone with `markers`, selected, and the MIDI output on the loopback.
    void selectCueWithMarkers(Engine& engine, const QJsonArray& markers)
    {
        engine.project.insert("midiOutput", port(true, "Loop Out"));
        QJsonObject cue = engine.defaults;
        cue.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        cue.insert("mediaPath", tone);
        cue.insert("midiMarkers", markers);
        engine.cues = QJsonArray{cue};
        engine.selectedIndex = 0;
    }

    // The saved markers played once, on the engine's own player, whose reports tell the cue's
    // clock, or as a GO of the cue runtime, whose clock is read as the test turns, every
    // millisecond or so. Each message is timed as the output takes it; false when one never left.
    bool playSavedMarkers(bool cueRuntime, MarkerLateness& lateness)
    {
        QList<DueMessage> due;
        Engine engine;
        selectCueWithMarkers(engine, savedMarkers(due));
        if (cueRuntime)
            engine.enableCueRuntime();
        MidiRuntime runtime(engine);
        PlayerReports reports(engine, steadyNowS);
        QList<PlayerReports::Report> clock;
        CpuWaits waits(steadyNowS);
        waits.sample();
        if (!engine.command("play", {})) {
            qWarning().noquote() << engine.lastError;
            return false;
        }
        const auto reached = [&] {
            const qint64 position = cueRuntime ? (clock.isEmpty() ? -1 : clock.last().positionMs) : reports.lastPositionMs();
            return position >= due.last().atMs;
        };
        QList<LoopbackMidi::Sent> sent;
        QDeadlineTimer deadline(Patience);
        while ((!reached() || sent.size() < due.size()) && !deadline.hasExpired()) {
            const QJsonArray passes = engine.markerTimelines();
            if (cueRuntime && !passes.isEmpty()) {
                const qint64 offset = passes.at(0).toObject().value("offsetMs").toInteger();
                clock.append({steadyNowS(), engine.outputPosition() - offset});
            }
            sent += loopback->takeSentTimed(0);
            waits.sample();
            QTest::qWait(cueRuntime ? 1 : 5);
        }
        reports.stop();
        return judgeDelays(due, sent, cueRuntime ? clock : reports.all(), waits, lateness);
    }

    // The judged lateness of the saved markers' messages, over as many plays as it takes.
    MarkerLateness judgedPlays(bool cueRuntime)
    {
        MarkerLateness lateness(MedianBoundMs);
        for (int play = 0; play < Plays && lateness.judged() < JudgedWanted; ++play) {
            if (!playSavedMarkers(cueRuntime, lateness)) {
                QTest::qFail("a message never left", __FILE__, __LINE__);
                return lateness;
            }
        }
        if (lateness.judged() < JudgedWanted)
            QTest::qSkip(qPrintable(QStringLiteral("the machine kept the test's threads waiting for a processor through %1 plays: "
                                                   "%2 messages could be judged").arg(Plays).arg(lateness.judged())),
                         __FILE__, __LINE__);
        return lateness;
    }

private slots:
    void initTestCase()
    {
        qApp->setProperty("testLanguage", QStringLiteral("English"));
        QVERIFY(media.isValid());
        tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 30);
        QVERIFY(!tone.isEmpty());
    }

    void init()
    {
        loopback = std::make_shared<LoopbackMidi>();
        loopback->setDevices(true, {{0, "Loop In"}});
        loopback->setDevices(false, {{0, "Loop Out"}});
        MidiPlatform::installPlatformMidi(loopback);
    }

    void cleanup()
    {
        MidiPlatform::installPlatformMidi(nullptr);
        loopback.reset();
    }

    void statusLine_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QJsonObject>("output");
        QTest::addColumn<int>("openError");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing asked") << QJsonObject() << QJsonObject() << 0
                                       << "MIDI RX 0 | TX 0 | Dropped 0 · Input off · Output off";
        QTest::newRow("both open") << port(true, "Loop In") << port(true, "Loop Out") << 0
                                   << "MIDI RX 0 | TX 0 | Dropped 0 · Input on · Output on";
        QTest::newRow("input missing") << port(true, "Gone") << QJsonObject() << 0 << "MIDI input unavailable";
        QTest::newRow("both missing: the output's text wins")
            << port(true, "Gone") << port(true, "Gone too") << 0 << "MIDI output unavailable";
        QTest::newRow("output refuses to open") << QJsonObject() << port(true, "Loop Out") << 5
                                                << "Could not open MIDI output (5)";
    }

    void statusLine()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QJsonObject, output);
        QFETCH(int, openError);
        QFETCH(QString, status);
        loopback->setOpenError(false, 0, openError);
        Engine engine;
        engine.project.insert("midiInput", input);
        engine.project.insert("midiOutput", output);
        MidiRuntime runtime(engine);
        QTRY_COMPARE_WITH_TIMEOUT(engine.midiStatus, status, Patience);
    }

    // The markers of the playing cue go out in order, never further ahead of the player's last
    // report than the player clock reaches (when they are sent, savedMarkersAtTheirTimes
    // measures); closing the runtime while a controller is held resets it before the port
    // closes.
    void markersFollowThePlayingCue()
    {
        Engine engine;
        selectCueWithMarkers(engine, QJsonArray{marker(300, markerAction("Note", 60, 100, 200)),
                                                marker(700, markerAction("CC", 7, 90, -1))});
        auto runtime = std::make_unique<MidiRuntime>(engine);
        QVERIFY2(engine.command("play", {}), qPrintable(engine.lastError));

        const QList<quint32> expected{msg("Note", 1, 60, 100), msg("NoteOff", 1, 60, 0), msg("CC", 1, 7, 90)};
        const QList<qint64> dueMs{300, 500, 700};
        QList<quint32> sent;
        QDeadlineTimer deadline(Patience);
        while (sent.size() < expected.size() && !deadline.hasExpired()) {
            QTest::qWait(5);
            const QList<quint32> fresh = loopback->takeSent(0);
            const qint64 position = engine.position();
            for (const quint32 message : fresh) {
                QVERIFY2(sent.size() < dueMs.size(), "more messages than markers");
                QVERIFY2(position + PlayerClock::ReachMs >= dueMs.at(sent.size()),
                         qPrintable(QStringLiteral("early at %1").arg(position)));
                sent.append(message);
            }
        }
        // A player that stands still leaves the later markers unsent: say where it stood.
        QVERIFY2(sent.size() == expected.size(),
                 qPrintable(QStringLiteral("%1 of %2 messages left; the player stood at %3 ms, its state %4")
                                .arg(sent.size()).arg(expected.size()).arg(engine.position()).arg(int(engine.playbackState()))));
        QCOMPARE(sent, expected);
        QCOMPARE(runtime->counters().sent, quint64(3));

        runtime.reset();
        QCOMPARE(loopback->takeSent(0), QList<quint32>{msg("CC", 1, 7, 0)});
    }

    // Markers as the timeline editor saves them leave the output when the cue's clock reaches
    // them, although the engine's own player reports its position only in steps of a decoded
    // chunk every few tens of milliseconds. Each message is timed as the output takes it.
    void savedMarkersAtTheirTimes()
    {
        // The reports a player falls behind with on a busy machine are one report interval
        // late at most: half a chunk and a report.
        const MarkerLateness delays = judgedPlays(false);
        if (QTest::currentTestResolved())
            return;
        checkOnTime(delays, 50);
    }

    // Seeks on the engine's own player: the player clock, which never goes back within a play,
    // takes a seek's position at once. A marker passed before a seek back goes out again when
    // the cue reaches it once more, never before the player's reports come near it; a marker
    // that a seek forward jumps over is never sent. The second marker lies far behind the
    // first: a loaded machine that holds the test for a second before its seek back must not
    // let the cue reach it meanwhile.
    void seeksRestartTheMarkers()
    {
        constexpr qint64 SecondMs = 20000;
        Engine engine;
        selectCueWithMarkers(engine, QJsonArray{marker(600, markerAction("PC", 1, 0, 0)), marker(SecondMs, markerAction("PC", 2, 0, 0))});
        MidiRuntime runtime(engine);
        QList<quint32> sent;
        const auto waitFor = [&](qsizetype count, qint64 dueMs) {
            QDeadlineTimer deadline(Patience);
            while (sent.size() < count && !deadline.hasExpired()) {
                QTest::qWait(5);
                const QList<quint32> fresh = loopback->takeSent(0);
                const qint64 position = engine.position();
                QVERIFY2(fresh.isEmpty() || position + PlayerClock::ReachMs >= dueMs,
                         qPrintable(QStringLiteral("sent with the player at %1").arg(position)));
                sent += fresh;
            }
        };
        QVERIFY2(engine.command("play", {}), qPrintable(engine.lastError));
        waitFor(1, 600);
        QVERIFY2(engine.command("seek", {{"positionMs", 100}}), qPrintable(engine.lastError));
        waitFor(2, 600);
        QCOMPARE(sent, (QList<quint32>{msg("PC", 1, 1, 0), msg("PC", 1, 1, 0)}));

        QVERIFY2(engine.command("seek", {{"positionMs", SecondMs + 100}}), qPrintable(engine.lastError));
        QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= SecondMs + 400, Patience);
        runtime.tick();
        QCOMPARE(loopback->takeSent(0), QList<quint32>());
    }

    // With the cue runtime, a GO'd cue's markers leave when the runtime clock, which the
    // runtime's passes follow, reaches them. That clock is read as the test turns, every
    // millisecond or so.
    void savedMarkersAtTheirTimesOfAGo()
    {
        // The runtime clock is read exactly, so only the test's own turn may make a message
        // seem early: a tick.
        const MarkerLateness delays = judgedPlays(true);
        if (QTest::currentTestResolved())
            return;
        checkOnTime(delays, MidiRuntime::TickMs);
    }

    void mappedMessagesRunCommands()
    {
        Engine engine;
        engine.cues = QJsonArray{QJsonObject{{"id", "a"}, {"name", "A"}}, QJsonObject{{"id", "b"}, {"name", "B"}}};
        enableInput(engine, QJsonArray{QJsonObject{{"type", "CC"}, {"number", 7}, {"action", "master"}},
                                       QJsonObject{{"type", "PC"}, {"number", 1}, {"action", "select"}, {"cueId", "b"}},
                                       QJsonObject{{"type", "PC"}, {"number", 2}, {"action", "playCue"}, {"cueId", "x"}}});
        MidiRuntime runtime(engine);
        QCOMPARE(loopback->deliver(0, {msg("CC", 1, 7, 0), msg("PC", 1, 1, 0), 0x2000E0 /* pitch bend */}), 1);
        QTRY_COMPARE_WITH_TIMEOUT(engine.midiMessageCount, qint64(2), Patience);
        QVERIFY(engine.muted);
        QCOMPARE(engine.masterDb, -60.0);
        QCOMPARE(engine.selectedIndex, 1);
        QCOMPARE(engine.lastMidiMessage, msg("PC", 1, 1, 0));
        QTRY_COMPARE_WITH_TIMEOUT(engine.midiStatus, QStringLiteral("MIDI RX 2 | TX 0 | Dropped 0 · Input on · Output off"),
                                  Patience);

        loopback->deliver(0, {msg("PC", 1, 2, 0)});
        QTRY_COMPARE_WITH_TIMEOUT(engine.midiStatus, QStringLiteral("MIDI target cue is missing"), Patience);
    }

    // The driver thread queues at most 512 messages for the GUI thread and counts the rest;
    // unchanged settings keep the port open and the counters running.
    void floodIsBounded()
    {
        Engine engine;
        enableInput(engine);
        MidiRuntime runtime(engine);
        QList<quint32> flood;
        for (int i = 0; i < 1000; ++i)
            flood.append(msg("CC", 1, 1, i % 128));
        QCOMPARE(loopback->deliver(0, flood), 1);
        QVERIFY(waitWithoutEvents([&] {
            const MidiRuntime::Counters now = runtime.counters();
            return now.pending + now.dropped == 1000;
        }));
        QCOMPARE(runtime.counters().pending, 512);
        QCOMPARE(runtime.counters().dropped, quint64(488));

        emit engine.changed(); // same records: nothing is reopened, nothing discarded
        QTRY_COMPARE_WITH_TIMEOUT(runtime.counters().received, quint64(512), Patience);
        QCOMPARE(runtime.counters().pending, 0);
        QCOMPARE(engine.lastMidiMessage, flood.at(511));
        QTRY_COMPARE_WITH_TIMEOUT(engine.midiStatus, QStringLiteral("MIDI RX 512 | TX 0 | Dropped 488 · Input on · Output off"),
                                  Patience);
        QCOMPARE(loopback->openInputs(), 1);
    }

    // A device that floods 100,000 controller messages: the GUI thread keeps turning (a 10 ms
    // timer goes on firing), never more than 512 messages wait for it, each one is handled or
    // counted as dropped, and the mapped commands run on the GUI thread. A gap between two beats
    // counts without the time the machine kept the GUI thread waiting for a processor.
    void floodLeavesTheGuiThreadResponsive()
    {
        constexpr int Flood = 100000;
        constexpr int Chunk = 500;
        Engine engine;
        enableInput(engine, QJsonArray{QJsonObject{{"type", "CC"}, {"number", 7}, {"action", "master"}}});
        MidiRuntime runtime(engine);
        bool offGuiThread = false;
        connect(&engine, &Engine::changed, this, [&] { offGuiThread |= QThread::currentThread() != qApp->thread(); });

        std::atomic<bool> flooding{true};
        int beatsDuringFlood = 0;
        int mostPending = 0;
        double longestGapMs = 0;
        double itsWaitMs = 0;
        CpuWaits waits(steadyNowS);
        double lastBeatS = steadyNowS();
        QTimer heartbeat;
        heartbeat.setInterval(10);
        connect(&heartbeat, &QTimer::timeout, this, [&] {
            waits.sample();
            const double nowS = steadyNowS();
            const double waitMs = waits.ownWaitS(lastBeatS, nowS) * 1000.0;
            const double gapMs = (nowS - lastBeatS) * 1000.0 - waitMs;
            if (gapMs > longestGapMs) {
                longestGapMs = gapMs;
                itsWaitMs = waitMs;
            }
            lastBeatS = nowS;
            mostPending = std::max(mostPending, runtime.counters().pending);
            beatsDuringFlood += flooding.load() ? 1 : 0;
        });
        waits.sample();
        lastBeatS = steadyNowS();
        heartbeat.start();
        // Spread over a few hundred milliseconds, so the GUI thread works while it goes on.
        std::thread device([&] {
            for (int first = 0; first < Flood; first += Chunk) {
                QList<quint32> chunk;
                for (int i = first; i < first + Chunk; ++i)
                    chunk.append(msg("CC", 1, 7, i % 128));
                loopback->deliver(0, chunk);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            flooding.store(false);
        });
        const bool settled = QTest::qWaitFor([&] {
            const MidiRuntime::Counters now = runtime.counters();
            return !flooding.load() && now.pending == 0 && now.received + now.dropped == quint64(Flood);
        }, 120000);
        device.join();
        heartbeat.stop();
        QVERIFY(settled);

        const MidiRuntime::Counters after = runtime.counters();
        QVERIFY2(mostPending <= 512, qPrintable(QString::number(mostPending)));
        QVERIFY(after.received >= 512);
        QCOMPARE(quint64(engine.midiMessageCount), after.received);
        QVERIFY2(beatsDuringFlood >= 3, qPrintable(QString::number(beatsDuringFlood)));
        QVERIFY2(longestGapMs < 2000, qPrintable(QStringLiteral("longest gap %1 ms, %2 ms more the GUI thread waited for a processor")
                                                      .arg(longestGapMs, 0, 'f', 0).arg(itsWaitMs, 0, 'f', 0)));
        QVERIFY(!offGuiThread);
        // The last message handled set the master as its mapping says.
        const int value = int(engine.lastMidiMessage >> 16) & 0x7F;
        QCOMPARE(engine.masterDb, value == 0 ? -60.0 : value * 66.0 / 127.0 - 60.0);
        QCOMPARE(engine.muted, value == 0);
    }

    void withoutAnAlsaSequencer_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QJsonObject>("output");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing asked") << QJsonObject() << QJsonObject()
                                       << "MIDI RX 0 | TX 0 | Dropped 0 · Input off · Output off";
        QTest::newRow("input asked") << port(true, "Desk") << QJsonObject() << "MIDI input unavailable";
        QTest::newRow("both asked") << port(true, "Desk") << port(true, "Synth") << "MIDI output unavailable";
    }

    // With the machine's own back end where /dev/snd/seq is missing: no devices, the status
    // line says what the settings cannot get, and the show goes on.
    void withoutAnAlsaSequencer()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QJsonObject, output);
        QFETCH(QString, status);
        if (QFileInfo::exists(QStringLiteral("/dev/snd/seq")))
            QSKIP("this machine has an ALSA sequencer, so the factory does not pick the null back end");
        MidiPlatform::installPlatformMidi(nullptr);
        QString reason;
        QVERIFY(!MidiPlatform::platformMidi()->available(&reason));
        QCOMPARE(reason, QStringLiteral("No MIDI system present (ALSA sequencer /dev/snd/seq is missing)"));
        Engine engine;
        engine.project.insert("midiInput", input);
        engine.project.insert("midiOutput", output);
        MidiRuntime runtime(engine);
        QTRY_COMPARE_WITH_TIMEOUT(engine.midiStatus, status, Patience);
        QVERIFY(engine.command("master", {{"db", -3.0}}));
        runtime.tick();
        QCOMPARE(engine.midiStatus, status);
    }

    void messagesOfOldSettingsAreDiscarded()
    {
        Engine engine;
        enableInput(engine);
        MidiRuntime runtime(engine);
        loopback->deliver(0, {msg("Note", 1, 60, 100), msg("Note", 1, 61, 100), msg("Note", 1, 62, 100)});
        QVERIFY(waitWithoutEvents([&] { return runtime.counters().pending == 3; }));
        QJsonObject input = engine.project.value("midiInput").toObject();
        input.insert("triggerOn", 70);
        engine.project.insert("midiInput", input);
        emit engine.changed();
        QTRY_COMPARE_WITH_TIMEOUT(runtime.counters().pending, 0, Patience);
        QCOMPARE(runtime.counters().received, quint64(0));
        QCOMPARE(engine.midiMessageCount, qint64(0));
        QCOMPARE(loopback->openInputs(), 1);
    }

    // Destroying the runtime while another thread keeps the driver busy joins the driver
    // before the queue goes; run under ThreadSanitizer as well.
    void closeWhileTheDriverCallsBack()
    {
        for (int round = 0; round < 20; ++round) {
            Engine engine;
            enableInput(engine);
            auto runtime = std::make_unique<MidiRuntime>(engine);
            std::atomic<bool> running{true};
            std::thread feeder([&] {
                while (running.load()) {
                    loopback->deliver(0, {msg("CC", 1, 1, 0), msg("CC", 1, 1, 127)});
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
            QTest::qWait(10);
            runtime.reset();
            QCOMPARE(loopback->openInputs(), 0);
            running.store(false);
            feeder.join();
            QCoreApplication::processEvents();
        }
    }
};

QTEST_MAIN(MidiRuntimeTest)
#include "midiruntime_test.moc"
