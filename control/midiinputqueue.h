#pragma once

#include <QObject>

#include <atomic>
#include <functional>

// Carries incoming MIDI from the driver's thread to the thread of a context object (the GUI
// thread) as queued calls. Bounded: while Capacity messages wait in the event queue, further
// messages are refused and counted as dropped, so a flooding device cannot swamp the GUI
// thread. Messages that are not Note On, Note Off, Control Change or Program Change are
// ignored on the driver thread and counted nowhere.
//
// The queue must live as long as queued calls to the context object can still run: keep it
// in the context object, which drops its pending calls when it is destroyed.
class MidiInputQueue {
public:
    static constexpr int Capacity = 512;
    using Delivery = std::function<void(quint32 message)>;

    MidiInputQueue(QObject* context, Delivery delivery);

    // Driver thread: posts the message unless it is ignored or the queue is full. Takes no
    // lock and never waits.
    void push(quint32 message);

    // Context thread, right after the input was closed: calls posted before are discarded
    // when they arrive, so no message of an old configuration reaches the new one.
    void invalidate();

    int pending() const { return waiting.load(); }
    quint64 dropped() const { return refused.load(); }

private:
    void arrive(quint32 message, quint64 postedGeneration);

    QObject* const context;
    const Delivery delivery;
    std::atomic<quint64> generation { 0 };
    std::atomic<int> waiting { 0 };
    std::atomic<quint64> refused { 0 };
};
