/*
 * Records the sink's monitor on a thread of its own and reduces the sound to silences and clicks
 * while it arrives. start() launches that thread and waits for the first sound data; listen() cuts
 * the byte stream into whole frames and passes each block to judge(), which carries its per-pair
 * state from one block to the next. The lists, the frame count and the arrival times are shared
 * under the mutex, from which findings() copies them at any time during the run.
 */
#include "sinklistener.h"

#include "monotonicclock.h"
#include "pcmrecording.h"
#include "privatesoundserver.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <cmath>
#include <cstring>

namespace {

// A sample above this is sound (-60 dBFS), as the audience test counts it.
constexpr float SoundThreshold = 0.001f;
// Shorter silences are a tone's own zero crossings.
constexpr qint64 ShortestSilenceFrames = PcmRecording::Rate / 1000;
// Steps closer than this to the one before are the same click.
constexpr qint64 ClickFrames = PcmRecording::Rate / 1000;
// What is kept of an hour at most; beyond it findings are counted as dropped.
constexpr size_t MostFindings = 200000;
constexpr size_t MostArrivals = 4000000;

QStringList streamArguments(const QString& device)
{
    return { QStringLiteral("--device=") + device, QStringLiteral("--rate=48000"), QStringLiteral("--channels=%1").arg(SinkListener::Channels),
             QStringLiteral("--format=float32le"), QStringLiteral("--latency-msec=10"), QStringLiteral("--raw"),
             QStringLiteral("--channel-map=") + QLatin1String(PrivateSoundServer::EightChannelMap) };
}

// The largest sample-to-sample change of a sine of this frequency and peak.
double ownStep(const SinkListener::Pair& pair)
{
    // Two samples of a sine one frame apart differ by at most 2 * peak * sin(pi * hz / rate),
    // reached around its zero crossing. For 440 Hz at peak 0.25 and 48000 frames a second that is
    // about 0.0144, so with a stepFactor of 1.5 a change above about 0.0216 counts as a click.
    return 2.0 * pair.peak * std::sin(M_PI * pair.hz / PcmRecording::Rate);
}

}

// states takes its size from the member, since the parameter of the same name has been moved from
// by then. This needs pairs to stay declared before states.
SinkListener::SinkListener(std::vector<Pair> pairs, double stepFactor)
    : pairs(std::move(pairs))
    , states(this->pairs.size())
    , stepFactor(stepFactor)
{
}

SinkListener::~SinkListener()
{
    stop();
}

bool SinkListener::start(const PrivateSoundServer& server, const QString& sink, QString* error)
{
    stop();
    environment = server.environment().toStringList();
    // Must be set before the thread starts, or listen() could find it false and leave its loop at
    // once. The environment is filled in first for the same reason: the thread reads it without
    // the lock.
    listening = true;
    reader = std::thread([this, sink] { listen(sink); });
    const qint64 deadline = MonotonicClock::nowNs() + 10000000000LL;
    while (!connected && MonotonicClock::nowNs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!connected) {
        *error = QStringLiteral("the monitor of %1 sent nothing").arg(sink);
        stop();
        return false;
    }
    return true;
}

void SinkListener::stop()
{
    // The reader sees this within about 200 ms, the longest it waits for data, and then ends its
    // two processes before the join returns. A second call finds nothing to join and does nothing.
    listening = false;
    if (reader.joinable())
        reader.join();
}

// The processes live on this thread: nothing here needs an event loop, only their pipes.
void SinkListener::listen(QString sink)
{
    QProcess silence;
    QProcess recorder;
    // An idle null sink's monitor sends nothing: a silent stream keeps the sink running.
    silence.setEnvironment(environment);
    silence.setStandardInputFile(QStringLiteral("/dev/zero"));
    silence.setStandardOutputFile(QProcess::nullDevice());
    silence.start(QStringLiteral("pacat"), QStringList { QStringLiteral("--playback") } + streamArguments(sink));
    recorder.setEnvironment(environment);
    recorder.setStandardErrorFile(QProcess::nullDevice());
    recorder.start(QStringLiteral("parec"), streamArguments(sink + QStringLiteral(".monitor")));
    const qint64 frameBytes = qint64(Channels * sizeof(float));
    QByteArray pending;
    std::vector<float> frames;
    while (listening && recorder.state() != QProcess::NotRunning) {
        if (!recorder.waitForReadyRead(200))
            continue;
        // Taken before the read and the judging, so that the time they need does not shift the
        // arrival.
        const qint64 nowNs = MonotonicClock::nowNs();
        pending += recorder.readAll();
        // A read may end inside a frame. Of 100 bytes, three frames of 32 bytes are judged now and
        // the last 4 wait in pending for the next read.
        const qint64 count = pending.size() / frameBytes;
        if (count == 0)
            continue;
        frames.resize(size_t(count * Channels));
        std::memcpy(frames.data(), pending.constData(), size_t(count * frameBytes));
        pending.remove(0, count * frameBytes);
        judge(frames.data(), count);
        std::lock_guard lock(mutex);
        // judge() has already added this block to framesSeen, so the pair says how many frames the
        // recording held by nowNs.
        if (arrivals.size() < MostArrivals)
            arrivals.push_back({ nowNs, framesSeen });
        connected = true;
    }
    for (QProcess* process : { &recorder, &silence }) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

// Judges a block without the lock and takes it only to publish the results, so findings() is not
// held up by the sample loop. framesSeen can be read here unlocked because this thread alone
// changes it. A silence still open at the end of the block stays in its PairState and is reported
// once sound returns; one that never ends is not reported.
void SinkListener::judge(const float* frames, qint64 count)
{
    std::vector<Silence> newSilences;
    std::vector<Step> newSteps;
    for (qint64 n = 0; n < count; ++n) {
        const qint64 frame = framesSeen + n;
        const float* sample = frames + n * Channels;
        for (size_t p = 0; p < pairs.size(); ++p) {
            PairState& state = states[p];
            const float left = sample[pairs[p].firstChannel];
            const float right = sample[pairs[p].firstChannel + 1];
            // Both channels must be quiet: a pair with one channel still sounding is not silent.
            const bool silent = std::abs(left) <= SoundThreshold && std::abs(right) <= SoundThreshold;
            if (silent && state.silentSince < 0)
                state.silentSince = frame;
            if (!silent && state.silentSince >= 0) {
                if (frame - state.silentSince >= ShortestSilenceFrames)
                    newSilences.push_back({ int(p), state.silentSince, frame });
                state.silentSince = -1;
            }
            // Expressed in multiples of the tone's own largest step, so one stepFactor serves
            // tones of different pitch and level.
            const double step = std::max(std::abs(left - state.previous[0]), std::abs(right - state.previous[1])) / ownStep(pairs[p]);
            state.previous[0] = left;
            state.previous[1] = right;
            // The first frame has no real predecessor, only the zeros the state starts with.
            if (step > stepFactor && frame > 0) {
                if (state.lastStepFrame < 0 || frame - state.lastStepFrame > ClickFrames)
                    newSteps.push_back({ int(p), frame, step });
                else if (!newSteps.empty() && newSteps.back().pair == int(p))
                    newSteps.back().factor = std::max(newSteps.back().factor, step);
                // Moves on with every large step, not only with the first of a click, so a burst
                // whose steps follow each other within ClickFrames stays one click however long it
                // lasts.
                state.lastStepFrame = frame;
            }
        }
    }
    std::lock_guard lock(mutex);
    framesSeen += count;
    for (const Silence& silence : newSilences) {
        if (silences.size() < MostFindings)
            silences.push_back(silence);
        else
            ++dropped;
    }
    for (const Step& step : newSteps) {
        if (steps.size() < MostFindings)
            steps.push_back(step);
        else
            ++dropped;
    }
}

SinkListener::Findings SinkListener::findings() const
{
    std::lock_guard lock(mutex);
    return { silences, steps, RecordingClock(arrivals), framesSeen, dropped };
}
