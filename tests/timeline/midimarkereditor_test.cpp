// The MIDI marker editor's Save check, answered as an operator fills the dialog: a row the MIDI
// marker output would skip, a blank name or an empty table is refused with one warning and
// nothing is written; a valid table is written as six-key actions, trimmed, with the record's
// own keys kept.
#include "markereditorrun.h"
#include "timeline/midimarkereditor.h"

#include <QJsonArray>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QUuid>

#include <functional>

namespace {

// Fills the editor once it is shown and clicks Save.
MarkerEditorRun runEditor(QJsonObject& marker, const QString& name, const std::function<void(QTableWidget*)>& fill)
{
    // The editor is handed over as a callable, and it changes the caller's marker through the
    // reference.
    return MarkerEditorRun::answer({ QStringLiteral("MidiMarkerName"), QStringLiteral("MidiMarkerActions") }, name, fill,
                                   [&] { return editMidiMarker(marker, nullptr); });
}

// The order must match the table's columns, since the values serve directly as column indexes.
// Being unscoped, the enum converts to int without a cast in those calls.
enum Column { Type, Channel, Number, Value, Delay, Hold };

}

// The first two tests are driven by their _data slots; every run starts from a marker of its own.
class MidiMarkerEditorTest : public QObject
{
    Q_OBJECT

private slots:
    void saveCheck_data();
    void saveCheck();
    void refusedWithoutRowsOrName_data();
    void refusedWithoutRowsOrName();
    void newMarkerGetsAnId();
};

void MidiMarkerEditorTest::saveCheck_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // The cast to int is needed because Qt Test compares the streamed type with the column's, and
    // Column is a type of its own. This case writes 127 over the 127 already there.
    QTest::newRow("new row as it stands") << int(Value) << "127" << true;
    // Spaces around a type are forgiven, but its letters must match exactly, as the next case
    // shows.
    QTest::newRow("type with spaces around") << int(Type) << " CC " << true;
    QTest::newRow("type in lower case") << int(Type) << "note" << false;
    QTest::newRow("unknown type") << int(Type) << "SysEx" << false;
    QTest::newRow("channel 0") << int(Channel) << "0" << false;
    QTest::newRow("channel 16") << int(Channel) << "16" << true;
    // MIDI has 16 channels, counted here from 1, so both 0 and 17 fall outside.
    QTest::newRow("channel 17") << int(Channel) << "17" << false;
    // MIDI data bytes carry 7 bits, which makes 127 the highest number and value.
    QTest::newRow("number 128") << int(Number) << "128" << false;
    QTest::newRow("value 128") << int(Value) << "128" << false;
    QTest::newRow("value not a number") << int(Value) << "loud" << false;
    // The limit itself is allowed: 24 x 3600 x 1000 = 86400000 ms, and one millisecond more is
    // refused. Delays are in milliseconds here, not in seconds as in the DMX editor.
    QTest::newRow("delay a day") << int(Delay) << "86400000" << true;
    QTest::newRow("delay beyond a day") << int(Delay) << "86400001" << false;
    QTest::newRow("delay negative") << int(Delay) << "-1" << false;
    QTest::newRow("hold until stop") << int(Hold) << "-1" << true;
    QTest::newRow("hold -2") << int(Hold) << "-2" << false;
    // An empty cell is refused instead of being read as 0.
    QTest::newRow("hold empty") << int(Hold) << "" << false;
}

// A stored marker without actions opens with the default row Note 1/60/127, delay 0, hold 200;
// one cell is then changed.
void MidiMarkerEditorTest::saveCheck()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(bool, valid);
    // The colour is a key the editor does not know; it is there to show that such keys survive a
    // save.
    QJsonObject marker{ { "id", "kept-id" }, { "positionMs", 450 }, { "name", "Old" }, { "colour", "red" } };
    const QJsonObject before = marker;
    QStringList opened;
    const MarkerEditorRun run = runEditor(marker, QStringLiteral("  GO  "), [&](QTableWidget* table) {
        // All six cells are read before one is changed, so the list shows the row as the editor
        // opened it.
        for (int c = Type; c <= Hold; ++c)
            opened << table->item(0, c)->text();
        table->item(0, column)->setText(text);
    });
    // Compared out here because a failing QCOMPARE only returns from the function it stands in;
    // inside the lambda the test would run on.
    QCOMPARE(opened, QStringList({ "Note", "1", "60", "127", "0", "200" }));
    QCOMPARE(run.accepted, valid);
    QCOMPARE(run.warnings, valid ? 0 : 1);
    QCOMPARE(run.stayedOpen, !valid);
    if (!valid) {
        QCOMPARE(marker, before);
        return;
    }
    QCOMPARE(marker.value("id").toString(), QStringLiteral("kept-id"));
    QCOMPARE(marker.value("positionMs").toInt(), 450);
    QCOMPARE(marker.value("colour").toString(), QStringLiteral("red"));
    // The name typed as "  GO  " is stored trimmed, whereas the DMX editor keeps the spaces.
    QCOMPARE(marker.value("name").toString(), QStringLiteral("GO"));
    const QJsonArray actions = marker.value("actions").toArray();
    QCOMPARE(actions.size(), 1);
    const QJsonObject action = actions.at(0).toObject();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and not in column
    // order.
    QCOMPARE(action.keys(), QStringList({ "channel", "delayMs", "holdMs", "number", "type", "value" }));
    // The type case must come back as "CC" without its spaces; in the other valid cases the value
    // is still 127. Going through QVariant lets one line compare a text and a number.
    QCOMPARE(action.value(column == Type ? "type" : "value").toVariant().toString(), column == Type ? text.trimmed() : QStringLiteral("127"));
}

void MidiMarkerEditorTest::refusedWithoutRowsOrName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removeRows");
    // Each case breaks one rule only: here the name is good and the table empty, in the next the
    // rows are good and the name blank.
    QTest::newRow("every row removed") << "GO" << true;
    QTest::newRow("name of spaces") << "   " << false;
}

void MidiMarkerEditorTest::refusedWithoutRowsOrName()
{
    QFETCH(QString, name);
    QFETCH(bool, removeRows);
    const QJsonObject action{ { "type", "CC" }, { "channel", 2 }, { "number", 7 }, { "value", 100 }, { "delayMs", 0 }, { "holdMs", -1 } };
    QJsonObject marker{ { "name", "Old" }, { "actions", QJsonArray{ action, action } } };
    const QJsonObject before = marker;
    const MarkerEditorRun run = runEditor(marker, name, [&](QTableWidget* table) {
        // The fill function is given only the table, so the button is looked up from the table's
        // window.
        auto* remove = table->window()->findChild<QPushButton*>(QStringLiteral("RemoveMidiAction"));
        // With two stored actions this takes two passes. Row 0 is made current before each click,
        // so that a row is selected whenever the button is pressed.
        while (removeRows && table->rowCount() > 0) {
            table->setCurrentCell(0, 0);
            remove->click();
        }
    });
    QVERIFY(!run.accepted);
    // A blank name warns here, unlike in the DMX editor, which stays silent.
    QCOMPARE(run.warnings, 1);
    QVERIFY(run.stayedOpen);
    QCOMPARE(marker, before);
}

void MidiMarkerEditorTest::newMarkerGetsAnId()
{
    // An empty record has neither id nor actions, so both must come from the editor.
    QJsonObject marker;
    const MarkerEditorRun run = runEditor(marker, QStringLiteral("Intro"), [](QTableWidget*) {});
    QVERIFY(run.accepted);
    const QString id = marker.value("id").toString();
    // 32 hex digits and 4 hyphens make 36 characters: the id is stored without the braces that
    // QUuid::toString adds by default.
    QCOMPARE(id.size(), 36);
    QVERIFY(!QUuid::fromString(id).isNull());
    // The default row, left untouched, is enough for a valid marker.
    QCOMPARE(marker.value("actions").toArray().size(), 1);
}

QTEST_MAIN(MidiMarkerEditorTest)
#include "midimarkereditor_test.moc"
