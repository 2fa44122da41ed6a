#pragma once

#include "platform/midi/midiports.h"

#include <QHash>
#include <QMutex>

#include <chrono>

// A stand-in MIDI system for tests and self-checks. Its devices are whatever the test lists;
// an open input runs a driver thread of its own ("MIDI loopback") that calls the receiver
// with what the test delivers, in order, exactly as a device's driver would; an output
// records every message it accepted. Open, start and send failures can be scripted.
namespace MidiPlatform {

class LoopbackMidi final : public Backend, public std::enable_shared_from_this<LoopbackMidi> {
public:
    // Replaces the device list of one direction; ids may have gaps, as when a device fails
    // its capability query.
    void setDevices(bool input, const QList<Device>& devices);
    // The next opens of this device fail with the error number (0 clears it).
    void setOpenError(bool input, quint32 id, int error);
    // The next starts of inputs and sends of outputs fail with the error number (0 clears).
    void setStartError(int error);
    void setSendError(int error);

    // Hands messages to every started input on the device, as the device's driver does;
    // returns how many inputs took them. Inputs that are open but not started ignore them.
    int deliver(quint32 id, const QList<quint32>& messages);
    // A message an output accepted, with the moment it was handed over on the steady clock:
    // when it left for the device, as a receiver on the other end would time it.
    struct Sent {
        quint32 message = 0;
        std::chrono::steady_clock::time_point at;
    };
    // Messages that outputs on the device accepted, in sending order, since the last take.
    QList<quint32> takeSent(quint32 id);
    QList<Sent> takeSentTimed(quint32 id);
    // Inputs now open, started or not.
    int openInputs() const;

    bool available(QString* reason) const override;
    QList<Device> devices(bool input) override;
    std::unique_ptr<InputPort> openInput(quint32 id, Receiver receiver, int& error) override;
    std::unique_ptr<OutputPort> openOutput(quint32 id, int& error) override;

    struct InputState;

private:
    friend class LoopbackInput;
    friend class LoopbackOutput;
    bool exists(bool input, quint32 id) const;
    void forget(InputState* input);
    int sendError() const;
    void record(quint32 id, quint32 message);

    mutable QMutex mutex;
    QList<Device> inputDevices;
    QList<Device> outputDevices;
    QHash<quint32, int> inputOpenErrors;
    QHash<quint32, int> outputOpenErrors;
    int startFailure = 0;
    int sendFailure = 0;
    QList<std::shared_ptr<InputState>> inputs;
    QHash<quint32, QList<Sent>> sent;
};

}
