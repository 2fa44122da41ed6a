#include "output/videoworker.h"
#include "output/presentationqueue.h"
#include "output/uyvypacker.h"

#include "app/i18n.h"
#include "platform/decklink/decklinkapi.h"
#include "platform/system/realtimethread.h"
#include "video/videolayout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 AudioStartDelayUs = 150000; // the audio thread starts the sound this far behind
constexpr qint64 ConnectionPollIntervalNs = 1000000000;

bool environmentIntegerIs(const char* name, int expected)
{
    bool ok = false;
    const int value = qEnvironmentVariable(name).trimmed().toInt(&ok);
    return ok && value == expected;
}

} // namespace

void ExternalVideo::State::run()
{
    VideoWorker(*this).run();
}

VideoWorker::VideoWorker(ExternalVideo::State& state) : state(state) {}

void VideoWorker::run()
{
    const DeckLinkApi::ComApartment apartment;
    nameCurrentThread("External video");
    // Decoding and composing keep every core busy during a show; a pacing thread of normal
    // priority could wake a whole scheduler slice after its deadline, one above them wakes on time.
    const QString priority = raiseCurrentThreadPriority();
    std::unique_lock lock(state.mutex);
    state.videoPriority = priority;
    while (waitForWork(lock)) {
        Turn turn = takeTurn();
        lock.unlock();
        if (turn.configurationMoved) {
            close();
            dropFrames();
            configuration = turn.configuration;
            seenConfigurationChanges = turn.configurationChanges;
            open(configuration);
        }
        bool running = true;
        if (isOpen() && turn.waitForPhase) {
            running = sleepUntil(clock.deadline(), seenConfigurationChanges);
        } else if (isOpen()) {
            running = present(turn);
        }
        lock.lock();
        if (!running)
            break;
    }
    if (lock.owns_lock())
        lock.unlock();
    close();
    runtime.reset();
}

// One open turn. The frame was chosen for the coming deadline; it is composed and written into
// the device's format now, the device call waits for the deadline itself, and the worker then
// sleeps until the next turn is due, early enough to prepare that turn's frame in time.
bool VideoWorker::present(const Turn& turn)
{
    bool prepared = true;
    if (source.valid) {
        const qint64 started = steadyNowNs();
        const bool worked = compose(turn);
        prepared = prepareDevice();
        if (worked)
            notePreparation(steadyNowNs() - started);
        sleepUntilSteady(clock.deadline());
        deliver(turn, prepared);
    }
    advanceDeadline(steadyNowNs());
    return sleepUntil(clock.deadline() - preparationLead(), seenConfigurationChanges);
}

bool VideoWorker::waitForWork(std::unique_lock<std::mutex>& lock)
{
    state.wake.wait(lock, [this] {
        const bool idle = state.configuration.isEmpty() || !isOpen();
        return state.stopRequested || !idle || state.configurationChanges != seenConfigurationChanges;
    });
    return !state.stopRequested;
}

VideoWorker::Turn VideoWorker::takeTurn()
{
    Turn turn;
    if (state.videoResets != seenVideoResets) {
        seenVideoResets = state.videoResets;
        source = {};
        composed = QImage();
        lastPresentedPts = -1;
        lastSourceKey = -1;
    }
    turn.configurationMoved = state.configurationChanges != seenConfigurationChanges;
    if (turn.configurationMoved) {
        // The queue and the latest frame were emptied with the new configuration.
        turn.configuration = state.configuration;
        turn.configurationChanges = state.configurationChanges;
    } else if (isOpen()) {
        selectFrame(turn, steadyNowNs());
    }
    state.latestPending = false;
    turn.layout = state.videoLayout;
    turn.layoutChanges = state.layoutChanges;
    turn.queued = int(state.videoQueue.size());
    return turn;
}

void VideoWorker::selectFrame(Turn& turn, qint64 now)
{
    if (embeddedAudio)
        selectQueued(turn, now);
    else
        selectLatest();
}

void VideoWorker::selectLatest()
{
    if (state.latestImage.isNull())
        return;
    source = {state.latestImage, state.latestFade, state.lastSubmittedPtsUs, true};
}

void VideoWorker::selectQueued(Turn& turn, qint64 now)
{
    if (state.transportEpoch != seenTransportEpoch) {
        seenTransportEpoch = state.transportEpoch;
        phaseLocked = false;
    }
    if (state.transportPhase && !phaseLocked) {
        lockPhase(turn, now);
        if (turn.waitForPhase)
            return;
    }
    const QString& name = state.presentationClock;
    const bool cadence = name == QLatin1String("cadence") || name == QLatin1String("cadence-slot");
    const bool onDeadline = name == QLatin1String("pcm-nearest") || name == QLatin1String("cadence-slot")
        || (state.transportPhase && phaseLocked);
    // The turn runs a little before its deadline (see present); the clocks that read the current
    // time read the instant at which this turn's frame will leave instead.
    const qint64 reference = onDeadline ? clock.deadline() : std::max(now, clock.deadline());
    const qint64 cutoff = reference - AudioStartDelayUs * 1000 + (cadence ? leadUs(fps) * 1000 : 0);
    const bool byPosition = name == QLatin1String("pcm") || name == QLatin1String("pcm-nearest")
        || name == QLatin1String("transport") || name == QLatin1String("transport-phase");
    if (byPosition) {
        chooseByPosition(reference, cutoff);
        return;
    }
    ExternalVideo::State::VideoPacket packet;
    long long lastMediaTime = lastPresentedPts;
    if (PresentationQueue::takeArrived(state.videoQueue, cutoff, lastMediaTime, packet))
        source = {packet.image, packet.fade, packet.ptsUs, true};
    lastPresentedPts = lastMediaTime;
}

// The transport-phase clock takes its frame grid from the first queued frame with a media time,
// so that frames leave in step with the transport's own phase.
void VideoWorker::lockPhase(Turn& turn, qint64 now)
{
    if (!state.playing)
        return;
    auto first = std::find_if(state.videoQueue.begin(), state.videoQueue.end(),
                              [](const ExternalVideo::State::VideoPacket& packet) { return packet.ptsUs >= 0; });
    if (first == state.videoQueue.end())
        return;
    const qint64 transportUs = state.transportPosition * 1000000 / 48000;
    qint64 phaseDeadline = state.transportUpdatedAt + (first->ptsUs - transportUs + AudioStartDelayUs) * 1000;
    const FramePeriod& period = clock.framePeriod();
    if (now - phaseDeadline > period.nanosecondsAt(1)) {
        const qint64 lateUs = (now - phaseDeadline) / 1000;
        phaseDeadline += period.nanosecondsAt(period.framesWithin((lateUs - 1) * 1000));
    }
    clock.start(phaseDeadline);
    phaseLocked = true;
    turn.waitForPhase = phaseDeadline > now;
}

void VideoWorker::chooseByPosition(qint64 reference, qint64 cutoff)
{
    const QString& name = state.presentationClock;
    const bool pcm = name == QLatin1String("pcm") || name == QLatin1String("pcm-nearest");
    qint64 target;
    if (pcm && state.audioPresentedPosition >= 0) {
        target = state.audioPresentedPosition * 1000000 / 48000
            + (state.playing ? (reference - state.audioPresentedAt) / 1000 : 0);
    } else {
        target = state.transportPosition * 1000000 / 48000
            + (state.playing ? (reference - state.transportUpdatedAt) / 1000 : 0) - AudioStartDelayUs;
    }
    if (name == QLatin1String("pcm-nearest") || name == QLatin1String("transport-phase"))
        target += leadUs(fps);
    auto& queue = state.videoQueue;
    const bool showNewest = !state.playing && state.audioPresentedPosition < 0;
    bool taken = false;
    ExternalVideo::State::VideoPacket chosen;
    while (!queue.empty()) {
        const auto& front = queue.front();
        const bool qualifies = showNewest || (front.ptsUs >= 0 ? front.ptsUs <= target : front.readyTime <= cutoff);
        if (!qualifies)
            break;
        chosen = std::move(queue.front());
        queue.pop_front();
        taken = true;
    }
    if (!taken)
        return;
    source = {chosen.image, chosen.fade, chosen.ptsUs, true};
    if (chosen.ptsUs >= 0)
        lastPresentedPts = chosen.ptsUs;
}

void VideoWorker::dropFrames()
{
    source = {};
    composed = QImage();
    lastSourceKey = -1;
    lastLayoutCount = -1;
}

void VideoWorker::open(const QJsonObject& record)
{
    if (record.isEmpty()) {
        state.setStatus(QString());
        return;
    }
    width = record.value(QStringLiteral("width")).toInt(1920);
    height = record.value(QStringLiteral("height")).toInt(1080);
    const QString rateText = configuredRateText(record);
    bool parsed = false;
    fps = rateText.toDouble(&parsed);
    embeddedAudio = record.value(QStringLiteral("embeddedAudio")).toBool();
    isNdi = record.value(QStringLiteral("kind")).toString() == QLatin1String("NDI");
    if (width < 16 || width > 7680 || height < 16 || height > 4320 || !parsed || !std::isfinite(fps) || fps < 1
        || fps > 60) {
        state.setStatus(I18n::ui(QStringLiteral("Ungültiges Ausgabeformat")));
        return;
    }
    FramePeriod period = FramePeriod::fromRateText(rateText);
    if (isNdi) {
        openNdi(record);
    } else {
        openDeckLink(record);
        width = deckLink.width();
        height = deckLink.height();
        period = deckLink.period();
        fps = period.framesPerSecond();
    }
    if (!isOpen())
        return;
    timerActive = beginPreciseTimerPeriod();
    clock = PacingClock(period);
    clock.start(steadyNowNs());
    phaseLocked = false;
    lastPresentedPts = -1;
    nextPollTime = 0;
    if (embeddedAudio)
        startAudio();
}

void VideoWorker::openNdi(const QJsonObject& record)
{
    if (!runtime) {
        runtime = std::make_unique<Ndi>();
        std::lock_guard lock(state.mutex);
        state.ndiRuntimePath = runtime->loadedPath();
        state.ndiRuntimeStandIn = runtime->standIn();
    }
    if (!runtime->usable()) {
        state.setStatus(I18n::ui(QStringLiteral("NDI Runtime 6 nicht verfügbar")));
        return;
    }
    QString name = record.value(QStringLiteral("target")).toString().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Trevask Lumorin");
    const bool asynchronous = environmentIntegerIs("LUMORIN_ASYNC_NDI", 1)
        && (!qEnvironmentVariableIsSet("LUMORIN_SYNC_NDI") || environmentIntegerIs("LUMORIN_SYNC_NDI", 0));
    if (!ndi.open(*runtime, name.toUtf8(), asynchronous)) {
        state.setStatus(I18n::ui(QStringLiteral("NDI-Sender konnte nicht gestartet werden")));
        return;
    }
    state.setStatus(I18n::ui(embeddedAudio ? QStringLiteral("NDI aktiv · Video und Audio")
                                           : QStringLiteral("NDI aktiv · nur Video")));
}

void VideoWorker::openDeckLink(const QJsonObject& record)
{
    QString status;
    deckLink.open(record, embeddedAudio, status);
    state.setStatus(status);
}

void VideoWorker::startAudio()
{
    audioStop = false;
    Ndi* ndiRuntime = ndi.isOpen() ? runtime.get() : nullptr;
    NDIlib_send_instance_type sender = ndi.handle();
    DeckLinkApi::Output* output = deckLink.output();
    audioThread = std::thread([this, ndiRuntime, sender, output] {
        state.runAudio(ndiRuntime, sender, output, audioStop);
    });
}

void VideoWorker::close()
{
    if (timerActive)
        endPreciseTimerPeriod();
    timerActive = false;
    if (audioThread.joinable()) {
        {
            // Set under the mutex so the audio thread cannot miss it between test and wait.
            std::lock_guard lock(state.mutex);
            audioStop = true;
        }
        state.wake.notify_all();
        audioThread.join();
    }
    deckLink.close();
    ndi.close();
}

bool VideoWorker::compose(const Turn& turn)
{
    if (!composed.isNull() && source.image.cacheKey() == lastSourceKey && source.fade == lastFade
        && turn.layoutChanges == lastLayoutCount)
        return false;
    const bool precomposed = configuration.value(QStringLiteral("precomposed")).toBool();
    if (precomposed && source.image.width() == width && source.image.height() == height)
        composed = source.image;
    else if (isPackedUyvy(source.image))
        composed = QImage(); // a device of another size: nothing is sent rather than garbage
    else
        composed = VideoLayout::raster(source.image, width, height, source.fade, turn.layout, isNdi);
    if (isNdi)
        composed = NdiOutput::sendable(composed, turn.layout.value(QStringLiteral("noBackground")).toBool());
    lastSourceKey = source.image.cacheKey();
    lastFade = source.fade;
    lastLayoutCount = turn.layoutChanges;
    composedChanged = true;
    return true;
}

// Writes a changed composed frame into the DeckLink frame (packing 32-bit pictures to 4:2:2);
// NDI takes the composed frame as it is. False when the device frame could not be written.
bool VideoWorker::prepareDevice()
{
    if (composed.isNull() || !deckLink.isOpen())
        return true;
    const bool written = deckLink.prepare(composed, composedChanged);
    if (written)
        composedChanged = false;
    return written;
}

// How long before a deadline the turn starts: the recent peak of composing and packing plus a
// margin for waking up, at most half a period so the choice of frame stays close to its
// deadline. The peak decays, so one slow frame does not move every later choice forward.
void VideoWorker::notePreparation(qint64 durationNs)
{
    preparationPeakNs = std::max(durationNs, preparationPeakNs - preparationPeakNs / 32);
}

qint64 VideoWorker::preparationLead() const
{
    constexpr qint64 WakeMarginNs = 2000000;
    return std::min(preparationPeakNs + WakeMarginNs, clock.framePeriod().nanosecondsAt(1) / 2);
}

void VideoWorker::deliver(const Turn& turn, bool prepared)
{
    if (composed.isNull())
        return;
    int polled = -1;
    bool success = true;
    const qint64 sendStart = steadyNowNs();
    if (ndi.isOpen()) {
        const bool noBackground = turn.layout.value(QStringLiteral("noBackground")).toBool();
        ndi.send(composed, NdiOutput::fourCCFor(composed, noBackground), fps, source.ptsUs);
        if (nextPollTime == 0 || sendStart >= nextPollTime) {
            polled = ndi.connections();
            nextPollTime = sendStart + ConnectionPollIntervalNs;
        }
    } else {
        success = prepared && deckLink.display();
    }
    const qint64 sendEnd = steadyNowNs();
    account(sendStart, sendEnd, success, polled, turn.queued);
}

void VideoWorker::account(qint64 sendStart, qint64 sendEnd, bool success, int polled, int queued)
{
    std::lock_guard lock(state.mutex);
    const qint64 deadline = clock.deadline();
    ++state.videoSendCalls;
    const qint64 duration = (sendEnd - sendStart) / 1000;
    if (duration >= 1) {
        state.videoSendTotalUs += duration;
        state.videoSendMaxUs = qMax(state.videoSendMaxUs, duration);
    }
    const qint64 lateness = (sendStart - deadline) / 1000;
    if (lateness >= 1)
        state.videoDeadlineLagMaxUs = qMax(state.videoDeadlineLagMaxUs, lateness);
    // Trace times are the end of the delivery, not the moment this lock was won, so that a
    // reader holding the lock cannot make a punctual frame look late.
    const qint64 now = sendEnd;
    if (duration > std::llround(1000000.0 / fps) || lateness > std::llround(2000000.0 / fps)) {
        ExternalVideo::State::appendLimited(state.videoTimingEvents,
                                            QJsonObject{{"elapsedUs", (now - state.traceOrigin) / 1000},
                                                        {"ptsUs", source.ptsUs},
                                                        {"sendUs", duration},
                                                        {"deadlineLagUs", lateness},
                                                        {"queued", int(state.videoQueue.size())}},
                                            ExternalVideo::State::TimingEventCapacity);
    }
    if (success) {
        if (state.frames == 0)
            state.firstDeliveryTime = sendEnd;
        else
            state.videoOutputGapMaxUs = qMax(state.videoOutputGapMaxUs, (sendEnd - state.lastDeliveryTime) / 1000);
        ++state.frames;
        state.lastDeliveryTime = sendEnd;
        state.videoPresentedPtsUs = source.ptsUs;
        if (state.frameTraceEnabled) {
            if (state.presentedTraces.isEmpty())
                state.firstPresentedPtsUs = source.ptsUs;
            ExternalVideo::State::appendTrace(state.presentedTraces, {(now - state.traceOrigin) / 1000, source.ptsUs,
                                                                      (deadline - state.traceOrigin) / 1000,
                                                                      qint32(queued), duration});
        }
    } else {
        state.status = I18n::ui(QStringLiteral("Blackmagic-Frameausgabe fehlgeschlagen"));
    }
    if (polled >= 0) {
        ++state.ndiConnectionPollCalls;
        state.ndiConnections = polled;
    }
    state.ndiAsync = ndi.asynchronous();
}

void VideoWorker::advanceDeadline(qint64 now)
{
    if (state.presentationClock == QLatin1String("pcm-nearest")) {
        const qint64 periodUs = std::llround(1000000.0 / fps);
        clock.advanceWithTolerance(now, std::clamp<qint64>(11 * periodUs - 150000, 0, 200000) * 1000);
    } else if (state.legacyPacing && !state.transportPhase) {
        clock.advanceLegacy(now);
    } else {
        clock.advanceBoundedPhase(now);
    }
}

// Waits on the monotonic clock; a spurious or unrelated wake-up goes back to waiting, so a
// frame never leaves early. Ends at once on stop or a new configuration.
bool VideoWorker::sleepUntil(qint64 deadline, qint64 seenChanges)
{
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (state.stopRequested)
            return false;
        if (state.configurationChanges != seenChanges || steadyNowNs() >= deadline)
            return true;
        state.wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
    }
}
