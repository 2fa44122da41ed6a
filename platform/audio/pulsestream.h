#pragma once

#include "platform/audio/soundcards.h"

#include <thread>

namespace SoundCard {

// A PulseAudio playback stream with a thread of its own ("Sound card"), which runs a private
// main loop: it connects, opens the stream on the device with channels placed by number, pulls
// from the render function, and when the server goes away or refuses the stream it waits
// RetryIntervalMs and tries again, until close().
class PulseStream final : public Stream
{
public:
    static constexpr int RetryIntervalMs = 1000;
    // Longest wait for the server while opening, on the stream's thread.
    static constexpr int OpenDeadlineMs = 2000;
    // A running stream that the server has not asked for audio this long counts as failed.
    static constexpr int StallMs = 3000;
    // How far ahead of the device's play position a rewrite starts: time for the server to take
    // the rewritten audio and for the device to take back what it already holds.
    static constexpr int RewriteMarginMs = 6;
    // The longest stretch one rewrite renders again.
    static constexpr int RewriteLimitMs = 1000;
    // Each time the device runs dry the stream keeps more audio queued ahead of it, up to this:
    // a machine that held the server or this thread up once for longer than the queue lasted
    // does so again. The queue at least doubles, and grows to half as much again as the longest
    // wait for the server's request it has seen since it last grew: the hold-up the machine
    // showed, with room for the part of the queue already played when the next one begins. A
    // machine whose processors all stop for a tenth of a second at a time (a virtual machine on
    // a busy host) runs dry once, not again at each step of a doubling. A prepared GO does not
    // wait behind the longer queue where the stream rewrites its queued audio; a pass started
    // cold keeps its decoder the whole queue ahead.
    static constexpr int LongestLatencyMs = 200;

    explicit PulseStream(StreamOptions options);
    ~PulseStream() override;

    StreamStatus status() const override;
    void rewrite(qint64 frame) override;
    void close() override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
    std::thread thread;
};

}
