#pragma once

// Media made with ffmpeg at test time, with exactly known content: tones of a whole number of
// periods (so a loop seam meets the start at the same phase) at a known peak, a tone whose level
// steps at a known time, and a still picture.

#include <QString>

namespace GeneratedMedia {

// Stereo, 48 kHz, 16-bit WAV of `seconds` of a sine at `hz` with the given peak (linear).
QString tone(const QString& folder, const QString& name, double hz, double seconds, double peak);
// The same, at peak `before` until `stepSeconds` and at peak `after` from then on.
QString steppedTone(const QString& folder, const QString& name, double hz, double seconds, double stepSeconds, double before, double after);
QString still(const QString& folder, const QString& name);

}
