#pragma once

#include <QStringList>

// --window-lifecycle-self-test [--media path]: plays one cue through the cue runtime, destroys
// the main window while it plays, and checks that playback had stopped by the time the
// controller preview went and after the window was gone. Writes "window-lifecycle-test.json"
// into the working folder. 0 when passed; 650 to 656 as listed in the report's keys.
int windowLifecycleSelfTest(const QStringList& arguments);
