#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class Engine;

// The marker lists of the edited cue (cue 0 of the timeline editor's engine): "markers" for DMX
// markers, "midiMarkers" for MIDI markers. The lists are kept sorted by `positionMs`, stable, so
// a list row is the index into the stored array. Every call reads cue 0 afresh and writes it in
// place without announcing the change; an engine without a cue reads as empty and takes no
// write. GUI thread only.
namespace CueMarkers {

// The marker's time as whole milliseconds; 0 when it has none or not a whole number.
qint64 position(const QJsonObject& marker);

// Sorts cue 0's list, stores it back and returns it.
QJsonArray sorted(Engine& engine, const QString& key);

void store(Engine& engine, const QString& key, const QJsonArray& markers);

// Removes row `row` of the sorted list; a row outside it changes nothing.
void remove(Engine& engine, const QString& key, int row);
// Moves row `row` of the sorted list to `positionMs`; a row outside it changes nothing.
void move(Engine& engine, const QString& key, int row, qint64 positionMs);

// Seconds as typed (or shown with three decimals) to whole milliseconds, halves away from zero:
// 1.005 s gives 1005 ms although the product lies just below it in floating point.
qint64 milliseconds(double seconds);

}
