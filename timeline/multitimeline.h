#pragma once

#include "timeline/timelinecue.h"
#include "timeline/timelinegeometry.h"
#include "timeline/lanepictures.h"
#include "timeline/zoomscroll.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class Engine;
class TimelinePointer;

// The multi-track timeline of one cue: lanes with waveforms, trims, fades, sync points, gain
// envelopes and image edges, the DMX and MIDI marker rows, the timeline bounds and a playhead.
// It always edits cue 0 of its engine (the timeline dialog's preview engine) and keeps no copy:
// every edit reads cue 0, changes a copy and writes it back, then the engine emits changed().
// The owner moves the playhead and repaints; a click or drag on the timeline reports the new
// playhead through the seek handler, every zoom change through the zoom handler.
// An engine without a cue leaves the widget empty and every edit does nothing. GUI thread only.
class MultiTimeline : public QWidget
{
public:
    explicit MultiTimeline(Engine& engine, QWidget* parent = nullptr);
    ~MultiTimeline() override;

    Engine& engine() const { return cue.engine(); }

    // The playhead in timeline ms, written by the owner (the preview follows playback with it)
    // and by a press or drag on the timeline. Setting it repaints only the columns it leaves and
    // enters.
    qint64 playheadMs() const { return playhead; }
    void setPlayheadMs(qint64 ms);
    // The lane the track buttons act on; any value is accepted, one outside the lanes selects none.
    int selectedLane() const { return selected; }
    void setSelectedLane(int lane);
    // Called with the playhead when a click or drag on the timeline moves it.
    void setSeekHandler(std::function<void(qint64)> handler) { seek = std::move(handler); }
    // Called with the zoom factor after every zoom change (setZoom and the mouse wheel).
    void setZoomHandler(std::function<void(double)> handler) { zoomed = std::move(handler); }

    double zoomFactor() const { return view.factor(); }
    double scroll() const { return view.offset(); }
    // 1..64; anything else (not a number included) gives 1 with the view at the start.
    void setZoom(double factor);

    // Cue 0 as the timeline reads it.
    QJsonArray lanes() const { return cue.lanes(); }
    qint64 length() const { return cue.length(); }
    qint64 sourceLength(int lane) const { return cue.sourceLength(lane); }
    qint64 timelineIn() const { return cue.timelineIn(); }
    qint64 timelineOut() const { return cue.timelineOut(); }

    // Edits of cue 0; each one that writes emits the engine's changed() and repaints.
    void setBounds(qint64 inMs, qint64 outMs);
    void save(const QJsonArray& lanes);
    // Puts the lanes in their order (video first), asks for their waveforms and rebuilds the
    // lane controls: after any change of the lane list.
    void refresh();
    // Stores the playhead into a setting of the selected lane: the fade keys as a length (kept
    // within the lane's trimmed span), "inMs", "outMs" and "syncMs" in source time.
    void tag(const QString& key);
    // Gives the selected lane a fade of its trimmed span, at most one second.
    void setFade(bool fadeIn);
    // Aligns every lane that has a sync point on the selected (else the first) one; false with
    // fewer than two such lanes.
    bool syncTracks();
    void resizeImage(int lane, qint64 startMs, qint64 endMs);
    void addGainMarker(int lane);
    // Appends a track of `kind` ("audio" or "video") for every path of a playable kind.
    void addFiles(const QString& kind, const QStringList& paths);
    void editLane(int lane, const QString& key, const QJsonValue& value);

    // Geometry of the current size and view: timeline ms under a pixel column (whole ms, within
    // the timeline), the lane under a pixel row (the lane count for none), a lane's top row.
    qint64 at(double x) const;
    int laneAt(double y) const;
    int yFor(int lane) const;

    // The lane controls (toggle, and for audio lanes gain and gain-point button), in lane order.
    QList<QWidget*> laneControls() const { return controls; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class TimelinePointer;

    TimelineGeometry geometry() const;
    void buildControls();
    // The pointer moved the playhead: repaint and tell the owner.
    void seekTo(qint64 ms);
    void reportZoom();

    TimelineCue cue;
    LanePictures pictures;
    ZoomScroll view;
    qint64 playhead = 0;
    int selected = 0;
    std::function<void(qint64)> seek;
    std::function<void(double)> zoomed;
    QList<QWidget*> controls;
    std::unique_ptr<TimelinePointer> pointer;
};
