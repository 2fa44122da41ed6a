#include "selfcheck/transportretentionchecks.h"

#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "output/floataudioformat.h"
#include "selfcheck/selfcheckharness.h"

#include <QAtomicInt>
#include <QAudioBuffer>
#include <QAudioFormat>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

#include <memory>

// Every scenario drives an engine without cue runtime whose audio goes to external outputs
// only, so its transports get routed audio: the configuration in which a pass's child engine
// ends a cue with an audio tail, a retained transport or both.

namespace {

constexpr int PrimingPatienceMs = 6000;
constexpr int CueFileMs = 1200;
constexpr int PoolFileMs = 2200;

struct EndBehaviour
{
    bool drainTail = false;
    bool retain = false;
};

// Weak references to what a retained transport must keep across plays.
struct KeptTransport
{
    QPointer<TrackTransport> transport;
    QPointer<ThreadedPlayer> secondPlayer;
};

std::unique_ptr<Engine> externalAudioEngine(EndBehaviour end)
{
    auto engine = std::make_unique<Engine>();
    engine->externalAudio = true;
    engine->holdAtEnd = end.drainTail;
    engine->pauseAtEnd = end.retain;
    return engine;
}

// Two cues of the same file, merged into one linked cue at index 0 with two audio tracks.
bool linkTwice(Engine& engine, const QString& path)
{
    engine.addMedia({ path, path });
    return engine.linkCues({ 0, 1 });
}

void setCueKey(Engine& engine, const QString& key, const QJsonValue& value)
{
    QJsonObject cue = engine.cues.at(0).toObject();
    cue.insert(key, value);
    engine.cues[0] = cue;
}

bool playFirst(Engine& engine)
{
    engine.selectedIndex = 0;
    return engine.command(QStringLiteral("play"), QJsonObject());
}

void enableRelay(Engine& engine)
{
    QMutexLocker lock(&engine.audioRelay->mutex);
    engine.audioRelay->active = true;
}

// The consumer runs on the decoding threads, hence the atomic counter.
void countBuffers(Engine& engine, QAtomicInt& counter)
{
    engine.audioRelay->set([&counter](const QString&, const QAudioBuffer&, qint64) { counter.fetchAndAddRelaxed(1); });
}

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void deliverDeferredDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int retainedRestarts(const Engine& engine)
{
    return engine.statistics.retainedTransportRestarts;
}

ThreadedPlayer* secondLanePlayer(const TrackTransport* transport)
{
    return transport && transport->lanes.size() > 1 ? transport->lanes.at(1).player : nullptr;
}

bool primed(const Engine& engine)
{
    return engine.transport() && !engine.transport()->priming;
}

bool lanesPlaying(const Engine& engine)
{
    if (!primed(engine))
        return false;
    for (const TrackTransport::Lane& lane : std::as_const(engine.transport()->lanes)) {
        if (lane.player->playbackState() != QMediaPlayer::PlayingState)
            return false;
    }
    return true;
}

bool audioLanesPlaying(const TrackTransport& transport)
{
    for (const TrackTransport::Lane& lane : transport.lanes) {
        if (lane.output && lane.player->playbackState() != QMediaPlayer::PlayingState)
            return false;
    }
    return true;
}

bool lanesPaused(const TrackTransport& transport)
{
    for (const TrackTransport::Lane& lane : transport.lanes) {
        if (lane.player->playbackState() != QMediaPlayer::PausedState)
            return false;
    }
    return true;
}

bool audioLanesSilent(const TrackTransport& transport)
{
    for (const TrackTransport::Lane& lane : transport.lanes) {
        if (lane.output && lane.output->volume != 0.0f)
            return false;
    }
    return true;
}

// Blocking a lane player's signals holds back both its relay submission and its priming.
void blockLaneBuffers(const TrackTransport& transport, bool blocked)
{
    for (const TrackTransport::Lane& lane : transport.lanes) {
        if (lane.player->audioBufferFormat().isValid())
            lane.player->blockSignals(blocked);
    }
}

void logRetainedRegression(const Engine& engine, int pass, int buffersBefore, int buffersAfter)
{
    const TrackTransport* transport = engine.transport();
    QJsonArray lanes;
    if (transport) {
        for (const TrackTransport::Lane& lane : transport->lanes) {
            lanes.append(QJsonObject { { "primed", lane.audioSeen },
                                       { "position", double(lane.player->position()) },
                                       { "state", int(lane.player->playbackState()) },
                                       { "status", int(lane.player->mediaStatus()) } });
        }
    }
    const QJsonObject report { { "pass", pass },
                               { "buffersBefore", buffersBefore },
                               { "buffersAfter", buffersAfter },
                               { "ready", engine.transportRetained },
                               { "loading", transport ? transport->priming : false },
                               { "loadStage", transport && transport->primingStarted ? 1 : 0 },
                               { "position", double(transport ? transport->currentMs() : engine.position()) },
                               { "lanes", lanes } };
    qWarning().noquote() << "Retained transport regression"
                         << QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Compact));
}

// Scenario 1: a lane that runs out exactly at the transport's end keeps its player running
// while the transport holds its end, so that the audio tail can still be collected.
int linkedTransportAtItsEnd(const QString& cueFile)
{
    const auto engine = externalAudioEngine({ true, false });
    if (!linkTwice(*engine, cueFile))
        return 504;
    setCueKey(*engine, QStringLiteral("timelineOutMs"), CueFileMs);
    if (!engine->command(QStringLiteral("play"), QJsonObject()))
        return 505;
    if (!waitUntil([&] { return lanesPlaying(*engine); }, PrimingPatienceMs))
        return 505;
    TrackTransport& transport = *engine->transport();
    transport.timer.stop();
    transport.positionMs = transport.endMs;
    transport.clock.restart();
    transport.update(false);
    if (!audioLanesPlaying(transport))
        return 506;
    engine->command(QStringLiteral("stop"), QJsonObject());
    return 0;
}

// Second pass of scenario 2, right after the reuse play: with every lane's audio held back
// the transport may neither finish priming nor let its position run.
int reuseWaitsForAudio(Engine& engine, const KeptTransport& kept)
{
    runEvents(450);
    if (engine.transportRetained || (engine.transport() && engine.transport()->currentMs() > 20))
        return 503;
    if (engine.transport()) {
        blockLaneBuffers(*engine.transport(), false);
        for (const TrackTransport::Lane& lane : std::as_const(engine.transport()->lanes))
            lane.player->setPosition(0);
    }
    if (!kept.transport || engine.transport() != kept.transport || secondLanePlayer(engine.transport()) != kept.secondPlayer
        || !kept.secondPlayer || retainedRestarts(engine) != 1)
        return 496;
    return 0;
}

int retainedPass(Engine& engine, int pass, const QAtomicInt& counter, int baseline, KeptTransport& kept)
{
    if (!playFirst(engine) || !engine.transport())
        return 495;
    enableRelay(engine);
    if (pass == 0) {
        kept = { engine.transport(), secondLanePlayer(engine.transport()) };
    } else if (const int code = reuseWaitsForAudio(engine, kept)) {
        return code;
    }
    if (!waitUntil([&] { return engine.transportRetained && counter.loadRelaxed() > baseline; }, 4000)) {
        logRetainedRegression(engine, pass, baseline, counter.loadRelaxed());
        return 497;
    }
    if (!engine.transport() || engine.transport()->state != QMediaPlayer::PausedState)
        return 501;
    if (!lanesPaused(*engine.transport()))
        return 502;
    return 0;
}

// A changed track makes the next play build a new transport; a stop then releases everything.
int replacementTrack(Engine& engine, const QString& folder, const KeptTransport& kept)
{
    const QString replacement = QDir(folder).filePath(QStringLiteral("replacement.wav"));
    if (!wave(replacement, CueFileMs))
        return 498;
    QJsonObject cue = engine.cues.at(0).toObject();
    QJsonArray tracks = cue.value(QStringLiteral("mediaTracks")).toArray();
    QJsonObject second = tracks.at(1).toObject();
    second.insert(QStringLiteral("mediaPath"), replacement);
    tracks[1] = second;
    cue.insert(QStringLiteral("mediaTracks"), tracks);
    engine.cues[0] = cue;
    if (!playFirst(engine) || !engine.transport() || engine.transport() == kept.transport || retainedRestarts(engine) != 1)
        return 499;
    engine.stopPlayback();
    deliverDeferredDeletions();
    if (engine.transport() || kept.transport || kept.secondPlayer || engine.player.audioBufferFormat() != floatAudioFormat(2))
        return 500;
    return 0;
}

// Scenario 2: a cue that ends with an audio tail and retention keeps its paused transport, and
// the next play of the same cue restarts that very transport from its in point.
int retainedTransport(const QString& folder, const QString& cueFile)
{
    QAtomicInt counter;
    const auto engine = externalAudioEngine({ true, true });
    if (!linkTwice(*engine, cueFile))
        return 494;
    setCueKey(*engine, QStringLiteral("timelineOutMs"), 300);
    countBuffers(*engine, counter);
    int baseline = 0;
    KeptTransport kept;
    for (int pass = 0; pass < 2; ++pass) {
        if (const int code = retainedPass(*engine, pass, counter, baseline, kept))
            return code;
        if (pass == 0) {
            baseline = counter.loadRelaxed();
            blockLaneBuffers(*engine->transport(), true);
        }
    }
    return replacementTrack(*engine, folder, kept);
}

// Scenario 3: without retention every stop gives the engine's player its own outputs back.
int releaseAfterStop(const QString& cueFile)
{
    const auto engine = externalAudioEngine({});
    if (!linkTwice(*engine, cueFile))
        return 342;
    for (int play = 0; play < 3; ++play) {
        if (!playFirst(*engine) || !waitUntil([&] { return primed(*engine); }, PrimingPatienceMs))
            return 343;
        engine->stopPlayback();
        runEvents(50);
        if (engine->player.audioBufferFormat() != floatAudioFormat(2))
            return 344;
    }
    return 0;
}

// Scenario 4: retention without an audio tail; three plays share one transport and its players.
int retainedTransportReused(const QString& cueFile)
{
    const auto engine = externalAudioEngine({ false, true });
    if (!linkTwice(*engine, cueFile))
        return 520;
    setCueKey(*engine, QStringLiteral("timelineOutMs"), 300);
    KeptTransport kept;
    for (int play = 0; play < 3; ++play) {
        if (!playFirst(*engine) || !engine->transport())
            return 521;
        if (play == 0)
            kept = { engine->transport(), secondLanePlayer(engine->transport()) };
        else if (!kept.transport || engine->transport() != kept.transport || !kept.secondPlayer
                 || secondLanePlayer(engine->transport()) != kept.secondPlayer)
            return 522;
        if (!waitUntil([&] { return engine->transportRetained; }, 2500))
            return 523;
        if (!engine->transport() || engine->transport()->state != QMediaPlayer::PausedState)
            return 524;
    }
    engine->stopPlayback();
    deliverDeferredDeletions();
    if (engine->transport() || kept.transport || kept.secondPlayer)
        return 525;
    return 0;
}

// 1024 frames of stereo float silence stamped just before the cue's 100 ms out point.
QAudioBuffer lateBuffer()
{
    return QAudioBuffer(QByteArray(8192, '\0'), floatAudioFormat(2), 99000);
}

// The tail right after the natural end: stopped at the out point, lanes silent whatever the
// master level does, and a buffer that arrives late still reaches the relay.
int drainingTail(Engine& engine, const QAtomicInt& counter)
{
    if (!engine.transport() || engine.playbackState() != QMediaPlayer::StoppedState || engine.position() != 100
        || !engine.audioRelay->enabled())
        return 486;
    if (!audioLanesSilent(*engine.transport()))
        return 492;
    for (int db = 0; db >= -11; --db) {
        engine.masterDb = db;
        engine.applyVolume();
    }
    if (!audioLanesSilent(*engine.transport())) {
        qWarning() << "Gain update interrupted natural audio drain";
        return 493;
    }
    const TrackTransport& transport = *engine.transport();
    ThreadedPlayer* buffers = transport.lanes.isEmpty() ? nullptr : transport.lanes.first().player;
    if (!buffers || !buffers->audioBufferFormat().isValid())
        return 487;
    const int before = counter.loadRelaxed();
    emit buffers->audioBufferReceived(lateBuffer());
    if (counter.loadRelaxed() <= before)
        return 488;
    return 0;
}

} // namespace

namespace TransportRetentionChecks {

int linkedTransports(const QString& folder)
{
    const QString cueFile = QDir(folder).filePath(QStringLiteral("cue.wav"));
    if (const int code = linkedTransportAtItsEnd(cueFile))
        return code;
    if (const int code = retainedTransport(folder, cueFile))
        return code;
    if (const int code = releaseAfterStop(cueFile))
        return code;
    return retainedTransportReused(cueFile);
}

int audioDrain(const QString& folder)
{
    const QString pool = QDir(folder).filePath(QStringLiteral("pool.wav"));
    if (!QFileInfo::exists(pool) && !wave(pool, PoolFileMs))
        return 480;
    QAtomicInt counter;
    const auto engine = externalAudioEngine({ true, false });
    countBuffers(*engine, counter);
    if (!linkTwice(*engine, pool))
        return 483;
    setCueKey(*engine, QStringLiteral("timelineOutMs"), 100);
    setCueKey(*engine, QStringLiteral("endAction"), QStringLiteral("Stop"));
    if (!playFirst(*engine))
        return 484;
    enableRelay(*engine);
    if (!waitUntil([&] { return engine->activeIndex < 0; }, PrimingPatienceMs))
        return 485;
    if (const int code = drainingTail(*engine, counter))
        return code;
    engine->command(QStringLiteral("stop"), QJsonObject());
    if (engine->transport() || engine->audioRelay->enabled())
        return 489;
    setCueKey(*engine, QStringLiteral("timelineOutMs"), 500);
    if (!playFirst(*engine) || !waitUntil([&] { return primed(*engine); }, PrimingPatienceMs))
        return 490;
    runEvents(180);
    if (engine->activeIndex < 0 || !engine->transport() || engine->transport()->state != QMediaPlayer::PlayingState)
        return 491;
    engine->command(QStringLiteral("stop"), QJsonObject());
    return 0;
}

}
