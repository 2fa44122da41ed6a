#include "video/videosinkrelay.h"

#include "video/framereleasethread.h"

#include <QThread>

VideoSinkRelay::VideoSinkRelay()
    : mailbox([this](const QVideoFrame& frame) { deliver(frame); })
{
}

void VideoSinkRelay::setTarget(QVideoSink* sink)
{
    Q_ASSERT(QThread::currentThread() == input()->thread());
    Q_ASSERT(!sink || sink->thread() == input()->thread());
    current = sink;
    followContext();
}

void VideoSinkRelay::followContext()
{
    QRhi* rhi = current ? current->rhi() : nullptr;
    if (input()->rhi() != rhi)
        input()->setRhi(rhi);
}

// On the GUI thread. The target may hold the last reference to the frame it showed before:
// that one is let go on the release thread, never here.
void VideoSinkRelay::deliver(const QVideoFrame& frame)
{
    if (!current)
        return;
    QVideoFrame previous = current->videoFrame();
    current->setVideoFrame(frame);
    FrameReleaseThread::instance().hand(previous);
}
