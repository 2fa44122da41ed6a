#pragma once

#include <QString>

namespace SelfCheck {
class TemporaryFolder;
}

// The media of the cue outputs check, made in its temporary folder: a 6 s 440 Hz tone and a
// 1.2 s test-pattern movie at 25 frames per second that carries the tone's first 1.2 s.
namespace CueOutputsMedia {

struct Files
{
    QString tone;
    QString movie;
};

// How long the movie's encoder may run before the check gives up on it.
inline constexpr int EncoderDeadlineMs = 15000;

// 0, 350 (no temporary folder), 351 (tone not written whole) or 354 (the encoder missing, late
// or failed); fills `files` on success.
int make(const SelfCheck::TemporaryFolder& folder, Files& files);

// The tone: 48 kHz mono 16-bit, amplitude 3000, starting at phase 0.
bool writeTone(const QString& path, int durationMs);

}
