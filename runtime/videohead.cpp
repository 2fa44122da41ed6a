/*
 * Works out where a pass's picture starts and whether the last frame received covers that point.
 * videoHead combines the pass's in and out points with the video lane's offset and trims, and
 * headFrame checks the frame against its result in the lane's own time. startsOnSound stands
 * apart: it tells whether a first pass may start on its audio alone.
 */
#include "runtime/videohead.h"

#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "engine/tracktransport.h"

#include <algorithm>
#include <cmath>

VideoHead videoHead(const CueRuntime::Cycle& pass, qint64 in, qint64 out)
{
    VideoHead result;
    result.head = in;
    result.visible = pass.visualMedia;
    const QJsonObject* track = pass.videoLaneTrack();
    if (!track)
        return result;
    const QJsonObject settings = track->value(QStringLiteral("settings")).toObject();
    result.laneOffset = CuePlayback::integer(*track, QStringLiteral("offsetMs"), 0);
    const qint64 laneIn = CuePlayback::integer(settings, QStringLiteral("inMs"), 0);
    const qint64 start = result.laneOffset + laneIn;
    result.head = std::max(start, in);
    // With offset 2000, lane in 500 and pass in 1000, the lane starts later, so the head is 2500
    // and the lane position 500; with pass in 3000 the head is 3000 and the position -1.
    result.lanePosition = start > in ? laneIn : -1;
    qint64 laneDuration = 0;
    for (const TrackTransport::Lane& lane : std::as_const(pass.engine->transport()->lanes)) {
        if (lane.player == &pass.engine->player)
            laneDuration = lane.durationMs;
    }
    const qint64 laneOut = CuePlayback::integer(settings, QStringLiteral("outMs"), laneDuration);
    // A lane that ends exactly at the head shows nothing, nor does one with neither an out point
    // nor a known duration.
    result.visible = pass.visualMedia && !CuePlayback::boolean(*track, QStringLiteral("hidden"), false)
        && result.laneOffset + laneOut > result.head && out > result.head;
    return result;
}

HeadCheck headFrame(const CueRuntime::Cycle& pass, const VideoHead& head)
{
    HeadCheck check;
    if (!pass.lastFrame.isValid())
        return check;
    check.localHeadUs = (head.head - head.laneOffset) * 1000;
    check.startUs = pass.lastFrame.startTime();
    check.endUs = pass.lastFrame.endTime();
    // A frame without a usable end time is given one frame's length, 40000 us at the fallback rate
    // of 25.
    if (check.endUs <= check.startUs) {
        const double rate = pass.frameRate > 0 ? pass.frameRate : 25.0;
        check.endUs = check.startUs + qint64(std::llround(1000000.0 / rate));
    }
    // The head is in whole milliseconds, so a frame may start up to 1000 us after it: one starting
    // at 33333 us still passes for a head of 33 ms.
    check.passed = check.localHeadUs >= 0 && check.startUs >= 0 && check.startUs <= check.localHeadUs + 1000
        && check.localHeadUs < check.endUs;
    return check;
}

QJsonObject headFields(const HeadCheck& check)
{
    return QJsonObject { { QStringLiteral("localHeadUs"), check.localHeadUs },
                         { QStringLiteral("frameStartUs"), check.startUs },
                         { QStringLiteral("frameEndUs"), check.endUs } };
}


bool startsOnSound(const CueRuntime::Cycle& pass)
{
    const Engine& child = *pass.engine;
    // The player reports its tracks from its own thread, on a loaded machine well after its
    // first audio came: that audio tells as much.
    return pass.visualMedia && !pass.intake.still && pass.passNumber == 1 && !child.transport() && !pass.outputPreroll
        && (child.player.hasAudio() || pass.audioSeen);
}
