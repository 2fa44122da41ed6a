#pragma once

#include "control/updatecheck.h"

#include <functional>

class QWidget;

namespace UpdateCheck {

// Opens a link somewhere outside the program; true when that worked.
using Opener = std::function<bool(const QUrl&)>;

// The modal offer of a newer release: "Installer herunterladen" (object name "UpdateDownload"),
// "Versionshinweise" ("UpdateNotes", only with a notes link) and "Schliessen", the default.
// The chosen link goes to the opener; an opener that fails gives a warning that names the
// maker's web host. The program never downloads or starts anything itself.
void available(QWidget* parent, const Release& release, const Opener& opener);

// The desktop's default handler for a link.
bool defaultOpener(const QUrl& url);

}
