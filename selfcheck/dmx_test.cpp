#include "selfcheck/dmx_test.h"

#include "control/dmx/dmxmixer.h"
#include "control/dmx/dmxwire.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

namespace {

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
    const QByteArray levels = mixer.universes().value(QString::fromLatin1(universe));
    return levels.size() >= number ? quint8(levels.at(number - 1)) : -1;
}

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
    mixer.start(markers(100, {{"sACN", 1, 1, 200, 0, 1000, 100, "Reset"}, {"Art-Net", 0, 511, 55, 500, 0, -1, "Hold"}}), 0);
    mixer.advance(600);
    if (slot(mixer, "sACN:1", 1) != 100 || slot(mixer, "Art-Net:0", 512) != 55)
        return 126;
    mixer.advance(1200);
    if (slot(mixer, "sACN:1", 1) != 0)
        return 127;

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
    const QJsonArray restore = markers(0, {{"sACN", 1, 1, 80, 0, 0, -1, "Hold"}, {"sACN", 1, 1, 200, 100, 0, 100, "Restore"}});
    mixer.start(restore, 0);
    mixer.advance(200);
    if (slot(mixer, "sACN:1", 1) != 80)
        return 131;
    mixer.stop(false);
    mixer.start(restore, 500);
    mixer.advance(600);
    if (slot(mixer, "sACN:1", 1) != 80)
        return 132;
    return 0;
}

// The dialog steps (133 to 140) drive the external-control settings dialog, which this build
// does not contain. The first of them fails rather than pass unchecked.
int dialogSteps()
{
    std::fprintf(stderr, "dmx self-test: the external-control settings dialog is not part of this build; "
                         "steps 133-140 cannot run\n");
    std::fflush(stderr);
    return 133;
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
