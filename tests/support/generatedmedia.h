#pragma once

// Media made with ffmpeg at test time, with exactly known content: tones of a whole number of
// periods (so a loop seam meets the start at the same phase) at a known peak, a tone whose level
// steps at a known time, a still picture, and films whose sound is noise or a tone.

#include <QString>

namespace GeneratedMedia {

// Stereo, 48 kHz, 16-bit WAV of `seconds` of a sine at `hz` with the given peak (linear).
QString tone(const QString& folder, const QString& name, double hz, double seconds, double peak);
// The same, at peak `before` until `stepSeconds` and at peak `after` from then on.
QString steppedTone(const QString& folder, const QString& name, double hz, double seconds, double stepSeconds, double before, double after);
QString still(const QString& folder, const QString& name);
// An H.264 film of `seconds` at 25 pictures a second, `width` x `height`, with a stereo 48 kHz
// sound of uniform white noise of the given peak (the same on both channels): two stretches of
// it from different places never cancel, so the level of several sounding at once adds up in
// power, 3 dB for each doubling.
QString noiseFilm(const QString& folder, const QString& name, int width, int height, double seconds, double peak);
// The same film with the sound of tone(): a sine at `hz` with the given peak, on both channels.
QString toneFilm(const QString& folder, const QString& name, int width, int height, double hz, double seconds, double peak);

}
