#pragma once

#include <QtGlobal>

// Byte form of packed short messages, for back ends whose devices speak MIDI bytes.
namespace MidiPlatform {

// Bytes of the short message that starts with this status byte: 1 to 3, or 0 for data bytes
// and for messages without a short form (system exclusive and the undefined statuses).
int shortMessageLength(quint8 status);

// Splits a byte stream without running status into packed short messages and hands each to
// sink; bytes that start no complete short message are skipped. Allocation-free.
template<typename Sink>
void splitShortMessages(const quint8* bytes, long count, Sink&& sink)
{
    long at = 0;
    while (at < count) {
        const int length = shortMessageLength(bytes[at]);
        if (length == 0) {
            ++at;
            continue;
        }
        if (at + length > count)
            return;
        quint32 message = bytes[at];
        int i = 1;
        for (; i < length && bytes[at + i] < 0x80; ++i)
            message |= quint32(bytes[at + i]) << (8 * i);
        if (i < length) { // a status byte cut the message short: start over there
            at += i;
            continue;
        }
        sink(message);
        at += length;
    }
}

}
