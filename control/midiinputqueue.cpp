/*
 * Counts a message in before it is posted and out when it arrives, so the counter covers what sits
 * in the event queue. A posted call carries the generation current at posting, and arrive()
 * delivers only if that still matches.
 */
#include "control/midiinputqueue.h"

#include "control/midimessage.h"

#include <QThread>

MidiInputQueue::MidiInputQueue(QObject* context, Delivery delivery)
    : context(context)
    , delivery(std::move(delivery))
{
}

void MidiInputQueue::push(quint32 message)
{
    if (midiMessageKind(message) == MidiKind::None)
        return;
    // fetch_add() returns the count before adding: 511 still gets in as the 512th, 512 is refused.
    if (waiting.fetch_add(1) >= Capacity) {
        waiting.fetch_sub(1);
        refused.fetch_add(1);
        return;
    }
    const quint64 postedGeneration = generation.load();
    QMetaObject::invokeMethod(context, [this, message, postedGeneration] { arrive(message, postedGeneration); },
        Qt::QueuedConnection);
}

void MidiInputQueue::invalidate()
{
    Q_ASSERT(QThread::currentThread() == context->thread());
    generation.fetch_add(1);
}

void MidiInputQueue::arrive(quint32 message, quint64 postedGeneration)
{
    // Discarded calls must give back their slot too, or the queue would fill up for good.
    waiting.fetch_sub(1);
    if (postedGeneration == generation.load())
        delivery(message);
}
