#pragma once

#include "runtime/cueruntime.h"

#include <QJsonObject>

// Where a pass's picture starts, and whether the pass's newest frame is the one at that point.
// Both the release of a new pass and the priming of a prepared loop pass wait for that frame.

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
