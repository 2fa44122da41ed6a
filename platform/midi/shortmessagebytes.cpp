#include "platform/midi/shortmessagebytes.h"

namespace MidiPlatform {

int shortMessageLength(quint8 status)
{
    if (status < 0x80)
        return 0;
    if (status < 0xF0) {
        const int kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }
    switch (status) {
    case 0xF1: // time code quarter frame
    case 0xF3: // song select
        return 2;
    case 0xF2: // song position
        return 3;
    case 0xF6: // tune request
    case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: case 0xFE: case 0xFF:
        return 1;
    default: // 0xF0 and 0xF7 frame system exclusive data; 0xF4 and 0xF5 are undefined
        return 0;
    }
}

}
