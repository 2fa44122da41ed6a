/*
 * Simulates a MIDI system in memory. Test code scripts devices and errors on LoopbackMidi, whose
 * mutex guards them along with the open inputs and the sent messages. deliver() copies messages
 * into the queue of each started input on a device, and that input's own thread takes them out one
 * by one and calls the receiver. Outputs go the other way: send() records the message with its
 * time until a take removes it. Where both locks are needed, the system's mutex is taken before an
 * input's, and the reverse order could deadlock.
 */
#include "platform/midi/loopbackmidiports.h"

#include "app/i18n.h"
#include "platform/system/realtimethread.h"


#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace MidiPlatform {

// One open input: the driver thread waits here for delivered messages.
struct LoopbackMidi::InputState {
    // The id and the receiver are set before the state is shared and then stay as they are; the
    // mutex guards the queue and both flags.
    quint32 id = 0;
    Receiver receiver;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<quint32> queue;
    bool started = false;
    bool stopping = false;
};

class LoopbackInput final : public InputPort {
public:
    LoopbackInput(std::shared_ptr<LoopbackMidi> system, std::shared_ptr<LoopbackMidi::InputState> state)
        : system(std::move(system)), state(std::move(state))
    {
    }
    ~LoopbackInput() override { close(); }

    int start() override
    {
        // A closed input has no state left, and starting it, like starting a running one, reports
        // success and does nothing.
        if (!state || driver.joinable())
            return 0;
        {
            QMutexLocker lock(&system->mutex);
            if (system->startFailure)
                return system->startFailure;
        }
        try {
            // The thread holds its own reference to the state, so the state lives at least as long
            // as the thread uses it.
            driver = std::thread([state = state] { run(*state); });
        } catch (const std::system_error& failure) {
            return failure.code().value();
        }
        std::lock_guard lock(state->mutex);
        // deliver() skips this input until the flag is set, so messages handed over earlier are
        // lost rather than queued.
        state->started = true;
        return 0;
    }

    // Discards queued messages, waits for the thread and then leaves the system's list. It must
    // not be called from the receiver, because the thread would then join itself. A second call
    // finds no state and returns.
    void close() override
    {
        if (!state)
            return;
        {
            std::lock_guard lock(state->mutex);
            state->stopping = true;
            state->queue.clear();
        }
        state->wake.notify_all();
        if (driver.joinable())
            driver.join();
        // Called with the input's lock released, since forget() takes the system's mutex.
        system->forget(state.get());
        state.reset();
    }

private:
    // The receiver runs without the state's lock, as a driver thread would call it; close()
    // waits for the call in progress through the join.
    static void run(LoopbackMidi::InputState& state)
    {
        nameCurrentThread("MIDI loopback");
        std::unique_lock lock(state.mutex);
        for (;;) {
            // The condition is tested under the lock, so a message or a stop that arrives before
            // the wait begins is not missed.
            state.wake.wait(lock, [&] { return state.stopping || !state.queue.empty(); });
            if (state.stopping)
                return;
            const quint32 message = state.queue.front();
            state.queue.pop_front();
            lock.unlock();
            state.receiver(message);
            lock.lock();
        }
    }

    std::shared_ptr<LoopbackMidi> system;
    std::shared_ptr<LoopbackMidi::InputState> state;
    std::thread driver;
};

class LoopbackOutput final : public OutputPort {
public:
    LoopbackOutput(std::shared_ptr<LoopbackMidi> system, quint32 id) : system(std::move(system)), id(id) { }

    // Refuses with EBADF once closed. A scripted failure is returned before recording, so a failed
    // message never shows up in a take.
    int send(quint32 message) override
    {
        if (!system)
            return EBADF;
        if (int error = system->sendError())
            return error;
        system->record(id, message);
        return 0;
    }

    void close() override { system.reset(); }

private:
    std::shared_ptr<LoopbackMidi> system;
    const quint32 id;
};

// Ports that are already open keep working, since the lists are consulted only for listing and
// opening.
void LoopbackMidi::setDevices(bool input, const QList<Device>& devices)
{
    QMutexLocker lock(&mutex);
    (input ? inputDevices : outputDevices) = devices;
}

void LoopbackMidi::setOpenError(bool input, quint32 id, int error)
{
    QMutexLocker lock(&mutex);
    QHash<quint32, int>& errors = input ? inputOpenErrors : outputOpenErrors;
    if (error)
        errors.insert(id, error);
    else
        errors.remove(id);
}

void LoopbackMidi::setStartError(int error)
{
    QMutexLocker lock(&mutex);
    startFailure = error;
}

void LoopbackMidi::setSendError(int error)
{
    QMutexLocker lock(&mutex);
    sendFailure = error;
}

// Every started input on the device gets its own copy of the messages. With three inputs open on
// it and one of them not started, the result is 2.
int LoopbackMidi::deliver(quint32 id, const QList<quint32>& messages)
{
    QMutexLocker lock(&mutex);
    int taken = 0;
    for (const std::shared_ptr<InputState>& input : std::as_const(inputs)) {
        if (input->id != id)
            continue;
        {
            std::lock_guard inputLock(input->mutex);
            if (!input->started || input->stopping)
                continue;
            input->queue.insert(input->queue.end(), messages.begin(), messages.end());
        }
        // One wake-up is enough, as a single thread waits on each input's state.
        input->wake.notify_one();
        ++taken;
    }
    return taken;
}

// Draws on the same record as takeSentTimed, so taking through either one empties it for both.
QList<quint32> LoopbackMidi::takeSent(quint32 id)
{
    QList<quint32> messages;
    for (const Sent& one : takeSentTimed(id))
        messages.append(one.message);
    return messages;
}

QList<LoopbackMidi::Sent> LoopbackMidi::takeSentTimed(quint32 id)
{
    QMutexLocker lock(&mutex);
    return sent.take(id);
}

int LoopbackMidi::openInputs() const
{
    QMutexLocker lock(&mutex);
    return int(inputs.size());
}

bool LoopbackMidi::available(QString* reason) const
{
    // The reason is filled in although the system is available, unlike in the ALSA backend.
    if (reason)
        *reason = I18n::ui(QStringLiteral("Loopback-MIDI (Teststellvertreter)"));
    return true;
}

QList<Device> LoopbackMidi::devices(bool input)
{
    QMutexLocker lock(&mutex);
    return input ? inputDevices : outputDevices;
}

std::unique_ptr<InputPort> LoopbackMidi::openInput(quint32 id, Receiver receiver, int& error)
{
    QMutexLocker lock(&mutex);
    // An unlisted device fails as missing even if an error is scripted for it; a listed one
    // without a script yields 0.
    error = exists(true, id) ? inputOpenErrors.value(id) : NoSuchDevice;
    if (error)
        return nullptr;
    auto state = std::make_shared<InputState>();
    state->id = id;
    state->receiver = std::move(receiver);
    inputs.append(state);
    // The port keeps the system alive through shared_from_this, so the system itself must be owned
    // by a shared pointer.
    return std::make_unique<LoopbackInput>(shared_from_this(), std::move(state));
}

std::unique_ptr<OutputPort> LoopbackMidi::openOutput(quint32 id, int& error)
{
    QMutexLocker lock(&mutex);
    error = exists(false, id) ? outputOpenErrors.value(id) : NoSuchDevice;
    if (error)
        return nullptr;
    return std::make_unique<LoopbackOutput>(shared_from_this(), id);
}

// Expects the caller to hold the mutex, which is not recursive; locking it here would block the
// open calls for good.
bool LoopbackMidi::exists(bool input, quint32 id) const
{
    for (const Device& device : input ? inputDevices : outputDevices) {
        if (device.id == id)
            return true;
    }
    return false;
}

void LoopbackMidi::forget(InputState* input)
{
    QMutexLocker lock(&mutex);
    inputs.removeIf([input](const std::shared_ptr<InputState>& open) { return open.get() == input; });
}

int LoopbackMidi::sendError() const
{
    QMutexLocker lock(&mutex);
    return sendFailure;
}

void LoopbackMidi::record(quint32 id, quint32 message)
{
    // Taken before the lock, so that waiting for the mutex does not shift the recorded time.
    const auto at = std::chrono::steady_clock::now();
    QMutexLocker lock(&mutex);
    sent[id].append({ message, at });
}

}
