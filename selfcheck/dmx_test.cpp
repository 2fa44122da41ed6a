/*
 * Checks DMX support from the bytes on the wire up to the settings dialog and returns the code of
 * the first step that fails. One test frame is encoded and decoded as sACN and then as Art-Net,
 * and single bytes are spoiled to see that decoding refuses them. The mixer is fed hand-built
 * markers and its slot levels are compared at chosen times. The dialog comes last: it blocks its
 * caller, so timers armed beforehand do the clicking while it is open.
 */
#include "selfcheck/dmx_test.h"

#include "control/dmx/dmxmixer.h"
#include "control/dmx/dmxwire.h"
#include "engine/engine.h"
#include "selfcheck/selfcheckharness.h"
#include "ui/externalcontroldialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <QJsonArray>
#include <QJsonObject>


namespace {

// Short form of one action, so that the mixer cases read as rows of numbers. The text pointers
// only have to last until action() has copied them into strings.
struct Action
{
    const char* protocol;
    int universe;
    int channel;
    int value;
    int delayMs;
    int fadeMs;
    int holdMs;
    const char* endAction;
};

// Every action covers two neighbouring channels: channel 511 reaches slot 512, the last of a
// universe. The transition follows from the fade time, 0 giving a Cut and anything else a Fade.
QJsonObject action(const Action& a)
{
    return QJsonObject{
        {QStringLiteral("protocol"), QString::fromLatin1(a.protocol)},
        {QStringLiteral("universe"), a.universe},
        {QStringLiteral("channel"), a.channel},
        {QStringLiteral("channelEnd"), a.channel + 1},
        {QStringLiteral("value"), a.value},
        {QStringLiteral("delayMs"), a.delayMs},
        {QStringLiteral("transition"), a.fadeMs != 0 ? QStringLiteral("Fade") : QStringLiteral("Cut")},
        {QStringLiteral("fadeMs"), a.fadeMs},
        {QStringLiteral("holdMs"), a.holdMs},
        {QStringLiteral("endAction"), QString::fromLatin1(a.endAction)},
    };
}

// Puts the actions into a single marker, so that their delays count from the same position.
QJsonArray markers(int positionMs, std::initializer_list<Action> actions)
{
    QJsonArray list;
    for (const Action& a : actions)
        list.append(action(a));
    return QJsonArray{QJsonObject{{QStringLiteral("positionMs"), positionMs}, {QStringLiteral("actions"), list}}};
}

// Level of a slot (1-based) of one universe of the mixer; -1 when the universe is absent.
int slot(const DmxMixer& mixer, const char* universe, int number)
{
    // An absent universe yields an empty array, which is too short for any slot and so ends in -1.
    // The cast matters because char may be signed: level 200 would otherwise come out as -56.
    const QByteArray levels = mixer.universes().value(QString::fromLatin1(universe));
    return levels.size() >= number ? quint8(levels.at(number - 1)) : -1;
}

// Uses values at the limits, where a wrong width or offset shows: 63999 is the highest sACN
// universe, 255 the highest sequence number, and the first and last slots carry different levels.
DmxWire::Frame testFrame()
{
    DmxWire::Frame frame;
    frame.protocol = DmxWire::sacn();
    frame.universe = 63999;
    frame.priority = 123;
    frame.sequence = 255;
    frame.data = QByteArray(DmxWire::UniverseSize, '\0');
    frame.data[0] = char(255);
    frame.data[DmxWire::UniverseSize - 1] = char(42);
    frame.cid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    return frame;
}

// Takes the packet by value, so the spoiled byte stays in this copy and the caller's packet is
// intact for the next try.
bool refused(QByteArray packet, int index, char value)
{
    packet[index] = value;
    DmxWire::Frame decoded;
    return !DmxWire::decode(packet, decoded);
}

int sacnSteps(const DmxWire::Frame& frame)
{
    const QByteArray packet = DmxWire::encode(frame);
    DmxWire::Frame decoded;
    // 126 bytes up to and including the start code plus 512 slots make 638. Bytes 16 and 17 hold
    // the flags 0x7 and the length 0x26e, which is 622 = 638 - 16. Bytes 123 and 124 hold 0x0201 =
    // 513, the start code and the slots together.
    const bool layout = packet.size() == 638 && quint8(packet.at(16)) == 0x72 && quint8(packet.at(17)) == 0x6e
        && quint8(packet.at(123)) == 0x02 && quint8(packet.at(124)) == 0x01 && packet.at(125) == 0;
    if (!layout || !DmxWire::decode(packet, decoded) || decoded.data != frame.data || decoded.universe != 63999
        || decoded.cid != frame.cid || decoded.priority != 123)
        return 120;
    if (!refused(packet, 117, 3)) // DMP layer vector
        return 121;
    if (!refused(packet, 112, char(0x80))) // preview data
        return 122;
    if (!refused(packet, 109, 1)) // synchronization address 256
        return 123;
    return 0;
}

// Art-Net universes have 15 bits, so 32767 (0x7fff) is the highest; its low byte 0xff goes first,
// at 14. The packet is 18 header bytes plus 512 slots. The frame is a copy, so the changes here do
// not reach the caller.
int artNetSteps(DmxWire::Frame frame)
{
    frame.protocol = DmxWire::artNet();
    frame.universe = 32767;
    const QByteArray packet = DmxWire::encode(frame);
    DmxWire::Frame decoded;
    if (packet.size() != 530 || quint8(packet.at(14)) != 0xff || quint8(packet.at(15)) != 0x7f
        || !DmxWire::decode(packet, decoded) || decoded.data != frame.data)
        return 124;
    if (!refused(packet, 16, 3)) // the length field says 768
        return 125;
    return 0;
}

int mixerSteps()
{
    DmxMixer mixer;
    // The fade to 200 begins at 100 and lasts 1000 ms, so at 600 it is half done: 100. The second
    // action cuts in at 100 + 500 = 600. The fade ends at 1100 and is held for 100 ms, so at 1200
    // the Reset must have brought the slot to 0.
    mixer.start(markers(100, {{"sACN", 1, 1, 200, 0, 1000, 100, "Reset"}, {"Art-Net", 0, 511, 55, 500, 0, -1, "Hold"}}), 0);
    mixer.advance(600);
    if (slot(mixer, "sACN:1", 1) != 100 || slot(mixer, "Art-Net:0", 512) != 55)
        return 126;
    mixer.advance(1200);
    if (slot(mixer, "sACN:1", 1) != 0)
        return 127;

    // A new mixer keeps levels of the first case out. Three actions overlap on one slot: 80 from
    // 0, 200 from 100 to 200, and 150 from 150 on. At 300 the slot must show 150, because the
    // Restore at 200 may not put 80 over the newer action.
    mixer = DmxMixer();
    mixer.start(markers(0, {{"sACN", 1, 1, 80, 0, 0, -1, "Hold"},
                            {"sACN", 1, 1, 200, 100, 0, 100, "Restore"},
                            {"sACN", 1, 1, 150, 150, 0, -1, "Hold"}}),
                0);
    mixer.advance(120);
    if (slot(mixer, "sACN:1", 1) != 200)
        return 128;
    mixer.advance(300);
    if (slot(mixer, "sACN:1", 1) != 150)
        return 129;
    mixer.stop(true);
    if (slot(mixer, "sACN:1", 1) != 0)
        return 130;

    mixer = DmxMixer();
    // Without the third action the Restore does take effect, at 100 + 100 = 200. The check falls
    // on that very moment, so the hold must already count as over.
    const QJsonArray restore = markers(0, {{"sACN", 1, 1, 80, 0, 0, -1, "Hold"}, {"sACN", 1, 1, 200, 100, 0, 100, "Restore"}});
    mixer.start(restore, 0);
    mixer.advance(200);
    if (slot(mixer, "sACN:1", 1) != 80)
        return 131;
    mixer.stop(false);
    // Started at 500, after the 200 has run its time, the same marker must still lead to the held
    // 80.
    mixer.start(restore, 500);
    mixer.advance(600);
    if (slot(mixer, "sACN:1", 1) != 80)
        return 132;
    return 0;
}

// A cue record without media, enough to be offered as a trigger target.
QJsonObject cue(const char* id, const char* name)
{
    return QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)}, {QStringLiteral("name"), QString::fromLatin1(name)}};
}

// Saves a grab of the whole dialog into the working folder; a failed save is not a failure of
// the check.
void picture(QWidget* dialog, const char* fileName)
{
    dialog->grab().save(QString::fromLatin1(fileName));
}

QTabWidget* mainTabs(QWidget* dialog)
{
    return dialog->findChild<QTabWidget*>();
}

// Null when the row does not exist or its cell holds no spin box, which editTriggers() tests
// before using a row.
QSpinBox* addressBox(QTableWidget* table, int row)
{
    return qobject_cast<QSpinBox*>(table->cellWidget(row, 0));
}

QComboBox* cueBox(QTableWidget* table, int row)
{
    return qobject_cast<QComboBox*>(table->cellWidget(row, 1));
}

// The first dialog: pictured on the receive and send tabs, then cancelled.
void pictureAndCancel()
{
    // No failure code can be handed back from here, so a missing dialog ends the process through
    // qFatal().
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog)
        qFatal("DMX dialog missing");
    QTabWidget* tabs = mainTabs(dialog);
    if (tabs) {
        tabs->setCurrentIndex(1);
        picture(dialog, "dmx-input-check.png");
        tabs->setCurrentIndex(2);
        picture(dialog, "dmx-output-check.png");
    }
    dialog->reject();
}

// Two new direct triggers on an empty table get the first free addresses after the control
// profile; a trigger moved into the profile is invalid and valid again when moved back.
void editTriggers(QDialog* dialog, QTableWidget* table, QPushButton* add, int& failure)
{
    add->click();
    add->click();
    if (table->rowCount() < 2 || !addressBox(table, 0) || !addressBox(table, 1) || !cueBox(table, 0)
        || !cueBox(table, 1)) {
        failure = 136;
        return;
    }
    if (addressBox(table, 0)->value() != 20 || addressBox(table, 1)->value() != 21)
        failure = 136;
    auto* validation = dialog->findChild<QLabel*>(QStringLiteral("DmxMappingValidation"));
    // Both rows get a cue first, so that the address alone decides whether the mappings are valid.
    // The checks from here on do not return early, so a later failure replaces an earlier code.
    cueBox(table, 0)->setCurrentIndex(1);
    cueBox(table, 1)->setCurrentIndex(1);
    addressBox(table, 0)->setValue(2);
    if (!validation || validation->property("valid").toBool())
        failure = 137;
    addressBox(table, 0)->setValue(20);
    if (!validation || !validation->property("valid").toBool())
        failure = 138;
    // Gives the rows different cues, so that dialogSteps() can recognise the second one by its id
    // B after saving.
    cueBox(table, 1)->setCurrentIndex(2);
}

// The save button of the dialog's button box: the one with the accept role.
QPushButton* acceptButton(QDialog* dialog)
{
    auto* box = dialog->findChild<QDialogButtonBox*>();
    if (!box)
        return nullptr;
    // Searching by role makes the result independent of the button's text.
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

// The second dialog: two direct triggers added, checked, pictured and saved.
void fillAndSave(int& failure)
{
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
        failure = 134;
        return;
    }
    if (QTabWidget* tabs = mainTabs(dialog))
        tabs->setCurrentIndex(1);
    if (auto* sections = dialog->findChild<QTabWidget*>(QStringLiteral("ReceiverSections")))
        sections->setCurrentIndex(1);
    auto* add = dialog->findChild<QPushButton*>(QStringLiteral("AddDirectDmxTrigger"));
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("DirectDmxMappings"));
    auto* launch = dialog->findChild<QPushButton*>(QStringLiteral("LaunchDmxLab"));
    if (!add || !add->isEnabled() || !table || table->verticalHeader()->defaultSectionSize() < 48 || !launch) {
        failure = 135;
        dialog->reject();
        return;
    }
    editTriggers(dialog, table, add, failure);
    picture(dialog, "dmx-triggers-check.png");
    // The dialog has to be closed either way, since editDmxSettings() waits for it. If the save
    // button is missing, `failure` stays 0 and dialogSteps() reports 139.
    QPushButton* save = acceptButton(dialog);
    if (failure != 0 || !save)
        dialog->reject();
    else
        save->click();
}

int dialogSteps()
{
    SelfCheck::IsolatedSettings settings(QStringLiteral("LumorinDmxSelfTest"));
    Engine engine;
    // Armed before the call, because editDmxSettings() returns only once the dialog is closed.
    // Cancelling must give false and leave no dmxIO entry in the project.
    QTimer::singleShot(150, [] { pictureAndCancel(); });
    if (editDmxSettings(engine, nullptr) || engine.project.contains(QStringLiteral("dmxIO")))
        return 133;

    engine.cues = QJsonArray{cue("A", "Opening"), cue("B", "Finale")};
    int failure = 0;
    // The callback writes into `failure` while editDmxSettings() is still waiting, so the code can
    // be read as soon as the call returns.
    QTimer::singleShot(150, [&failure] { fillAndSave(failure); });
    const bool saved = editDmxSettings(engine, nullptr);
    if (!saved)
        return failure != 0 ? failure : 139;
    if (failure != 0)
        return failure;

    // at() gives an undefined value beyond the end of the array, so the cue id can be read before
    // the size is compared.
    const QJsonArray mappings =
        engine.project.value(QStringLiteral("dmxIO")).toObject().value(QStringLiteral("directMappings")).toArray();
    const QString secondCue = mappings.at(1).toObject().value(QStringLiteral("cueId")).toString();
    if (mappings.size() != 2 || secondCue != QLatin1String("B"))
        return 140;
    return 0;
}

}

int dmxSelfTest()
{
    const DmxWire::Frame frame = testFrame();
    if (const int code = sacnSteps(frame))
        return code;
    if (const int code = artNetSteps(frame))
        return code;
    if (const int code = mixerSteps())
        return code;
    return dialogSteps();
}
