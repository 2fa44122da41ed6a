#pragma once

#include "platform/midi/midiports.h"

namespace MidiPlatform {

// The ALSA sequencer: every sequencer port of another client that carries MIDI and may be
// subscribed is a device, numbered in the sequencer's client and port order and named
// "client:port". Each open port is a sequencer client of its own named "Trevask Lumorin".
std::shared_ptr<Backend> createAlsaMidi();

}
