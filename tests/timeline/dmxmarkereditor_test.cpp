// The DMX marker editor's Save check, answered as an operator fills the dialog: a row the DMX
// output would skip is refused with a warning and nothing is written, a valid row is written
// with its ten keys, and the record keeps what the editor does not own.
#include "markereditorrun.h"
#include "timeline/dmxmarkereditor.h"

#include <QApplication>
#include <QJsonArray>
#include <QTableWidget>
#include <QTest>

#include <functional>

namespace {

// Fills the editor once it is shown and clicks Save.
MarkerEditorRun runEditor(QJsonObject& marker, const QJsonObject& defaults, const QString& name,
                          const std::function<void(QTableWidget*)>& fill)
{
    // The marker is captured by reference, so what the editor writes on Save lands in the caller's
    // object, where the tests look for it once the run is over.
    return MarkerEditorRun::answer({ QStringLiteral("DmxMarkerName"), QStringLiteral("DmxMarkerActions") }, name, fill,
                                   [&] { return editDmxMarker(marker, defaults, nullptr); });
}

void setCell(QTableWidget* table, int column, const QString& text)
{
    // Only row 0 is changed. The cell must already hold an item, because QTableWidget::item
    // returns null for a cell without one.
    table->item(0, column)->setText(text);
}

}

// Qt Test runs saveCheck and delayRoundTrip once for each row of the _data slot of the same name.
// Each run builds its own marker, so no case depends on an earlier one.
class DmxMarkerEditorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void saveCheck_data();
    void saveCheck();
    void blankNameSavesNothing();
    void delayRoundTrip_data();
    void delayRoundTrip();
};

void DmxMarkerEditorTest::initTestCase()
{
    // Set once before the first test, so the decimal point in the delay texts and the refusal of
    // "1,5" are both checked with this language in place.
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
}

void DmxMarkerEditorTest::saveCheck_data()
{
    // The column numbers are the table's: 0 protocol, 1 universe, 2 channel, 3 channel end, 4
    // value, 7 delay in seconds, 8 hold.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("as filled from the defaults") << 4 << "255" << true;
    QTest::newRow("Art-Net top universe") << 1 << "32767" << true;
    // An Art-Net port address has 15 bits, so 32767 is the last one that fits and 32768 is one too
    // many.
    QTest::newRow("Art-Net universe 32768") << 1 << "32768" << false;
    QTest::newRow("Art-Net universe 0") << 1 << "0" << true;
    QTest::newRow("Art-Net universe -1") << 1 << "-1" << false;
    QTest::newRow("channel 0") << 2 << "0" << false;
    // The defaults start the range at channel 5, so an end of 4 lies before it.
    QTest::newRow("range ends before it starts") << 3 << "4" << false;
    QTest::newRow("value 256") << 4 << "256" << false;
    QTest::newRow("value not a number") << 4 << "full" << false;
    QTest::newRow("delay with a decimal comma") << 7 << "1,5" << false;
    // A day is 86400 s; this is half a second more.
    QTest::newRow("delay beyond a day") << 7 << "86400.5" << false;
    // A hold of -1 is a legal value, as the action in delayRoundTrip shows, so the first negative
    // number to refuse is -2.
    QTest::newRow("hold -2") << 8 << "-2" << false;
    QTest::newRow("protocol in other letters") << 0 << "art-net" << false;
}

// The defaults give Art-Net, universe 100, channel 5; one cell is then changed.
void DmxMarkerEditorTest::saveCheck()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QJsonObject marker{ { "id", "kept-id" }, { "positionMs", 1200 }, { "name", "Old" } };
    // Kept for the refused cases: the whole record is compared, so even a partial write would
    // show.
    const QJsonObject before = marker;
    const QJsonObject defaults{ { "protocol", "Art-Net" }, { "universe", 100 }, { "channel", 5 } };
    // The spaces around the name are deliberate: this editor stores the name as typed, and the
    // check below expects them back.
    const MarkerEditorRun run = runEditor(marker, defaults, QStringLiteral(" Wash "),
                                          [&](QTableWidget* table) { setCell(table, column, text); });
    QCOMPARE(run.accepted, valid);
    QCOMPARE(run.warnings, valid ? 0 : 1);
    QCOMPARE(run.stayedOpen, !valid);
    if (!valid) {
        QCOMPARE(marker, before);
        return;
    }
    QCOMPARE(marker.value("id").toString(), QStringLiteral("kept-id"));
    QCOMPARE(marker.value("positionMs").toInt(), 1200);
    QCOMPARE(marker.value("name").toString(), QStringLiteral(" Wash "));
    const QJsonArray actions = marker.value("actions").toArray();
    QCOMPARE(actions.size(), 1);
    const QJsonObject action = actions.at(0).toObject();
    // Ten keys are expected although the defaults name only three; the editor supplies the rest.
    QCOMPARE(action.size(), 10);
    QCOMPARE(action.value("protocol").toString(), QStringLiteral("Art-Net"));
    QCOMPARE(action.value("channel").toInt(), 5);
    // The defaults give no channel end, so it has to follow the channel, 5.
    QCOMPARE(action.value("channelEnd").toInt(), 5);
    if (column == 1)
        QCOMPARE(action.value("universe").toInt(), text.toInt());
    else
        QCOMPARE(action.value("universe").toInt(), 100);
}

void DmxMarkerEditorTest::blankNameSavesNothing()
{
    QJsonObject marker;
    const MarkerEditorRun run = runEditor(marker, {}, QStringLiteral("   "), [](QTableWidget*) {});
    QVERIFY(!run.accepted);
    // Unlike a bad row, a blank name is refused without a warning; the dialog just stays open.
    QCOMPARE(run.warnings, 0);
    QVERIFY(run.stayedOpen);
    QVERIFY(marker.isEmpty());
}

void DmxMarkerEditorTest::delayRoundTrip_data()
{
    // Qt Test requires the streamed type to match the column's, hence the qint64 casts in the
    // rows.
    QTest::addColumn<qint64>("delayMs");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << qint64(0) << "0";
    QTest::newRow("one millisecond") << qint64(1) << "0.001";
    QTest::newRow("a quarter second") << qint64(250) << "0.25";
    QTest::newRow("one and a half seconds") << qint64(1500) << "1.5";
    // Six significant digits would show 1234.57, which reads back as 1234570 ms, 3 ms late.
    QTest::newRow("seven significant digits") << qint64(1234567) << "1234.567";
    // Cut to six digits, this would round up to 86400, a full day.
    QTest::newRow("a day less one millisecond") << qint64(86399999) << "86399.999";
}

// A marker opened and saved without a change keeps every action's delay to the millisecond, so an
// edit of its name never shifts its cues in time.
void DmxMarkerEditorTest::delayRoundTrip()
{
    QFETCH(qint64, delayMs);
    QFETCH(QString, shown);
    // Holds all ten keys, so the saved action can be compared as a whole object and not only by
    // its delay.
    const QJsonObject action{ { "protocol", "sACN" }, { "universe", 1 }, { "channel", 1 }, { "channelEnd", 1 }, { "value", 200 },
                              { "transition", "Cut" },  { "fadeMs", 0 },   { "delayMs", delayMs }, { "holdMs", -1 },
                              { "endAction", "Hold" } };
    // Two equal actions, with the second one checked, show that rows after the first keep their
    // delay too.
    QJsonObject marker{ { "id", "delay" }, { "name", "Delay" }, { "actions", QJsonArray{ action, action } } };
    QString seen;
    const MarkerEditorRun run =
        runEditor(marker, {}, QStringLiteral("Delay"), [&](QTableWidget* table) { seen = table->item(1, 7)->text(); });
    QVERIFY(run.accepted);
    QCOMPARE(seen, shown);
    const QJsonArray actions = marker.value("actions").toArray();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(1).toObject(), action);
}

QTEST_MAIN(DmxMarkerEditorTest)
#include "dmxmarkereditor_test.moc"
