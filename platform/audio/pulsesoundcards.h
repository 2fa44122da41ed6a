#pragma once

#include "platform/audio/soundcards.h"

namespace SoundCard {

// The PulseAudio back end: streams are PulseStream, device questions go to the server through a
// connection of their own with the caller's deadline.
std::shared_ptr<System> createPulseSoundCards();

}
