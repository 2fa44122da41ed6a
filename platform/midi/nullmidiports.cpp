/*
 * Provides the back end that stands for missing MIDI: it lists no devices, refuses every open and
 * carries a ready-made reason for display.
 */
#include "platform/midi/nullmidiports.h"

namespace MidiPlatform {

namespace {

class NullMidi final : public Backend {
public:
    explicit NullMidi(const QString& reason) : reason(reason) { }

    bool available(QString* why) const override
    {
        if (why)
            *why = reason;
        return false;
    }

    QList<Device> devices(bool) override { return {}; }

    std::unique_ptr<InputPort> openInput(quint32, Receiver, int& error) override
    {
        // Matches the empty device list: with no devices, no id can exist, whatever number is
        // passed.
        error = NoSuchDevice;
        return nullptr;
    }

    std::unique_ptr<OutputPort> openOutput(quint32, int& error) override
    {
        error = NoSuchDevice;
        return nullptr;
    }

private:
    const QString reason;
};

}

std::shared_ptr<Backend> createNullMidi(const QString& reason)
{
    return std::make_shared<NullMidi>(reason);
}

}
