#pragma once

#include "app/i18n.h"

// Catalog rows that state facts of the platform the show runs on: which displays the monitor
// outputs use, where the MIDI ports come from, what the program can start with. The catalog
// keeps one row per text for every build; each platform says here how such a row reads on it,
// and I18n::ui shows that wording in place of the row.
namespace PlatformWording {

// The wording shown for a catalog row: this platform's own for a row that states a platform
// fact, else the row itself.
I18n::Wording shown(const I18n::Wording& row);

}
