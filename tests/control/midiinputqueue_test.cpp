/*
 * Sends MIDI messages through a loopback device into a bounded queue and checks what comes out on
 * the thread that runs the tests. Messages enter through the callback of the opened input and
 * leave when the event loop runs, so a test decides when the queue drains: the QTRY macros spin
 * the loop, while waitWithoutEvents lets messages pile up.
 */
#include "control/midiinputqueue.h"
#include "waitwithoutevents.h"
#include "control/midimessage.h"
#include "platform/midi/loopbackmidiports.h"

#include <QTest>

#include <chrono>
#include <thread>

namespace {

quint32 cc(int value) { return midiMessage("CC", 1, 7, value); }

// An input on a loopback device whose driver thread feeds a queue owned by the test.
struct Rig {
    // Declaration order matters: the queue refers to context and received, so both are built
    // before it and destroyed after it.
    QObject context;
    QList<quint32> received;
    MidiInputQueue queue { &context, [this](quint32 message) { received.append(message); } };
    std::shared_ptr<MidiPlatform::LoopbackMidi> loopback = std::make_shared<MidiPlatform::LoopbackMidi>();
    std::unique_ptr<MidiPlatform::InputPort> input;

    Rig()
    {
        loopback->setDevices(true, { { 0, "Loop" } });
        int error = -1;
        input = loopback->openInput(0, [this](quint32 message) { queue.push(message); }, error);
        if (input)
            input->start();
    }
    // Closing comes first, while the queue still exists, because the input's callback pushes into
    // it.
    ~Rig()
    {
        if (input)
            input->close();
    }
};

}

class MidiInputQueueTest : public QObject {
    Q_OBJECT

private slots:
    void deliversInOrderOnTheContextThread();
    void floodIsBoundedAndCounted();
    void ignoresWhatIsNoShortCommandMessage();
    void invalidatedMessagesAreDiscarded();
};

void MidiInputQueueTest::deliversInOrderOnTheContextThread()
{
    Rig rig;
    QVERIFY(rig.input);
    QList<quint32> sent;
    for (int i = 0; i < 300; ++i)
        sent.append(cc(i % 128));
    QCOMPARE(rig.loopback->deliver(0, sent), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.received.size(), sent.size(), 60000);
    QCOMPARE(rig.received, sent);
    QCOMPARE(rig.queue.pending(), 0);
    QCOMPARE(rig.queue.dropped(), 0u);
}

void MidiInputQueueTest::floodIsBoundedAndCounted()
{
    Rig rig;
    QVERIFY(rig.input);
    QList<quint32> flood;
    // The velocity runs from 1 to 127, so these stay note-on messages. Notes repeat after 128 and
    // velocities after 127, so a combination would first repeat after 16256 messages: all 2000
    // differ, and the comparison below proves that the oldest were kept.
    for (int i = 0; i < 2000; ++i)
        flood.append(midiMessage("Note", 1 + i % 16, i % 128, 1 + i % 127));
    rig.loopback->deliver(0, flood);
    // Running events here would make room in the queue and spoil the exact drop count.
    QVERIFY(waitWithoutEvents([&] { return rig.queue.pending() + rig.queue.dropped() == 2000; }));
    QCOMPARE(rig.queue.pending(), MidiInputQueue::Capacity);
    QCOMPARE(rig.queue.dropped(), quint64(2000 - MidiInputQueue::Capacity));

    QTRY_COMPARE_WITH_TIMEOUT(rig.received.size(), MidiInputQueue::Capacity, 60000);
    QCOMPARE(rig.received, flood.mid(0, MidiInputQueue::Capacity));
    QCOMPARE(rig.queue.pending(), 0);

    // Once the GUI thread caught up, the input is taken again; the count of drops stays.
    rig.loopback->deliver(0, { cc(1) });
    QTRY_COMPARE_WITH_TIMEOUT(rig.received.size(), MidiInputQueue::Capacity + 1, 60000);
    QCOMPARE(rig.queue.dropped(), quint64(2000 - MidiInputQueue::Capacity));
}

void MidiInputQueueTest::ignoresWhatIsNoShortCommandMessage()
{
    Rig rig;
    QVERIFY(rig.input);
    // The controller message comes last: order is kept, so its arrival as the only one shows that
    // the others were skipped. Skipped messages do not count as drops.
    rig.loopback->deliver(0, { 0x2000E0u, 0xF8u, 0xFEu, 0x40D0u, 0x403CA0u, 0u, cc(5) });
    QTRY_COMPARE_WITH_TIMEOUT(rig.received.size(), 1, 60000);
    QCOMPARE(rig.received.first(), cc(5));
    QCOMPARE(rig.queue.dropped(), 0u);
}

void MidiInputQueueTest::invalidatedMessagesAreDiscarded()
{
    Rig rig;
    QVERIFY(rig.input);
    rig.loopback->deliver(0, { cc(1), cc(2), cc(3) });
    QVERIFY(waitWithoutEvents([&] { return rig.queue.pending() == 3; }));
    // Closing before invalidating keeps a late driver message from being queued after the change
    // and then delivered as current.
    rig.input->close();
    rig.queue.invalidate();
    QTRY_COMPARE_WITH_TIMEOUT(rig.queue.pending(), 0, 60000);
    QVERIFY(rig.received.isEmpty());

    // Messages posted after the change arrive as usual.
    rig.queue.push(cc(4));
    QTRY_COMPARE_WITH_TIMEOUT(rig.received, QList<quint32> { cc(4) }, 60000);
}

QTEST_GUILESS_MAIN(MidiInputQueueTest)
#include "midiinputqueue_test.moc"
