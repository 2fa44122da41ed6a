#pragma once

#include <QWidget>

#include <functional>

class Engine;
class MultiTimeline;
class QDoubleSpinBox;
class QTableWidget;

// The timeline dialog's list of the edited cue's DMX markers (cue 0 of its preview engine):
// places markers at the playhead from the project's DMX presets or a new one made with the DMX
// marker editor (which then also becomes a preset), edits, removes and moves them. Changes are
// written into cue 0 and the project's `dmxPresets` in place, without announcing them; the
// timeline is repainted. The list stays sorted by time and keeps the selected marker selected by
// its id; a row from the table is checked against the stored array before it is used. The engine
// and the timeline must outlive the list. GUI thread only.
class DmxMarkerList : public QWidget
{
public:
    DmxMarkerList(Engine& engine, MultiTimeline& timeline, QWidget* parent = nullptr);

    // Offers the presets in a menu below `anchor` (the editor at once when there are none) and
    // places the chosen marker at the playhead with an id of its own.
    void place(QWidget* anchor);
    void reload();
    // Called with the playhead when a row click moves it to its marker (the preview seeks).
    void setSeekHandler(std::function<void(qint64)> handler) { seek = std::move(handler); }

    // A marker's time as the list shows it: hours (at least two digits):minutes:seconds.ms.
    static QString timeText(qint64 ms);

private:
    void showRow(int row);
    void edit();
    void remove();
    void applyTime();
    int selectedMarker() const;
    // A new preset made with the editor, stored in the project; false when cancelled.
    bool newPreset(QJsonObject& marker);

    Engine& engine;
    MultiTimeline& timeline;
    QTableWidget* table = nullptr;
    QDoubleSpinBox* timeField = nullptr;
    std::function<void(qint64)> seek;
};
