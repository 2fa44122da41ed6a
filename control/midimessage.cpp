/*
 * Packs and unpacks short messages with shifts and masks. midiMessageType() goes through
 * midiMessageKind(), so both treat a Note On with velocity 0 alike.
 */
#include "control/midimessage.h"

namespace {

int statusNibble(const QString& type)
{
    if (type == QLatin1String("Note"))
        return 0x90;
    if (type == QLatin1String("NoteOff"))
        return 0x80;
    if (type == QLatin1String("CC"))
        return 0xB0;
    if (type == QLatin1String("PC"))
        return 0xC0;
    // 0 is free to mean an unknown type, because the status nibbles above all have the top bit
    // set.
    return 0;
}

bool inRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

}

quint32 midiMessage(const QString& type, int channel, int number, int value)
{
    if (!inRange(channel, 1, 16) || !inRange(number, 0, 127) || !inRange(value, 0, 127))
        return 0;
    const int nibble = statusNibble(type);
    if (nibble == 0)
        return 0;
    // Note, channel 1, number 60, value 100 packs to 0x643C90.
    quint32 message = quint32(nibble | (channel - 1)) | quint32(number) << 8;
    // A Program Change has one data byte, so bits 16-23 stay 0.
    if (nibble != 0xC0)
        message |= quint32(value) << 16;
    return message;
}

MidiKind midiMessageKind(quint32 message)
{
    // The mask drops the channel, so the cases hold for all 16 channels.
    switch (message & 0xF0) {
    case 0x80:
        return MidiKind::NoteOff;
    case 0x90:
        return midiValue(message) != 0 ? MidiKind::Note : MidiKind::NoteOff;
    case 0xB0:
        return MidiKind::CC;
    case 0xC0:
        return MidiKind::PC;
    default:
        return MidiKind::None;
    }
}

QString midiMessageType(quint32 message)
{
    switch (midiMessageKind(message)) {
    case MidiKind::Note:
        return QStringLiteral("Note");
    case MidiKind::NoteOff:
        return QStringLiteral("NoteOff");
    case MidiKind::CC:
        return QStringLiteral("CC");
    case MidiKind::PC:
        return QStringLiteral("PC");
    case MidiKind::None:
        break;
    }
    return QString();
}
