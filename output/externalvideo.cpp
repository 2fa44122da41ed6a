/*
 * Feeds an output's shared state: each setter takes the one mutex, compares or stores what it was
 * given, and returns without touching a device. A new configuration or a transport reset empties
 * the video queue and the mixer and raises the transport epoch, which the audio thread compares to
 * learn that its position is stale. Pictures go into a latest-image slot and, with embedded audio
 * on, also into a timed queue; audio buffers go to the mixer. Until a non-empty configuration is
 * set, submitted frames and audio are dropped. The getters return copies made under the same
 * mutex.
 */
#include "output/externalvideo.h"
#include "output/externalvideostate.h"
#include "output/presentationqueue.h"
#include "output/uyvypacker.h"
#include "video/videolayout.h"

#include <QAudioFormat>

#include <cmath>

namespace {

constexpr qint64 TransportBackJumpLimit = 9600; // 200 ms of samples; further back is a reset
// Upper bound on the reported lag, so a frame's ready time is set back by at most one second from
// its arrival.
constexpr qint64 MaximumLagUs = 1000000;

bool cadenceClock(const QString& clock)
{
    return clock == QLatin1String("cadence") || clock == QLatin1String("cadence-slot");
}

} // namespace

// The text is passed on unchecked, and a numeric "fps" also gives "25" because only a string is
// accepted.
QString configuredRateText(const QJsonObject& configuration)
{
    const QJsonValue fps = configuration.value(QStringLiteral("fps"));
    return fps.isString() ? fps.toString() : QStringLiteral("25");
}

// For example 50 fps gives 10000, 25 fps gives 20000, and 24 fps would give 20833 but is held at
// 20000.
qint64 leadUs(double fps)
{
    if (!std::isfinite(fps) || fps <= 0)
        return 0;
    return qMin<qint64>(std::llround(500000.0 / fps), 20000);
}

ExternalVideo::ExternalVideo() : state(std::make_unique<State>()) {}

ExternalVideo::~ExternalVideo() = default;

void ExternalVideo::configure(const QJsonObject& record)
{
    State& s = *state;
    std::lock_guard lock(s.mutex);
    // An equal record must leave running counters, queues and anchors alone, so callers may send
    // the same record repeatedly.
    if (record == s.configuration)
        return;
    s.configuration = record;
    ++s.videoResets;
    s.videoTimingEvents = {};
    s.submittedTraces.clear();
    s.presentedTraces.clear();
    s.firstSubmittedPtsUs = -1;
    s.firstPresentedPtsUs = -1;
    s.traceOrigin = steadyNowNs();
    // Forgetting the last picture matters for submit(), which would otherwise take the same image,
    // sent again after the change, for a duplicate and drop it.
    s.latestImage = QImage();
    s.firstDeliveryTime = s.lastDeliveryTime = 0;
    s.videoOutputGapMaxUs = s.ndiConnectionPollCalls = s.frames = s.replaced = s.rejectedImages = s.videoCoalescedUpdates = 0;
    s.videoSendCalls = s.videoSendTotalUs = s.videoSendMaxUs = s.videoDeadlineLagMaxUs = 0;
    s.ndiConnections = 0;
    s.latestPending = s.ndiAsync = false;
    s.mixer.clear();
    // The limit of eight must hold because the audio thread sizes its sample buffers for eight
    // channels and indexes them with this count.
    s.mixer.channels = qBound(1, record.value(QStringLiteral("audioChannels")).toInt(2), 8);
    s.videoQueue.clear();
    s.audioPresentedPosition = -1;
    s.videoPresentedPtsUs = -1;
    s.cadenceAnchored = false;
    s.firstAudioArrival = 0;
    s.mixer.peak = 0;
    s.mixer.clippedSamples = s.mixer.droppedBuffers = s.mixer.missingSamples = 0;
    s.audioSamples = s.audioNonzeroSamples = s.audioFailures = s.audioInputBuffers = s.audioRejectedBuffers = 0;
    s.lastAudioInputFormat = {};
    s.audioGapEvents = {};
    // Makes the audio thread give up its render position and look for a new start.
    ++s.transportEpoch;
    ++s.configurationChanges;
    s.wake.notify_all();
}

void ExternalVideo::setLayout(const QJsonObject& layout)
{
    // Comparing the normalised form means that two spellings of one layout do not count as a
    // change.
    const QJsonObject normalised = VideoLayout::normalise(layout);
    State& s = *state;
    std::lock_guard lock(s.mutex);
    if (normalised == s.videoLayout)
        return;
    s.videoLayout = normalised;
    ++s.layoutChanges;
    s.wake.notify_all();
}

namespace {

// Packed 4:2:2 pixels can only be sent as they are: laid out, scaled or faded they would be
// read as RGB and sent as garbage.
bool sendableAsIs(const QJsonObject& configuration, const QImage& image)
{
    return configuration.value(QStringLiteral("precomposed")).toBool()
        && image.width() == configuration.value(QStringLiteral("width")).toInt(1920)
        && image.height() == configuration.value(QStringLiteral("height")).toInt(1080);
}

}

void ExternalVideo::submit(const QImage& image, double fade, qint64 ptsUs, qint64 lagUs)
{
    State& s = *state;
    std::lock_guard lock(s.mutex);
    if (s.configuration.isEmpty())
        return;
    // This check comes before any state is changed, so a refused image leaves the last picture and
    // its media time as they were.
    if (isPackedUyvy(image) && !sendableAsIs(s.configuration, image)) {
        ++s.rejectedImages;
        return;
    }
    // Stored before the duplicate check, so the media time moves on even while a still picture
    // repeats.
    s.lastSubmittedPtsUs = ptsUs;
    // The cache key identifies shared pixel data without comparing pixels. A changed fade on the
    // same picture still passes.
    if (image.cacheKey() == s.latestImage.cacheKey() && fade == s.latestFade)
        return;
    if (s.latestPending)
        ++s.replaced;
    s.latestImage = image;
    s.latestFade = fade;
    s.latestPending = true;
    const qint64 now = steadyNowNs();
    if (s.configuration.value(QStringLiteral("embeddedAudio")).toBool()) {
        // The ready time is the arrival less the lag, so a lag of 30000 us puts it 30 ms before
        // now. A negative lag counts as 0.
        State::VideoPacket packet{image, fade, ptsUs, now - qBound<qint64>(0, lagUs, MaximumLagUs) * 1000};
        if (cadenceClock(s.presentationClock) && ptsUs >= 0) {
            // While anchored, ready times follow the media times exactly, whatever the arrival.
            if (s.cadenceAnchored && ptsUs >= s.cadenceLastPtsUs) {
                // With the anchor at 1000000 us, a frame at 1040000 us is ready exactly 40 ms
                // after the anchor time, even if it arrived late or early.
                packet.readyTime = s.cadenceAnchorTime + (ptsUs - s.cadenceAnchorPtsUs) * 1000;
            } else {
                // The first frame, or one whose media time runs backwards, becomes the new anchor
                // and keeps its arrival-based ready time.
                s.cadenceAnchored = true;
                s.cadenceAnchorPtsUs = ptsUs;
                s.cadenceAnchorTime = packet.readyTime;
            }
            s.cadenceLastPtsUs = ptsUs;
        }
        if (PresentationQueue::appendOrReplace(s.videoQueue, std::move(packet)))
            ++s.videoCoalescedUpdates;
        while (s.videoQueue.size() > size_t(State::VideoQueueCapacity)) {
            s.videoQueue.pop_front();
            ++s.replaced;
        }
    }
    if (s.frameTraceEnabled) {
        // Taken only while the list is empty, so the value survives when the oldest traces are
        // later dropped.
        if (s.submittedTraces.isEmpty())
            s.firstSubmittedPtsUs = ptsUs;
        // Without embedded audio nothing is queued here, and the trace then carries -1.
        const qint64 readyUs = s.videoQueue.empty() ? -1 : (s.videoQueue.back().readyTime - s.traceOrigin) / 1000;
        State::appendTrace(s.submittedTraces, {(now - s.traceOrigin) / 1000, ptsUs, readyUs, qint32(s.videoQueue.size()), 0});
    }
}

void ExternalVideo::submitAudio(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    if (!buffer.isValid())
        return;
    State& s = *state;
    std::lock_guard lock(s.mutex);
    if (!s.configuration.value(QStringLiteral("embeddedAudio")).toBool())
        return;
    // Starts the settling time that runAudio() waits out before it picks a start position.
    if (s.firstAudioArrival == 0)
        s.firstAudioArrival = steadyNowNs();
    ++s.audioInputBuffers;
    const QAudioFormat format = buffer.format();
    s.lastAudioInputFormat = {{"rate", format.sampleRate()},
                              {"channels", format.channelCount()},
                              {"sampleFormat", int(format.sampleFormat())},
                              {"startUs", buffer.startTime()}};
    if (!s.mixer.push(sourceId, buffer, startMs))
        ++s.audioRejectedBuffers;
}

void ExternalVideo::setTransport(qint64 positionMs, bool playing, quint64 playbackGeneration, quint64 seekCount,
                                 double masterDb, bool muted, const QJsonArray& sources)
{
    State& s = *state;
    std::lock_guard lock(s.mutex);
    // Positions are kept in samples at 48 kHz, 48 to the millisecond: 1000 ms becomes 48000.
    const qint64 position = positionMs * 48;
    // From 48000, a step back to 40000 is tolerated as jitter, while 38000 lies below 48000 - 9600
    // = 38400 and resets. The stored generation starts at -1, so a first call with generation 0
    // also resets.
    const bool reset = qint64(playbackGeneration) != s.playbackGeneration || qint64(seekCount) != s.seekCount
        || position < s.transportPosition - TransportBackJumpLimit;
    if (reset) {
        s.mixer.clear();
        s.firstAudioArrival = 0;
        s.audioPresentedPosition = -1;
        s.videoQueue.clear();
        ++s.videoResets;
        s.cadenceAnchored = false;
        ++s.transportEpoch;
        s.videoPresentedPtsUs = -1;
    } else if (playing != s.playing) {
        // Play and pause keep the mixer's queued audio and its first arrival time, so sound can
        // resume without settling again. The cadence anchor must go, because wall time ran on
        // while the media time stood still.
        ++s.transportEpoch;
        s.cadenceAnchored = false;
        if (cadenceClock(s.presentationClock))
            s.videoQueue.clear();
    }
    s.playbackGeneration = qint64(playbackGeneration);
    s.seekCount = qint64(seekCount);
    s.playing = playing;
    s.transportPosition = position;
    s.transportUpdatedAt = steadyNowNs();
    s.mixer.setSources(sources);
    s.mixer.masterDb = masterDb;
    s.mixer.muted = muted;
}

QString ExternalVideo::status() const
{
    std::lock_guard lock(state->mutex);
    return state->status;
}

QJsonObject ExternalVideo::statistics(bool detailed) const
{
    std::lock_guard lock(state->mutex);
    return state->statistics(detailed);
}

QString ExternalVideo::audioThreadPriority() const
{
    std::lock_guard lock(state->mutex);
    return state->audioPriority;
}

QString ExternalVideo::videoThreadPriority() const
{
    std::lock_guard lock(state->mutex);
    return state->videoPriority;
}

QString ExternalVideo::ndiRuntimePath() const
{
    std::lock_guard lock(state->mutex);
    return state->ndiRuntimePath;
}

bool ExternalVideo::ndiRuntimeIsStandIn() const
{
    std::lock_guard lock(state->mutex);
    return state->ndiRuntimeStandIn;
}
