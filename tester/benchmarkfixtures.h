#pragma once

#include <QString>

// Media the tester writes for its cases.
namespace BenchmarkFixtures {

// An eight-channel 48 kHz 16-bit WAV (extensible format, 7.1 channel mask) of `durationMs`:
// channel k carries a quiet 110 x k Hz tone, so every embedded-audio channel of an output is
// known and distinct. Written in 10 ms blocks, so memory stays small for any length. True when
// the file was written completely and flushed; a partial file is left for the caller to discard.
bool surround(const QString& path, int durationMs);

}
