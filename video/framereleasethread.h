#pragma once

#include <QMutex>
#include <QVideoFrame>
#include <QWaitCondition>

#include <atomic>
#include <deque>

class QThread;

// Drops the last references of video frames away from the GUI thread. Freeing a decoded frame
// returns its buffer to the decoder's pool or to the allocator, and either may be locked by a
// decoding thread that was preempted; the GUI thread would wait for it in the middle of a tick.
// Whoever replaces a frame on the GUI thread hands the old one here instead of dropping it.
//
// One per process, started with the first frame handed over. The hand-off is bounded: when
// `Capacity` frames wait already, the frame is dropped on the spot (counted in `droppedOnSpot`)
// rather than letting the queue, and the decoders' memory, grow.
class FrameReleaseThread
{
public:
    static constexpr int Capacity = 64;

    static FrameReleaseThread& instance();

    // Takes `frame`'s reference; `frame` is empty afterwards.
    void hand(QVideoFrame& frame);

    quint64 released() const { return releasedCount.load(); }
    quint64 droppedOnSpot() const { return droppedCount.load(); }

    ~FrameReleaseThread();
    FrameReleaseThread(const FrameReleaseThread&) = delete;
    FrameReleaseThread& operator=(const FrameReleaseThread&) = delete;

private:
    FrameReleaseThread() = default;
    void run();

    QMutex mutex;
    QWaitCondition wake;
    std::deque<QVideoFrame> waiting;
    bool stopping = false;
    QThread* thread = nullptr;

    std::atomic<quint64> releasedCount{0};
    std::atomic<quint64> droppedCount{0};
};
