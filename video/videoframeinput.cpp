#include "video/videoframeinput.h"

#include <QMetaObject>
#include <QVideoSink>

VideoFrameInput::VideoFrameInput(Receiver receiver)
    : mailbox(std::make_shared<Mailbox>())
    , videoSink(std::make_unique<QVideoSink>())
{
    mailbox->receiver = std::move(receiver);
    mailbox->context = videoSink.get();
    // Direct: the post runs on the decoding thread and only stores the frame.
    QObject::connect(videoSink.get(), &QVideoSink::videoFrameChanged, videoSink.get(),
                     [box = mailbox](const QVideoFrame& frame) { post(box, frame); }, Qt::DirectConnection);
}

VideoFrameInput::~VideoFrameInput()
{
    {
        QMutexLocker lock(&mailbox->mutex);
        mailbox->receiver = nullptr;
        mailbox->context = nullptr;
        mailbox->latest = QVideoFrame();
    }
    // A hand-over still queued dies with the sink, its context.
    videoSink->setRhi(nullptr);
}

void VideoFrameInput::post(const std::shared_ptr<Mailbox>& mailbox, const QVideoFrame& frame)
{
    QMutexLocker lock(&mailbox->mutex);
    if (!mailbox->context)
        return;
    mailbox->latest = frame;
    if (mailbox->pending)
        return; // the hand-over on its way takes this newer frame
    mailbox->pending = true;
    QMetaObject::invokeMethod(mailbox->context, [box = mailbox] { take(box); }, Qt::QueuedConnection);
}

void VideoFrameInput::take(const std::shared_ptr<Mailbox>& mailbox)
{
    Receiver receiver;
    QVideoFrame frame;
    {
        QMutexLocker lock(&mailbox->mutex);
        receiver = mailbox->receiver;
        frame = std::exchange(mailbox->latest, QVideoFrame());
        mailbox->pending = false;
    }
    if (receiver)
        receiver(frame);
}
