#include "video/framemailbox.h"

#include "video/framereleasethread.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTimer>
#include <QVideoSink>

#include <algorithm>
#include <chrono>

FrameMailbox::FrameMailbox(QVideoSink& sink, QObject& context, Receiver receiver)
    : box(std::make_shared<Box>())
{
    box->receiver = std::move(receiver);
    box->context = &context;
    // Direct: the post runs on the emitting thread and only stores the frame.
    connection = QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink,
                                  [shared = box](const QVideoFrame& frame) { post(shared, frame); },
                                  Qt::DirectConnection);
}

FrameMailbox::~FrameMailbox()
{
    QObject::disconnect(connection);
    QVideoFrame dropped;
    {
        QMutexLocker lock(&box->mutex);
        box->receiver = nullptr;
        box->context = nullptr;
        box->waiting = false;
        dropped = std::exchange(box->latest, QVideoFrame());
    }
    FrameReleaseThread::instance().hand(dropped);
}

void FrameMailbox::discard()
{
    QVideoFrame dropped;
    {
        QMutexLocker lock(&box->mutex);
        if (box->waiting)
            ++box->discarded;
        box->waiting = false;
        dropped = std::exchange(box->latest, QVideoFrame());
    }
    FrameReleaseThread::instance().hand(dropped);
}

quint64 FrameMailbox::takeReplaced()
{
    QMutexLocker lock(&box->mutex);
    const quint64 fresh = box->replaced - box->replacedTaken;
    box->replacedTaken = box->replaced;
    return fresh;
}

quint64 FrameMailbox::replacedTotal() const
{
    QMutexLocker lock(&box->mutex);
    return box->replaced;
}

quint64 FrameMailbox::discardedTotal() const
{
    QMutexLocker lock(&box->mutex);
    return box->discarded;
}

void FrameMailbox::post(const std::shared_ptr<Box>& box, const QVideoFrame& frame)
{
    QVideoFrame replaced;
    {
        QMutexLocker lock(&box->mutex);
        if (!box->context)
            return;
        // Newest wins: a frame the receiver has not taken in time is never shown.
        if (box->waiting)
            ++box->replaced;
        box->waiting = true;
        replaced = std::exchange(box->latest, frame);
        if (!box->pending) {
            box->pending = true;
            QMetaObject::invokeMethod(box->context, [shared = box] { take(shared); }, Qt::QueuedConnection);
        }
    }
    // The last reference of a decoder's buffer goes back to its pool outside the lock.
    replaced = QVideoFrame();
}

void FrameMailbox::take(const std::shared_ptr<Box>& box)
{
    Receiver receiver;
    QVideoFrame frame;
    {
        QMutexLocker lock(&box->mutex);
        if (!box->waiting) {
            box->pending = false; // discarded since it was posted
            return;
        }
        box->waiting = false;
        receiver = box->receiver;
        frame = std::exchange(box->latest, QVideoFrame());
    }
    QElapsedTimer took;
    took.start();
    if (receiver)
        receiver(frame);
    const qint64 restMs = std::min<qint64>(MaximumRestMs, (took.nsecsElapsed() + 999999) / 1000000);
    QMutexLocker lock(&box->mutex);
    if (!box->context || !box->waiting) {
        box->pending = false;
        return;
    }
    // A frame came while the receiver ran: the next hand-over follows after a rest as long as
    // this one took, so frames never take more than half the thread's time and whatever else
    // waits for it (the API, timers, input) gets its turn. Frames meanwhile replace this one.
    QTimer::singleShot(std::chrono::milliseconds(restMs), Qt::PreciseTimer, box->context,
                       [shared = box] { take(shared); });
}
