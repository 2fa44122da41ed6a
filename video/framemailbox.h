#pragma once

#include <QMetaObject>
#include <QMutex>
#include <QVideoFrame>

#include <functional>
#include <memory>

class QObject;
class QVideoSink;

// Frames that a video sink emits on any thread (a decoder's rendering thread, or the GUI thread
// setting a frame itself), handed to the receiver on the thread of `context` through a mailbox
// that keeps only the newest frame: however slowly the receiver runs, at most one queued call
// waits and one frame is held. A frame replaced before the receiver took it is counted
// (`replaced`); `discard` drops the frame waiting, so nothing posted before it reaches the
// receiver. After the mailbox is destroyed the receiver is never called again.
//
// A receiver slower than the frames (a heavy composition) is not called back to back: a frame
// that arrived while it ran is handed over after a rest as long as the call took (at most
// `MaximumRestMs`), so the receiver's thread keeps at least half its time for everything else.
class FrameMailbox
{
public:
    static constexpr qint64 MaximumRestMs = 100;

    using Receiver = std::function<void(const QVideoFrame& frame)>;

    // The queued calls carry `context`: they die with it.
    FrameMailbox(QVideoSink& sink, QObject& context, Receiver receiver);
    ~FrameMailbox();
    FrameMailbox(const FrameMailbox&) = delete;
    FrameMailbox& operator=(const FrameMailbox&) = delete;

    // Drops the frame waiting to be taken (a seek, a restart of the pass).
    void discard();
    // Frames replaced by a newer one before the receiver took them, since the last call.
    quint64 takeReplaced();
    // Frames replaced in all, and dropped by `discard`.
    quint64 replacedTotal() const;
    quint64 discardedTotal() const;

private:
    // Shared with the sink's emitting thread and the queued hand-over. The mutex guards every
    // field; it is held only to copy a frame, count and post one queued call.
    struct Box
    {
        mutable QMutex mutex;
        QVideoFrame latest;
        // A frame (an empty one included: a sink cleared) waits to be taken.
        bool waiting = false;
        Receiver receiver;
        QObject* context = nullptr;
        // A hand-over is queued, or its rest is running.
        bool pending = false;
        quint64 replaced = 0;
        quint64 replacedTaken = 0;
        quint64 discarded = 0;
    };

    static void post(const std::shared_ptr<Box>& box, const QVideoFrame& frame);
    static void take(const std::shared_ptr<Box>& box);

    std::shared_ptr<Box> box;
    QMetaObject::Connection connection;
};
