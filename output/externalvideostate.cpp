/*
 * Starts and stops the video worker, holds the helpers for the bounded event lists, and turns the
 * shared state into a JSON report. The constructor reads the clock, pacing and trace settings from
 * the environment once and only then starts the thread; the destructor asks it to stop and joins
 * it. The report functions take no lock themselves, so the caller must hold the mutex while they
 * read.
 */
#include "output/externalvideostate.h"

#include "app/i18n.h"

#include <QJsonValue>

namespace {

// A variable that is set but empty counts as set and yields empty text, not the fallback.
QString environmentText(const char* name, const QString& fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : fallback;
}

// Spaces around the number are ignored, so " 1 " holds, while "true", an empty value or an unset
// variable does not.
bool environmentIsOne(const char* name)
{
    bool ok = false;
    return qEnvironmentVariable(name).trimmed().toInt(&ok) == 1 && ok;
}

QJsonObject traceEntry(const ExternalVideo::State::FrameTrace& trace)
{
    return {{"elapsedUs", trace.elapsedUs}, {"ptsUs", trace.ptsUs}, {"readyUs", trace.readyUs},
            {"queued", trace.queued}, {"sendUs", trace.sendUs}};
}

QJsonArray traceList(const QList<ExternalVideo::State::FrameTrace>& list)
{
    QJsonArray entries;
    for (const auto& trace : list)
        entries.append(traceEntry(trace));
    return entries;
}

} // namespace

ExternalVideo::State::State()
{
    presentationClock = environmentText("LUMORIN_PRESENTATION_CLOCK", QStringLiteral("cadence-slot"));
    // The default depends on the clock chosen above: "cadence-slot" turns legacy pacing off, any
    // other clock turns it on. An explicit variable overrides this, and every text but "0", even
    // an empty one, means on.
    const QString legacyDefault = presentationClock == QLatin1String("cadence-slot") ? QStringLiteral("0")
                                                                                      : QStringLiteral("1");
    legacyPacing = environmentText("LUMORIN_LEGACY_VIDEO_PACING", legacyDefault) != QLatin1String("0");
    transportPhase = presentationClock == QLatin1String("transport-phase");
    frameTraceEnabled = environmentIsOne("LUMORIN_FRAME_TRACE");
    transportUpdatedAt = traceOrigin = steadyNowNs();
    // The thread starts last because run() works on this object and must find the settings above
    // in place.
    worker = std::thread([this] { run(); });
}

ExternalVideo::State::~State()
{
    {
        // Setting the flag under the mutex keeps a thread that has just tested it from going to
        // sleep and missing the notification. The lock ends before the join, since the worker may
        // need it to finish.
        std::lock_guard lock(mutex);
        stopRequested = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

// Takes the mutex, which is not recursive, so code already holding it must assign the status
// directly, as runAudio() does.
void ExternalVideo::State::setStatus(const QString& text)
{
    std::lock_guard lock(mutex);
    status = text;
}

// Keeps the newest entries: at 512 the oldest is removed first, so the list never grows past its
// capacity.
void ExternalVideo::State::appendTrace(QList<FrameTrace>& list, const FrameTrace& entry)
{
    if (list.size() >= TraceCapacity)
        list.removeFirst();
    list.append(entry);
}

// Keeps the earliest entries instead: once the list is full, new ones are ignored, which preserves
// how a problem began.
void ExternalVideo::State::appendLimited(QJsonArray& list, const QJsonValue& entry, int capacity)
{
    if (list.size() < capacity)
        list.append(entry);
}

QJsonObject ExternalVideo::State::frameTrace() const
{
    return {{"scope", QStringLiteral("Latest 512 timestamps; submitted readyUs=arrival, presented readyUs=deadline "
                                     "and sendUs=SDK duration; no pixels")},
            {"firstSubmittedPtsUs", firstSubmittedPtsUs},
            {"firstPresentedPtsUs", firstPresentedPtsUs},
            {"submitted", traceList(submittedTraces)},
            {"presented", traceList(presentedTraces)}};
}

// Builds the whole record from one moment of the shared state, so its counters belong together.
QJsonObject ExternalVideo::State::statistics(bool detailed) const
{
    const qint64 now = steadyNowNs();
    const double fps = configuredRateText(configuration).toDouble();
    // A rate text that is not a number converts to 0, which gives a lead of 0.
    const qint64 lead = leadUs(fps);
    const bool cadence = presentationClock == QLatin1String("cadence") || presentationClock == QLatin1String("cadence-slot");
    QJsonObject record;
    record["status"] = status;
    record["videoLayout"] = videoLayout;
    record["layoutChanges"] = layoutChanges;
    record["configurationChanges"] = configurationChanges;
    record["frames"] = frames;
    record["videoSendCalls"] = videoSendCalls;
    record["videoSendMaxUs"] = videoSendMaxUs;
    record["videoDeadlineLagMaxUs"] = videoDeadlineLagMaxUs;
    record["replaced"] = replaced;
    record["rejectedImages"] = rejectedImages;
    record["videoCoalescedUpdates"] = videoCoalescedUpdates;
    record["ndiConnectionPollCalls"] = ndiConnectionPollCalls;
    record["audioSamples"] = audioSamples;
    record["audioNonzeroSamples"] = audioNonzeroSamples;
    record["audioFailures"] = audioFailures;
    record["audioInputBuffers"] = audioInputBuffers;
    record["audioRejectedBuffers"] = audioRejectedBuffers;
    // The nanoseconds are first cut to whole microseconds, then shown as milliseconds: 1234567890
    // ns becomes 1234.567. Before the first frame there is no start time, hence -1.
    record["videoOutputElapsedMs"] = frames > 0 ? double((now - firstDeliveryTime) / 1000) / 1000.0 : -1.0;
    record["videoOutputGapMaxMs"] = double(videoOutputGapMaxUs) / 1000.0;
    record["videoOutputClockScope"] = QStringLiteral(
        "First successful SDK video delivery through this statistics snapshot; idle tail remains included");
    // The guard avoids a division by zero before the first send.
    record["videoSendMeanUs"] = videoSendCalls > 0 ? double(videoSendTotalUs) / double(videoSendCalls) : 0.0;
    record["videoQueueCapacity"] = VideoQueueCapacity;
    record["ndiConnections"] = ndiConnections;
    record["ndiAsync"] = ndiAsync;
    record["presentationClock"] = presentationClock;
    // The transport phase takes precedence, so the legacy flag shows only when that clock is not
    // chosen.
    record["videoPacing"] = transportPhase ? QStringLiteral("source-phase")
        : legacyPacing                     ? QStringLiteral("legacy-rebase")
                                           : QStringLiteral("bounded-phase");
    record["cadenceLeadUs"] = cadence ? lead : 0;
    record["pcmNearestLeadUs"] = presentationClock == QLatin1String("pcm-nearest") ? lead : 0;
    record["audioMissingSamples"] = qint64(mixer.missingSamples);
    record["audioDroppedBuffers"] = qint64(mixer.droppedBuffers);
    record["audioClippedSamples"] = qint64(mixer.clippedSamples);
    record["audioPeak"] = mixer.peak;
    record["lastAudioInputFormat"] = lastAudioInputFormat;
    record["audioSources"] = mixer.diagnostics();
    record["audioGapEvents"] = audioGapEvents;
    record["audioPositionMs"] = transportPosition / 48;
    // The unset mark must be tested before dividing: -1 / 48 is 0 in integer arithmetic and would
    // read as a position at the very start.
    record["audioPresentedPositionMs"] = audioPresentedPosition < 0 ? qint64(-1) : audioPresentedPosition / 48;
    record["videoPresentedPositionMs"] = videoPresentedPtsUs < 0 ? qint64(-1) : videoPresentedPtsUs / 1000;
    record["videoTimingEvents"] = videoTimingEvents;
    // Up to 1024 trace entries are converted while the mutex is held, so this is done only on
    // request.
    record["frameTrace"] = detailed && frameTraceEnabled ? frameTrace() : QJsonObject();
    return record;
}
