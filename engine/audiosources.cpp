#include "engine/engine.h"
#include "engine/audiosourceskey.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "engine/tracktransport.h"
#include "engine/playbackbackend.h"
#include "output/audiorouting.h"

#include <QMediaDevices>

#include <algorithm>
#include <cmath>

namespace {

using CuePlayback::integer;

// A channel map entry as a whole number; false for a non-number or a fraction.
bool wholeNumber(const QJsonValue& value, qint64& number)
{
    if (!value.isDouble() || value.toDouble() != std::floor(value.toDouble()))
        return false;
    number = qint64(value.toDouble());
    return true;
}

void copyPresent(const QJsonObject& from, QJsonObject& to, const QString& key)
{
    if (from.contains(key))
        to.insert(key, from.value(key));
}

// The cue's keys that every source of it carries: its effects, the runtime's fades and the
// window in which the cue plays.
void addCueKeys(QJsonObject& record, const QJsonObject& cue, qint64 durationMs)
{
    for (const char* key : { "audioEffects", "runtimeFadeInMs", "runtimeFadeOutMs" })
        copyPresent(cue, record, QString::fromLatin1(key));
    record.insert(QStringLiteral("runtimeStartMs"),
                  std::max(integer(cue, QStringLiteral("timelineInMs"), 0), integer(cue, QStringLiteral("inMs"), 0)));
    const qint64 out = integer(cue, QStringLiteral("outMs"), 0);
    const qint64 timelineOut = integer(cue, QStringLiteral("timelineOutMs"), 0);
    qint64 end = out >= 1 ? out : durationMs;
    if (timelineOut > 0 && timelineOut < end)
        end = timelineOut;
    record.insert(QStringLiteral("runtimeEndMs"), end);
}

bool soundsOrLoads(const ThreadedPlayer& player)
{
    return player.hasAudio() || player.mediaStatus() == QMediaPlayer::LoadingMedia;
}

// Whether the cue plays through the players' own outputs: the plain map 1, 2 of a stereo cue,
// one device for its tracks, and nothing that only the routing's mixer can do.
bool needsRouting(const QJsonObject& cue, const QJsonArray& map, bool severalTracksOnOneDevice)
{
    if (map.size() > 2 || cue.value(QStringLiteral("audioMode")).toString() == QStringLiteral("Mono"))
        return true;
    for (qsizetype i = 0; i < map.size(); ++i) {
        qint64 channel = 0;
        if (!wholeNumber(map.at(i), channel))
            channel = 0;
        if (channel != i + 1)
            return true;
    }
    return severalTracksOnOneDevice || !cue.value(QStringLiteral("audioEffects")).toArray().isEmpty()
        || integer(cue, QStringLiteral("runtimeFadeInMs"), 0) != 0
        || integer(cue, QStringLiteral("runtimeFadeOutMs"), 0) != 0
        || cue.value(QStringLiteral("runtimeCrossfade")).toBool();
}

// An output whose senders embed the cue's audio, with no local copy asked for: the audio
// leaves there and the sound card stays out of it.
bool embeddedOnly(const QJsonObject& project, const QJsonObject& cue)
{
    const QJsonValue outputId = cue.value(QStringLiteral("outputId"));
    for (const QJsonValue& value : project.value(QStringLiteral("outputs")).toArray()) {
        const QJsonObject output = value.toObject();
        if (output.value(QStringLiteral("id")) != outputId)
            continue;
        const QString kind = output.value(QStringLiteral("kind")).toString();
        const bool sender = kind == QStringLiteral("NDI") || kind == QStringLiteral("DeckLink")
            || kind == QStringLiteral("UltraStudio");
        return sender && output.value(QStringLiteral("embeddedAudio")).toBool()
            && !output.value(QStringLiteral("localAudioMirror")).toBool();
    }
    return false;
}

QString trackDevice(const QJsonObject& track)
{
    return track.value(QStringLiteral("audioDevice")).toString();
}

bool isAudioTrack(const QJsonValue& track)
{
    return track.toObject().value(QStringLiteral("kind")).toString() == QStringLiteral("audio");
}

} // namespace

QJsonArray Engine::embeddedAudioSources() const
{
    return backEnd->audioSources();
}

// Reads exactly what playerAudioSources reads, and must go on doing so: a record that changes
// while its key stays the same never reaches whoever keeps the key instead of the records.
AudioSourcesKey AudioSourcesKey::of(const Engine& engine)
{
    AudioSourcesKey key;
    key.activeIndex = engine.activeIndex;
    key.cues = engine.cues;
    key.playerDurationMs = engine.player.duration();
    key.playerSounds = soundsOrLoads(engine.player);
    key.proxy = engine.playingProxy;
    key.transport = engine.transport();
    if (!key.transport)
        return key;
    key.rangeMs = key.transport->rangeMs;
    for (const TrackTransport::Lane& lane : key.transport->lanes)
        key.lanes.append({ lane.track, lane.durationMs, lane.output.has_value() && soundsOrLoads(*lane.player) });
    return key;
}

// What a change here reads must be read by AudioSourcesKey::of too.
QJsonArray Engine::playerAudioSources() const
{
    if (activeIndex < 0 || activeIndex >= cues.size())
        return {};
    const QJsonObject cue = cues.at(activeIndex).toObject();
    QJsonArray sources;
    qint64 durationMs = player.duration();
    if (ownTransport) {
        durationMs = ownTransport->rangeMs;
        for (const TrackTransport::Lane& lane : ownTransport->lanes) {
            if (!lane.output || !soundsOrLoads(*lane.player))
                continue;
            QJsonObject record = lane.track;
            QJsonObject settings = record.value(QStringLiteral("settings")).toObject();
            if (integer(settings, QStringLiteral("outMs"), 0) < 1) {
                settings.insert(QStringLiteral("outMs"), lane.durationMs);
                record.insert(QStringLiteral("settings"), settings);
            }
            sources.append(record);
        }
    }
    if (!ownTransport && soundsOrLoads(player)) {
        QJsonObject settings = playingProxy
            ? QJsonObject()
            : cue.value(QStringLiteral("tracks")).toObject().value(QStringLiteral("audio")).toObject();
        if (!settings.contains(QStringLiteral("inMs")))
            copyPresent(cue, settings, QStringLiteral("inMs"));
        if (integer(settings, QStringLiteral("outMs"), 0) < 1) {
            const qint64 out = integer(cue, QStringLiteral("outMs"), 0);
            settings.insert(QStringLiteral("outMs"), out >= 1 ? out : player.duration());
        }
        sources.append(QJsonObject { { QStringLiteral("id"), QStringLiteral("main") },
                                     { QStringLiteral("settings"), settings } });
    }
    for (qsizetype i = 0; i < sources.size(); ++i) {
        QJsonObject record = sources.at(i).toObject();
        addCueKeys(record, cue, durationMs);
        sources.replace(i, record);
    }
    return sources;
}

bool Engine::configureAudioRouting(const QJsonObject& cue)
{
    const QJsonArray map = AudioRouting::mapping(cue);
    if (externalAudio) {
        for (const QJsonValue& entry : map) {
            qint64 channel = 0;
            if (!wholeNumber(entry, channel) || channel < 0 || channel > 8)
                return fail(I18n::ui(QStringLiteral("Gewählter Soundkarten-Ausgang ist nicht verfügbar (48 kHz)")));
        }
        audioRouting.stop();
        return true;
    }
    const QJsonArray tracks = cue.value(QStringLiteral("mediaTracks")).toArray();
    if (!tracks.isEmpty() && std::none_of(tracks.begin(), tracks.end(), isAudioTrack))
        return true;
    const QString cueDevice = cue.value(QStringLiteral("audioDevice")).toString();
    int audioTracks = 0;
    bool allOnCueDevice = true;
    for (const QJsonValue& value : tracks) {
        if (!isAudioTrack(value))
            continue;
        ++audioTracks;
        const QString device = trackDevice(value.toObject());
        allOnCueDevice = allOnCueDevice && (device.isEmpty() ? cueDevice : device) == cueDevice;
    }
    if (!needsRouting(cue, map, audioTracks > 1 && allOnCueDevice) || embeddedOnly(project, cue))
        return true;
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (!cueDevice.isEmpty()) {
        const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
        const auto found = std::find_if(outputs.begin(), outputs.end(), [&](const QAudioDevice& output) {
            return QString::fromLatin1(output.id().toHex()) == cueDevice;
        });
        if (found == outputs.end())
            return fail(I18n::ui(QStringLiteral("Configured audio device unavailable")));
        device = *found;
    }
    // Unlike the census above, a track without a device of its own counts as the default
    // output here: channel routing runs one sink, so every track must name the cue's device.
    for (const QJsonValue& value : tracks) {
        if (isAudioTrack(value) && trackDevice(value.toObject()) != cueDevice)
            return fail(I18n::ui(QStringLiteral("Kanalrouting benötigt dasselbe Audiogerät für alle Spuren")));
    }
    QString error;
    if (!audioRouting.configure(device, cue, error))
        return fail(error);
    return true;
}
