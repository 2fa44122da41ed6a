#include "runtime/cueruntime.h"

#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "output/audiorouting.h"
#include "output/embeddedaudiomixer.h"

#include <algorithm>

// What the runtime tells the rest of the system about what it plays, rebuilt on every call:
// one instance record per run, one marker timeline per playing pass and every audio source of
// every sounding pass (and of those on the sound cards, with their device), all placed on the
// runtime clock.

namespace {

QJsonObject onRuntimeClock(QJsonObject source, const QString& passId, qint64 anchorMs, double cueGainDb)
{
    source.insert(QStringLiteral("id"), passId + QLatin1Char(':') + source.value(QStringLiteral("id")).toString());
    // The pass applies the cue's effects itself before its audio leaves it.
    source.insert(QStringLiteral("audioEffects"), QJsonArray());
    source.insert(QStringLiteral("offsetMs"), CuePlayback::integer(source, QStringLiteral("offsetMs"), 0) + anchorMs);
    source.insert(QStringLiteral("gainDb"), CuePlayback::number(source, QStringLiteral("gainDb"), 0.0) + cueGainDb);
    for (const QString& key : { QStringLiteral("runtimeStartMs"), QStringLiteral("runtimeEndMs") }) {
        if (source.contains(key))
            source.insert(key, CuePlayback::integer(source, key, 0) + anchorMs);
    }
    return source;
}

// Where a source sounds: a track on its own device when it names one, else on the cue's, with
// the cue's channel map and audio mode. A pass goes onto the cards where its first audio is
// placed (placeOnSoundCards), which after a seek lies where its decoder lands, a packet past the
// position: until then its record has nothing to sound there, nor anything the cards lack.
void addSoundCardKeys(QJsonObject& record, const QJsonObject& source, const QJsonObject& cue)
{
    const QString device = QStringLiteral("audioDevice");
    const bool ownDevice = source.value(QStringLiteral("id")).toString() != QLatin1String("main") && source.contains(device);
    record.insert(device, (ownDevice ? source : cue).value(device).toString());
    record.insert(QStringLiteral("audioChannelMap"), AudioRouting::mapping(cue));
    record.insert(QStringLiteral("audioMode"), cue.value(QStringLiteral("audioMode")).toString(QStringLiteral("Stereo")));
    record.insert(QLatin1String(EmbeddedAudioMixer::FromFirstAudio), true);
}

// Whether a pass's sources are published: counted, not prepared ahead, on the sound cards
// when only those are asked for, and not ended with its sound run out.
bool publishesSources(const CueRuntime::Cycle& pass, bool soundCardsOnly, qint64 nowMs)
{
    if (!pass.counted || pass.prepare || (soundCardsOnly && !pass.soundCard))
        return false;
    return !(pass.finished && nowMs >= pass.endMs);
}

// A playing child describes the pass's sources; a pass whose child ended keeps what it said last.
bool sourcesFromChild(const CueRuntime::Cycle& pass)
{
    return !pass.finished && pass.engine->activeIndex >= 0;
}

} // namespace

QJsonArray CueRuntime::instances() const
{
    const qint64 nowMs = now();
    QJsonArray records;
    for (const std::unique_ptr<Run>& run : runs) {
        records.append(QJsonObject {
            { QStringLiteral("instanceId"), run->instanceId },
            { QStringLiteral("cueId"), run->cueId },
            { QStringLiteral("index"), indexOf(run->cueId) },
            { QStringLiteral("phase"), paused ? QStringLiteral("paused") : run->phase },
            { QStringLiteral("playCount"), run->playCount },
            { QStringLiteral("remainingWaitMs"), std::max<qint64>(0, run->deadlineMs - nowMs) },
        });
    }
    return records;
}

QJsonArray CueRuntime::markerTimelines() const
{
    QJsonArray records;
    for (const std::unique_ptr<Run>& run : runs) {
        if (run->phase != QLatin1String("playing"))
            continue;
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            if (pass->prepare || !pass->live || !pass->anchored || pass->finished)
                continue;
            QJsonObject record {
                { QStringLiteral("id"), pass->passId },
                { QStringLiteral("offsetMs"), pass->anchorMs.load() },
                { QStringLiteral("beginMs"), CuePlayback::in(run->cue) },
                { QStringLiteral("endMs"), CuePlayback::out(run->cue, pass->engine->duration()) },
                { QStringLiteral("positionMs"), pass->engine->position() },
            };
            for (const QString& key : { QStringLiteral("markers"), QStringLiteral("midiMarkers") }) {
                if (run->cue.contains(key))
                    record.insert(key, run->cue.value(key));
            }
            records.append(record);
        }
    }
    return records;
}

QJsonArray CueRuntime::audioSources() const
{
    return passSources(false);
}

QJsonArray CueRuntime::soundCardSources() const
{
    return passSources(true);
}

// Everything passSources(true) reads of each pass it lists at `nowMs`, in the same order.
std::vector<SoundCardPassKey> CueRuntime::soundCardKeys(qint64 nowMs) const
{
    std::vector<SoundCardPassKey> keys;
    for (const std::unique_ptr<Run>& run : runs) {
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            if (!publishesSources(*pass, true, nowMs))
                continue;
            const bool fromChild = sourcesFromChild(*pass);
            keys.push_back({ pass.get(), pass->passId, pass->anchorMs.load(), pass->fadeInFromMs, run->cue, fromChild,
                             fromChild ? QJsonArray() : pass->audioSources, AudioSourcesKey::of(*pass->engine) });
        }
    }
    return keys;
}

// What this reads of a pass must be in its sound-card key too (soundCardKeys).
QJsonArray CueRuntime::passSources(bool soundCardsOnly) const
{
    const qint64 nowMs = now();
    QJsonArray records;
    for (const std::unique_ptr<Run>& run : runs) {
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            if (publishesSources(*pass, soundCardsOnly, nowMs))
                appendPassSources(records, *run, *pass, soundCardsOnly);
        }
    }
    return records;
}

void CueRuntime::appendPassSources(QJsonArray& records, const Run& run, Cycle& pass, bool soundCardsOnly) const
{
    const Engine& child = *pass.engine;
    const QJsonArray list = sourcesFromChild(pass) ? child.embeddedAudioSources() : pass.audioSources;
    // Kept so that an ended pass still describes its sources while its tail sounds.
    if (!list.isEmpty())
        pass.audioSources = list;
    const double cueGain = child.cues.isEmpty()
        ? 0.0
        : CuePlayback::number(child.cues.at(0).toObject(), QStringLiteral("gainDb"), 0.0);
    for (const QJsonValue& source : list) {
        QJsonObject record = onRuntimeClock(source.toObject(), pass.passId, pass.anchorMs, cueGain);
        // A pass sought while it faded in goes on fading in where it was.
        if (pass.fadeInFromMs >= 0)
            record.insert(QStringLiteral("runtimeStartMs"), pass.fadeInFromMs);
        if (soundCardsOnly)
            addSoundCardKeys(record, source.toObject(), run.cue);
        records.append(record);
    }
}

// The sound-card records for `keys` (soundCardKeys at the same `nowMs`, so that they list the
// same passes), built again only for the passes whose key changed since the last call: while
// loops restart, some key changes on about one tick in eight, and building every pass's records
// each time held those ticks up far longer than the rest of their work.
QJsonArray CueRuntime::soundCardSourcesFor(const std::vector<SoundCardPassKey>& keys, qint64 nowMs)
{
    std::vector<QJsonArray> built;
    built.reserve(keys.size());
    size_t next = 0;
    for (const std::unique_ptr<Run>& run : runs) {
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            if (!publishesSources(*pass, true, nowMs))
                continue;
            Q_ASSERT(next < keys.size() && keys[next].pass == pass.get());
            const SoundCardPassKey& key = keys[next++];
            const auto same = std::find(fedKeys.begin(), fedKeys.end(), key);
            if (same != fedKeys.end()) {
                built.push_back(fedPassSources[size_t(same - fedKeys.begin())]);
                continue;
            }
            QJsonArray records;
            appendPassSources(records, *run, *pass, true);
            built.push_back(records);
        }
    }
    fedPassSources = std::move(built);
    QJsonArray records;
    for (const QJsonArray& passRecords : fedPassSources) {
        for (const QJsonValue& record : passRecords)
            records.append(record);
    }
    return records;
}
