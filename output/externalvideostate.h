#pragma once

#include "output/embeddedaudiomixer.h"
#include "output/externalvideo.h"
#include "platform/ndi/ndiabi.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class Ndi;
namespace DeckLinkApi {
class Output;
}

// Monotonic time in nanoseconds; every deadline and time stamp of the senders uses it.
inline qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Everything an output shares between the callers, the video worker and the audio thread. One
// mutex guards all of it, the mixer included; the threads copy what they need under it and talk
// to the devices without it. Times marked steady are steadyNowNs() values, 0 = unset.
struct ExternalVideo::State
{
    struct VideoPacket
    {
        QImage image;
        double fade = 1.0;
        qint64 ptsUs = -1;
        qint64 readyTime = 0; // steady
    };

    struct FrameTrace
    {
        qint64 elapsedUs = 0;
        qint64 ptsUs = -1;
        qint64 readyUs = -1;
        qint32 queued = 0;
        qint64 sendUs = 0;
    };

    // Bounds of the shared lists; what is beyond them is counted or dropped as noted.
    static constexpr int VideoQueueCapacity = 12;    // full: drop oldest, count in `replaced`
    static constexpr int TraceCapacity = 512;        // full: drop oldest
    static constexpr int TimingEventCapacity = 32;   // full: later events only in the maxima
    static constexpr int AudioGapEventCapacity = 32; // full: later gaps only in the mixer counters

    State();
    ~State();

    void run();
    void runAudio(Ndi* runtime, NDIlib_send_instance_type sender, DeckLinkApi::Output* output, std::atomic<bool>& stop);
    void setStatus(const QString& text);
    QJsonObject frameTrace() const;
    QJsonObject statistics(bool detailed) const;
    static void appendTrace(QList<FrameTrace>& list, const FrameTrace& entry);
    static void appendLimited(QJsonArray& list, const QJsonValue& entry, int capacity);

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;
    QJsonObject configuration;
    qint64 configurationChanges = 0;
    QImage latestImage;
    double latestFade = 1.0;
    QString status;
    qint64 firstDeliveryTime = 0;
    qint64 lastDeliveryTime = 0;
    qint64 videoOutputGapMaxUs = 0;
    qint64 ndiConnectionPollCalls = 0;
    qint64 frames = 0;
    qint64 replaced = 0;
    // Packed 4:2:2 images refused at submission because they could not pass through as they
    // are (another size than the output's, or an output that lays pictures out itself).
    qint64 rejectedImages = 0;
    qint64 videoCoalescedUpdates = 0;
    qint64 videoSendCalls = 0;
    qint64 videoSendTotalUs = 0;
    qint64 videoSendMaxUs = 0;
    qint64 videoDeadlineLagMaxUs = 0;
    qint32 ndiConnections = 0;
    bool latestPending = false;
    bool ndiAsync = false;
    QJsonObject videoLayout;
    qint64 layoutChanges = 0;
    QString presentationClock;
    bool legacyPacing = false;
    bool transportPhase = false;
    std::deque<VideoPacket> videoQueue;
    bool cadenceAnchored = false;
    qint64 cadenceAnchorPtsUs = 0;
    qint64 cadenceLastPtsUs = 0;
    qint64 cadenceAnchorTime = 0;
    qint64 firstAudioArrival = 0;
    qint64 videoResets = 0;
    EmbeddedAudioMixer mixer;
    bool playing = false;
    qint64 transportEpoch = 0;
    qint64 playbackGeneration = -1;
    qint64 seekCount = 0;
    qint64 audioSamples = 0;
    qint64 audioNonzeroSamples = 0;
    qint64 audioFailures = 0;
    qint64 audioInputBuffers = 0;
    qint64 audioRejectedBuffers = 0;
    QJsonObject lastAudioInputFormat;
    QJsonArray audioGapEvents;
    qint64 transportPosition = 0;
    qint64 lastSubmittedPtsUs = -1;
    qint64 audioPresentedPosition = -1;
    qint64 videoPresentedPtsUs = -1;
    qint64 audioPresentedAt = 0;
    qint64 transportUpdatedAt = 0;
    bool frameTraceEnabled = false;
    qint64 traceOrigin = 0;
    QList<FrameTrace> submittedTraces;
    QList<FrameTrace> presentedTraces;
    qint64 firstSubmittedPtsUs = -1;
    qint64 firstPresentedPtsUs = -1;
    QJsonArray videoTimingEvents;
    // Beyond the shared record: what the platform gave the two threads and which NDI runtime
    // file the worker loaded, for reports.
    QString audioPriority;
    QString videoPriority;
    QString ndiRuntimePath;
    bool ndiRuntimeStandIn = false;
    std::thread worker;
};

// The configuration's frame rate text: "fps" when it is a string, else "25".
QString configuredRateText(const QJsonObject& configuration);
// Half a frame, at most 20 ms; 0 for a rate that is not finite and positive.
qint64 leadUs(double fps);
