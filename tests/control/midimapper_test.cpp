/*
 * Feeds packed MIDI messages to a mapper configured with JSON and compares the commands it fires.
 * The trigger cases go through run(), which turns commands into strings that carry the index of
 * the triggering message, so a command fired too early or too late fails like a wrong one. The
 * mapper remembers held notes and armed controllers between messages; the order inside a list is
 * therefore part of the test, and a data row gets a fresh mapper. The master action on a
 * controller is checked separately, since it skips that trigger state and yields two commands.
 */
#include "control/midimapper.h"
#include "control/midimessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

quint32 on(int channel, int note, int velocity = 100) { return midiMessage("Note", channel, note, velocity); }
quint32 off(int channel, int note) { return midiMessage("NoteOff", channel, note, 0); }
quint32 cc(int channel, int controller, int value) { return midiMessage("CC", channel, controller, value); }
quint32 pc(int channel, int program) { return midiMessage("PC", channel, program, 0); }

// Text that does not parse gives an empty object, so the JSON in rows that expect no commands
// needs special care.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// "i:action:cueId:arguments" for each command, i being the index of the message that fired it.
QStringList run(MidiMapper& mapper, const QList<quint32>& messages)
{
    QStringList fired;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        for (const MidiCommand& command : mapper.consume(messages.at(i))) {
            // The three strings go into one arg call, which replaces them in a single pass; a
            // percent sign in a cue id is then not taken for a placeholder.
            fired.append(QStringLiteral("%1:%2:%3:%4").arg(i).arg(command.action, command.cueId,
                QString::fromUtf8(QJsonDocument(command.arguments).toJson(QJsonDocument::Compact))));
        }
    }
    return fired;
}

}

class MidiMapperTest : public QObject {
    Q_OBJECT

private slots:
    void fires_data();
    void fires();
    void masterFollowsTheController();
    void clearingTheSetsReArms();
};

void MidiMapperTest::fires_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QList<quint32>>("messages");
    QTest::addColumn<QStringList>("expected");

    const QJsonObject noteGo = object(R"({"mappings":[{"type":"Note","channel":1,"number":60,"action":"play"}]})");
    const QJsonObject ccGo = object(R"({"mappings":[{"type":"CC","channel":1,"number":7,"action":"play"}]})");

    QTest::newRow("a note fires once per press")
        << noteGo << QList<quint32> { on(1, 60), on(1, 60), off(1, 60), on(1, 60) }
        << QStringList { "0:play::{}", "3:play::{}" };
    QTest::newRow("velocity 0 releases and fires nothing")
        << noteGo << QList<quint32> { on(1, 60), on(1, 60, 0), on(1, 60, 0), on(1, 60) }
        << QStringList { "0:play::{}", "3:play::{}" };
    QTest::newRow("other notes and channels do not match")
        << noteGo << QList<quint32> { on(1, 61), on(2, 60), cc(1, 60, 127), pc(1, 60) } << QStringList();
    // A controller must be seen low before it can fire: the opening 100 does nothing, 0 arms it,
    // 70 fires and disarms, 80 is ignored. The last 64 fires after another 0, so the default on
    // threshold is not above 64.
    QTest::newRow("a controller fires once per crossing with the default thresholds")
        << ccGo << QList<quint32> { cc(1, 7, 100), cc(1, 7, 0), cc(1, 7, 70), cc(1, 7, 80), cc(1, 7, 0), cc(1, 7, 64) }
        << QStringList { "2:play::{}", "5:play::{}" };
    // Both limits are inclusive: 21 does not arm, so the first 100 is ignored; 20 arms, 99 is too
    // low and the second 100 fires.
    QTest::newRow("custom thresholds")
        << object(R"({"triggerOn":100,"triggerOff":20,"mappings":[{"type":"CC","number":7,"action":"stop"}]})")
        << QList<quint32> { cc(1, 7, 21), cc(1, 7, 100), cc(1, 7, 20), cc(1, 7, 99), cc(1, 7, 100), cc(1, 7, 127) }
        << QStringList { "4:stop::{}" };
    // Arming takes effect before firing within one message. 64, 70 and 80 are low enough to arm
    // and high enough to fire at once; 63 only arms, which lets 81 fire, and 90 finds the
    // controller disarmed.
    QTest::newRow("off at or above on: every value between them fires")
        << object(R"({"triggerOn":64,"triggerOff":80,"mappings":[{"type":"CC","number":7,"action":"next"}]})")
        << QList<quint32> { cc(1, 7, 64), cc(1, 7, 70), cc(1, 7, 80), cc(1, 7, 63), cc(1, 7, 81), cc(1, 7, 90) }
        << QStringList { "0:next::{}", "1:next::{}", "2:next::{}", "4:next::{}" };
    QTest::newRow("a program change fires every time")
        << object(R"({"mappings":[{"type":"PC","channel":16,"number":5,"action":"previous"}]})")
        << QList<quint32> { pc(16, 5), pc(16, 5), pc(16, 6) }
        << QStringList { "0:previous::{}", "1:previous::{}" };
    QTest::newRow("missing channel and number mean 1 and 0")
        << object(R"({"mappings":[{"type":"PC","action":"pause"}]})")
        << QList<quint32> { pc(1, 0), pc(2, 0), pc(1, 1) } << QStringList { "0:pause::{}" };
    QTest::newRow("a NoteOff mapping never fires")
        << object(R"({"mappings":[{"type":"NoteOff","number":60,"action":"stop"}]})")
        << QList<quint32> { on(1, 60), off(1, 60), on(1, 60, 0) } << QStringList();
    // Pitch bend has an empty type and this mapping has none; the two must not count as a match.
    QTest::newRow("a mapping without a type matches nothing, not even pitch bend")
        << object(R"({"mappings":[{"action":"stop"}]})")
        << QList<quint32> { 0x0000E0u, on(1, 0), cc(1, 0, 127), pc(1, 0) } << QStringList();
    QTest::newRow("types compare case-sensitively")
        << object(R"({"mappings":[{"type":"note","number":60,"action":"stop"}]})")
        << QList<quint32> { on(1, 60) } << QStringList();
    QTest::newRow("two mappings on one key fire in array order with their cues")
        << object(R"({"mappings":[{"type":"Note","number":60,"action":"select","cueId":"b"},
                                  {"type":"Note","number":61,"action":"stop"},
                                  {"type":"Note","number":60,"action":"playCue","cueId":"a"}]})")
        << QList<quint32> { on(1, 60) } << QStringList { "0:select:b:{}", "0:playCue:a:{}" };
    QTest::newRow("a master mapping on a note is a plain command")
        << object(R"({"mappings":[{"type":"Note","number":60,"action":"master"}]})")
        << QList<quint32> { on(1, 60), on(1, 60) } << QStringList { "0:master::{}" };
    QTest::newRow("unknown actions pass through")
        << object(R"({"mappings":[{"type":"PC","number":1,"action":"blackout"}]})")
        << QList<quint32> { pc(1, 1) } << QStringList { "0:blackout::{}" };
    // Channel and number are the same on purpose. With shared state the controller's 0 would
    // release the note, and the last message would fire play again.
    QTest::newRow("notes and controllers keep separate trigger state")
        << object(R"({"mappings":[{"type":"Note","number":7,"action":"play"},{"type":"CC","number":7,"action":"stop"}]})")
        << QList<quint32> { on(1, 7), cc(1, 7, 0), cc(1, 7, 127), on(1, 7) }
        << QStringList { "0:play::{}", "2:stop::{}" };
}

void MidiMapperTest::fires()
{
    QFETCH(QJsonObject, config);
    QFETCH(QList<quint32>, messages);
    QFETCH(QStringList, expected);
    MidiMapper mapper;
    mapper.config = config;
    QCOMPARE(run(mapper, messages), expected);
}

void MidiMapperTest::masterFollowsTheController()
{
    MidiMapper mapper;
    mapper.config = object(R"({"mappings":[{"type":"CC","channel":3,"number":1,"action":"master"}]})");
    // The range 0 to 127 maps linearly onto -60 to 6 dB, and of these values only 0 mutes. The
    // leading 127 yields commands without a low value before it, so no arming applies.
    const QList<std::tuple<int, double, bool>> rows { { 127, 6.0, false }, { 0, -60.0, true }, { 64, 64 * 66.0 / 127 - 60, false },
        { 1, 66.0 / 127 - 60, false } };
    for (const auto& [value, db, muted] : rows) {
        const QList<MidiCommand> commands = mapper.consume(cc(3, 1, value));
        QCOMPARE(commands.size(), 2);
        QCOMPARE(commands.at(0).action, QStringLiteral("master"));
        QCOMPARE(commands.at(0).arguments.value("db").toDouble(), db);
        QCOMPARE(commands.at(1).action, QStringLiteral("mute"));
        QCOMPARE(commands.at(1).arguments.value("muted").toBool(), muted);
    }
    // The rows above repeat the formula; this checks a written-out number: 64 * 66 / 127 is 33.26,
    // and less 60 that gives -26.74.
    QVERIFY(qAbs(mapper.consume(cc(3, 1, 64)).first().arguments.value("db").toDouble() - -26.74) < 0.01);
}

void MidiMapperTest::clearingTheSetsReArms()
{
    MidiMapper mapper;
    mapper.config = object(R"({"mappings":[{"type":"Note","number":60,"action":"play"},{"type":"CC","number":1,"action":"stop"}]})");
    QCOMPARE(run(mapper, { on(1, 60), cc(1, 1, 0) }).size(), 1);
    QCOMPARE(run(mapper, { on(1, 60) }).size(), 0);
    // Clearing works in opposite ways: a cleared note counts as released and fires again, while a
    // cleared controller is disarmed, so 127 stays silent until a low value arrives.
    mapper.heldNotes.clear();
    mapper.armedControllers.clear();
    QCOMPARE(run(mapper, { on(1, 60), cc(1, 1, 127) }), QStringList { "0:play::{}" });
}

QTEST_GUILESS_MAIN(MidiMapperTest)
#include "midimapper_test.moc"
