#pragma once

#include <QMutex>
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
    using Receiver = std::function<void(const QVideoFrame& frame)>;

    explicit VideoFrameInput(Receiver receiver);
    ~VideoFrameInput();
    VideoFrameInput(const VideoFrameInput&) = delete;
    VideoFrameInput& operator=(const VideoFrameInput&) = delete;

    // Handed to players, or frames set into it; it lives as long as the input.
    QVideoSink* sink() const { return videoSink.get(); }

private:
    // Hand-over from the sink's emitting thread to the GUI thread. The mutex guards `latest`,
    // `receiver` and `pending`; it is held only to copy a frame and post one queued call.
    struct Mailbox
    {
        QMutex mutex;
        QVideoFrame latest;
        Receiver receiver;
        QObject* context = nullptr;
        bool pending = false;
    };

    static void post(const std::shared_ptr<Mailbox>& mailbox, const QVideoFrame& frame);
    static void take(const std::shared_ptr<Mailbox>& mailbox);

    std::shared_ptr<Mailbox> mailbox;
    std::unique_ptr<QVideoSink> videoSink;
};
