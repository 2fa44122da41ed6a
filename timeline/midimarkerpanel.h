#pragma once

#include <QWidget>

#include <functional>

class Engine;
class MultiTimeline;
class QDoubleSpinBox;
class QTableWidget;

// The list of the edited cue's MIDI markers (cue 0 of the engine) with edit, remove and a time
// field to move the selected marker; markers are made at the timeline's playhead. Every change
// is written into cue 0 in place, without announcing it; the timeline is repainted. The list
// keeps the markers sorted by time, so a row is the marker's index in the stored array; a row
// from the table is checked against the stored array before it is used. The engine and the
// timeline must outlive the panel. GUI thread only.
class MidiMarkerPanel : public QWidget
{
public:
    MidiMarkerPanel(Engine& engine, MultiTimeline& timeline, QWidget* parent = nullptr);

    // Runs the MIDI marker editor on a new marker and places it at the playhead when saved.
    void addAtPlayhead();
    // Runs the editor on the selected marker.
    void edit();
    // Sorts cue 0's MIDI markers, stores them back and refills the list.
    void reload();
    // Called with the playhead when a row click moves it to its marker (the preview seeks).
    void setSeekHandler(std::function<void(qint64)> handler) { seek = std::move(handler); }

private:
    void showRow(int row);
    void remove();
    void applyTime();
    // The selected row when it still names a stored marker, else -1.
    int selectedMarker() const;

    Engine& engine;
    MultiTimeline& timeline;
    QTableWidget* list = nullptr;
    QDoubleSpinBox* timeSpin = nullptr;
    std::function<void(qint64)> seek;
};
