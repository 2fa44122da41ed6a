/*
 * Feeds the same 3.2 s of silence into a cue pass in different states and counts what it holds
 * back and what leaves through the engine's audio relay. The steps share one pass and build on
 * each other: the first fills it, the second makes it live, the third turns it back into a waiting
 * pass and sets a start offset that the fourth still uses. runSteps() therefore keeps their order
 * and stops at the first failing code.
 */
#include "selfcheck/cueprimingselftest.h"

#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "output/decodedaudiorelay.h"
#include "output/floataudioformat.h"
#include "runtime/cueruntime.h"

#include <QAudioFormat>
#include <QMutexLocker>

#include <cmath>
#include <memory>

namespace {

constexpr int BufferFrames = 1024;
constexpr int RunBuffers = 150;
constexpr qint64 RunFrames = qint64(BufferFrames) * RunBuffers;
constexpr qint64 TrimmedStartUs = 10000000;

// 3.2 s of silence as the decoder would hand it over: 150 buffers of 1024 frames.
void feedRun(CueRuntime& runtime, CueRuntime::Cycle& pass, const QString& source, qint64 shiftUs)
{
    const QAudioFormat format = floatAudioFormat(8);
    const QByteArray silence(BufferFrames * format.bytesPerFrame(), '\0');
    for (int i = 0; i < RunBuffers; ++i) {
        const qint64 firstFrame = qint64(i) * BufferFrames;
        // 1024 frames last 21333.3 us, so the starts are rounded from the frame number and do not
        // drift: 0, 21333, 42667, 64000.
        const qint64 startUs = std::llround(double(firstFrame) * 1000000.0 / format.sampleRate());
        runtime.receiveAudio(pass, source, QAudioBuffer(silence, format, startUs + shiftUs), 0);
    }
}

// What the relay's consumer saw: whether the stream had a hole, where it ended, how long it was.
struct StreamCount
{
    bool gap = false;
    qint64 latestEndUs = 0;
    qint64 frames = 0;
};

void setRelay(DecodedAudioRelay& relay, DecodedAudioRelay::Consumer consumer, bool enabled)
{
    relay.set(std::move(consumer));
    QMutexLocker lock(&relay.mutex);
    relay.active = enabled;
}

int primeOneSource(CueRuntime& runtime, CueRuntime::Cycle& pass)
{
    feedRun(runtime, pass, QStringLiteral("audio"), 0);
    if (pass.primed.isEmpty() || pass.primed.first().buffer.startTime() != 0)
        return 540;
    return pass.primed.size() > CueRuntime::Cycle::PrimedPerSource ? 541 : 0;
}

int deliverAfterActivation(Engine& engine, CueRuntime& runtime, CueRuntime::Cycle& pass)
{
    StreamCount count;
    setRelay(*engine.audioRelay, [&count](const QString&, const QAudioBuffer& buffer, qint64) {
        // One microsecond is allowed for rounding: buffer 1 ends at 21333 + 21333 = 42666, yet
        // buffer 2 starts at 42667.
        if (buffer.startTime() > count.latestEndUs + 1)
            count.gap = true;
        count.latestEndUs = qMax(count.latestEndUs, buffer.startTime() + buffer.duration());
        count.frames += buffer.frameCount();
    }, true);
    pass.prepare = false;
    pass.audible = true;
    pass.live = true;
    // The run is fed again from 0 although its head is already held. The total must still be 150 *
    // 1024 = 153600 frames, so the held part may count only once; the last buffer ends at 3178667
    // + 21333 = 3200000 us.
    feedRun(runtime, pass, QStringLiteral("audio"), 0);
    return !count.gap && count.frames == RunFrames && count.latestEndUs >= 3199999 ? 0 : 542;
}

int startOffset(CueRuntime& runtime, CueRuntime::Cycle& pass)
{
    pass.audible = false;
    pass.live = false;
    pass.prepare = true;
    pass.primed.clear();
    pass.deliveredEndUs.clear();
    // The source starts at 10 s while the run ends at 3.2 s, so nothing of it may be held. The
    // marks of the former step are cleared first, as they describe audio already delivered.
    pass.headUs.insert(QStringLiteral("trimmed"), TrimmedStartUs);
    feedRun(runtime, pass, QStringLiteral("trimmed"), 0);
    return pass.primed.isEmpty() ? 0 : 543;
}

int primeTwoSources(CueRuntime& runtime, CueRuntime::Cycle& pass)
{
    feedRun(runtime, pass, QStringLiteral("audio"), 0);
    feedRun(runtime, pass, QStringLiteral("trimmed"), TrimmedStartUs);
    const QString trimmed = QStringLiteral("trimmed");
    if (pass.primed.isEmpty() || pass.deliveredEndUs.value(trimmed, 0) > TrimmedStartUs + 1000000)
        return 544;
    qint64 audioFrames = 0;
    qint64 trimmedFrames = 0;
    qint64 firstTrimmedUs = -1;
    for (const CueRuntime::Cycle::Primed& entry : std::as_const(pass.primed)) {
        if (entry.source == trimmed) {
            trimmedFrames += entry.buffer.frameCount();
            if (firstTrimmedUs < 0)
                firstTrimmedUs = entry.buffer.startTime();
        } else {
            audioFrames += entry.buffer.frameCount();
        }
    }
    // One second per source, cut to the frame: 46 buffers hold 47104 frames, so 896 frames of the
    // 47th complete the 48000.
    if (audioFrames != 48000 || trimmedFrames != 48000)
        return 546;
    return firstTrimmedUs == TrimmedStartUs ? 0 : 545;
}

// Leaves the pass as a finished, reusable one whose child keeps a retained transport, so that
// tearing it down also releases a transport.
void leave(Engine& engine, CueRuntime::Cycle& pass)
{
    setRelay(*engine.audioRelay, {}, false);
    pass.finished = true;
    pass.endMs = 50;
    Engine& child = *pass.engine;
    child.adoptRetainedTransport(std::make_unique<TrackTransport>(nullptr));
    child.pauseAtEnd = true;
}

int runSteps(Engine& engine, CueRuntime& runtime, CueRuntime::Cycle& pass)
{
    if (const int failed = primeOneSource(runtime, pass))
        return failed;
    if (const int failed = deliverAfterActivation(engine, runtime, pass))
        return failed;
    if (const int failed = startOffset(runtime, pass))
        return failed;
    if (const int failed = primeTwoSources(runtime, pass))
        return failed;
    leave(engine, pass);
    return 0;
}

}

int cuePrimingSelfTest()
{
    auto engine = std::make_unique<Engine>();
    auto runtime = std::make_unique<CueRuntime>(*engine);
    // A fresh pass that carries embedded audio and was started ahead of its turn.
    auto pass = std::make_unique<CueRuntime::Cycle>();
    pass->embeddedAudio = true;
    pass->prepare = true;
    const int result = runSteps(*engine, *runtime, *pass);
    // Taken down in reverse order of creation: the runtime was given a reference to the engine,
    // and the pass goes while both still exist.
    pass.reset();
    runtime.reset();
    engine.reset();
    return result;
}
