#pragma once

#include <QJsonObject>
#include <QString>

class Engine;

// The small show the manual's pictures are taken of: a linked opening cue with picture and
// sound, two DMX markers and a MIDI marker, a walk-in cue and a finale, one monitor output, DMX
// presets, direct triggers and a MIDI mapping. Built in place in the engine's document before
// any window exists; every time is in milliseconds.
namespace ManualDemoShow {

// The generated media the cues play.
struct Media
{
    QString wav;
    QString avi;
};

// Markers the sequence opens in their editors, as the show holds them.
struct Markers
{
    QJsonObject midiDemo;
    QJsonObject ambient;
};

// A 12-second cue of the media file on the engine's cue defaults of this moment.
QJsonObject makeCue(const Engine& engine, const QString& id, const QString& name, const QString& mediaPath);

// Replaces the engine's document with the demonstration show; the linked opening cue is
// selected.
Markers build(Engine& engine, const Media& media);

}
