#pragma once

#include <QStringList>

// "--ndi-receive-test": finds an NDI source by name, receives it for a while, measures frames,
// cadence, audio levels and tone frequencies, writes the receiver report and returns 0, or
// 220..224 for the failed step.
int ndiReceiveTest(const QStringList& arguments);
