/*
 * Checks how a MidiTimeline turns marker JSON into MIDI messages over time. A test fills its own
 * timeline with start or enqueue, moves it on with advance and compares the returned messages with
 * ones built by midiMessage. A note or controller counts as held once advance has returned its
 * message, so the tests that stop something advance first. The table-driven plays covers the
 * timing and content of one schedule; the other tests cover stopping, restarting and several
 * owners sharing a timeline.
 */
#include "control/midimessage.h"
#include "control/miditimeline.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

using Messages = QList<quint32>;

// 127 is also the velocity of an action that gives no value, so on(1, 60) is what the bare action
// {} sends.
quint32 on(int channel, int note, int velocity = 127) { return midiMessage("Note", channel, note, velocity); }
// Scheduled releases go out with velocity 0, the default here; a NoteOff action can bring its own.
quint32 off(int channel, int note, int velocity = 0) { return midiMessage("NoteOff", channel, note, velocity); }
quint32 cc(int channel, int controller, int value) { return midiMessage("CC", channel, controller, value); }
// A program change has a single data byte, so the last argument stays 0.
quint32 pc(int channel, int program) { return midiMessage("PC", channel, program, 0); }

QJsonArray markers(const char* json)
{
    // Text that does not parse gives a null document and so an empty array: a typo in a row shows
    // up as missing messages, not as a parse error.
    return QJsonDocument::fromJson(json).array();
}

// One marker at positionMs with the given actions.
QJsonArray marker(qint64 positionMs, const char* actions)
{
    QJsonObject record { { "positionMs", positionMs }, { "actions", markers(actions) } };
    return QJsonArray { record };
}

}

// Lets the nested list be a column of the test table. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Messages>)

class MidiTimelineTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest pairs this with plays() by the _data suffix and runs plays() once for each row.
    void plays_data();
    void plays();
    void stopReleasesNotesBeforeControllers();
    void stopWithoutReleaseKeepsControllersSet();
    void enqueueShiftsAndCutsAtTheEnd();
    void enqueueContinuesSerialsAcrossOwners();
    void enqueueKeepsQueuedEventsFirstAtEqualTimes();
    void stopOwnerLeavesOtherOwnersAlone();
    void restartDropsPendingReleaseButKeepsHold();
    void emptyOwnerStopsWhatStartScheduled();
};

// Each row: markers, a start time, and for each advance time the messages it returns.
void MidiTimelineTest::plays_data()
{
    QTest::addColumn<QJsonArray>("markers");
    QTest::addColumn<qint64>("fromMs");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<Messages>>("expected");

    // The release is due at 10 + 200 = 210. The times 9 and 209 show that nothing comes a
    // millisecond early, 10 and 210 that a due time itself counts.
    QTest::newRow("defaults: note 60 on channel 1, released after 200 ms")
        << marker(10, "[{}]") << qint64(0) << QList<qint64> { 9, 10, 209, 210 }
        << QList<Messages> { {}, { on(1, 60) }, {}, { off(1, 60) } };
    // Both messages are due at 0. The other order would leave the note sounding.
    QTest::newRow("hold 0 sends on and off in one advance, on first")
        << marker(0, R"([{"holdMs":0}])") << qint64(0) << QList<qint64> { 0 }
        << QList<Messages> { { on(1, 60), off(1, 60) } };
    // 100 + 50 = 150. A holdMs of -1 schedules no release, so the note stays held.
    QTest::newRow("delay adds to the marker position")
        << marker(100, R"([{"delayMs":50,"holdMs":-1}])") << qint64(0) << QList<qint64> { 149, 150 }
        << QList<Messages> { {}, { on(1, 60) } };
    // The strikes at 0 and 100 have releases due at 200 and 300. The second strike takes over the
    // hold, so the release at 200 must send nothing or it would cut the new note short.
    QTest::newRow("a re-struck note is released first, its first release is dropped")
        << markers(R"([{"positionMs":0,"actions":[{"number":62}]},{"positionMs":100,"actions":[{"number":62}]}])")
        << qint64(0) << QList<qint64> { 0, 100, 200, 300 }
        << QList<Messages> { { on(1, 62) }, { off(1, 62), on(1, 62) }, {}, { off(1, 62) } };
    // The first reset is due at 500, the second at 100 + 100 = 200. The later value owns the
    // controller, so 200 sends the 0 and 500 stays silent.
    QTest::newRow("a later controller value takes over the reset")
        << markers(R"([{"positionMs":0,"actions":[{"type":"CC","number":7,"value":100,"holdMs":500}]},
                      {"positionMs":100,"actions":[{"type":"CC","number":7,"value":50,"holdMs":100}]}])")
        << qint64(0) << QList<qint64> { 0, 100, 200, 500 }
        << QList<Messages> { { cc(1, 7, 100) }, { cc(1, 7, 50) }, { cc(1, 7, 0) }, {} };
    QTest::newRow("a NoteOff action ends the hold with its own velocity")
        << markers(R"([{"positionMs":0,"actions":[{"number":64}]},
                      {"positionMs":50,"actions":[{"type":"NoteOff","number":64,"value":30}]}])")
        << qint64(0) << QList<qint64> { 0, 50, 200 }
        << QList<Messages> { { on(1, 64) }, { off(1, 64, 30) }, {} };
    // The message keeps its Note type and is not rewritten as a NoteOff. It starts no hold either:
    // a default release would be due at 50 + 200 = 250.
    QTest::newRow("a note with velocity 0 ends the hold like a NoteOff")
        << markers(R"([{"positionMs":0,"actions":[{"number":64,"holdMs":-1}]},
                      {"positionMs":50,"actions":[{"number":64,"value":0}]}])")
        << qint64(0) << QList<qint64> { 0, 50, 250 }
        << QList<Messages> { { on(1, 64) }, { midiMessage("Note", 1, 64, 0) }, {} };
    // With holdMs 0 a note or controller would be released in the same advance; a program change
    // has nothing to release. The value 90 is valid but not sent.
    QTest::newRow("program change sends only the program")
        << marker(0, R"([{"type":"PC","number":7,"value":90,"holdMs":0}])") << qint64(0) << QList<qint64> { 1000 }
        << QList<Messages> { { pc(1, 7) } };
    // Each action but the last breaks one rule. The value is checked even for a program change,
    // which does not send it, and type names are case-sensitive. The late advance would also bring
    // out anything wrongly scheduled.
    QTest::newRow("invalid actions are skipped")
        << marker(0, R"([{"type":"PC","value":200},{"channel":0},{"channel":17},{"number":128},{"value":-1},
                        {"delayMs":-1},{"holdMs":-2},{"type":"note"},{"type":"Pitch"},{"channel":3,"holdMs":-1}])")
        << qint64(0) << QList<qint64> { 100000 }
        << QList<Messages> { { on(3, 60) } };
    // The release of the first action would be due at 1400, after the start, but without its note
    // it must not be sent. A marker exactly at the start time still plays.
    QTest::newRow("an action before the start is skipped with its release")
        << markers(R"([{"positionMs":900,"actions":[{"holdMs":500}]},{"positionMs":1000,"actions":[{"number":61}]}])")
        << qint64(1000) << QList<qint64> { 5000 }
        << QList<Messages> { { on(1, 61), off(1, 61) } };
    // The sort by time has to be stable: notes 2, 3 and 4 share 100 ms and keep their array order,
    // while note 1 at 300 ms goes last.
    QTest::newRow("equal times keep array order, later markers may sort first")
        << markers(R"([{"positionMs":300,"actions":[{"number":1,"holdMs":-1}]},
                      {"positionMs":100,"actions":[{"number":2,"holdMs":-1},{"number":3,"holdMs":-1}]},
                      {"positionMs":100,"actions":[{"number":4,"holdMs":-1}]}])")
        << qint64(0) << QList<qint64> { 1000 }
        << QList<Messages> { { on(1, 2), on(1, 3), on(1, 4), on(1, 1) } };
    // All three use number 60. If they shared a slot, the second would first release the one
    // before it.
    QTest::newRow("channels and notes are separate slots")
        << marker(0, R"([{"channel":1,"holdMs":-1},{"channel":2,"holdMs":-1},{"type":"CC","number":60,"value":9,"holdMs":-1}])")
        << qint64(0) << QList<qint64> { 0 }
        << QList<Messages> { { on(1, 60), on(2, 60), cc(1, 60, 9) } };
    // The sum of 18000000000000000000 exceeds the qint64 maximum of about 9.22e18. Wrapped, it
    // would be negative and the release due at once; here it is still waiting one millisecond
    // before the maximum.
    QTest::newRow("an absurd hold waits instead of wrapping into the past")
        << marker(9000000000000000000, R"([{"holdMs":9000000000000000000}])") << qint64(0)
        << QList<qint64> { 0, std::numeric_limits<qint64>::max() - 1 }
        << QList<Messages> { {}, { on(1, 60) } };
}

void MidiTimelineTest::plays()
{
    QFETCH(QJsonArray, markers);
    QFETCH(qint64, fromMs);
    QFETCH(QList<qint64>, times);
    QFETCH(QList<Messages>, expected);
    MidiTimeline timeline;
    timeline.start(markers, fromMs);
    // Times must ascend, as each advance returns what has come due since the last one. The loop
    // follows times, so a surplus entry in expected would go unnoticed.
    for (qsizetype i = 0; i < times.size(); ++i)
        QCOMPARE(timeline.advance(times.at(i)), expected.at(i));
}

void MidiTimelineTest::stopReleasesNotesBeforeControllers()
{
    MidiTimeline timeline;
    timeline.start(marker(0, R"([{"type":"CC","number":7,"value":90,"holdMs":-1},{"channel":2,"number":60,"holdMs":-1},
                               {"number":61,"holdMs":-1},{"type":"CC","number":1,"value":5,"holdMs":-1},
                               {"type":"PC","number":3},{"number":62}])"), 0);
    timeline.advance(0);
    // Notes come first, by channel and then number, and controllers after them by number, whatever
    // the order they were played in. The program change leaves nothing to undo. Note 62 still had
    // a release pending, which stop drops along with the hold.
    QCOMPARE(timeline.stop(true), (Messages { off(1, 61), off(1, 62), off(2, 60), cc(1, 1, 0), cc(1, 7, 0) }));
    QVERIFY(timeline.events().isEmpty());
    QVERIFY(timeline.held().isEmpty());
    QCOMPARE(timeline.advance(100000), Messages());
}

void MidiTimelineTest::stopWithoutReleaseKeepsControllersSet()
{
    MidiTimeline timeline;
    timeline.start(marker(0, R"([{"type":"CC","number":7,"value":90,"holdMs":-1},{"number":61,"holdMs":-1}])"), 0);
    timeline.advance(0);
    // Without the flag the controller gets no reset but its hold is forgotten all the same, so the
    // later stop(true) has nothing left to send.
    QCOMPARE(timeline.stop(false), (Messages { off(1, 61) }));
    QVERIFY(timeline.held().isEmpty());
    QCOMPARE(timeline.stop(true), Messages());
}

void MidiTimelineTest::enqueueShiftsAndCutsAtTheEnd()
{
    MidiTimeline timeline;
    // The marker lands at 5000 + 1900 = 6900. Its release would fall at 1900 + 200 = 2100, past
    // the end of 2000, so it is cut and the note sounds until its owner is stopped.
    timeline.enqueue(marker(1900, "[{}]"), 5000, 0, 2000, "pass-a");
    QCOMPARE(timeline.events().size(), 1);
    QCOMPARE(timeline.events().first().atMs, 6900);
    QCOMPARE(timeline.events().first().owner, QStringLiteral("pass-a"));
    QCOMPARE(timeline.advance(6899), Messages());
    QCOMPARE(timeline.advance(7100), (Messages { on(1, 60) }));
    QCOMPARE(timeline.advance(100000), Messages());
    QCOMPARE(timeline.stopOwner("pass-a"), (Messages { off(1, 60) }));
    QVERIFY(timeline.held().isEmpty());

    // An end below 1 keeps everything.
    timeline.enqueue(marker(1900, "[{}]"), 0, 0, 0, "pass-b");
    // The note and its release at 2100, with nothing left over from the first pass.
    QCOMPARE(timeline.events().size(), 2);
}

// The second owner's action must not share a serial with the first owner's, or the first
// release would end the note that the second owner struck again.
void MidiTimelineTest::enqueueContinuesSerialsAcrossOwners()
{
    MidiTimeline timeline;
    timeline.enqueue(marker(0, R"([{"holdMs":100}])"), 0, 0, 0, "a");
    QCOMPARE(timeline.advance(0), (Messages { on(1, 60) }));
    timeline.enqueue(marker(0, R"([{"holdMs":100}])"), 50, 0, 0, "b");
    QCOMPARE(timeline.advance(50), (Messages { off(1, 60), on(1, 60) }));
    QCOMPARE(timeline.advance(100), Messages());
    // The key of a held slot is the status byte, 0x90 for a note on channel 1, shifted above the
    // note number: 0x903C here.
    QCOMPARE(timeline.held().value(0x90 << 8 | 60).owner, QStringLiteral("b"));
    QCOMPARE(timeline.advance(150), (Messages { off(1, 60) }));
}

void MidiTimelineTest::enqueueKeepsQueuedEventsFirstAtEqualTimes()
{
    MidiTimeline timeline;
    timeline.enqueue(marker(0, R"([{"number":1,"holdMs":-1}])"), 0, 0, 0, "a");
    timeline.enqueue(marker(0, R"([{"number":2,"holdMs":-1}])"), 100, 0, 0, "b");
    // Reaches 100 as 0 + 100 where the one before has 100 + 0, so the two tie and the order of
    // queueing decides.
    timeline.enqueue(marker(100, R"([{"number":3,"holdMs":-1}])"), 0, 0, 0, "c");
    QCOMPARE(timeline.advance(0), (Messages { on(1, 1) }));
    // Played events go at the next enqueue; the cursor starts again at the first pending one.
    timeline.enqueue(marker(0, R"([{"number":4,"holdMs":-1}])"), 100, 0, 0, "d");
    QCOMPARE(timeline.events().size(), 3);
    QCOMPARE(timeline.advance(100), (Messages { on(1, 2), on(1, 3), on(1, 4) }));
}

void MidiTimelineTest::stopOwnerLeavesOtherOwnersAlone()
{
    MidiTimeline timeline;
    timeline.enqueue(marker(0, R"([{"number":1,"holdMs":-1},{"type":"CC","number":9,"value":70,"holdMs":-1},
                                 {"number":5,"holdMs":-1,"delayMs":500}])"), 0, 0, 0, "a");
    timeline.enqueue(marker(0, R"([{"number":2,"holdMs":-1},{"number":6,"holdMs":-1,"delayMs":500}])"), 0, 0, 0, "b");
    timeline.advance(0);
    QCOMPARE(timeline.stopOwner("A"), Messages()); // owners compare case-sensitively
    // Resets the controller without needing a flag, and also drops the owner's note 5 that was
    // still waiting for 500 ms.
    QCOMPARE(timeline.stopOwner("a"), (Messages { off(1, 1), cc(1, 9, 0) }));
    QCOMPARE(timeline.held().size(), 1);
    QCOMPARE(timeline.advance(500), (Messages { on(1, 6) }));
    QCOMPARE(timeline.stop(true), (Messages { off(1, 2), off(1, 6) }));
}

void MidiTimelineTest::restartDropsPendingReleaseButKeepsHold()
{
    MidiTimeline timeline;
    timeline.start(marker(0, "[{}]"), 0);
    timeline.advance(0);
    timeline.start(QJsonArray(), 0);
    // The release due at 200 went with the old schedule, so the note sounds until a stop ends it.
    QCOMPARE(timeline.advance(1000), Messages());
    QCOMPARE(timeline.held().size(), 1);
    QCOMPARE(timeline.stop(true), (Messages { off(1, 60) }));
}

void MidiTimelineTest::emptyOwnerStopsWhatStartScheduled()
{
    MidiTimeline timeline;
    timeline.start(markers(R"([{"positionMs":0,"actions":[{"holdMs":-1}]},{"positionMs":100,"actions":[{"number":61}]}])"), 0);
    timeline.advance(0);
    // start takes no owner, and what it schedules answers to the empty one. Note 61, due at 100,
    // is dropped too.
    QCOMPARE(timeline.stopOwner(QString()), (Messages { off(1, 60) }));
    QVERIFY(timeline.held().isEmpty());
    QCOMPARE(timeline.advance(1000), Messages());
}

QTEST_GUILESS_MAIN(MidiTimelineTest)
#include "miditimeline_test.moc"
