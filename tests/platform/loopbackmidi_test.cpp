/*
 * Drives the loopback MIDI ports from both ends: a test opens a port as a client would, then plays
 * the device's part through the LoopbackMidi object. Input messages go from deliver() to a
 * callback on another thread, and only between a successful start() and close(). Messages sent to
 * an output are kept until the test takes them. Errors can be scripted for opening, starting and
 * sending, and init() makes a new loopback for each test so none carries over.
 */
#include "control/midimessage.h"
#include "platform/midi/loopbackmidiports.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace MidiPlatform;

namespace {

// The arguments repeat only after 128 * 127 = 16256 messages, so a lost or swapped neighbour shows
// up in a comparison. The last argument runs from 1 to 127 and is never 0.
QList<quint32> notes(int count)
{
    QList<quint32> messages;
    for (int i = 0; i < count; ++i)
        messages.append(midiMessage("Note", 1 + i % 16, i % 128, 1 + i % 127));
    return messages;
}

// Polls about once a millisecond and gives up after 60 seconds. The condition runs on the test's
// thread while callbacks may still be arriving, so it should read only atomics.
template<typename Condition>
bool waitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What a receiver's owner keeps: written on the driver thread, read by the test after close().
struct Owner {
    // Raised after the append, so a count of n means n messages are already in the list. It is
    // atomic because tests poll it while the driver thread runs; the other two fields are plain
    // and must wait for close().
    std::atomic<int> calls { 0 };
    QList<quint32> seen;
    std::thread::id thread;
};

}

class LoopbackMidiTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void driverThreadDeliversInOrder();
    void nothingArrivesBeforeStartOrAfterClose();
    void closeJoinsWhileCallbacksAreInFlight();
    void destroyingAnOpenPortClosesIt();
    void scriptedFailures();
    void outputsRecordWhatTheyAccepted();

private:
    std::shared_ptr<LoopbackMidi> loopback;
};

void LoopbackMidiTest::init()
{
    loopback = std::make_shared<LoopbackMidi>();
    // The first argument is true for inputs and false for outputs. Ids 0 and 4 leave a gap, so an
    // id can't be mistaken for a position in the list.
    loopback->setDevices(true, { { 0, "Keys" }, { 4, "Pads" } });
    loopback->setDevices(false, { { 1, "Synth" } });
}

void LoopbackMidiTest::driverThreadDeliversInOrder()
{
    Owner owner;
    // Starts at -1 so that the 0 checked below must have been written by openInput().
    int error = -1;
    auto input = loopback->openInput(4, [&owner](quint32 message) {
        owner.thread = std::this_thread::get_id();
        owner.seen.append(message);
        ++owner.calls;
    }, error);
    QVERIFY(input);
    QCOMPARE(error, 0);
    QCOMPARE(input->start(), 0);
    const QList<quint32> sent = notes(1000);
    // The result counts the inputs reached, not the messages: 500 messages to one listener give 1.
    QCOMPARE(loopback->deliver(4, sent.mid(0, 500)), 1);
    QCOMPARE(loopback->deliver(4, sent.mid(500)), 1);
    QCOMPARE(loopback->deliver(0, sent), 0); // another device, nobody listening
    QVERIFY(waitFor([&] { return owner.calls == 1000; }));
    input->close();
    QCOMPARE(owner.seen, sent);
    QVERIFY(owner.thread != std::this_thread::get_id());
}

void LoopbackMidiTest::nothingArrivesBeforeStartOrAfterClose()
{
    Owner owner;
    int error = -1;
    auto input = loopback->openInput(0, [&owner](quint32 message) { owner.seen.append(message); ++owner.calls; }, error);
    QVERIFY(input);
    QCOMPARE(loopback->openInputs(), 1);
    // An open input that hasn't started gets nothing, and these three are not kept for later: the
    // final count stays at 1.
    QCOMPARE(loopback->deliver(0, notes(3)), 0);
    QCOMPARE(input->start(), 0);
    QCOMPARE(loopback->deliver(0, notes(1)), 1);
    QVERIFY(waitFor([&] { return owner.calls == 1; }));
    input->close();
    input->close(); // twice is harmless
    QCOMPARE(loopback->openInputs(), 0);
    QCOMPARE(loopback->deliver(0, notes(3)), 0);
    QCOMPARE(owner.calls.load(), 1);
}

// The owner's state goes right after close(): a callback that outlived close() would touch
// freed memory (and ThreadSanitizer would see a race on the owner's list).
void LoopbackMidiTest::closeJoinsWhileCallbacksAreInFlight()
{
    const QList<quint32> flood = notes(20000);
    for (int round = 0; round < 25; ++round) {
        auto owner = std::make_unique<Owner>();
        int error = -1;
        auto input = loopback->openInput(0, [state = owner.get()](quint32 message) {
            state->seen.append(message);
            // Yielding now and then varies how the two threads interleave.
            if (++state->calls % 97 == 0)
                std::this_thread::yield();
        }, error);
        QVERIFY(input);
        QCOMPARE(input->start(), 0);
        loopback->deliver(0, flood);
        // Waits for 1 call in the first round and 241 in the last, so close() lands at a different
        // point of the flood each time.
        QVERIFY(waitFor([&] { return owner->calls >= 1 + round * 10; }));
        input->close();
        const int calls = owner->calls;
        QCOMPARE(owner->seen.size(), calls);
        // What arrived must be an unbroken beginning of the flood: close() may drop the rest but
        // not skip or reorder.
        QCOMPARE(owner->seen, flood.mid(0, calls));
        // The owner goes before the port, whose callback still points to it; this holds only if
        // the closed port makes no further call.
        owner.reset();
        input.reset();
    }
    QCOMPARE(loopback->openInputs(), 0);
}

void LoopbackMidiTest::destroyingAnOpenPortClosesIt()
{
    std::atomic<int> calls { 0 };
    int error = -1;
    auto input = loopback->openInput(0, [&calls](quint32) { ++calls; }, error);
    QVERIFY(input);
    QCOMPARE(input->start(), 0);
    loopback->deliver(0, notes(5000));
    input.reset();
    const int after = calls;
    QCOMPARE(loopback->openInputs(), 0);
    // Gives a stray callback time to show itself before the count is compared again.
    QThread::msleep(20);
    QCOMPARE(calls.load(), after);
}

void LoopbackMidiTest::scriptedFailures()
{
    int error = -1;
    // Id 1 exists only as an output and id 0 only as an input, so each direction looks up its own
    // devices.
    QVERIFY(!loopback->openInput(1, [](quint32) { }, error));
    QCOMPARE(error, NoSuchDevice);
    QVERIFY(!loopback->openOutput(0, error));
    QCOMPARE(error, NoSuchDevice);

    loopback->setOpenError(true, 4, 4);
    QVERIFY(!loopback->openInput(4, [](quint32) { }, error));
    QCOMPARE(error, 4);
    loopback->setOpenError(true, 4, 0);
    auto input = loopback->openInput(4, [](quint32) { }, error);
    QVERIFY(input);

    loopback->setStartError(11);
    // A failed start leaves the port open but not listening, and the same port can be started
    // again once the error is cleared.
    QCOMPARE(input->start(), 11);
    QCOMPARE(loopback->deliver(4, notes(1)), 0);
    loopback->setStartError(0);
    QCOMPARE(input->start(), 0);
    QCOMPARE(loopback->deliver(4, notes(1)), 1);

    loopback->setOpenError(false, 1, 7);
    QVERIFY(!loopback->openOutput(1, error));
    QCOMPARE(error, 7);

    QString reason;
    QVERIFY(loopback->available(&reason));
    QVERIFY(!reason.isEmpty());
}

void LoopbackMidiTest::outputsRecordWhatTheyAccepted()
{
    int error = -1;
    auto output = loopback->openOutput(1, error);
    QVERIFY(output);
    QCOMPARE(output->send(0x7F3C90u), 0);
    loopback->setSendError(5);
    QCOMPARE(output->send(0x003C90u), 5);
    loopback->setSendError(0);
    QCOMPARE(output->send(0x6407B1u), 0);
    // The refused message is missing from the record, and taking the record empties it.
    QCOMPARE(loopback->takeSent(1), (QList<quint32> { 0x7F3C90u, 0x6407B1u }));
    QVERIFY(loopback->takeSent(1).isEmpty());
    // Each is timed as it is handed over: between the moments before and after its send.
    const auto before = std::chrono::steady_clock::now();
    QCOMPARE(output->send(0x7F3C90u), 0);
    // Serves as the upper bound of the first send and the lower bound of the second. The
    // comparisons allow equality because two clock readings may be the same.
    const auto between = std::chrono::steady_clock::now();
    QCOMPARE(output->send(0x6407B1u), 0);
    const auto after = std::chrono::steady_clock::now();
    const QList<LoopbackMidi::Sent> timed = loopback->takeSentTimed(1);
    QCOMPARE(timed.size(), 2);
    QCOMPARE(timed.at(0).message, 0x7F3C90u);
    QVERIFY(timed.at(0).at >= before && timed.at(0).at <= between);
    QCOMPARE(timed.at(1).message, 0x6407B1u);
    QVERIFY(timed.at(1).at >= between && timed.at(1).at <= after);
    output->close();
    // A closed output refuses with a non-zero result and records nothing.
    QVERIFY(output->send(0x7F3C90u) != 0);
    QVERIFY(loopback->takeSent(1).isEmpty());
}

QTEST_GUILESS_MAIN(LoopbackMidiTest)
#include "loopbackmidi_test.moc"
