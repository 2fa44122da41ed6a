#pragma once

#include <QString>

// MIDI short messages as the whole system carries them: one 32-bit value with the status byte
// in bits 0-7, the first data byte in bits 8-15 and the second in bits 16-23 (the layout that
// MIDI drivers have long used for short messages). 0 stands for no message.

enum class MidiKind { None, Note, NoteOff, CC, PC };

// The packed message, or 0 when the type text is not "Note", "NoteOff", "CC" or "PC"
// (case-sensitive), the channel is outside 1..16, or number or value outside 0..127. The value
// must be in range for "PC" as well, although a Program Change does not carry it.
quint32 midiMessage(const QString& type, int channel, int number, int value);

// The kind of a packed message by its status nibble. A Note On with velocity 0 is a Note Off
// everywhere in the system. Pitch bend, pressure and system messages are MidiKind::None.
// Allocation-free, so the driver threads may call it.
MidiKind midiMessageKind(quint32 message);

// "Note", "NoteOff", "CC", "PC", or a null text for every other message.
QString midiMessageType(quint32 message);

// The parts of a packed message; channel counted from 1, data bytes masked to 7 bits.
inline int midiChannel(quint32 message) { return int(message & 0x0F) + 1; }
inline int midiNumber(quint32 message) { return int((message >> 8) & 0x7F); }
inline int midiValue(quint32 message) { return int((message >> 16) & 0x7F); }
