#pragma once

#include "runtime/cueruntime.h"

#include <QJsonObject>

// Where a pass's picture starts, and whether the pass's newest frame is the one at that point.
// The release of a new pass and the priming of a prepared loop pass wait for that frame, but for
// the first pass of a clip with sound (startsOnSound).

struct VideoHead
{
    qint64 head = 0;
    qint64 laneOffset = 0;
    qint64 lanePosition = -1;
    bool visible = false;
};

struct HeadCheck
{
    bool passed = false;
    qint64 localHeadUs = 0;
    qint64 startUs = 0;
    qint64 endUs = 0;
};

// The cue's in point, or later when the video track itself starts after it.
VideoHead videoHead(const CueRuntime::Cycle& pass, qint64 in, qint64 out);
// Whether the newest frame's span covers the head instant.
HeadCheck headFrame(const CueRuntime::Cycle& pass, const VideoHead& head);
QJsonObject headFields(const HeadCheck& check);
// Whether the pass starts on its sound instead of its first picture: the first pass of a run
// whose own player decodes a film with sound. A GO is heard at once; a video decoder on a loaded
// machine brings a 1080p film's first picture up to seconds after its first audio, and the
// picture joins the sound on the same clock once it is there (until then the output keeps what
// it showed). Loop passes after the first still wait for their picture, so that a loop point
// never shows a gap in the picture, and a pass sent to an output route of the window waits for
// that output's preroll, picture first.
bool startsOnSound(const CueRuntime::Cycle& pass);
