// The DMX marker list and the MIDI marker panel of the timeline dialog on the edited cue: both
// keep the cue's markers sorted by time (stable) and written back in that order, move a marker
// to the time typed in seconds without losing a millisecond, follow the moved marker, move the
// playhead and the preview to a clicked marker, and do nothing without a selected row.
#include "engine/engine.h"
#include "timeline/dmxmarkerlist.h"
#include "timeline/midimarkerpanel.h"
#include "timeline/multitimeline.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

QJsonObject marker(const QString& id, const QString& name, const QJsonValue& positionMs)
{
    QJsonObject made{ { "id", id }, { "name", name }, { "actions", QJsonArray{ QJsonObject() } } };
    if (!positionMs.isUndefined())
        made.insert("positionMs", positionMs);
    return made;
}

// One list of either kind on a one-cue engine, with what the tests press and read.
struct Fixture
{
    Fixture(const QString& key, const QJsonArray& markers)
        : key(key)
    {
        engine.cues.append(QJsonObject{ { "id", "cue" }, { "durationMs", 10000 }, { "mediaTracks", QJsonArray() }, { key, markers } });
        engine.selectedIndex = 0;
        timeline = std::make_unique<MultiTimeline>(engine);
        if (key == QLatin1String("markers")) {
            auto* list = new DmxMarkerList(engine, *timeline);
            list->setSeekHandler([this](qint64 ms) { seeks << ms; });
            panel.reset(list);
        } else {
            auto* list = new MidiMarkerPanel(engine, *timeline);
            list->setSeekHandler([this](qint64 ms) { seeks << ms; });
            panel.reset(list);
        }
        table = panel->findChild<QTableWidget*>();
        spin = panel->findChild<QDoubleSpinBox*>();
    }

    QJsonArray stored() const { return engine.cues.at(0).toObject().value(key).toArray(); }
    QStringList names() const
    {
        QStringList list;
        for (const QJsonValue& m : stored())
            list << m.toObject().value("name").toString();
        return list;
    }
    void press(const QString& text) const
    {
        for (QPushButton* button : panel->findChildren<QPushButton*>())
            if (button->text() == text)
                button->click();
    }
    void applyTime(double seconds) const
    {
        spin->setValue(seconds);
        press(QStringLiteral("Apply time"));
    }

    const QString key;
    Engine engine;
    std::unique_ptr<MultiTimeline> timeline;
    std::unique_ptr<QWidget> panel;
    QTableWidget* table = nullptr;
    QDoubleSpinBox* spin = nullptr;
    QList<qint64> seeks;
};

const QStringList Kinds{ "markers", "midiMarkers" };

}

class MarkerListsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sortedStablyAndStored_data();
    void sortedStablyAndStored();
    void dmxTimeText_data();
    void dmxTimeText();
    void appliedTimeKeepsItsMillisecond_data();
    void appliedTimeKeepsItsMillisecond();
    void movedMarkerStaysSelected();
    void rowClickMovesPlayheadAndPreview_data();
    void rowClickMovesPlayheadAndPreview();
    void nothingWithoutSelectedRow_data();
    void nothingWithoutSelectedRow();
};

void MarkerListsTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("English"));
}

void MarkerListsTest::sortedStablyAndStored_data()
{
    QTest::addColumn<QString>("key");
    for (const QString& key : Kinds)
        QTest::newRow(qPrintable(key)) << key;
}

void MarkerListsTest::sortedStablyAndStored()
{
    QFETCH(QString, key);
    const Fixture f(key, { marker("1", "late", 5000), marker("2", "a", 1000), marker("3", "b", 1000), marker("4", "none", QJsonValue()),
                           marker("5", "half", 2.5) });
    // No time and a time that is no whole millisecond both sort as 0.
    QCOMPARE(f.names(), QStringList({ "none", "half", "a", "b", "late" }));
    QCOMPARE(f.table->rowCount(), 5);
    for (int row = 0; row < 5; ++row)
        QCOMPARE(f.table->item(row, 2)->text(), f.names().at(row));
    QCOMPARE(f.table->item(4, 0)->text(), QStringLiteral("5"));
    QCOMPARE(f.table->item(4, 3)->text(), QStringLiteral("1"));
}

void MarkerListsTest::dmxTimeText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00.000";
    QTest::newRow("every unit") << qint64(3723456) << "01:02:03.456";
    QTest::newRow("a hundred hours") << qint64(360000000) << "100:00:00.000";
}

void MarkerListsTest::dmxTimeText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(DmxMarkerList::timeText(ms), text);
    const Fixture f(QStringLiteral("markers"), { marker("m", "m", ms) });
    QCOMPARE(f.table->item(0, 1)->text(), text);
}

void MarkerListsTest::appliedTimeKeepsItsMillisecond_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("ms");
    for (const QString& key : Kinds) {
        for (const qint64 ms : { qint64(1), qint64(1005), qint64(2005), qint64(12345), qint64(1234567), qint64(86399999) })
            QTest::addRow("%s %lld ms", qPrintable(key), ms) << key << ms;
    }
}

// A marker clicked shows its time in seconds; applying that time unchanged, or typing the same
// seconds, leaves it on its millisecond.
void MarkerListsTest::appliedTimeKeepsItsMillisecond()
{
    QFETCH(QString, key);
    QFETCH(qint64, ms);
    Fixture f(key, { marker("m", "m", ms) });
    f.table->setCurrentCell(0, 0);
    emit f.table->cellClicked(0, 0);
    f.press(QStringLiteral("Apply time"));
    QCOMPARE(f.stored().at(0).toObject().value("positionMs").toInteger(), ms);
    f.applyTime(double(ms) / 1000.0);
    QCOMPARE(f.stored().at(0).toObject().value("positionMs").toInteger(), ms);
}

void MarkerListsTest::movedMarkerStaysSelected()
{
    Fixture f(QStringLiteral("markers"), { marker("first", "first", 1000), marker("second", "second", 2000) });
    f.table->setCurrentCell(0, 0);
    f.applyTime(3.0);
    QCOMPARE(f.names(), QStringList({ "second", "first" }));
    QCOMPARE(f.table->currentRow(), 1);
}

void MarkerListsTest::rowClickMovesPlayheadAndPreview_data()
{
    sortedStablyAndStored_data();
}

void MarkerListsTest::rowClickMovesPlayheadAndPreview()
{
    QFETCH(QString, key);
    Fixture f(key, { marker("a", "a", 1500), marker("b", "b", 4500) });
    emit f.table->cellClicked(1, 2);
    QCOMPARE(f.timeline->playheadMs(), qint64(4500));
    QCOMPARE(f.seeks, QList<qint64>({ 4500 }));
    QCOMPARE(f.spin->value(), 4.5);
    // A row the list no longer has is refused, not read past the array.
    emit f.table->cellClicked(7, 0);
    QCOMPARE(f.seeks.size(), 1);
}

void MarkerListsTest::nothingWithoutSelectedRow_data()
{
    sortedStablyAndStored_data();
}

void MarkerListsTest::nothingWithoutSelectedRow()
{
    QFETCH(QString, key);
    Fixture f(key, { marker("a", "a", 1000), marker("b", "b", 2000) });
    const QJsonArray before = f.stored();
    f.table->setCurrentCell(-1, -1);
    f.applyTime(9.0);
    f.press(key == QLatin1String("markers") ? QStringLiteral("Remove marker") : QStringLiteral("Remove MIDI marker"));
    f.press(key == QLatin1String("markers") ? QStringLiteral("Edit marker") : QStringLiteral("Edit MIDI marker"));
    QCOMPARE(f.stored(), before);
    // A cue list emptied under the list: nothing to act on, and nothing breaks.
    f.engine.cues = QJsonArray();
    f.table->setCurrentCell(0, 0);
    f.applyTime(1.0);
    f.press(key == QLatin1String("markers") ? QStringLiteral("Remove marker") : QStringLiteral("Remove MIDI marker"));
    QVERIFY(f.engine.cues.isEmpty());
}

QTEST_MAIN(MarkerListsTest)
#include "markerlists_test.moc"
