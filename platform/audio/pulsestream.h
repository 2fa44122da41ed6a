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
    // Each time the device runs dry the stream keeps twice as much audio queued ahead of it, up
    // to this: a machine that left the server or this thread late once for longer than the queue
    // lasted does so again. A prepared GO does not wait behind the longer queue where the stream
    // rewrites its queued audio; a pass started cold keeps its decoder the whole queue ahead.
    static constexpr int LongestLatencyMs = 100;
    // The most room a head is given beyond the rewrite margin for the server's recent lag
    // (status().rewriteLagUs): a server that lags longer cuts it, and the cut is counted.
    static constexpr int HeadRoomLimitMs = 40;
    // How often a timing report is asked between rewrites, to learn how long the server takes
    // to answer (status().rewriteLagUs) while nothing is rewritten.
    static constexpr int ProbeIntervalMs = 125;

    explicit PulseStream(StreamOptions options);
    ~PulseStream() override;

    StreamStatus status() const override;
    void rewrite(qint64 frame) override;
    void rewriteForHead() override;
    void close() override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
    std::thread thread;
};

}
