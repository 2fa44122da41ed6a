/*
 * Opens playback streams on the PulseAudio server and answers each channel query over a
 * short-lived connection with a main loop of its own.
 */
#include "platform/audio/pulsesoundcards.h"

#include "platform/audio/pulseconnection.h"
#include "platform/audio/pulsestream.h"

#include <pulse/mainloop.h>

namespace SoundCard {

namespace {

class PulseSoundCards final : public System
{
public:
    bool available(QString*) const override { return true; }

    std::unique_ptr<Stream> open(const StreamOptions& options) override
    {
        return std::make_unique<PulseStream>(options);
    }

    int deviceChannels(const QString& sinkName, int deadlineMs, QString* error) override
    {
        // One deadline covers both steps: of 2000 ms, a connect that takes 1500 leaves 500 for the
        // sink query.
        const qint64 deadline = steadyNowNs() + qint64(deadlineMs) * 1000000;
        const auto never = [] { return false; };
        pa_mainloop* loop = pa_mainloop_new();
        int channels = 0;
        QString reason;
        {
            // The connection's context works through the loop's API, so this block ends its life
            // before the loop is freed.
            PulseConnection connection(loop, QStringLiteral("Trevask Lumorin"));
            SinkInfo sink;
            if (connection.connect(deadline, never, reason) && connection.sinkInfo(sinkName, deadline, never, sink, reason))
                channels = sink.channels;
        }
        pa_mainloop_free(loop);
        if (error)
            *error = reason;
        return channels;
    }
};

}

std::shared_ptr<System> createPulseSoundCards()
{
    return std::make_shared<PulseSoundCards>();
}

}
