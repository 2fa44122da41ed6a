#include "runtime/cueruntime.h"

#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "engine/mediaformats.h"
#include "engine/tracktransport.h"
#include "video/framemailbox.h"
#include "video/framereleasethread.h"

#include <QMediaMetaData>
#include <QMutexLocker>

#include <algorithm>

// The pass object and its start: a new or reused pass, its child engine configured for the
// run's cue, the hooks it installs in the child, and the frame handler that turns the child's
// pictures into runtime state.

namespace {

bool isKind(const QJsonObject& track, const char* kind)
{
    return track.value(QStringLiteral("kind")).toString() == QLatin1String(kind);
}

void setRelayEnabled(DecodedAudioRelay& relay, bool enabled)
{
    QMutexLocker lock(&relay.mutex);
    relay.active = enabled;
}

bool independentTransportTimers()
{
    static const bool independent = qEnvironmentVariableIntValue("LUMORIN_TRANSPORT_INDEPENDENT_TIMERS") == 1;
    return independent;
}

// The output record of `cue` when it embeds the cue's audio in a sender's stream.
bool embedsAudio(const QJsonObject& output, const QJsonObject& cue)
{
    static const QStringList senders { QStringLiteral("NDI"), QStringLiteral("DeckLink"), QStringLiteral("UltraStudio") };
    return output.value(QStringLiteral("id")) == cue.value(QStringLiteral("outputId"))
        && senders.contains(output.value(QStringLiteral("kind")).toString())
        && output.value(QStringLiteral("embeddedAudio")).toBool();
}

QJsonObject childCue(const QJsonObject& cue, int playCount)
{
    QJsonObject copy = cue;
    const bool looping = CuePlayback::looping(cue);
    const qint64 fade = CuePlayback::crossfade(cue, CuePlayback::integer(cue, QStringLiteral("durationMs"), 0));
    copy.insert(QStringLiteral("endAction"), QStringLiteral("Stop"));
    copy.insert(QStringLiteral("preWaitMs"), 0);
    copy.insert(QStringLiteral("postWaitMs"), 0);
    copy.insert(QStringLiteral("runtimeCrossfade"),
                looping && CuePlayback::boolean(cue, QStringLiteral("loopCrossfadeEnabled"), false));
    copy.insert(QStringLiteral("runtimeFadeInMs"), playCount > 0 ? fade : 0);
    const bool fadesOut = looping && (CuePlayback::infinite(cue) || playCount + 1 < CuePlayback::playCount(cue));
    copy.insert(QStringLiteral("runtimeFadeOutMs"), fadesOut ? fade : 0);
    return copy;
}

} // namespace

// A still has no sound; a cue whose own media or any of whose tracks is anything else may have.
bool CueRuntime::mayHaveSound(const QJsonObject& cue)
{
    const QString path = QStringLiteral("mediaPath");
    const QJsonArray tracks = cue.value(QStringLiteral("mediaTracks")).toArray();
    return !MediaFormats::isImage(cue.value(path).toString())
        || std::any_of(tracks.begin(), tracks.end(), [&path](const QJsonValue& track) {
               return !MediaFormats::isImage(track.toObject().value(path).toString());
           });
}

CueRuntime::Cycle::Cycle()
    : engine(std::make_unique<Engine>())
{
}

CueRuntime::Cycle::~Cycle()
{
    // No decoding thread may call into this pass once it starts to go.
    frames.reset();
    DecodedAudioRelay& relay = *engine->audioRelay;
    setRelayEnabled(relay, false);
    relay.set({});
    engine->audioTap = {};
    QObject::disconnect(&sink, nullptr, this, nullptr);
    engine.reset();
}

void CueRuntime::Cycle::dropWaitingFrame()
{
    if (frames)
        frames->discard();
}

void CueRuntime::Cycle::awaitSoughtPicture(qint64 positionMs, qint64 nowMs)
{
    dropWaitingFrame();
    intake.seekedToMs = positionMs;
    intake.seekedAtMs = nowMs;
}

bool CueRuntime::Cycle::FrameIntake::accepts(qint64 frameMs, qint64 nowMs)
{
    if (seekedToMs < 0)
        return true;
    const bool newPosition = frameMs >= seekedToMs - SeekEarlyMs && frameMs <= seekedToMs + SeekLateMs;
    if (!newPosition && nowMs - seekedAtMs < SeekWaitMs)
        return false;
    seekedToMs = -1;
    return true;
}

QString CueRuntime::Cycle::currentId()
{
    QMutexLocker lock(&mutex);
    return passId;
}

const QJsonObject* CueRuntime::Cycle::videoLaneTrack() const
{
    if (!engine->transport())
        return nullptr;
    for (const TrackTransport::Lane& lane : std::as_const(engine->transport()->lanes)) {
        if (lane.player == &engine->player)
            return isKind(lane.track, "video") ? &lane.track : nullptr;
    }
    return nullptr;
}

// Where each audio source of the cue stands, in its own media time, at the cue position `atMs`:
// the single file's, and each track's, which starts at its offset and from its in point.
static QHash<QString, qint64> sourceTimesUs(const QJsonArray& tracks, qint64 atMs)
{
    QHash<QString, qint64> times;
    times.insert(QStringLiteral("main"), atMs * 1000);
    for (const QJsonValue& item : tracks) {
        const QJsonObject track = item.toObject();
        const qint64 offset = CuePlayback::integer(track, QStringLiteral("offsetMs"), 0);
        const qint64 trackIn
            = CuePlayback::integer(track.value(QStringLiteral("settings")).toObject(), QStringLiteral("inMs"), 0);
        times.insert(track.value(QStringLiteral("id")).toString(), std::max(atMs - offset, trackIn) * 1000);
    }
    return times;
}

void CueRuntime::Cycle::setAudioHeads(const QJsonArray& tracks, qint64 fromMs)
{
    headUs = sourceTimesUs(tracks, fromMs);
}

void CueRuntime::Cycle::waitForSeek(const QJsonArray& tracks, qint64 toMs)
{
    seekToUs = sourceTimesUs(tracks, toMs);
}

qint64 CueRuntime::Cycle::videoLaneOffsetMs() const
{
    if (!engine->transport())
        return 0;
    for (const TrackTransport::Lane& lane : std::as_const(engine->transport()->lanes)) {
        if (lane.player == &engine->player)
            return CuePlayback::integer(lane.track, QStringLiteral("offsetMs"), 0);
    }
    return 0;
}

qint64 CueRuntime::Cycle::visualPosition() const
{
    if (lastFrameMs < 0)
        return engine->position();
    const QJsonObject* track = videoLaneTrack();
    if (!track)
        return lastFrameMs;
    const qint64 start = CuePlayback::integer(*track, QStringLiteral("offsetMs"), 0)
        + CuePlayback::integer(track->value(QStringLiteral("settings")).toObject(), QStringLiteral("inMs"), 0);
    const qint64 position = engine->position();
    return position >= start ? lastFrameMs : position;
}

// A seek may come before the child has opened its media and knows its length; once it knows,
// a start beyond the media becomes its last millisecond, where the pass still finds a picture
// and sound to start on and then ends by itself (at the very end no frame begins, and a pass
// would wait for its head frame in vain).
qint64 CueRuntime::Cycle::startPosition(qint64 inMs) const
{
    return startPositionMs < 0 ? inMs : withinMedia(startPositionMs);
}

qint64 CueRuntime::Cycle::withinMedia(qint64 positionMs) const
{
    const qint64 length = engine->duration();
    return length > 0 && positionMs >= length ? std::max<qint64>(0, length - 1) : positionMs;
}

void CueRuntime::Cycle::pauseMedia()
{
    if (engine->transport())
        engine->transport()->pause();
    else
        engine->player.pause();
}

void CueRuntime::Cycle::playMedia()
{
    if (engine->transport())
        engine->transport()->play();
    else
        engine->player.play();
}

bool CueRuntime::Cycle::playersSettled() const
{
    if (!engine->player.settled())
        return false;
    const TrackTransport* transport = engine->transport();
    if (!transport)
        return true;
    return std::all_of(transport->lanes.cbegin(), transport->lanes.cend(),
                       [](const TrackTransport::Lane& lane) { return lane.player->settled(); });
}

// A finished pass that no longer sounds can play the next iteration, unless its child still
// holds a transport paused at the end that it has not retained for a restart.
bool CueRuntime::reusable(const Cycle& pass, qint64 nowMs)
{
    const Engine& child = *pass.engine;
    return pass.finished && nowMs >= pass.endMs
        && (!child.transport() || !child.pauseAtEnd || child.transportRetained);
}

std::unique_ptr<CueRuntime::Cycle> CueRuntime::takeReusablePass(Run& run, qint64 nowMs)
{
    for (auto it = run.cycles.begin(); it != run.cycles.end(); ++it) {
        if (reusable(**it, nowMs)) {
            std::unique_ptr<Cycle> taken = std::move(*it);
            run.cycles.erase(it);
            return taken;
        }
    }
    return nullptr;
}

// A reused pass keeps its child engine, sink and decoders; only its pass state starts over.
static void resetReusedPass(CueRuntime::Cycle& pass)
{
    setRelayEnabled(*pass.engine->audioRelay, false);
    // A picture of the last iteration still on its way is not this one's.
    pass.dropWaitingFrame();
    pass.intake = {};
    pass.pictureCatchUp = {};
    QMutexLocker lock(&pass.mutex);
    pass.startCheckPending = false;
    pass.catchUpMs = 0;
    pass.primed.clear();
    pass.deliveredEndUs.clear();
    pass.effects.clear();
    pass.audioSeen = false;
    pass.anchored = false;
    pass.live = false;
    pass.lastFrameMs = -1;
    FrameReleaseThread::instance().hand(pass.lastFrame);
    pass.audioSources = QJsonArray();
    pass.finished = false;
    pass.counted = false;
    pass.primeSeeked = false;
    pass.endMs = 0;
    pass.endPositionMs = 0;
    pass.holdsUntilMs = -1;
    pass.blend = 1.0;
    pass.opacity = 1.0;
    pass.frameRate = 0.0;
    pass.embeddedAudio = false;
    pass.soundCard = false;
    pass.onSoundCards = false;
    pass.lateOnCardsSinceMs = -1;
    pass.headReady = false;
    pass.startPositionMs = -1;
    pass.seekOnReleaseMs = -1;
    pass.headMoved = false;
    pass.aheadMs = 0;
    pass.decoderAheadMs = 0;
    pass.seekToUs.clear();
    pass.soughtOnCards = false;
    pass.splicingIds.clear();
    pass.placementHeld = false;
    pass.pictureFollowsSound = false;
    pass.fadeInFromMs = -1;
    pass.soundsFromMs = 0;
    pass.anchorsOnFirstAudio = false;
    pass.spanAudio.clear();
    pass.spanSeeded = false;
    pass.engine->lastError.clear();
    PlaybackDiagnostics::add(QStringLiteral("decoder.reuse"), PlaybackDiagnostics::nowUs(), 0, {});
}

bool CueRuntime::startCycle(Run& run, bool prepare)
{
    PlaybackDiagnostics::Scope scope(prepare ? QStringLiteral("decoder.preload") : QStringLiteral("decoder.start"),
                                     run.instanceId, 5000);
    std::unique_ptr<Cycle> pass = takeReusablePass(run, now());
    const bool fresh = !pass;
    if (fresh)
        pass = std::make_unique<Cycle>();
    else
        resetReusedPass(*pass);

    pass->startMs = now();
    pass->sinceStart.start();
    ++passSerial;
    const int number = run.playCount + (prepare ? 1 : 0);
    {
        QMutexLocker lock(&pass->mutex);
        pass->passId = run.instanceId + QLatin1Char(':') + QString::number(number) + QLatin1Char(':')
            + QString::number(passSerial);
    }
    pass->prepare = prepare;
    pass->passNumber = run.playCount + 1;
    pass->createdMs = now();
    const QString mediaPath = run.cue.value(QStringLiteral("mediaPath")).toString();
    pass->visualMedia = MediaFormats::isVideo(mediaPath);
    pass->intake.still = MediaFormats::isImage(mediaPath);
    if (pass->intake.still)
        pass->frameRate = 100.0;
    configureChild(run, *pass, prepare);
    {
        QMutexLocker lock(&pass->mutex);
        pass->keepsSpan = keepsSpan(run, *pass);
    }
    if (prepare && pass->keepsSpan && takeKeptSpan(run))
        seedKeptSpan(run, *pass);
    installHooks(*pass, fresh);
    pass->outputPreroll = engine.outputReady && !run.cue.value(QStringLiteral("outputId")).toString().isEmpty();
    pass->startAnchorMs = pass->startMs - CuePlayback::in(run.cue);
    pass->anchorMs = pass->startAnchorMs;

    Engine& child = *pass->engine;
    const int restartsBefore = child.statistics.retainedTransportRestarts;
    if (!child.command(QStringLiteral("play"), QJsonObject())) {
        engine.lastError = child.lastError;
        return false;
    }
    ++counters.childStarts;
    countChildStart(run, *pass, restartsBefore);
    pass->anchorsOnFirstAudio = pass->visualMedia && !pass->intake.still && !prepare && pass->passNumber == 1
        && !child.transport() && !pass->outputPreroll;
    setRelayEnabled(*child.audioRelay, true);
    if (child.transport()) {
        child.transport()->primePaused = true;
        pass->live = false;
    } else {
        pass->live = !pass->visualMedia;
    }
    pass->audible = !prepare;
    if (!prepare) {
        ++run.playCount;
        pass->counted = true;
    }
    run.cycles.push_back(std::move(pass));
    PlaybackStatistics& statistics = engine.statistics;
    statistics.peakDecoderCyclesPerCue = std::max(statistics.peakDecoderCyclesPerCue, int(run.cycles.size()));
    return true;
}

void CueRuntime::configureChild(Run& run, Cycle& pass, bool prepare)
{
    Engine& child = *pass.engine;
    child.externalClock = !independentTransportTimers();
    child.project = engine.project;
    child.defaults = engine.defaults;
    child.cues = QJsonArray { childCue(run.cue, run.playCount) };
    child.selectedIndex = 0;
    child.useProxies = engine.useProxies;
    // The child opens no sound output or routing of its own: its audio leaves only through the
    // runtime, to the senders and the sound cards.
    child.externalAudio = true;
    child.masterDb = -60.0;
    child.muted = engine.muted || pass.visualMedia || prepare;
    bool sendersOnly = engine.externalAudio;
    for (const QJsonValue& item : engine.project.value(QStringLiteral("outputs")).toArray()) {
        const QJsonObject output = item.toObject();
        if (!embedsAudio(output, run.cue))
            continue;
        pass.embeddedAudio = true;
        if (!output.value(QStringLiteral("localAudioMirror")).toBool())
            sendersOnly = true;
    }
    // A pass without sound never waits for the cards' lead.
    pass.soundCard = !sendersOnly && mayHaveSound(run.cue);
    child.holdAtEnd = pass.embeddedAudio || pass.soundCard;
    // Every looping child keeps its decoders for the next iteration.
    child.pauseAtEnd = CuePlayback::looping(run.cue);
    pass.audible = !prepare;

    const QJsonArray chain = run.cue.value(QStringLiteral("audioEffects")).toArray();
    pass.hasAudioEffects = !chain.isEmpty();
    const QJsonArray tracks = run.cue.value(QStringLiteral("mediaTracks")).toArray();
    {
        QMutexLocker lock(&pass.mutex);
        if (pass.hasAudioEffects) {
            pass.effects[QStringLiteral("main")].prepare(chain);
            for (const QJsonValue& item : tracks) {
                if (isKind(item.toObject(), "audio"))
                    pass.effects[item.toObject().value(QStringLiteral("id")).toString()].prepare(chain);
            }
        }
        pass.setAudioHeads(tracks, CuePlayback::in(child.cues.at(0).toObject()));
    }
    // Sharing the preview's graphics context lets the decoder hand over frames without a copy.
    pass.sink.setRhi(videoSink ? videoSink->rhi() : nullptr);
    child.player.setVideoSink(&pass.sink);
}

void CueRuntime::installHooks(Cycle& pass, bool fresh)
{
    Cycle* const target = &pass;
    DecodedAudioRelay& relay = *pass.engine->audioRelay;
    relay.set([this, target](const QString& source, const QAudioBuffer& buffer, qint64 positionMs) {
        receiveAudio(*target, source, buffer, positionMs);
    });
    setRelayEnabled(relay, true);
    if (fresh) {
        pass.frames = std::make_unique<FrameMailbox>(pass.sink, pass,
                                                     [this, target](const QVideoFrame& frame) { onFrame(*target, frame); });
    }
    pass.engine->audioTap = [this, target](const QString& source, const QAudioBuffer& buffer, qint64 positionMs) {
        if (target->audible && engine.audioTap)
            engine.audioTap(target->currentId() + QLatin1Char(':') + source, buffer, positionMs + target->anchorMs);
    };
}

void CueRuntime::countChildStart(Run& run, Cycle& pass, int restartsBefore)
{
    Q_UNUSED(run);
    const Engine& child = *pass.engine;
    PlaybackStatistics& statistics = engine.statistics;
    if (child.statistics.retainedTransportRestarts > restartsBefore)
        ++statistics.pooledLinkedTransportRestarts;
    const TrackTransport* transport = child.transport();
    if (!transport)
        return;
    if (transport->externalClock)
        ++statistics.runtimeClockedStarts;
    statistics.maxChildTimerStarts = std::max(statistics.maxChildTimerStarts, quint64(transport->timerStarts));
    if (!statistics.activeChildTimersSeen)
        statistics.activeChildTimersSeen = transport->timer.isActive();
}

void CueRuntime::onFrame(Cycle& pass, const QVideoFrame& frame)
{
    Engine& child = *pass.engine;
    const QString outputId = child.cues.isEmpty()
        ? QString()
        : child.cues.at(0).toObject().value(QStringLiteral("outputId")).toString();
    CueOutputFrame::Drops& drops = outputFrameDrops[outputId];
    drops.replaced += pass.frames->takeReplaced();
    if (!frame.isValid())
        return;
    const qint64 laneOffset = pass.videoLaneOffsetMs();
    const qint64 frameMs = laneOffset + frame.startTime() / 1000;
    if (!pass.intake.accepts(frameMs, now())) {
        ++drops.oldPosition;
        return;
    }
    if (pass.frameRate <= 0)
        pass.frameRate = child.player.metaData().value(QMediaMetaData::VideoFrameRate).toDouble();
    pass.lastFrameMs = frameMs;
    if (!pass.prepare && pass.live && frame.startTime() >= 0 && !pass.anchored) {
        qint64 expected = pass.startAnchorMs;
        pass.anchorMs.compare_exchange_strong(expected, now() - frame.startTime() / 1000 - laneOffset);
        pass.anchored = true;
    }
    catchUpPicture(pass, frameMs);
    // A still's child hands the same picture over again and again: the pass keeps its first frame,
    // so that nothing downstream composes it anew until its level or blend changes.
    const bool sameStill = pass.intake.still && pass.lastFrame.isValid();
    if (!sameStill) {
        QVideoFrame previous = std::exchange(pass.lastFrame, frame);
        FrameReleaseThread::instance().hand(previous);
    }
    const double opacity = pass.opacity;
    const double blend = pass.blend;
    pass.opacity = child.videoOpacity();
    pass.blend = fadeBlend(child, double(pass.visualPosition()));
    if (sameStill && pass.intake.stillShown && pass.opacity == opacity && pass.blend == blend)
        return;

    if (!pass.prepare && pass.live) {
        pass.intake.stillShown = pass.intake.still;
        publish();
        emit engine.framesChanged();
    }
}

// The crossfade level of a loop pass at cue-timeline position `position`: its fade in from the
// in point, its fade out to the out point.
double CueRuntime::fadeBlend(const Engine& child, double position)
{
    const QJsonObject copy = child.cues.isEmpty() ? QJsonObject() : child.cues.at(0).toObject();
    const double fadeIn = CuePlayback::number(copy, QStringLiteral("runtimeFadeInMs"), 0.0);
    const double fadeOut = CuePlayback::number(copy, QStringLiteral("runtimeFadeOutMs"), 0.0);
    double blend = 1.0;
    if (fadeIn > 0)
        blend = std::min(blend, (position - double(CuePlayback::in(copy))) / fadeIn);
    if (fadeOut > 0)
        blend = std::min(blend, (double(CuePlayback::out(copy, child.duration())) - position) / fadeOut);
    return blend > 0 ? std::min(blend, 1.0) : 0.0;
}
