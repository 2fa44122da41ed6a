#pragma once

#include "platform/audio/soundcards.h"

namespace SoundCard {

// A machine without a sound server client: no devices; every stream stays failed with the
// reason, which available() gives as well.
std::shared_ptr<System> createNullSoundCards(const QString& reason);

}
