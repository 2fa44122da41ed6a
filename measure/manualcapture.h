#pragma once

#include <QString>

// --manual-capture [folder] --manual-language [language]: the pictures of the user manual. A
// small demonstration show with generated media, inside settings and folders of its own, is
// opened in the real main window, which is walked through its pages and dialogs; every view is
// saved as a PNG file in `folder`, in the interface language `language` ("English", anything
// else German). Prints nothing; nothing but the pictures outlives the run.
//
// Exit codes: 0 when the pictures were taken (the external-control dialog's trigger page, taken
// late in the walk, is there), 150 when the temporary or the picture folder cannot be made, 151
// or 152 when the sound or the movie fixture cannot be written, 153 when the walk ended without
// that picture.
int captureManual(const QString& folder, const QString& language);
