/*
 * Provides a sound system that can play nothing: one reason text, given at creation, is handed to
 * every stream it opens and to both queries, so a caller learns the cause whichever way it asks.
 */
#include "platform/audio/nullsoundcards.h"

namespace SoundCard {

namespace {

class NullStream final : public Stream
{
public:
    explicit NullStream(const QString& reason)
    {
        current.state = State::Failed;
        current.error = reason;
    }

    StreamStatus status() const override { return current; }
    // Nothing plays, so nothing is queued to rewrite.
    void rewrite(qint64) override { }
    // Only the state changes here; the error text stays, so the reason can still be read after
    // closing.
    void close() override { current.state = State::Closed; }

private:
    StreamStatus current;
};

class NullSoundCards final : public System
{
public:
    explicit NullSoundCards(const QString& reason)
        : reason(reason)
    {
    }

    bool available(QString* why) const override
    {
        if (why)
            *why = reason;
        return false;
    }

    std::unique_ptr<Stream> open(const StreamOptions&) override { return std::make_unique<NullStream>(reason); }

    int deviceChannels(const QString&, int, QString* error) override
    {
        if (error)
            *error = reason;
        return 0;
    }

private:
    const QString reason;
};

}

std::shared_ptr<System> createNullSoundCards(const QString& reason)
{
    return std::make_shared<NullSoundCards>(reason);
}

}
