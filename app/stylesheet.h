#pragma once

#include <QString>

// The application's look: a dark style sheet with a cyan accent, applied over "Fusion". The
// main window and the checks address its rules by object names.
namespace StyleSheet {

QString application();
void apply();

}
