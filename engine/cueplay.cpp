/*
 * Playback runs along two routes that share activeIndex and the engine's own player. playFile
 * drives that player directly, while playTracks lends it to a transport as one lane and creates
 * further players for the other tracks. Both continue in place when the selected cue is merely
 * paused, and both check their files before stopping what is running. A failure before
 * stopForNextPlayback therefore leaves the current playback alone, and a later one sets
 * activeIndex back to -1. While a transport runs, its callbacks lead back here to carry edits into
 * the lanes and to loop or stop the cue at its end.
 */
#include "engine/engine.h"

#include "app/i18n.h"
#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/tracktransport.h"
#include "output/floataudioformat.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>

// "play" without cue runtime: a single file (or proxy) through the engine's own player, a cue
// with media tracks through a new or a retained TrackTransport, and the end of such a cue.

namespace {

// A missing key and a value that is not a string both come out as empty text, so callers cannot
// tell them from a stored empty string.
QString textOf(const QJsonObject& record, const char* key)
{
    return record.value(QString::fromLatin1(key)).toString();
}

bool isKind(const QJsonObject& track, const char* kind)
{
    return textOf(track, "kind") == QLatin1String(kind);
}

// The output whose id, written as lower-case hexadecimal text, is `id`; the default output
// for an empty text; nothing when no present output carries that id.
std::optional<QAudioDevice> audioDeviceById(const QString& id)
{
    // The result is always filled for an empty id, so the callers' "device unavailable" branches
    // are reached only for a cue or track that names a device.
    if (id.isEmpty())
        return QMediaDevices::defaultAudioOutput();
    const auto outputs = QMediaDevices::audioOutputs();
    for (const QAudioDevice& device : outputs) {
        if (QString::fromLatin1(device.id().toHex()) == id)
            return device;
    }
    return std::nullopt;
}

// A numeric timelineInMs wins even when it is 0, and inMs counts only without it: timelineInMs 0
// with inMs 500 gives 0. Fractions are cut off, so 1500.7 becomes 1500.
qint64 cueStartMs(const QJsonObject& cue)
{
    const QJsonValue timelineIn = cue.value(QStringLiteral("timelineInMs"));
    if (timelineIn.isDouble())
        return qint64(timelineIn.toDouble());
    const QJsonValue in = cue.value(QStringLiteral("inMs"));
    return in.isDouble() ? qint64(in.toDouble()) : 0;
}

} // namespace

bool Engine::playFile(const QJsonObject& cue, const QString& proxy)
{
    const QString file = proxy.isEmpty() ? mediaPath(cue) : proxy;
    if (!QFileInfo(file).isFile())
        return fail(I18n::ui(QStringLiteral("Media missing: ")) + file);
    const QJsonValue modeValue = cue.value(QStringLiteral("audioMode"));
    const QString mode = modeValue.isString() ? modeValue.toString() : QStringLiteral("Stereo");
    static const QStringList supported { "Stereo", "Mono", "5.1", "7.1" };
    if (!supported.contains(mode))
        return fail(I18n::ui(QStringLiteral("Custom channel routing is not implemented in build 0.1.0")));
    const std::optional<QAudioDevice> device = audioDeviceById(textOf(cue, "audioDevice"));
    if (!device)
        return fail(I18n::ui(QStringLiteral("Configured audio device unavailable; choose a replacement explicitly")));
    audioOutput.device = *device;

    // Resuming needs the same cue and the same choice between proxy and original, since switching
    // between those two needs another source. No position is set, so playback goes on where it
    // paused.
    if (!ownTransport && playingProxy == !proxy.isEmpty() && activeIndex == selectedIndex
        && player.playbackState() == QMediaPlayer::PausedState) {
        // audioOutput already holds the device looked up above, so a device changed during the
        // pause takes effect on resume.
        player.setAudioOutput(audioOutput);
        player.play();
        emit changed();
        return true;
    }

    stopForNextPlayback();
    playingProxy = !proxy.isEmpty();
    activeIndex = selectedIndex;
    if (!configureAudioRouting(cue)) {
        activeIndex = -1;
        return false;
    }
    player.setAudioBufferFormat(floatAudioFormat(cueAudioChannels(textOf(cue, "audioMode"))));
    player.setSource(QUrl::fromLocalFile(file));
    applyVolume();
    // The later of the two in points wins, as in CuePlayback::in: 2000 and 500 start at 2000.
    player.setPosition(std::max(CuePlayback::integer(cue, QStringLiteral("timelineInMs"), 0),
                                CuePlayback::integer(cue, QStringLiteral("inMs"), 0)));
    player.play();
    emit changed();
    return true;
}

bool Engine::playTracks(const QJsonObject& cue)
{
    if (selectedIndex == activeIndex && ownTransport && ownTransport->state == QMediaPlayer::PausedState) {
        ownTransport->play();
        return true;
    }
    const QJsonArray tracks = cue.value(QStringLiteral("mediaTracks")).toArray();
    // Every track is checked before anything stops, so one missing file cannot end the running cue
    // or leave a half-built transport.
    for (const QJsonValue& item : tracks) {
        const QString path = mediaPath(item.toObject());
        if (!QFileInfo(path).isFile())
            return fail(I18n::ui(QStringLiteral("Media missing: ")) + path);
    }
    if (reuseRetainedTransport(cue))
        return true;

    stopForNextPlayback();
    activeIndex = selectedIndex;
    if (!configureAudioRouting(cue)) {
        activeIndex = -1;
        return false;
    }
    // Without a parent object, the unique_ptr is the sole owner. Assigning here also destroys a
    // transport that is still held.
    ownTransport = std::make_unique<TrackTransport>(nullptr);
    ownTransport->externalClock = externalClock;
    ownTransport->routedAudio = externalAudio || audioRouting.active();
    ownTransport->audioChannels = cueAudioChannels(textOf(cue, "audioMode"));
    ownTransport->relay = audioRelay;
    // The start and end times and the callbacks have to be in place before lanes are added and
    // play begins.
    installTransportHooks(cue);
    // On failure addTransportLanes has already stopped playback, reset activeIndex and reported
    // the error.
    if (!addTransportLanes(cue))
        return false;
    applyVolume();
    ownTransport->play();
    emit changed();
    return true;
}

// Play of a cue that ended paused on a child engine: the decoders are warm, so the same
// transport starts again from the in point instead of loading every file anew.
bool Engine::reuseRetainedTransport(const QJsonObject& cue)
{
    const QJsonArray tracks = cue.value(QStringLiteral("mediaTracks")).toArray();
    // Nothing is modified until all checks have passed, so a false result leaves playTracks free
    // to build a new transport.
    if (!pauseAtEnd || !transportRetained || !ownTransport || ownTransport->priming || !externalAudio
        || !ownTransport->routedAudio || ownTransport->audioChannels != cueAudioChannels(textOf(cue, "audioMode"))
        || ownTransport->lanes.size() != tracks.size())
        return false;
    // Lanes and tracks are paired by position and the whole record must match, so a changed level
    // or a new track order also leads to a rebuild. The source is compared separately because an
    // equal record can resolve to another path.
    for (int i = 0; i < tracks.size(); ++i) {
        const TrackTransport::Lane& lane = ownTransport->lanes.at(i);
        const QJsonObject track = tracks.at(i).toObject();
        if (lane.track != track || lane.player->source() != QUrl::fromLocalFile(mediaPath(track)))
            return false;
    }
    transportRetained = false;
    trackEditsSeen = CueListVersion();
    ++playbackGeneration;
    activeIndex = selectedIndex;
    {
        PlaybackDiagnostics::Scope scope(QStringLiteral("transport.reuse.seek"), QString(), 10000);
        ownTransport->seek(ownTransport->startMs);
    }
    for (TrackTransport::Lane& lane : ownTransport->lanes) {
        const qint64 in = CuePlayback::integer(lane.track.value(QStringLiteral("settings")).toObject(),
                                               QStringLiteral("inMs"), 0);
        const qint64 offset = CuePlayback::integer(lane.track, QStringLiteral("offsetMs"), 0);
        // A lane that enters after the cue's start waits at its own in point. With startMs 0, in
        // 500 and offset 2000, 0 is below 2500 and the player is put at 500. Lanes already under
        // way at startMs keep the position from the seek.
        if (ownTransport->startMs < in + offset)
            lane.player->setPosition(std::max<qint64>(std::min(in, lane.durationMs), 0));
        lane.audioSeen = false;
        lane.startedAtMs = -1;
    }
    ownTransport->priming = true;
    ownTransport->primingStarted = false;
    ownTransport->nextPrimeLane = 0;
    ownTransport->clock.restart();
    applyVolume();
    ownTransport->play();
    ++statistics.retainedTransportRestarts;
    PlaybackDiagnostics::add(QStringLiteral("transport.reuse"), PlaybackDiagnostics::nowUs(), 0, {});
    emit changed();
    return true;
}

// The engine's own player takes the first video track, or track 0 when there is none: audio,
// video, audio gives it index 1. The other players are children of the transport and are deleted
// with it.
bool Engine::addTransportLanes(const QJsonObject& cue)
{
    const QJsonArray tracks = cue.value(QStringLiteral("mediaTracks")).toArray();
    int ownPlayerTrack = 0;
    for (int i = 0; i < tracks.size(); ++i) {
        if (isKind(tracks.at(i).toObject(), "video")) {
            ownPlayerTrack = i;
            break;
        }
    }
    for (int i = 0; i < tracks.size(); ++i) {
        const QJsonObject track = tracks.at(i).toObject();
        ThreadedPlayer* lanePlayer = i == ownPlayerTrack ? &player : new ThreadedPlayer(ownTransport.get());
        // Otherwise the lent player's buffers would still reach the relay and the routing as
        // "main". connectPlayerAudio restores these handlers.
        if (lanePlayer == &player)
            disconnectPlayerAudio();
        std::optional<QAudioDevice> output;
        if (isKind(track, "audio")) {
            // The presence of the key decides, not its content: a track with an empty audioDevice
            // gets the default output, not the cue's device.
            const QString wanted = track.contains(QStringLiteral("audioDevice")) ? textOf(track, "audioDevice")
                                                                               : textOf(cue, "audioDevice");
            const std::optional<QAudioDevice> device = audioDeviceById(wanted);
            if (!device) {
                stopPlayback();
                // This is reset before fail, because fail emits changed and listeners should find
                // no active cue by then.
                activeIndex = -1;
                return fail(I18n::ui(QStringLiteral("Configured audio device unavailable")));
            }
            output = *device;
        }
        ownTransport->add(lanePlayer, output, track, mediaPath(track));
    }
    return true;
}

void Engine::installTransportHooks(const QJsonObject& cue)
{
    ownTransport->onRoutedAudio = [this](const QString& id, const QAudioBuffer& buffer, qint64 offsetMs) {
        audioRouting.submit(id, buffer, offsetMs);
    };
    // audioTap is tested for each buffer, so it may be set or cleared during playback.
    ownTransport->onAudio = [this](const QString& id, const QAudioBuffer& buffer, qint64 offsetMs) {
        if (audioTap)
            audioTap(id, buffer, offsetMs);
    };
    ownTransport->startMs = cueStartMs(cue);
    const QJsonValue timelineOut = cue.value(QStringLiteral("timelineOutMs"));
    ownTransport->endMs = timelineOut.isDouble() ? qint64(timelineOut.toDouble()) : 0;
    ownTransport->positionMs = ownTransport->startMs;
    trackEditsSeen = CueListVersion();
    ownTransport->onChanged = [this] { followTrackEdits(); };
    ownTransport->onError = [this](const QString& message) {
        lastError = message;
        emit changed();
    };
    // The lambda holds a copy of the cue, so the end action is the one from the start of play,
    // while followTrackEdits reads the live list.
    ownTransport->onEnded = [this, cue] { endOfTracks(cue); };
}

// Edits of the playing cue's tracks (trims, fades, levels, offsets) reach the running lanes. The
// transport asks on every step of its clock, in every pass of every running cue; a list that has
// not changed since the last look holds no new edit, and telling that costs one comparison.
void Engine::followTrackEdits()
{
    if (ownTransport && activeIndex >= 0 && activeIndex < cues.size() && trackEditsSeen.changed(cues)) {
        const QJsonArray tracks = cues.at(activeIndex).toObject().value(QStringLiteral("mediaTracks")).toArray();
        bool edited = false;
        // Matching by id lets tracks be reordered during play. A track added meanwhile gets no
        // lane, and the lane of a removed one keeps its last record.
        for (TrackTransport::Lane& lane : ownTransport->lanes) {
            const QString id = textOf(lane.track, "id");
            for (const QJsonValue& item : tracks) {
                const QJsonObject track = item.toObject();
                if (textOf(track, "id") == id && track != lane.track) {
                    lane.track = track;
                    edited = true;
                    break;
                }
            }
        }
        if (edited)
            ownTransport->update(true);
    }
    // This is emitted even without an edit, so listeners can follow the position on each step.
    emit changed();
}

void Engine::endOfTracks(const QJsonObject& cue)
{
    const QString endAction = textOf(cue, "endAction");
    if (endAction == QLatin1String("Loop") && ownTransport) {
        {
            PlaybackDiagnostics::Scope scope(QStringLiteral("transport.reuse.seek"), QString(), 10000);
            ownTransport->ended = false;
            qint64 start = ownTransport->startMs;
            // The loop may begin before startMs: with startMs 5000 and rangeMs 4000 it restarts at
            // 4000. During priming rangeMs is not consulted.
            if (!ownTransport->priming)
                start = std::min(start, ownTransport->rangeMs);
            ownTransport->positionMs = std::max<qint64>(start, 0);
            ownTransport->clock.restart();
            ownTransport->update(true);
            if (ownTransport->onChanged)
                ownTransport->onChanged();
        }
        ownTransport->play();
        return;
    }
    // Both values are taken before the stop command, which may change activeIndex. For the last of
    // three cues next is 3, not below 3, so nothing follows.
    const int next = activeIndex + 1;
    const int count = int(cues.size());
    selectedIndex = activeIndex;
    // The flag is up only while the command runs, which marks this stop as the natural end of a
    // transport cue.
    endingStop = ownTransport != nullptr;
    command(QStringLiteral("stop"), QJsonObject());
    endingStop = false;
    // The play waits for the event loop so that the transport's own onEnded callback has returned
    // before the transport can be replaced. With the engine as context, the call is dropped if the
    // engine is destroyed first.
    if (next < count && endAction == QLatin1String("Play Next"))
        QTimer::singleShot(0, this, [this] { command(QStringLiteral("play"), QJsonObject()); });
}
