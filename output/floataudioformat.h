#pragma once

#include <QAudioFormat>

// The format decoded audio takes on its way through the show: 48 kHz, 32-bit float,
// interleaved, with Qt's default channel order for the count. The players' buffer outputs ask
// for it and the mixers expect it, so whatever makes or stands in for decoded audio builds its
// format here.
QAudioFormat floatAudioFormat(int channels);
