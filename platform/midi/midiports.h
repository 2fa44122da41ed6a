#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// The MIDI devices of the machine as the show program needs them: numbered input and output
// devices with a product name, inputs that deliver short messages on a driver thread of their
// own, and outputs that take one short message at a time. Messages use the packed layout of
// control/midimessage.h. One back end serves the process; platformMidi() picks it.
namespace MidiPlatform {

struct Device {
    quint32 id = 0; // the number the back end gives the device now, from 0, in listing order
    QString name;
};

// Called on the input's driver thread for every short message the device delivered, in the
// order it arrived. It must not block and must not close the port it belongs to.
using Receiver = std::function<void(quint32 message)>;

class InputPort {
public:
    virtual ~InputPort() = default; // closes the port like close()
    // Begins delivery to the receiver; 0 on success, else the back end's error number.
    virtual int start() = 0;
    // Stops delivery, drops what the device sent meanwhile and joins the driver thread: once
    // it returns, the receiver is never called again, so its captures may go. Idempotent.
    virtual void close() = 0;
};

class OutputPort {
public:
    virtual ~OutputPort() = default; // closes the port like close()
    // Sends one short message; 0 on success, else the back end's error number.
    virtual int send(quint32 message) = 0;
    virtual void close() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // False with a translated reason when this machine has no MIDI facility at all.
    virtual bool available(QString* reason) const = 0;
    // The devices of one direction in ascending id order; empty when there are none.
    virtual QList<Device> devices(bool input) = 0;
    // Open a device by its id; null with the back end's error number in error on failure.
    virtual std::unique_ptr<InputPort> openInput(quint32 id, Receiver receiver, int& error) = 0;
    virtual std::unique_ptr<OutputPort> openOutput(quint32 id, int& error) = 0;
};

// The process's back end: the ALSA sequencer when /dev/snd/seq exists, else one that has no
// devices and says why. Created on first use on the GUI thread.
std::shared_ptr<Backend> platformMidi();

// Puts another back end in place of the machine's (the loopback back end in tests and
// self-checks); a null pointer returns to the machine's own. GUI thread only; ports already
// open keep the back end that opened them alive.
void installPlatformMidi(std::shared_ptr<Backend> backend);

// Error number that the back ends report for a device id that does not exist (any more).
inline constexpr int NoSuchDevice = 2;

}
