#pragma once

#include <QString>

// "--codec-self-test": decodes every video file of a folder into a canvas and writes the codec
// report. Returns 0, 167 (report not writable, said on standard error) or 168 (a file failed,
// or no video file).
int codecSelfTest(const QString& folder, const QString& report, bool alphaRequired);

// "--source-alpha-self-test": a transparent picture made into a ProRes 4444 movie with ffmpeg
// must keep its transparency into the canvas. Returns 282, 283, 284 or the codec check's code.
int sourceAlphaSelfTest();
