#pragma once

#include <QString>

// Moving a finished folder into its final place without ever replacing what another program
// put there meanwhile. A plain rename(2) silently replaces an empty folder at the target.
namespace FolderRename {

// Renames the folder `from` to `to` (both on one file system). Fails when anything, even an
// empty folder or a dangling link, exists at `to`, and then leaves both paths as they were.
// Uses the kernel's no-replace rename; where the kernel or the file system lacks it, falls
// back to moveThroughPlaceholder. `error` receives the system's reason on failure.
bool moveNoReplace(const QString& from, const QString& to, QString* error);

// The fallback: claims `to` by creating an empty folder there (which fails when anything
// exists), then renames over that placeholder. A rename never replaces a folder that is not
// empty, so anything another program moves into the placeholder meanwhile makes the move fail
// instead of being lost. Not atomic: between the two steps the target exists as an empty folder.
bool moveThroughPlaceholder(const QString& from, const QString& to, QString* error);

}
