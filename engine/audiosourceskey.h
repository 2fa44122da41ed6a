#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QVarLengthArray>

class Engine;
class TrackTransport;

// What the audio source records of an engine that plays its cue itself (a runtime pass's child,
// Engine::embeddedAudioSources) are made of: equal keys give equal records. Taking one builds no
// record; its values are plain numbers and shared copies, so comparing two that still share
// their cue list costs nothing. Whoever keeps the records can keep the key beside them and build
// the records again only when the key changes.
struct AudioSourcesKey
{
    struct Lane
    {
        QJsonObject track;
        qint64 durationMs = 0;
        bool sounds = false;

        bool operator==(const Lane&) const = default;
    };

    int activeIndex = -1;
    QJsonArray cues;
    qint64 playerDurationMs = 0;
    bool playerSounds = false;
    bool proxy = false;
    const TrackTransport* transport = nullptr;
    qint64 rangeMs = 0;
    QVarLengthArray<Lane, 4> lanes;

    static AudioSourcesKey of(const Engine& engine);
    bool operator==(const AudioSourcesKey&) const = default;
};
