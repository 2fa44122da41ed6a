#pragma once

#include <QString>

// Starting the program when the user logs in to the desktop session. On Linux this is the
// entry "TrevaskLumorin.desktop" in the user's autostart folder ($XDG_CONFIG_HOME/autostart),
// which starts this very program file by its canonical path. Only that entry is ever written or
// removed; other programs' entries stay as they are.
namespace AutostartEntry {

// Where the entry lives.
QString path();

// Writes the entry for the program file at `program` (atomically, replacing an older one).
// Fails, with the reason in `error`, when the file cannot be written or the path cannot be
// written into an entry.
bool install(const QString& program, QString* error);

// Removes the entry; succeeds when there is none.
bool remove(QString* error);

// The canonical path of the running program file.
QString runningProgram();

}
