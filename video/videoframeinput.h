#pragma once

#include "video/framemailbox.h"

#include <QVideoFrame>

#include <functional>
#include <memory>

class QVideoSink;

// Frames from a video sink, which media players feed on their decoding threads, handed to the
// GUI thread through a mailbox that keeps only the latest one: a flood of frames costs one copy
// each and at most one queued call. The receiver runs on the GUI thread; after the input is
// destroyed it is never called again.
class VideoFrameInput
{
public:
    using Receiver = FrameMailbox::Receiver;

    explicit VideoFrameInput(Receiver receiver);
    ~VideoFrameInput();
    VideoFrameInput(const VideoFrameInput&) = delete;
    VideoFrameInput& operator=(const VideoFrameInput&) = delete;

    // Handed to players, or frames set into it; it lives as long as the input.
    QVideoSink* sink() const { return videoSink.get(); }
    // Frames that reached the sink but were replaced by a newer one before the receiver took them.
    quint64 replacedFrames() const { return mailbox->replacedTotal(); }

private:
    std::unique_ptr<QVideoSink> videoSink;
    // The sink is also the context of the queued hand-overs: one still on its way dies with it.
    std::unique_ptr<FrameMailbox> mailbox;
};
