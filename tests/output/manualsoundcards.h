#pragma once

// A sound-card back end for tests whose streams pull only when the test says so: each pull
// renders a block at a steady time the test chooses, so rendering on the runtime clock can be
// checked frame by frame. Installed as the process's back end for the life of the object.

#include "platform/audio/soundcards.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ManualSoundCards : public SoundCard::System
{
public:
    struct Opened
    {
        SoundCard::StreamOptions options;
        SoundCard::StreamStatus status;
        bool closed = false;
        qint64 written = 0;     // stream frames pulled so far
        qint64 rewriteFrom = -1; // earliest frame a rewrite was asked for since the last one, -1 when none
        // Runs inside every rewrite request, on the thread that asks: a test holds the asker there.
        std::function<void()> duringRewrite;
    };

    class Stream final : public SoundCard::Stream
    {
    public:
        explicit Stream(std::shared_ptr<Opened> opened) : opened(std::move(opened)) { }
        ~Stream() override { close(); }
        SoundCard::StreamStatus status() const override { return opened->status; }
        void rewrite(qint64 frame) override
        {
            if (opened->rewriteFrom < 0 || frame < opened->rewriteFrom)
                opened->rewriteFrom = frame;
            if (opened->duringRewrite)
                opened->duringRewrite();
        }
        void close() override
        {
            opened->closed = true;
            opened->status.state = SoundCard::State::Closed;
        }

    private:
        std::shared_ptr<Opened> opened;
    };

    // `rate`: the devices' own rate, which a stream that asks for none runs at.
    explicit ManualSoundCards(int width = 8, int rate = SoundCard::SampleRate) : width(width), rate(rate) { }

    bool available(QString*) const override { return true; }

    std::unique_ptr<SoundCard::Stream> open(const SoundCard::StreamOptions& options) override
    {
        auto opened = std::make_shared<Opened>();
        opened->options = options;
        opened->status.state = SoundCard::State::Running;
        opened->status.channels = options.channels > 0 ? options.channels : width;
        opened->status.deviceChannels = width;
        opened->status.rate = options.rate > 0 ? options.rate : rate;
        opened->status.latencyUs = 10000;
        opened->status.connections = 1;
        streams.push_back(opened);
        return std::make_unique<Stream>(opened);
    }

    int deviceChannels(const QString&, int, QString*) override { return width; }

    // The next block of the stream opened `index`-th, whose first frame plays at steady time playNs.
    QList<float> pull(size_t index, int frames, qint64 playNs)
    {
        Opened& opened = *streams.at(index);
        QList<float> block = renderAt(opened, opened.written, frames, playNs);
        opened.written += frames;
        return block;
    }

    // Frames [frame, written) of that stream rendered again, as a rewrite renders them.
    QList<float> rerender(size_t index, qint64 frame, qint64 playNs)
    {
        Opened& opened = *streams.at(index);
        return renderAt(opened, frame, int(opened.written - frame), playNs);
    }

    std::vector<std::shared_ptr<Opened>> streams;

private:
    static QList<float> renderAt(Opened& opened, qint64 frame, int frames, qint64 playNs)
    {
        QList<float> block(qsizetype(frames) * opened.status.channels, 0.0f);
        if (!opened.closed)
            opened.options.render(block.data(), frames, opened.status.channels, opened.status.rate, frame, playNs);
        return block;
    }

    const int width;
    const int rate;
};

// Puts a back end in place of the machine's while it lives.
class InstalledSoundCards
{
public:
    explicit InstalledSoundCards(std::shared_ptr<SoundCard::System> system)
    {
        SoundCard::installPlatformSoundCards(std::move(system));
    }
    ~InstalledSoundCards() { SoundCard::installPlatformSoundCards(nullptr); }
};
