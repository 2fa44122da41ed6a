#pragma once

#include "engine/audiosourceskey.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// What the sound-card source records of one pass are made of (CueRuntime::soundCardSources):
// equal keys of every listed pass give equal records. Building and comparing every record of
// every pass on each 10 ms tick cost the GUI thread far more than taking these keys; the feed
// builds the records only when a key changed.
struct SoundCardPassKey
{
    const void* pass = nullptr;
    QString passId;
    qint64 anchorMs = 0;
    // Where the pass's fade-in began on the runtime clock when a seek kept it, else -1.
    qint64 fadeInFromMs = -1;
    // The run's cue: the device, channel map and audio mode of its sources.
    QJsonObject cue;
    // The pass describes its child's sources while the child plays, else those it kept.
    bool fromChild = false;
    QJsonArray kept;
    AudioSourcesKey child;

    bool operator==(const SoundCardPassKey&) const = default;
};
