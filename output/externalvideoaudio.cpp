// The embedded-audio thread of an external output: renders the output's mixer in 10 ms blocks
// of 480 frames at 48 kHz on its own grid and sends each block to the device that carries the
// picture. Runs above normal priority where the system allows it.
#include "output/externalvideostate.h"
#include "output/floataudioformat.h"
#include "output/ndiruntime.h"

#include "app/i18n.h"
#include "platform/decklink/decklinkapi.h"
#include "platform/system/realtimethread.h"

#include <QAudioFormat>

#include <cmath>
#include <vector>

namespace {

constexpr int BlockFrames = 480;
constexpr int MaximumChannels = 8;
constexpr qint64 BlockPeriodNs = 10000000;
constexpr qint64 LateResetNs = 50000000;   // later than this, the grid restarts instead of catching up
constexpr qint64 StartBehindSamples = 7200; // 150 ms: the sound starts this far behind the transport
constexpr qint64 ArrivalSettleNs = 150000000;

// Channel c carries a sine at (c + 1) * 440 Hz, so the first two channels sound at 440 and 880 Hz
// and can be told apart. The phase comes from the absolute position, which keeps consecutive
// blocks free of clicks; position 480 gets the start time 10000 us.
QAudioBuffer testToneBlock(qint64 position, int channels)
{
    QByteArray bytes(qsizetype(BlockFrames) * channels * qsizetype(sizeof(float)), Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(bytes.data());
    for (int i = 0; i < BlockFrames; ++i) {
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] = float(0.06 * std::sin((c + 1) * 6.283185307 * 440.0 * double(position + i) / 48000.0));
    }
    return QAudioBuffer(bytes, floatAudioFormat(channels), position * 1000000 / 48000);
}

// Counts samples above a small threshold rather than exact non-zeros, so tiny residues still pass
// for silence.
qint64 nonzeroSamples(const QList<float>& block)
{
    qint64 count = 0;
    for (const float value : block)
        count += std::fabs(value) > 0.00001f;
    return count;
}

// Scales to the 32-bit range by truncation: 0.5 becomes 1073741823, and 1.0 or more is held at the
// maximum. The negated comparisons also catch NaN, which would otherwise reach the cast, where its
// result is undefined.
qint32 toInteger(float value)
{
    constexpr double limit = 2147483647.0;
    const double scaled = double(value) * limit;
    if (!(scaled < limit))
        return 2147483647;
    if (!(scaled > -limit))
        return -2147483647;
    return qint32(scaled);
}

// The earliest start among the first blocks of the mixer's non-empty source queues.
bool earliestQueuedStart(const EmbeddedAudioMixer& mixer, qint64& start)
{
    return mixer.earliestQueuedStart(start);
}

} // namespace

// Each pass chooses a position and renders under the mutex, sends the block without it, then takes
// it again to count the result and wait. The runtime with its sender goes first; the output is
// written only when that pair is absent. Both must outlive this call.
void ExternalVideo::State::runAudio(Ndi* runtime, NDIlib_send_instance_type sender, DeckLinkApi::Output* output,
                                    std::atomic<bool>& stop)
{
    const DeckLinkApi::ComApartment apartment;
    nameCurrentThread("External audio");
    const QString priority = raiseCurrentThreadPriority();
    qint64 renderPosition = -1;
    // The epoch starts at 0 and only grows, so -1 makes the first pass count as a change.
    qint64 seenEpoch = -1;
    qint64 nextWake = steadyNowNs();
    QList<float> block;
    // Room for the largest channel count is made once, which spares the loop new allocations when
    // the channel count changes.
    block.reserve(BlockFrames * MaximumChannels);
    std::vector<float> planar(size_t(BlockFrames) * MaximumChannels);
    std::vector<qint32> interleaved(size_t(BlockFrames) * MaximumChannels);
    std::unique_lock lock(mutex);
    audioPriority = priority;
    while (!stop && !stopRequested) {
        bool flush = false;
        if (transportEpoch != seenEpoch) {
            flush = output != nullptr;
            seenEpoch = transportEpoch;
            renderPosition = -1;
        }
        const bool isPlaying = playing;
        const bool tone = configuration.value(QStringLiteral("testTone")).toBool();
        const int channels = mixer.channels;
        // The mixer's counter is cumulative, so the gap of this one block is the difference taken
        // after rendering.
        const quint64 missingBefore = mixer.missingSamples;
        const qint64 now = steadyNowNs();
        if (tone && isPlaying) {
            renderPosition = qMax<qint64>(renderPosition, 0);
            // The tone passes through the mixer as an ordinary source and must be pushed before
            // the render below asks for the same position.
            mixer.push(QStringLiteral("main"), testToneBlock(renderPosition, channels), 0);
        } else if (renderPosition < 0 && isPlaying) {
            qint64 earliest = 0;
            // The wait gives several sources time to deliver before the earliest start is chosen.
            // With the transport at 48000 and the earliest block at 45000, the start is max(40800,
            // 45000) = 45000, so no gap is rendered before the first sound.
            if (firstAudioArrival != 0 && now - firstAudioArrival >= ArrivalSettleNs
                && earliestQueuedStart(mixer, earliest)) {
                const qint64 start = qMax(transportPosition - StartBehindSamples, earliest);
                // A negative start leaves the position unset, and the next pass tries again.
                if (start >= 0)
                    renderPosition = start;
            }
        }
        const bool started = isPlaying && renderPosition >= 0;
        // Before the start and during pause a block is still rendered and sent, stamped with the
        // transport's position, so the device keeps receiving audio.
        const qint64 renderedAt = started ? renderPosition : transportPosition;
        if (started) {
            audioPresentedPosition = renderPosition;
            audioPresentedAt = now;
            renderPosition += BlockFrames;
        }
        mixer.renderInto(renderedAt, BlockFrames, started, block);
        if (mixer.missingSamples > missingBefore) {
            appendLimited(audioGapEvents,
                          QJsonObject{{"timeMs", renderedAt / 48},
                                      {"missingSamples", qint64(mixer.missingSamples - missingBefore)},
                                      {"sources", mixer.diagnostics()}},
                          AudioGapEventCapacity);
        }
        // Device calls may block, so they run unlocked. They use only local copies, since callers
        // may change the shared state meanwhile.
        lock.unlock();

        bool sent = true;
        // Audio from before the jump is discarded before the first block of the new epoch is
        // written.
        if (flush)
            output->flushAudio();
        if (runtime && sender) {
            // The sender wants each channel in one run: channel 1 starts at index 480, which
            // matches the stride of 1920 bytes.
            for (int c = 0; c < channels; ++c) {
                for (int i = 0; i < BlockFrames; ++i)
                    planar[size_t(c) * BlockFrames + size_t(i)] = block[i * channels + c];
            }
            NdiAudioFrame frame{};
            frame.sampleRate = 48000;
            frame.channels = channels;
            frame.samples = BlockFrames;
            // Timecodes count units of 100 ns, so sample 48000 becomes 10000000, one second.
            frame.timecode = tone ? NDI_SYNTHESISE_TIMECODE : renderedAt * 10000000 / 48000;
            frame.data = planar.data();
            frame.channelStride = BlockFrames * int(sizeof(float));
            runtime->sendAudio(sender, &frame);
        } else if (output) {
            // One or two channels go out as two, three to eight as eight. The zero fill beforehand
            // leaves the unused channels silent.
            const int outputChannels = channels <= 2 ? 2 : 8;
            std::fill(interleaved.begin(), interleaved.end(), 0);
            for (int i = 0; i < BlockFrames; ++i) {
                for (int c = 0; c < channels; ++c)
                    interleaved[size_t(i) * outputChannels + size_t(c)] = toInteger(block[i * channels + c]);
            }
            int written = 0;
            // A short write counts as a failure of the whole block.
            sent = output->writeAudioSync(interleaved.data(), BlockFrames, written) && written == BlockFrames;
        }

        lock.lock();
        if (sent) {
            audioSamples += BlockFrames;
            audioNonzeroSamples += nonzeroSamples(block);
        } else {
            ++audioFailures;
            status = I18n::ui(QStringLiteral("Embedded-Audio-Ausgabe fehlgeschlagen"));
        }
        // Adding a fixed period to the previous deadline, not to the current time, keeps small
        // delays from adding up. A block up to 50 ms late is caught up by skipping the wait.
        nextWake += BlockPeriodNs;
        if (nextWake < steadyNowNs() - LateResetNs)
            nextWake = steadyNowNs();
        // Configuration and layout changes notify the same condition, so the deadline is checked
        // again after each wake and only a stop ends the wait early.
        while (!stop && !stopRequested && steadyNowNs() < nextWake)
            wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nextWake)));
    }
}
