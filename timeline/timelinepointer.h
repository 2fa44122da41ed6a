#pragma once

#include <QPointF>
#include <QString>
#include <Qt>

class MultiTimeline;
class TimelineGeometry;

// The timeline's hands: what a press, a drag and a release do. A press picks one gesture, in
// this order: a lane header drag (reorder) or Ctrl drag (time offset), a gain point, an image
// edge, a timeline bound, else the playhead (with a fade handle when it lies on one). Every drag
// step that changes the cue stores it at once; the release ends the gesture. Nothing snaps: each
// time comes from the pointer in whole ms.
class TimelinePointer
{
public:
    explicit TimelinePointer(MultiTimeline& timeline);

    void press(QPointF at, Qt::MouseButton button, Qt::MouseButtons held, bool ctrl);
    void move(QPointF at, Qt::MouseButtons held, bool ctrl);
    void release(QPointF at, bool ctrl);
    // Whether a Ctrl drag of a lane's time offset runs (it keeps the closed hand).
    bool offsetDragging() const { return offsetDrag; }
    int fadeHandle() const { return fadeDrag; }

private:
    bool pressLane(const TimelineGeometry& g, int lane, QPointF at, Qt::MouseButton button, bool ctrl);
    bool pressGainPoint(const TimelineGeometry& g, int lane, QPointF at);
    bool pressImageEdge(const TimelineGeometry& g, int lane, QPointF at);
    bool pressBounds(const TimelineGeometry& g, QPointF at, Qt::MouseButton button);
    void pressPlayhead(const TimelineGeometry& g, QPointF at, Qt::MouseButton button);
    void moveImageEdge(const TimelineGeometry& g, QPointF at);
    void moveGainPoint(const TimelineGeometry& g, QPointF at);
    void movePlayhead(const TimelineGeometry& g, QPointF at);
    bool outsideGainArea(const TimelineGeometry& g, QPointF at) const;

    MultiTimeline& timeline;
    // The gesture of the current press; all cleared by the next release or press.
    int fadeDrag = 0; // 1 fade-in, 2 fade-out handle
    int imageEdge = 0; // 1 start, 2 end
    int imageLane = -1;
    qint64 imageStartMs = 0;
    qint64 imageEndMs = 0;
    qint64 imageLengthMs = 0;
    int panX = -1;
    int boundsDrag = 0; // 1 in point, 2 out point
    int dragLane = -1;
    bool offsetDrag = false;
    qint64 dragStartOffsetMs = 0;
    qint64 dragLengthMs = 0;
    int dragStartX = 0;
    QString gainPointId;
    int gainLane = -1;
};
