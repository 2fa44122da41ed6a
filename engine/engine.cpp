#include "engine/engine.h"

#include "engine/cueplayback.h"
#include "engine/mediapathresolver.h"
#include "engine/ownplayerbackend.h"
#include "engine/tracktransport.h"
#include "output/floataudioformat.h"
#include "video/alphavideofollower.h"

namespace {

bool validIndex(int index, const QJsonArray& list)
{
    return index >= 0 && index < list.size();
}

} // namespace

Engine::Engine(QObject* parent)
    : QObject(parent)
    , audioRouting(this)
    , audioRelay(QSharedPointer<DecodedAudioRelay>::create())
    , player(this)
{
    audioRouting.onFailure = [this](const QString& message) {
        stopPlayback();
        activeIndex = -1;
        lastError = message;
        emit changed();
    };
    defaults = builtInDefaults();
    project = builtInProject();
    audioOutput.enabled = true;
    player.setAudioOutput(audioOutput);
    player.setAudioBufferFormat(floatAudioFormat(2));
    wirePlayer();
    alphaVideo = std::make_unique<AlphaVideoFollower>(&player);
    backEnd = std::make_unique<OwnPlayerBackEnd>(*this);
}

// The members go in reverse order of declaration: the back end with the runtime's passes, the
// transports, then the player with its outputs, and the relay last.
Engine::~Engine()
{
    stopPlayback();
    {
        QMutexLocker lock(&audioRelay->mutex);
        audioRelay->active = false;
    }
    audioRelay->set({});
    player.setAudioBufferFormat({});
    // Nobody may read the engine while its members go one by one: the runtime announces its
    // last stop as it goes, and the player may report while it stops.
    disconnect(this, &Engine::changed, nullptr, nullptr);
    disconnect(this, &Engine::framesChanged, nullptr, nullptr);
    disconnect(&player, nullptr, this, nullptr);
}

CueRuntime* Engine::runtime() const
{
    return backEnd->runtime();
}

TrackTransport* Engine::transport() const
{
    return ownTransport.get();
}

void Engine::adoptRetainedTransport(std::unique_ptr<TrackTransport> kept)
{
    if (ownTransport)
        releaseTransport();
    ownTransport = std::move(kept);
    ownTransport->setParent(nullptr);
    transportRetained = true;
}

QJsonObject Engine::builtInDefaults()
{
    // Two groups, the second merged key by key, so a template that carries only the first
    // group still reads like the record an older show was made with.
    QJsonObject result {
        { "imageDurationMs", 10000 }, { "gainDb", 0 },          { "endAction", "Stop" },
        { "audioDevice", "" },        { "outputId", "" },       { "audioMode", "Stereo" },
        { "leftChannel", 1 },         { "rightChannel", 2 },
    };
    const QJsonObject waitsAndLoops {
        { "preWaitMs", 0 },      { "postWaitMs", 0 },       { "loopInfinite", true },    { "loopPlayCount", 1 },
        { "loopCrossfadeEnabled", false }, { "loopCrossfadeMs", 1000 }, { "loopEndAction", "Stop" },
        { "videoEndAction", "Empty" },
    };
    for (auto it = waitsAndLoops.begin(); it != waitsAndLoops.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

QJsonObject Engine::builtInProject()
{
    return QJsonObject { { "schemaVersion", 1 }, { "name", "Untitled" }, { "outputs", QJsonArray() },
                         { "dmxPresets", QJsonArray() } };
}

void Engine::wirePlayer()
{
    connectPlayerAudio();
    connect(&player, &ThreadedPlayer::positionChanged, this, &Engine::onPlayerPosition);
    connect(&player, &ThreadedPlayer::durationChanged, this, &Engine::onPlayerDuration);
    connect(&player, &ThreadedPlayer::mediaStatusChanged, this, &Engine::onPlayerStatus);
    connect(&player, &ThreadedPlayer::playbackStateChanged, this, &Engine::changed);
    connect(this, &Engine::changed, this, &Engine::followAudioRouting);
    connect(&player, &ThreadedPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        lastError = text;
        emit changed();
    });
}

void Engine::connectPlayerAudio()
{
    if (playerRelay)
        return;
    // The relay is fed on the decoding thread; the connection keeps its own reference so the
    // relay outlives a buffer that is still being delivered while the engine goes away.
    const QSharedPointer<DecodedAudioRelay> relay = audioRelay;
    playerRelay = connect(&player, &ThreadedPlayer::audioBufferReceived, this,
                          [relay](const QAudioBuffer& buffer) { relay->submit(QStringLiteral("main"), buffer, 0); },
                          Qt::DirectConnection);
    if (decodedBuffersTaken)
        playerBuffers = connect(&player, &ThreadedPlayer::audioBufferReceived, this, &Engine::onDecodedBuffer);
}

void Engine::takeDecodedBuffers(bool take)
{
    if (take == decodedBuffersTaken)
        return;
    decodedBuffersTaken = take;
    // A player lent to a transport has no handlers now; they follow the flag when it comes back.
    if (!playerRelay)
        return;
    if (take) {
        playerBuffers = connect(&player, &ThreadedPlayer::audioBufferReceived, this, &Engine::onDecodedBuffer);
    } else {
        disconnect(playerBuffers);
        playerBuffers = {};
    }
}

void Engine::disconnectPlayerAudio()
{
    disconnect(playerRelay);
    disconnect(playerBuffers);
    playerRelay = {};
    playerBuffers = {};
}

void Engine::onPlayerDuration(qint64 durationMs)
{
    if (ownTransport)
        return;
    // The player reports 0 while it swaps its source; that must not wipe the length that the
    // probe or an earlier report already wrote into the cue.
    if (!playingProxy && validIndex(activeIndex, cues) && durationMs > 0) {
        QJsonObject cue = cues.at(activeIndex).toObject();
        cue.insert(QStringLiteral("durationMs"), durationMs);
        cues.replace(activeIndex, cue);
    }
    emit changed();
}

void Engine::onDecodedBuffer(const QAudioBuffer& buffer)
{
    if (ownTransport)
        return;
    audioRouting.submit(QStringLiteral("main"), buffer, 0);
    if (audioRouting.active())
        emit changed();
    // A multichannel cue hands on every buffer; a stereo one only while it plays.
    const bool multichannel = player.audioBufferFormat().channelCount() != 2;
    if (audioTap && (multichannel || (activeIndex >= 0 && player.playbackState() == QMediaPlayer::PlayingState)))
        audioTap(QStringLiteral("main"), buffer, 0);
}

bool Engine::fail(const QString& message)
{
    lastError = message;
    emit changed();
    return false;
}

QString Engine::mediaPath(const QJsonObject& record) const
{
    return MediaPathResolver(projectPath).absolutePath(record);
}

void Engine::newProject(QJsonObject templateObject)
{
    stopPlayback();
    project = builtInProject();
    const QJsonValue templateDefaults = templateObject.value(QStringLiteral("defaults"));
    defaults = templateDefaults.isObject() ? templateDefaults.toObject() : builtInDefaults();
    const QJsonObject templateProject = templateObject.value(QStringLiteral("project")).toObject();
    for (const char* key : { "outputs", "dmxDefaults", "dmxPresets", "dmxIO", "midiInput", "midiOutput" }) {
        const QString name = QString::fromLatin1(key);
        if (templateProject.contains(name))
            project.insert(name, templateProject.value(name));
    }
    project.insert(QStringLiteral("name"), QStringLiteral("Untitled"));
    cues = QJsonArray();
    projectPath.clear();
    pendingProbes.clear();
    selectedIndex = -1;
    activeIndex = -1;
    masterDb = 0.0;
    muted = false;
    lastError.clear();
    backEnd->documentReplaced();
    emit changed();
}

int Engine::indexOfCue(const QString& id) const
{
    for (int index = 0; index < cues.size(); ++index) {
        if (cues.at(index).toObject().value(QStringLiteral("id")).toString() == id)
            return index;
    }
    return -1;
}
