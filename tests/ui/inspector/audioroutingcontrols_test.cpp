// The channel-map editor against the test script's sound cards (the PulseAudio null sinks
// "LumorinNull", stereo, and "LumorinNull8", eight channels): which outputs each row offers, how
// a stored channel the card cannot play is shown, and the map an edit reports.
#include "ui/inspector/audioroutingcontrols.h"

#include <QApplication>
#include <QAudioDevice>
#include <QComboBox>
#include <QLabel>
#include <QMediaDevices>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>

namespace {

// Matches the whole description, so asking for "LumorinNull" does not return "LumorinNull8", whose
// text merely begins the same. Without a match the result is a null QAudioDevice, which
// initTestCase turns into a skip.
QAudioDevice sink(const QString& description)
{
    for (const QAudioDevice& device : QMediaDevices::audioOutputs())
        if (device.description() == description)
            return device;
    return {};
}

QTableWidget* table(const AudioRoutingControls& controls)
{
    return controls.findChild<QTableWidget*>(QStringLiteral("AudioChannelMap"));
}

// Column 1 holds each row's combo box as a cell widget. Tests ask for it again after setConfig,
// because a change of card replaces the boxes.
QComboBox* box(const AudioRoutingControls& controls, int row)
{
    return qobject_cast<QComboBox*>(table(controls)->cellWidget(row, 1));
}

QStringList entries(const QComboBox* combo)
{
    QStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemText(i);
    return list;
}

// The expected entries for a card with count outputs: outputs(2) is "Aus", "1", "2" and outputs(0)
// is "Aus" alone. "Aus" is expected although the test language is English.
QStringList outputs(int count)
{
    QStringList list{"Aus"};
    for (int i = 1; i <= count; ++i)
        list << QString::number(i);
    return list;
}

} // namespace

class AudioRoutingControlsTest : public QObject
{
    Q_OBJECT

private:
    QAudioDevice stereo;
    QAudioDevice eight;

private slots:
    void initTestCase()
    {
        qApp->setProperty("testLanguage", QStringLiteral("English"));
        stereo = sink(QStringLiteral("LumorinNull"));
        eight = sink(QStringLiteral("LumorinNull8"));
        // A skip in initTestCase skips the test functions as well, so none of them has to check
        // its card again.
        if (stereo.isNull() || eight.isNull())
            QSKIP("needs the test script's null sinks");
    }

    void rowsOfferWhatTheCardPlaysAt48kHz_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("audioMode");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("offered");
        // The audio mode decides the number of rows and the card the number of entries: stereo
        // without a card still has two rows, and mono on eight channels has one row offering all
        // eight.
        QTest::newRow("no card") << "" << "Stereo" << 2 << 0;
        QTest::newRow("eight-channel card, 7.1") << "eight" << "7.1" << 8 << 8;
        QTest::newRow("eight-channel card, mono") << "eight" << "Mono" << 1 << 8;
    }
    void rowsOfferWhatTheCardPlaysAt48kHz()
    {
        QFETCH(QString, card);
        QFETCH(QString, audioMode);
        QFETCH(int, rows);
        QFETCH(int, offered);
        AudioRoutingControls controls;
        // Only the text "eight" picks a real card; the empty text passes a null device, which
        // stands for "no card".
        controls.setConfig(QJsonObject{{"audioMode", audioMode}}, card == "eight" ? eight : QAudioDevice());
        QCOMPARE(table(controls)->rowCount(), rows);
        for (int row = 0; row < rows; ++row) {
            QCOMPARE(table(controls)->item(row, 0)->text(), QString::number(row + 1));
            // The entries after the offered ones are the disabled stand-ins of stored channels.
            QCOMPARE(entries(box(controls, row)).mid(0, offered + 1), outputs(offered));
        }
        QVERIFY(controls.findChild<QLabel*>()->text().startsWith(
            QStringLiteral("Available outputs (48 kHz): %1 · Routing applies from the next GO.").arg(offered)));
    }

    void stereoCardOffersItsOutputs()
    {
        AudioRoutingControls controls;
        controls.setConfig(QJsonObject{{"audioMode", "Stereo"}}, stereo);
        // One entry is "Aus", so the outputs number one less than the entries.
        const int offered = box(controls, 0)->count() - 1;
        // The stereo null sink plays two channels at least; whatever it offers is a full count.
        QVERIFY(offered >= 2);
        QCOMPARE(entries(box(controls, 0)), outputs(offered));
        // The cue stores no channels, so the rows show the default map: row 0 on output 1, row 1
        // on output 2.
        QCOMPARE(box(controls, 0)->currentData().toInt(), 1);
        QCOMPARE(box(controls, 1)->currentData().toInt(), 2);
    }

    void unplayableChannelStaysVisibleAndStored()
    {
        AudioRoutingControls controls;
        QList<QJsonArray> reported;
        controls.onChange = [&](const QJsonArray& map) { reported << map; };
        // The map comes from leftChannel and rightChannel here, as the cue has no audioChannelMap.
        // Channel 12 lies beyond the eight outputs, channel 2 within them.
        const QJsonObject cue{{"audioMode", "Stereo"}, {"leftChannel", 12}, {"rightChannel", 2}};
        controls.setConfig(cue, eight);
        QComboBox* left = box(controls, 0);
        QCOMPARE(left->currentText(), QStringLiteral("Unavailable: 12"));
        QCOMPARE(left->currentData().toInt(), 12);
        const auto* model = qobject_cast<QStandardItemModel*>(left->model());
        QVERIFY(!model->item(left->currentIndex())->isEnabled());
        QVERIFY(reported.isEmpty());

        // Without a card every row offers only "Aus" and keeps its stored channel visible.
        controls.setConfig(cue, QAudioDevice());
        // Channel 2, playable a moment ago, is unavailable as well once the card is gone.
        QCOMPARE(entries(box(controls, 1)), (QStringList{"Aus", "Unavailable: 2"}));
        QVERIFY(reported.isEmpty());

        controls.setConfig(cue, eight);
        // findData looks for the channel number, not the position. One edit reports the whole map,
        // so the untouched second row comes along as 2.
        box(controls, 0)->setCurrentIndex(box(controls, 0)->findData(5));
        QCOMPARE(reported, (QList<QJsonArray>{QJsonArray{5, 2}}));
        // Index 0 is "Aus", which the map stores as channel 0.
        box(controls, 1)->setCurrentIndex(0);
        QCOMPARE(reported.last(), (QJsonArray{5, 0}));
    }

    void reloadKeepsTheComboBoxesUntilTheCardChanges()
    {
        AudioRoutingControls controls;
        QJsonObject cue{{"audioMode", "5.1"}, {"audioChannelMap", QJsonArray{1, 2, 3, 4, 5, 6}}};
        controls.setConfig(cue, eight);
        // These pointers are kept to tell whether a later setConfig reuses the boxes or builds new
        // ones.
        QComboBox* first = box(controls, 0);
        QComboBox* last = box(controls, 5);

        // The last two channels swap, so row 5 must show 5 in the same box as before.
        cue.insert("audioChannelMap", QJsonArray{1, 2, 3, 4, 6, 5});
        controls.setConfig(cue, eight);
        QCOMPARE(box(controls, 0), first);
        QCOMPARE(box(controls, 5), last);
        QCOMPARE(last->currentData().toInt(), 5);
        // A map entry the card cannot play comes and goes without stacking stand-ins.
        cue.insert("audioChannelMap", QJsonArray{1, 2, 3, 4, 6, 11});
        controls.setConfig(cue, eight);
        cue.insert("audioChannelMap", QJsonArray{1, 2, 3, 4, 6, 12});
        controls.setConfig(cue, eight);
        QCOMPARE(entries(last), outputs(8) + QStringList{"Unavailable: 12"});

        controls.setConfig(cue, stereo);
        // The old pointer is only compared, not dereferenced, since its box may be gone. The mode
        // is still 5.1, so six rows remain on the stereo card.
        QVERIFY(box(controls, 0) != first);
        QCOMPARE(table(controls)->rowCount(), 6);
    }
};

QTEST_MAIN(AudioRoutingControlsTest)
#include "audioroutingcontrols_test.moc"
