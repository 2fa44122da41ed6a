/*
 * Builds the sink before the mailbox that refers to it, and destroys the mailbox first.
 */
#include "video/videoframeinput.h"

#include <QVideoSink>

VideoFrameInput::VideoFrameInput(Receiver receiver)
    : videoSink(std::make_unique<QVideoSink>())
    , mailbox(std::make_unique<FrameMailbox>(*videoSink, *videoSink, std::move(receiver)))
{
}

VideoFrameInput::~VideoFrameInput()
{
    mailbox.reset();
    videoSink->setRhi(nullptr);
}
