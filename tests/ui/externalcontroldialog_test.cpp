/*
 * Each test gets a fresh Engine, puts a record into its project, builds the dialog on it and then
 * drives the dialog's widgets, which the helpers find by object name, label text or button text.
 * Many tests call save() on a dialog that is never shown and read the result from dmxRecord(). The
 * tests of editDmxSettings() block in its modal loop, so they first register an action with
 * onModal(), which then clicks from inside that loop. The order matters throughout: language and
 * MIDI system before the first dialog, stored record before the dialog that reads it, modal action
 * before the call that blocks.
 */
#include "ui/externalcontroldialog.h"

#include "control/dmx/dmxsettings.h"
#include "engine/engine.h"
#include "platform/midi/loopbackmidiports.h"
#include "ui/dmxlabtool.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QTabWidget>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

// The external-control dialog on an engine with two cues and a loopback MIDI system without
// devices: what it shows for a stored "dmxIO" record, what Save writes or refuses, and that
// only an accepted dialog touches the project.

namespace {

// In a trigger row's cue box, index 0 is the entry for no choice, so index 1 selects "A" and index
// 2 selects "B".
const QJsonArray Cues{QJsonObject{{"id", "A"}, {"name", "Opening"}}, QJsonObject{{"id", "B"}, {"name", "Finale"}}};

// One entry of "directMappings" as it is stored. An id that is not in Cues, such as "gone", plays
// a deleted cue, and "" a trigger whose cue was never chosen.
QJsonObject trigger(int address, const char* cueId)
{
    return QJsonObject{{"address", address}, {"cueId", cueId}};
}

QTableWidget* table(const QWidget& dialog)
{
    return dialog.findChild<QTableWidget*>(QStringLiteral("DirectDmxMappings"));
}

// Column 0 of a trigger row holds the address box and column 1 the cue box. Callers use the
// pointers unchecked, so the row must already exist; rows count from 0 here but from 1 in the
// validation text.
QSpinBox* addressBox(const QWidget& dialog, int row)
{
    return qobject_cast<QSpinBox*>(table(dialog)->cellWidget(row, 0));
}

QComboBox* cueBox(const QWidget& dialog, int row)
{
    return qobject_cast<QComboBox*>(table(dialog)->cellWidget(row, 1));
}

QLabel* validation(const QWidget& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("DmxMappingValidation"));
}

QPushButton* addButton(const QWidget& dialog)
{
    return dialog.findChild<QPushButton*>(QStringLiteral("AddDirectDmxTrigger"));
}

// The form control that follows the row label with this text.
template <class T> T* field(const QWidget& dialog, const QString& label)
{
    // The label leads to its control through its buddy, so the text must match exactly in the test
    // language. The result is null when no label matches or the buddy is of another type than T.
    for (QLabel* candidate : dialog.findChildren<QLabel*>()) {
        if (candidate->text() == label && candidate->buddy())
            return qobject_cast<T*>(candidate->buddy());
    }
    return nullptr;
}

QCheckBox* checkBox(const QWidget& dialog, const QString& text)
{
    for (QCheckBox* candidate : dialog.findChildren<QCheckBox*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// The help label is recognised by a piece of its own text, as in "2 GO · 3 Pause", which stays the
// same whatever the start address is.
QLabel* profileHelp(const QWidget& dialog)
{
    for (QLabel* candidate : dialog.findChildren<QLabel*>()) {
        if (candidate->text().contains(QStringLiteral(" GO · ")))
            return candidate;
    }
    return nullptr;
}

// Runs action once on the first modal widget that matches, polling from the event loop that
// a modal exec runs; a generous poll keeps it sound on a loaded machine.
void onModal(const std::function<bool(QWidget*)>& matches, const std::function<void(QWidget*)>& action)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    // The functions are captured by value because onModal() returns before the timer first fires.
    QObject::connect(timer, &QTimer::timeout, [timer, matches, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !matches(modal))
            return;
        // The timer stops before the action runs, because the action may open another modal loop
        // in which the timer would fire again. It is freed with deleteLater() since the running
        // lambda belongs to its connection and must survive until the action returns.
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start();
}

bool isDialog(QWidget* widget)
{
    return widget->objectName() == QLatin1String("DmxIoDialog");
}

bool isMessage(QWidget* widget)
{
    return qobject_cast<QMessageBox*>(widget) != nullptr;
}

// A click here takes the operator's path, where a refusal appears as a message box; a direct
// save() hands the refusal back to the caller instead.
QPushButton* saveButton(QWidget* dialog)
{
    return dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
}

}

class ExternalControlDialogTest : public QObject
{
    Q_OBJECT

private:
    // Rebuilt by init() and released by cleanup(), so no project data passes from one test to the
    // next. The dialogs are locals of the test functions and are gone before the engine they refer
    // to.
    std::unique_ptr<Engine> engine;

    // Replaces the whole record, so keys that a test leaves out are really absent. It has to run
    // before the dialog under test is built.
    void store(const QJsonObject& dmxIO) { engine->project.insert("dmxIO", dmxIO); }

private slots:
    void initTestCase()
    {
        // The helpers search by visible text and the tests compare whole messages, so the language
        // must be fixed before any dialog exists.
        qApp->setProperty("testLanguage", QStringLiteral("English"));
        MidiPlatform::installPlatformMidi(std::make_shared<MidiPlatform::LoopbackMidi>());
    }

    void cleanupTestCase() { MidiPlatform::installPlatformMidi(nullptr); }

    void init()
    {
        engine = std::make_unique<Engine>();
        engine->cues = Cues;
    }

    void cleanup() { engine.reset(); }

    // The parts that the self-checks, the style sheet and the manual capture address by name.
    void layoutAndNames()
    {
        ExternalControlDialog dialog(*engine);
        QCOMPARE(dialog.objectName(), "DmxIoDialog");
        QCOMPARE(dialog.windowTitle(), "External control / DMX and MIDI");
        QCOMPARE(dialog.findChild<QLabel*>("Heading")->text(), "External control / DMX and MIDI");
        auto* tabs = dialog.findChild<QTabWidget*>();
        QCOMPARE(tabs->count(), 4);
        QCOMPARE(tabs->tabText(1), "Receive / Cue control");
        QCOMPARE(tabs->tabText(2), "Send / Timeline markers");
        QCOMPARE(tabs->tabText(3), "MIDI");
        auto* sections = dialog.findChild<QTabWidget*>("ReceiverSections");
        QCOMPARE(sections->tabText(1), "Direct cue triggers");
        QVERIFY(dialog.findChild<QPushButton*>("LaunchDmxLab"));
        QCOMPARE(table(dialog)->verticalHeader()->defaultSectionSize(), 56);
        QVERIFY(addButton(dialog)->isEnabled());
    }

    // A project without "dmxIO" saves the record of all defaults, and keys outside the twenty
    // are dropped.
    void savesDefaultsForMissingRecord()
    {
        // Removing the key makes this half independent of what a new Engine puts into its project.
        engine->project.remove("dmxIO");
        ExternalControlDialog dialog(*engine);
        QVERIFY(!dialog.save().refused());
        QCOMPARE(dialog.dmxRecord(), DmxSettings().toJson());

        // The result equals the defaults except for the rate, so the dropped "enabled" is not
        // carried over into inputEnabled or outputEnabled either.
        store(QJsonObject{{"enabled", true}, {"rate", 12}});
        ExternalControlDialog older(*engine);
        QVERIFY(!older.save().refused());
        QJsonObject expected = DmxSettings().toJson();
        expected.insert("rate", 12);
        QCOMPARE(older.dmxRecord(), expected);
    }

    // Stored values outside a control's range or items are shown and saved as the nearest valid
    // value or the first item; a sender filter is stored without surrounding blanks.
    void storedValuesAreNormalised()
    {
        // The rate of 100 becomes 44 and the priority of -5 becomes 0. The start address of 600
        // becomes 506, the last at which the seven channels of the 8-bit profile fit: 506 + 6 =
        // 512. "yes" is a string and not a JSON boolean, so it reads as false.
        store(QJsonObject{{"rate", 100},
                          {"startAddress", 600},
                          {"inputLoss", "Later"},
                          {"stopMode", "Fade"},
                          {"inputProtocol", "KiNET"},
                          {"outputMode", "Broadcast"},
                          {"priority", -5},
                          {"sourceAddress", "  10.0.0.5 "},
                          {"cue16bit", "yes"}});
        ExternalControlDialog dialog(*engine);
        QCOMPARE(field<QSpinBox>(dialog, "Send rate (Hz)")->value(), 44);
        QCOMPARE(field<QSpinBox>(dialog, "Start address")->value(), 506);
        QVERIFY(!dialog.save().refused());
        const QJsonObject record = dialog.dmxRecord();
        QCOMPARE(record.value("rate").toInt(), 44);
        QCOMPARE(record.value("startAddress").toInt(), 506);
        QCOMPARE(record.value("inputLoss").toString(), "Hold");
        QCOMPARE(record.value("stopMode").toString(), "Reset");
        QCOMPARE(record.value("inputProtocol").toString(), "sACN");
        QCOMPARE(record.value("outputMode").toString(), "Unicast");
        QCOMPARE(record.value("priority").toInt(), 0);
        QCOMPARE(record.value("sourceAddress").toString(), "10.0.0.5");
        QCOMPARE(record.value("cue16bit").toBool(), false);
        // Only nine keys were stored; the saved record is filled up to all twenty.
        QCOMPARE(record.size(), 20);
    }

    void storedRecordRoundTrips()
    {
        // Every key is given, so nothing can be replaced by a default unnoticed. The 16-bit
        // profile at 30 covers 30 to 37, which leaves 5 and 40 free for the triggers. The unusable
        // sACN target passes because multicast output does not need it.
        const QJsonObject stored{
            {"inputEnabled", true}, {"outputEnabled", true}, {"localAddress", ""}, {"inputProtocol", "Art-Net"},
            {"inputUniverse", 0}, {"inputMulticast", false}, {"sourceAddress", "192.168.1.20"}, {"startAddress", 30},
            {"cue16bit", true}, {"masterEnabled", true}, {"triggerOn", 200}, {"triggerOff", 10}, {"inputLoss", "Stop"},
            {"directMappings", QJsonArray{trigger(5, "B"), trigger(40, "A")}}, {"outputMode", "Multicast"},
            {"sacnTarget", "not an address"}, {"artnetTarget", "10.1.1.1"}, {"rate", 44}, {"priority", 200},
            {"stopMode", "Hold"}};
        store(stored);
        ExternalControlDialog dialog(*engine);
        // The first row shows the first stored trigger, address 5 with cue "B": rows keep the
        // stored order and are not sorted by cue.
        QCOMPARE(cueBox(dialog, 0)->currentText(), "2 · Finale");
        QVERIFY(!dialog.save().refused());
        QCOMPARE(dialog.dmxRecord(), stored);
    }

    // An address whose interface is absent now stays selected and is saved again.
    void absentInterfaceAddressIsKept()
    {
        // The address comes from a block reserved for documentation, so no interface of the test
        // machine should carry it.
        store(QJsonObject{{"localAddress", "203.0.113.77"}});
        ExternalControlDialog dialog(*engine);
        QCOMPARE(field<QComboBox>(dialog, "Local network interface")->currentText(), "Unavailable: 203.0.113.77");
        QVERIFY(!dialog.save().refused());
        QCOMPARE(dialog.dmxRecord().value("localAddress").toString(), "203.0.113.77");
    }

    // Without cues there is nothing to map to, so adding is disabled. An empty trigger table still
    // counts as valid and does not block saving.
    void emptyCueListDisablesTriggers()
    {
        engine->cues = QJsonArray();
        ExternalControlDialog dialog(*engine);
        QVERIFY(!addButton(dialog)->isEnabled());
        bool hinted = false;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            hinted |= label->text() == "First add media to the cue list, then map channel addresses to specific cues.";
        QVERIFY(hinted);
        QCOMPARE(validation(dialog)->text(), "No direct cue triggers configured.");
        QVERIFY(validation(dialog)->property("valid").toBool());
    }

    // At start 1 the 8-bit profile uses channels 1 to 7. At start 10 with 16 bits the selection
    // takes 10 and 11 and everything after it moves up by one, so GO is at 12 and Master at 17.
    // Only the first two lines of the help are compared.
    void profileHelpFollowsStartAndWidth()
    {
        ExternalControlDialog dialog(*engine);
        QCOMPARE(profileHelp(dialog)->text().section('\n', 0, 1),
                 "1: Cue selection (1-based; 0 = unchanged)\n2 GO · 3 Pause · 4 Stop · 5 Next · 6 Previous · 7 Master");
        field<QSpinBox>(dialog, "Start address")->setValue(10);
        checkBox(dialog, "16-bit cue selection (high/low)")->setChecked(true);
        QCOMPARE(profileHelp(dialog)->text().section('\n', 0, 1),
                 "10/11: Cue selection (1-based; 0 = unchanged)\n12 GO · 13 Pause · 14 Stop · 15 Next · 16 Previous · "
                 "17 Master");
    }

    // New triggers get the lowest free address from 20 upwards. A 16-bit profile at 15 covers 15
    // to 22, which gives 23 and 24; an 8-bit one at 20 covers 20 to 26, which gives 27 and 28.
    // Profiles at 1 and 506 do not reach 20, so the result is 20 and 21.
    void newTriggerAddresses_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("profile at 1") << 1 << false << QList<int>{20, 21};
        QTest::newRow("profile 15 to 22") << 15 << true << QList<int>{23, 24};
        QTest::newRow("profile 20 to 26") << 20 << false << QList<int>{27, 28};
        QTest::newRow("profile at the end") << 506 << false << QList<int>{20, 21};
    }

    void newTriggerAddresses()
    {
        QFETCH(int, start);
        QFETCH(bool, wide);
        QFETCH(QList<int>, expected);
        store(QJsonObject{{"startAddress", start}, {"cue16bit", wide}});
        ExternalControlDialog dialog(*engine);
        // The second click must already count the first new row as taken, otherwise both rows
        // would get the same address.
        for (int i = 0; i < expected.size(); ++i)
            addButton(dialog)->click();
        for (int row = 0; row < expected.size(); ++row)
            QCOMPARE(addressBox(dialog, row)->value(), expected.at(row));
        QCOMPARE(cueBox(dialog, 0)->currentText(), "Choose cue …");
        // The addresses are fine here; the rows are invalid only because no cue has been chosen
        // yet.
        QCOMPARE(validation(dialog)->text(), "Row 1: Choose a valid cue or remove this mapping\n"
                                             "Row 2: Choose a valid cue or remove this mapping");
        QVERIFY(!validation(dialog)->property("valid").toBool());
    }

    // When every address outside the profile is taken, a new trigger gets 20 and is a duplicate.
    void fullUniverseFallsBackTo20()
    {
        // The default profile occupies 1 to 7, so 8 to 512 gives 505 triggers in rows 0 to 504 and
        // the new one lands in row 505. Address 20 is already in row 20 - 8 = 12, which the
        // message counts as row 13.
        QJsonArray everyFree;
        for (int address = 8; address <= 512; ++address)
            everyFree.append(trigger(address, "A"));
        store(QJsonObject{{"directMappings", everyFree}});
        ExternalControlDialog dialog(*engine);
        QVERIFY(validation(dialog)->property("valid").toBool());
        addButton(dialog)->click();
        QCOMPARE(addressBox(dialog, 505)->value(), 20);
        QVERIFY(validation(dialog)->text().contains("Row 13: Duplicate address"));
        QVERIFY(validation(dialog)->text().contains("Row 506: Duplicate address"));
    }

    // The check follows every edit at once: cue choice, address and the profile's width.
    void triggerCheckFollowsEdits()
    {
        // The two added rows start at addresses 20 and 21, which the later steps rely on.
        ExternalControlDialog dialog(*engine);
        addButton(dialog)->click();
        addButton(dialog)->click();
        cueBox(dialog, 0)->setCurrentIndex(1);
        cueBox(dialog, 1)->setCurrentIndex(2);
        QCOMPARE(validation(dialog)->text(), "2 valid cue triggers · Click Save to store");
        QVERIFY(validation(dialog)->property("valid").toBool());
        // Editing a control inside a row also makes that row the current one. This matters because
        // the remove button acts on the current row, not on the control with the focus.
        QCOMPARE(table(dialog)->currentRow(), 1);

        // Address 2 lies inside the default profile of 1 to 7. The problem shows in three places:
        // the summary text, a red border and a tool tip on the controls of the row.
        addressBox(dialog, 0)->setValue(2);
        QCOMPARE(validation(dialog)->text(), "Row 1: Address reserved by the control profile");
        QCOMPARE(addressBox(dialog, 0)->styleSheet(), "border:1px solid #ff657c;");
        QCOMPARE(cueBox(dialog, 0)->toolTip(), "Address reserved by the control profile");
        QVERIFY(!validation(dialog)->property("valid").toBool());
        QCOMPARE(table(dialog)->currentRow(), 0);
        // A mended row must lose its red border as well, not just its line in the summary.
        addressBox(dialog, 0)->setValue(20);
        QVERIFY(validation(dialog)->property("valid").toBool());
        QCOMPARE(addressBox(dialog, 0)->styleSheet(), QString());

        // Address 8 is the first one after the 8-bit profile. Switching to 16 bits stretches the
        // profile to 1 to 8 and makes the unchanged trigger invalid, so the check must also run
        // when the profile changes.
        addressBox(dialog, 0)->setValue(8);
        QVERIFY(validation(dialog)->property("valid").toBool());
        checkBox(dialog, "16-bit cue selection (high/low)")->setChecked(true);
        QCOMPARE(validation(dialog)->text(), "Row 1: Address reserved by the control profile");

        // 21 is the address of the second row. A duplicate is reported for both rows, as either
        // one could be the mistake.
        addressBox(dialog, 0)->setValue(21);
        QCOMPARE(validation(dialog)->text(), "Row 1: Duplicate address\nRow 2: Duplicate address");
    }

    void removeTakesTheCurrentRow()
    {
        store(QJsonObject{{"directMappings", QJsonArray{trigger(20, "A"), trigger(30, "B"), trigger(40, "A")}}});
        ExternalControlDialog dialog(*engine);
        auto* remove = dialog.findChild<QPushButton*>("RemoveDirectDmxTrigger");
        table(dialog)->setCurrentCell(1, 1);
        remove->click();
        QVERIFY(!dialog.save().refused());
        // The row with address 30 is gone and the other two keep their order.
        QCOMPARE(dialog.dmxRecord().value("directMappings").toArray(), (QJsonArray{trigger(20, "A"), trigger(40, "A")}));
        // With no current row there is nothing to remove, so the button is disabled until a row is
        // selected again.
        table(dialog)->setCurrentCell(-1, -1);
        QVERIFY(!remove->isEnabled());
        table(dialog)->setCurrentCell(0, 0);
        QVERIFY(remove->isEnabled());
    }

    // An empty message marks a record that must be accepted; these rows pin the borders of the
    // refused ones. A 16-bit profile at 506 would end at 513 and is refused, while the 8-bit one
    // ends at exactly 512. Universe 0 is wrong for sACN but right for Art-Net, whose universes end
    // at 32767.
    void refusedSaves_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QString>("message");
        const QString universe = "Universe does not match the protocol.";
        const QString targets = "Enter valid IPv4 target addresses.";
        const QString unique = "Direct triggers require unique addresses outside the control profile and a target cue.";
        QTest::newRow("sACN universe 0") << QJsonObject{{"inputUniverse", 0}} << universe;
        QTest::newRow("Art-Net universe 32768")
            << QJsonObject{{"inputProtocol", "Art-Net"}, {"inputUniverse", 32768}} << universe;
        QTest::newRow("Art-Net universe 0") << QJsonObject{{"inputProtocol", "Art-Net"}, {"inputUniverse", 0}} << "";
        QTest::newRow("equal trigger levels")
            << QJsonObject{{"triggerOn", 100}, {"triggerOff", 100}} << "Trigger OFF must be lower than ON.";
        QTest::newRow("16-bit profile past 512")
            << QJsonObject{{"startAddress", 506}, {"cue16bit", true}} << "Control profile exceeds channel 512.";
        QTest::newRow("8-bit profile to 512") << QJsonObject{{"startAddress", 506}} << "";
        QTest::newRow("IPv6 sender") << QJsonObject{{"sourceAddress", "::1"}} << "Invalid sender IPv4 address.";
        // Targets are checked only while output is enabled. In multicast mode the sACN target is
        // not needed and may be anything, but the Art-Net target must still be valid.
        QTest::newRow("bad targets, output off")
            << QJsonObject{{"sacnTarget", "desk"}, {"artnetTarget", "node"}} << "";
        QTest::newRow("bad sACN target, unicast")
            << QJsonObject{{"outputEnabled", true}, {"sacnTarget", "desk"}} << targets;
        QTest::newRow("bad sACN target, multicast")
            << QJsonObject{{"outputEnabled", true}, {"outputMode", "Multicast"}, {"sacnTarget", "desk"}} << "";
        QTest::newRow("bad Art-Net target, multicast")
            << QJsonObject{{"outputEnabled", true}, {"outputMode", "Multicast"}, {"artnetTarget", "node"}} << targets;
        // A cue id that no longer exists is reported with its row. Duplicate addresses, addresses
        // inside the profile and an empty cue id share one general message instead.
        QTest::newRow("deleted cue")
            << QJsonObject{{"directMappings", QJsonArray{trigger(20, "gone")}}}
            << "Check direct cue triggers: Row 1: Choose a valid cue or remove this mapping";
        // Both the trigger and the universe are wrong here; the trigger is named first.
        QTest::newRow("trigger problem before network problem")
            << QJsonObject{{"inputUniverse", 0}, {"directMappings", QJsonArray{trigger(20, "gone")}}}
            << "Check direct cue triggers: Row 1: Choose a valid cue or remove this mapping";
        QTest::newRow("duplicate address")
            << QJsonObject{{"directMappings", QJsonArray{trigger(20, "A"), trigger(20, "B")}}} << unique;
        QTest::newRow("trigger inside the profile")
            << QJsonObject{{"directMappings", QJsonArray{trigger(3, "A")}}} << unique;
        QTest::newRow("trigger without cue") << QJsonObject{{"directMappings", QJsonArray{trigger(20, "")}}} << unique;
    }

    // A refused save names exactly one problem and changes nothing; the stored record stays the
    // working copy.
    void refusedSaves()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QString, message);
        store(stored);
        ExternalControlDialog dialog(*engine);
        const ExternalControlDialog::Refusal refusal = dialog.save();
        QCOMPARE(refusal.message, message);
        QCOMPARE(refusal.title, message.isEmpty() ? QString() : QStringLiteral("DMX"));
        // The comparison is with the sparse record as stored: after a refusal it may not even have
        // been filled up with defaults. For accepted rows only the absence of a message is
        // checked.
        if (refusal.refused())
            QCOMPARE(dialog.dmxRecord(), stored);
    }

    // After the triggers are mended, the next save reports the network problem.
    void networkProblemFollowsMendedTriggers()
    {
        store(QJsonObject{{"inputUniverse", 0}, {"directMappings", QJsonArray{trigger(20, "gone")}}});
        ExternalControlDialog dialog(*engine);
        QVERIFY(dialog.save().refused());
        // Choosing cue "A" mends the trigger but leaves universe 0 in place, so the same dialog
        // now refuses for the other reason.
        cueBox(dialog, 0)->setCurrentIndex(1);
        QCOMPARE(dialog.save().message, "Universe does not match the protocol.");
    }

    void midiProblemComesFirst()
    {
        // MIDI input is switched on although the loopback system offers no device. Universe 0
        // alone would be refused under the title "DMX", so the title "MIDI" shows which check
        // comes first. The wording is left open.
        engine->project.insert("midiInput", QJsonObject{{"enabled", true}});
        store(QJsonObject{{"inputUniverse", 0}});
        ExternalControlDialog dialog(*engine);
        const ExternalControlDialog::Refusal refusal = dialog.save();
        QCOMPARE(refusal.title, "MIDI");
        QVERIFY(!refusal.message.isEmpty());
    }

    void cancelWritesNothing()
    {
        const QJsonObject project = engine->project;
        QSignalSpy changed(engine.get(), &Engine::changed);
        // The action is registered first because editDmxSettings() blocks until the dialog closes.
        // It adds a trigger before rejecting, so there is an unsaved edit that could leak into the
        // project.
        onModal(isDialog, [](QWidget* dialog) {
            addButton(*dialog)->click();
            static_cast<QDialog*>(dialog)->reject();
        });
        QVERIFY(!editDmxSettings(*engine, nullptr));
        QCOMPARE(engine->project, project);
        QCOMPARE(changed.count(), 0);
    }

    // An unchanged save still writes all three records, and emits changed once.
    void saveWritesThreeRecords()
    {
        store(QJsonObject{{"enabled", true}, {"directMappings", QJsonArray{trigger(30, "B")}}});
        QSignalSpy changed(engine.get(), &Engine::changed);
        onModal(isDialog, [](QWidget* dialog) { saveButton(dialog)->click(); });
        QVERIFY(editDmxSettings(*engine, nullptr));
        // Three records are written but listeners are told once, so they do not see a half-written
        // state through separate signals.
        QCOMPARE(changed.count(), 1);
        QJsonObject expected = DmxSettings().toJson();
        expected.insert("directMappings", QJsonArray{trigger(30, "B")});
        QCOMPARE(engine->project.value("dmxIO").toObject(), expected);
        const QJsonObject input = engine->project.value("midiInput").toObject();
        // The fallback of true makes a missing key fail the test. The device index below works the
        // same way: a missing key would read as 0, not -1.
        QCOMPARE(input.value("enabled").toBool(true), false);
        QVERIFY(input.value("mappings").isArray());
        QCOMPARE(engine->project.value("midiOutput").toObject().value("deviceIndex").toInt(), -1);
    }

    // A refused save shows its warning over the dialog, which stays open with its entries.
    void refusedSaveKeepsDialogOpen()
    {
        store(QJsonObject{{"triggerOn", 10}, {"triggerOff", 10}});
        const QJsonObject project = engine->project;
        QString warning;
        bool stillOpen = false;
        // Capturing locals by reference is sound because editDmxSettings() does not return before
        // these actions have run.
        onModal(isDialog, [&](QWidget* dialog) {
            // The action for the message box must be in place before Save is clicked, since that
            // click blocks in the box's own modal loop.
            onModal(isMessage, [&, dialog](QWidget* box) {
                warning = box->windowTitle() + ": " + static_cast<QMessageBox*>(box)->text();
                static_cast<QMessageBox*>(box)->accept();
                // The check is put off to the event loop so that the warning can finish closing
                // first. With the dialog as context object, the call is dropped if the dialog is
                // destroyed before it runs.
                QTimer::singleShot(0, dialog, [&, dialog] {
                    stillOpen = dialog->isVisible() && field<QSpinBox>(*dialog, "Trigger ON at")->value() == 10;
                    static_cast<QDialog*>(dialog)->reject();
                });
            });
            saveButton(dialog)->click();
        });
        QVERIFY(!editDmxSettings(*engine, nullptr));
        QCOMPARE(warning, "DMX: Trigger OFF must be lower than ON.");
        QVERIFY(stillOpen);
        QCOMPARE(engine->project, project);
    }

    // The launch is expected to fail in the test's surroundings. The failure does not close the
    // dialog, so the action rejects it after the warning; otherwise editDmxSettings() would never
    // return.
    void missingLabToolIsReported()
    {
        QString warning;
        onModal(isDialog, [&](QWidget* dialog) {
            onModal(isMessage, [&, dialog](QWidget* box) {
                warning = box->windowTitle() + ": " + static_cast<QMessageBox*>(box)->text();
                static_cast<QMessageBox*>(box)->accept();
                QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->reject(); });
            });
            dialog->findChild<QPushButton*>("LaunchDmxLab")->click();
        });
        QVERIFY(!editDmxSettings(*engine, nullptr));
        QCOMPARE(warning, "Trevask Prubion: Could not start Trevask Prubion. Please use the complete Lumorin "
                          "installation.");
    }

    // The tool starts detached in its own folder.
    void labToolStartsInItsFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString tool = folder.filePath("TrevaskPrubion");
        QFile script(tool);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes to relative names, so started.txt appears in the folder only if that
        // is the working directory. Writing to another name first and renaming it keeps the test
        // from reading a file that is still empty.
        script.write("#!/bin/sh\npwd -P > started.part && mv started.part started.txt\n");
        // The file must be closed before the start: its contents have to be flushed, and a system
        // may refuse to execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(DmxLabTool::start(tool, nullptr));
        // A detached process gives no signal when it is done, so the test waits for the file it
        // leaves.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.filePath("started.txt")), 30000);
        QFile started(folder.filePath("started.txt"));
        QVERIFY(started.open(QIODevice::ReadOnly));
        // The temporary folder may be reached through a symbolic link. pwd -P prints the resolved
        // path, so the expected one is resolved too, and trimming removes the line break that pwd
        // adds.
        QCOMPARE(QString::fromUtf8(started.readAll()).trimmed(), QDir(folder.path()).canonicalPath());
    }
};

QTEST_MAIN(ExternalControlDialogTest)
#include "externalcontroldialog_test.moc"
