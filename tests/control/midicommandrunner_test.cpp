/*
 * Runs lists of MIDI commands against a fake show and checks two results: the error text that
 * comes back and the log of calls the show received. A data row supplies the commands and the
 * fake's refusals; runs() hands them to runMidiCommands through the callbacks of target(), which
 * write to one shared log in call order. The log therefore proves the order and the absence of
 * calls as well as their arguments.
 */
#include "control/midicommandrunner.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// A show stand-in that logs every select and command it is given.
struct FakeShow {
    // The positions matter, because the rows expect indexes: the first a is 0, the cue without an
    // id is 1 and b is 2. The second a at 3 must not be picked.
    QJsonArray cues = QJsonDocument::fromJson(R"([{"id":"a","name":"One"},{"name":"No id"},{"id":"b"},{"id":"a"}])").array();
    bool selectSucceeds = true;
    QStringList refused; // actions that fail
    QStringList log;

    // The callbacks capture this, so the show must outlive the target. The error text carries the
    // log length at the moment it is asked for, which reveals when the runner fetched it.
    MidiCommandTarget target()
    {
        return {
            [this] { return cues; },
            [this](int index) {
                log.append(QStringLiteral("select %1").arg(index));
                return selectSucceeds;
            },
            [this](const QString& action, const QJsonObject& arguments) {
                log.append(action + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)));
                return !refused.contains(action);
            },
            [this] { return QStringLiteral("%1 refused").arg(log.size()); },
        };
    }
};

}

Q_DECLARE_METATYPE(MidiCommand)

class MidiCommandRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void runs_data();
    void runs();
};

void MidiCommandRunnerTest::runs_data()
{
    QTest::addColumn<QList<MidiCommand>>("commands");
    QTest::addColumn<bool>("selectSucceeds");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("error");

    const QJsonObject db { { "db", -12.5 } };
    QTest::newRow("plain actions go to the command entry with their arguments")
        << QList<MidiCommand> { { "play", {}, "" }, { "master", db, "" }, { "stop", {}, "b" } } << true << QStringList()
        << QStringList { "play {}", "master {\"db\":-12.5}", "stop {}" } << "";
    QTest::newRow("playCue selects the first cue with the id, then plays")
        << QList<MidiCommand> { { "playCue", {}, "a" } } << true << QStringList()
        << QStringList { "select 0", "play {}" } << "";
    QTest::newRow("select only selects")
        << QList<MidiCommand> { { "select", {}, "b" } } << true << QStringList() << QStringList { "select 2" } << "";
    QTest::newRow("an empty cue id finds a cue without an id")
        << QList<MidiCommand> { { "select", {}, "" } } << true << QStringList() << QStringList { "select 1" } << "";
    // The error stays empty here: a refused selection skips the play but is not reported.
    QTest::newRow("playCue does not play when the selection is refused")
        << QList<MidiCommand> { { "playCue", {}, "b" }, { "next", {}, "" } } << false << QStringList()
        << QStringList { "select 2", "next {}" } << "";
    QTest::newRow("a missing cue is reported and the next command still runs")
        << QList<MidiCommand> { { "playCue", {}, "gone" }, { "pause", {}, "" } } << true << QStringList()
        << QStringList { "pause {}" } << "MIDI-Ziel-Cue fehlt";
    // master fails with one log entry and mute with two. The expected 2 shows that the text is
    // fetched before resume runs; fetched at the end it would read 3.
    QTest::newRow("a refused command reports the engine's text, the last failure wins")
        << QList<MidiCommand> { { "master", {}, "" }, { "mute", {}, "" }, { "resume", {}, "" } } << true
        << QStringList { "master", "mute" } << QStringList { "master {}", "mute {}", "resume {}" } << "MIDI: 2 refused";
    QTest::newRow("a refused play after playCue is reported")
        << QList<MidiCommand> { { "playCue", {}, "a" } } << true << QStringList { "play" }
        << QStringList { "select 0", "play {}" } << "MIDI: 2 refused";
}

void MidiCommandRunnerTest::runs()
{
    QFETCH(QList<MidiCommand>, commands);
    QFETCH(bool, selectSucceeds);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, log);
    QFETCH(QString, error);
    FakeShow show;
    show.selectSucceeds = selectSucceeds;
    show.refused = refused;
    QCOMPARE(runMidiCommands(commands, show.target()), error);
    QCOMPARE(show.log, log);
}

QTEST_GUILESS_MAIN(MidiCommandRunnerTest)
#include "midicommandrunner_test.moc"
