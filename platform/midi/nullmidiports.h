#pragma once

#include "platform/midi/midiports.h"

namespace MidiPlatform {

// A machine without a MIDI facility: no devices, and every open fails with NoSuchDevice.
// available() gives the reason that the caller shows.
std::shared_ptr<Backend> createNullMidi(const QString& reason);

}
