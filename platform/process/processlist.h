#pragma once

#include <QString>

// Questions about the other processes of the machine.
namespace ProcessList {

// True when some process other than this one runs an executable with the given file name,
// compared case-insensitively. False when the process list cannot be read.
bool otherProcessNamed(const QString& executableFileName);

}
