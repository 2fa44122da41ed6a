#pragma once

#include "video/videoframeinput.h"

#include <QPointer>
#include <QVideoSink>

// Hands the frames that players make on their decoding threads to a sink somebody else owns,
// touching that sink only on its own thread.
//
// A QVideoSink gives no notice before it goes: its `destroyed` comes after its own part is torn
// down, so a frame set into it from a decoding thread in that moment writes into freed memory.
// A sink whose owner may drop it while frames still come (a preview, a check's sink on the
// stack) is therefore never handed to a decoding thread. The players feed the relay's own sink,
// which lives as long as the relay; the newest frame waits in a mailbox (VideoFrameInput: the
// newest wins, one queued call at most) and is set into the target on the GUI thread, where a
// target is either whole or gone.
//
// GUI thread only, and the target lives there too.
class VideoSinkRelay
{
public:
    VideoSinkRelay();
    VideoSinkRelay(const VideoSinkRelay&) = delete;
    VideoSinkRelay& operator=(const VideoSinkRelay&) = delete;

    // What the players are given; lives as long as the relay.
    QVideoSink* input() const { return mailbox.sink(); }
    // Null stops the hand-over. A frame still waiting goes to the newest target.
    void setTarget(QVideoSink* sink);
    QVideoSink* target() const { return current; }
    // Takes the target's graphics context again, so that frames decoded from now on are made for
    // it: a preview gains its context only once it is shown, after it was set here.
    void followContext();

private:
    void deliver(const QVideoFrame& frame);

    QPointer<QVideoSink> current;
    // Declared last so that it goes first, and with it every hand-over still queued.
    VideoFrameInput mailbox;
};
