/*
 * Builds the settings widget from JSON records and compares what it hands back, what it displays
 * and which validation text it gives. A fresh loopback back end is installed before each test
 * function or data row, and the widget is constructed after that, so device lists are set on the
 * loopback first and later changes reach the page through its refresh button. Most checks call the
 * widget's methods or click buttons in code without showing it; one test opens a real window and
 * sends mouse and key events. Child controls are found by object name or by their English label,
 * which makes the language property part of the setup.
 */
#include "control/midisettingswidget.h"

#include "platform/midi/loopbackmidiports.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

// The MIDI page on a loopback MIDI system whose devices each test sets: the records it is
// given come back as edited, and validation names the first problem.

namespace {

using MidiPlatform::LoopbackMidi;

// Writes all five keys even when there is no target, because records are compared as whole
// objects: a missing cueId and an empty one would not be equal.
QJsonObject mapping(const char* type, int channel, int number, const char* action, const char* cueId = "")
{
    return QJsonObject{{"type", type}, {"channel", channel}, {"number", number}, {"action", action}, {"cueId", cueId}};
}

// The cues offered as targets. The id "deleted" used in the validation rows is deliberately not
// among them.
const QJsonArray Cues{QJsonObject{{"id", "a"}, {"name", "Opening"}}, QJsonObject{{"id", "b"}, {"name", "Finale"}}};

// Matches the visible text, so it depends on the language the widget was built in. Gives the first
// match or null, and callers use the result unchecked: a changed label crashes the test instead of
// failing a check.
QPushButton* button(const QWidget& widget, const QString& label)
{
    for (QPushButton* candidate : widget.findChildren<QPushButton*>()) {
        if (candidate->text() == label)
            return candidate;
    }
    return nullptr;
}

QTableWidget* table(const QWidget& widget)
{
    return widget.findChild<QTableWidget*>(QStringLiteral("MidiMappings"));
}

}

// Qt Test runs init and cleanup around every test function, and around each row of a data-driven
// one, so device changes made by one case do not reach the next.
class MidiSettingsWidgetTest : public QObject
{
    Q_OBJECT

private:
    // Shared with the installed platform, which lets a test change the device list while a widget
    // is already using it.
    std::shared_ptr<LoopbackMidi> loopback;

private slots:
    void initTestCase() { qApp->setProperty("testLanguage", QStringLiteral("English")); }

    void init()
    {
        loopback = std::make_shared<LoopbackMidi>();
        // True sets the inputs, false the outputs. The ids leave gaps so that an id cannot be
        // mistaken for a list position: "Pads" is the second input but has id 3.
        loopback->setDevices(true, {{0, "Desk"}, {3, "Pads"}});
        loopback->setDevices(false, {{1, "Synth"}});
        MidiPlatform::installPlatformMidi(loopback);
    }

    void cleanup() { MidiPlatform::installPlatformMidi(nullptr); }

    void recordsRoundTrip()
    {
        // Covers the three message types, the top channel 16 and top number 127, and actions with
        // and without a target cue.
        const QJsonObject input{
            {"enabled", true}, {"deviceIndex", 3}, {"deviceName", "Pads"}, {"triggerOn", 100}, {"triggerOff", 20},
            {"mappings", QJsonArray{mapping("Note", 1, 60, "playCue", "b"), mapping("CC", 2, 7, "master"),
                                    mapping("PC", 16, 127, "pause", "a")}}};
        const QJsonObject output{{"enabled", true}, {"deviceIndex", 1}, {"deviceName", "Synth"}};
        MidiSettingsWidget widget(input, output, Cues);
        QCOMPARE(widget.inputConfig(), input);
        QCOMPARE(widget.outputConfig(), output);
        QCOMPARE(widget.validation(), QString());
        // The target is offered only where the action uses it, yet kept for the others.
        QVERIFY(table(widget)->cellWidget(0, 4)->isEnabled());
        QVERIFY(!table(widget)->cellWidget(2, 4)->isEnabled());
    }

    void emptyRecordsGiveDefaults()
    {
        MidiSettingsWidget widget({}, {}, Cues);
        // The whole record is compared, so an absent setting has to come back as an explicit
        // default; -1 stands for no port chosen.
        QCOMPARE(widget.inputConfig(), (QJsonObject{{"enabled", false}, {"deviceIndex", -1}, {"deviceName", ""},
                                                    {"triggerOn", 64}, {"triggerOff", 0}, {"mappings", QJsonArray()}}));
        QCOMPARE(widget.outputConfig(), (QJsonObject{{"enabled", false}, {"deviceIndex", -1}, {"deviceName", ""}}));
        QCOMPARE(widget.validation(), QString());
        widget.addMapping({});
        widget.addMapping({});
        const QJsonArray rows = widget.inputConfig().value("mappings").toArray();
        QCOMPARE(rows.at(0).toObject(), mapping("Note", 1, 60, "play"));
        // An added row takes the next note number, 60 and then 61, so two fresh rows do not
        // collide as duplicates.
        QCOMPARE(rows.at(1).toObject().value("number").toInt(), 61);
        // Brings the table to 70 rows. Counting on from 60, the 71st row would get 130, beyond the
        // highest MIDI number, so the last row must hold 127 instead.
        for (int i = 2; i < 70; ++i)
            widget.addMapping({});
        widget.addMapping({});
        QCOMPARE(widget.inputConfig().value("mappings").toArray().last().toObject().value("number").toInt(), 127);
    }

    // An empty problem means the records are valid. Several rows come in pairs that differ in one
    // detail, to pin down where a rule begins to apply.
    void validation_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QJsonObject>("output");
        QTest::addColumn<QString>("problem");
        const QJsonObject noPorts;
        QTest::newRow("input on without a port")
            << QJsonObject{{"enabled", true}} << noPorts << "Choose an available MIDI input port.";
        QTest::newRow("output on without a port")
            << noPorts << QJsonObject{{"enabled", true}} << "Choose an available MIDI output port.";
        QTest::newRow("output off: a missing port is fine")
            << noPorts << QJsonObject{{"enabled", false}, {"deviceName", "Gone"}} << "";
        // The boundary case: 64 against 64 is refused, while 63 in the next row passes.
        QTest::newRow("thresholds equal") << QJsonObject{{"triggerOn", 64}, {"triggerOff", 64}} << noPorts
                                          << "CC OFF must be lower than ON.";
        QTest::newRow("thresholds apart") << QJsonObject{{"triggerOn", 64}, {"triggerOff", 63}} << noPorts << "";
        // The key is type, channel and number. The CC row in the middle shares channel and number
        // with the notes yet is no duplicate, and the two notes collide although their actions
        // differ.
        QTest::newRow("duplicate")
            << QJsonObject{{"mappings", QJsonArray{mapping("Note", 1, 60, "play"), mapping("CC", 1, 60, "stop"),
                                                   mapping("Note", 1, 60, "next")}}}
            << noPorts << "Duplicate MIDI mapping: Note:1:60";
        QTest::newRow("master on a note")
            << QJsonObject{{"mappings", QJsonArray{mapping("Note", 1, 1, "master")}}} << noPorts
            << "Master requires Control Change (CC).";
        QTest::newRow("master on a controller")
            << QJsonObject{{"mappings", QJsonArray{mapping("CC", 1, 1, "master")}}} << noPorts << "";
        QTest::newRow("target cue gone")
            << QJsonObject{{"mappings", QJsonArray{mapping("PC", 1, 1, "select", "deleted")}}} << noPorts
            << "A target cue mapping is unavailable.";
        // The same dangling cue id as in the row above, but "pause" uses no target, so it does not
        // count.
        QTest::newRow("target cue gone, action without target")
            << QJsonObject{{"mappings", QJsonArray{mapping("PC", 1, 1, "pause", "deleted")}}} << noPorts << "";
    }

    void validation()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QJsonObject, output);
        QFETCH(QString, problem);
        MidiSettingsWidget widget(input, output, Cues);
        QCOMPARE(widget.validation(), problem);
        // The label must already show the problem once the widget is constructed, before any edit.
        QCOMPARE(widget.findChild<QLabel*>(QStringLiteral("MidiValidation"))->text(), problem);
    }

    // A port that is gone stays visible under its old name and is saved with id -1; after it
    // comes back, refreshing selects it again. Two devices of the stored name are not guessed.
    void portsFoundAgainByName()
    {
        // Replaces the list from init before the widget is built, so the stored port is missing
        // from the start.
        loopback->setDevices(true, {{0, "Desk"}});
        const QJsonObject stored{{"enabled", true}, {"deviceIndex", 3}, {"deviceName", "Pads"}};
        MidiSettingsWidget widget(stored, {}, Cues);
        auto* combo = widget.findChild<QComboBox*>(QStringLiteral("MidiInputPort"));
        QCOMPARE(combo->currentText(), QStringLiteral("Unavailable: Pads"));
        // The old id 3 is not saved again, since another device could hold it later; the name is
        // kept as the means of finding the port.
        QCOMPARE(widget.inputConfig().value("deviceIndex").toInt(), -1);
        QCOMPARE(widget.inputConfig().value("deviceName").toString(), QStringLiteral("Pads"));
        QCOMPARE(widget.validation(), QStringLiteral("Choose an available MIDI input port."));

        // The device returns under id 5 instead of 3, so only a match by name can select it.
        loopback->setDevices(true, {{0, "Desk"}, {5, "Pads"}});
        button(widget, QStringLiteral("Refresh MIDI ports"))->click();
        QCOMPARE(combo->currentText(), QStringLiteral("5 · Pads"));
        QCOMPARE(widget.inputConfig().value("deviceIndex").toInt(), 5);

        // Both 6 and 7 match the stored name and the selected id 5 is gone, so the choice falls
        // back to unavailable.
        loopback->setDevices(true, {{6, "Pads"}, {7, "Pads"}});
        button(widget, QStringLiteral("Refresh MIDI ports"))->click();
        QCOMPARE(combo->currentText(), QStringLiteral("Unavailable: Pads"));
    }

    // As a window on the test script's X display, found by object names and driven by mouse
    // and keyboard: two added rows collide once the second is typed to the same note, and
    // clicking into the first row before "Remove" removes that one.
    void drivenAsAWindow()
    {
        // Fails on any other Qt platform plugin, such as offscreen, so the test needs an X
        // display.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        MidiSettingsWidget widget({}, {}, Cues);
        widget.resize(1000, 700);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        auto* add = widget.findChild<QPushButton*>(QStringLiteral("AddMidiMapping"));
        auto* validation = widget.findChild<QLabel*>(QStringLiteral("MidiValidation"));
        auto* inputPort = widget.findChild<QComboBox*>(QStringLiteral("MidiInputPort"));
        auto* outputPort = widget.findChild<QComboBox*>(QStringLiteral("MidiOutputPort"));
        QTableWidget* mappings = table(widget);
        // Checked together before use, because findChild gives null when an object name or type
        // does not match.
        QVERIFY(add && validation && inputPort && outputPort && mappings);

        QTest::mouseClick(add, Qt::LeftButton);
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(mappings->rowCount(), 2);
        auto* second = static_cast<QSpinBox*>(mappings->cellWidget(1, 2));
        // The click has to go to the line edit inside the spin box, as that is the child under the
        // mouse in real use.
        QLineEdit* editor = second->findChild<QLineEdit*>();
        QTest::mouseClick(editor, Qt::LeftButton);
        QCOMPARE(mappings->currentRow(), 1);
        // Selects the 61 the second row started with, so the typed 60 replaces it instead of being
        // inserted beside it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("60"));
        QCOMPARE(second->value(), 60);
        QCOMPARE(validation->text(), QStringLiteral("Duplicate MIDI mapping: Note:1:60"));
        QVERIFY(validation->isVisible());

        // Uses the channel cell this time: a click in another column must make its row current
        // too.
        QTest::mouseClick(static_cast<QSpinBox*>(mappings->cellWidget(0, 1))->findChild<QLineEdit*>(), Qt::LeftButton);
        QCOMPARE(mappings->currentRow(), 0);
        QTest::mouseClick(button(widget, QStringLiteral("Remove")), Qt::LeftButton);
        QCOMPARE(mappings->rowCount(), 1);
        // The row left over is the one typed to 60. With its twin gone the duplicate message has
        // to clear.
        QCOMPARE(validation->text(), QString());

        // One step down from the unselected state reaches the first device in each list: "Desk"
        // for input, "Synth" with id 1 for output.
        QTest::keyClick(inputPort, Qt::Key_Down);
        QTest::keyClick(outputPort, Qt::Key_Down);
        QCOMPARE(widget.inputConfig().value("deviceName").toString(), QStringLiteral("Desk"));
        QCOMPARE(widget.outputConfig().value("deviceIndex").toInt(), 1);
    }

    // The page's note on ports tells where this platform's MIDI ports come from, in both
    // languages.
    void portNoteNamesThisPlatformsPorts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("ports");
        QTest::newRow("German") << QStringLiteral("Deutsch") << QStringLiteral("Die Ports sind die des ALSA-Sequencers");
        QTest::newRow("English") << QStringLiteral("English") << QStringLiteral("The ports are those of the ALSA sequencer");
    }
    void portNoteNamesThisPlatformsPorts()
    {
        QFETCH(QString, language);
        QFETCH(QString, ports);
        qApp->setProperty("testLanguage", language);
        MidiSettingsWidget widget({}, {}, Cues);
        // Restored before the first check, since a failing QVERIFY returns at once and would leave
        // German set for the tests that follow.
        qApp->setProperty("testLanguage", QStringLiteral("English"));
        QString note;
        for (const QLabel* label : widget.findChildren<QLabel*>()) {
            // "RTP-MIDI" occurs in the note in both languages, so it identifies the label. If no
            // label has it, the note stays empty and the next check fails.
            if (label->text().contains(QStringLiteral("RTP-MIDI")))
                note = label->text();
        }
        QVERIFY2(note.contains(ports), qPrintable(note));
        QVERIFY2(!note.contains(QStringLiteral("Windows")), qPrintable(note));
    }

    // The row whose cell the user last touched is the one "Remove" takes.
    void removeTakesTheTouchedRow()
    {
        const QJsonObject input{{"mappings", QJsonArray{mapping("Note", 1, 60, "play"), mapping("Note", 1, 61, "play"),
                                                        mapping("Note", 1, 62, "play")}}};
        MidiSettingsWidget widget(input, {}, Cues);
        QTableWidget* mappings = table(widget);
        // Starts on row 0, so the later move to row 2 can only come from the focus event.
        mappings->setCurrentCell(0, 0);
        auto* number = static_cast<QSpinBox*>(mappings->cellWidget(2, 2));
        QFocusEvent focus(QEvent::FocusIn);
        // The widget is not shown and cannot receive real focus, so the event is delivered
        // directly. sendEvent returns after handling it, which is why an event on the stack is
        // enough.
        QApplication::sendEvent(number->findChild<QWidget*>(), &focus); // the spin box's own editor
        QCOMPARE(mappings->currentRow(), 2);
        button(widget, QStringLiteral("Remove"))->click();
        const QJsonArray rows = widget.inputConfig().value("mappings").toArray();
        QCOMPARE(rows.size(), 2);
        // Notes 60 and 61 remain. Had row 0 or row 1 been removed instead, 62 would stand here.
        QCOMPARE(rows.at(1).toObject().value("number").toInt(), 61);
    }
};

QTEST_MAIN(MidiSettingsWidgetTest)
#include "midisettingswidget_test.moc"
