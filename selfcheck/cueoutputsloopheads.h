#pragma once

#include "selfcheck/cueoutputsmedia.h"

#include <QJsonArray>

class QVideoSink;

// The last two stages of the cue outputs check: a linked cue whose video lane is offset loops
// three times and keeps its offset ("cue-offset-loop-test.json"), and the video heads the
// runtime prepared lie inside their frames ("cue-video-head-test.json"), both in the working
// folder.
namespace CueOutputsLoopHeads {

// How long the three passes of the offset loop may take before the stage is judged.
inline constexpr int LoopDeadlineMs = 9000;

// 0 when the stage passed, else 359 (link failed), 360 (play failed) or 361 (not passed). The
// engine plays into `sink` and stops before it returns.
int offsetLoop(const CueOutputsMedia::Files& media, QVideoSink* sink);

// Whether the head records among `records` (the diagnostics of the run) each lie inside their
// frame and there are more than three of them; the head records go to `heads`.
bool headsInsideFrames(const QJsonArray& records, QJsonArray& heads);

// Judges `records` and writes the report: 0 or 362.
int videoHeads(const QJsonArray& records);

}
