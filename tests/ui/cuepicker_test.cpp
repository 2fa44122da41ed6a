// The cue picker of the DMX trigger and MIDI mapping tables: what it offers, which entry a stored
// id chooses, and the id it gives back.
#include "ui/cuepicker.h"

#include <QApplication>
#include <QJsonObject>
#include <QTest>

namespace {

const QJsonArray Cues{QJsonObject{{"id", "a"}, {"name", "Opening"}}, QJsonObject{{"id", "b"}, {"name", "Finale"}}};

}

class CuePickerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qApp->setProperty("testLanguage", QStringLiteral("English")); }

    void storedIdChoosesTheEntry_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("cueId");

        const QStringList offered{"Choose cue …", "1 · Opening", "2 · Finale"};
        QTest::newRow("no cue yet") << QString() << offered << "Choose cue …" << QString();
        QTest::newRow("first cue") << "a" << offered << "1 · Opening" << "a";
        QTest::newRow("second cue") << "b" << offered << "2 · Finale" << "b";
        // A binding to a deleted cue stays as it was, visibly, instead of falling to another cue.
        QTest::newRow("deleted cue") << "gone" << (offered + QStringList{"Unavailable: gone"}) << "Unavailable: gone"
                                     << "gone";
    }
    void storedIdChoosesTheEntry()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, entries);
        QFETCH(QString, shown);
        QFETCH(QString, cueId);

        const CuePicker picker(Cues, stored);
        QStringList offered;
        for (int i = 0; i < picker.count(); ++i)
            offered << picker.itemText(i);
        QCOMPARE(offered, entries);
        QCOMPARE(picker.currentText(), shown);
        QCOMPARE(picker.cueId(), cueId);
    }

    void choosingAnotherCueGivesItsId()
    {
        CuePicker picker(Cues, QStringLiteral("gone"));
        picker.setCurrentIndex(2);
        QCOMPARE(picker.cueId(), QStringLiteral("b"));
        picker.setCurrentIndex(0);
        QCOMPARE(picker.cueId(), QString());
    }
};

QTEST_MAIN(CuePickerTest)
#include "cuepicker_test.moc"
