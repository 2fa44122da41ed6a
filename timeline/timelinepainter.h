#pragma once

#include <QRect>
#include <QtGlobal>

class QPainter;
class TimelineCue;
class TimelineGeometry;

// Draws the whole timeline from cue 0 and the view: the ruler, each lane (label, body, waveform
// or file name, trim shading, in/out/sync marks, fades, image edges, gain envelope, selection),
// the DMX and MIDI marker rows, the timeline bounds, the image handles and the playhead.
// Painting changes nothing. The work per pixel column (waveform and envelope) and the marker
// labels are limited to the columns of `dirty`, so that moving the playhead redraws only the
// strips it leaves and enters.
class TimelinePainter
{
public:
    TimelinePainter(QPainter& painter, const TimelineCue& cue, const TimelineGeometry& geometry, int height, QRect dirty);

    void paint(qint64 playheadMs, int selectedLane);

private:
    void ruler();
    void lane(int index, int selectedLane);
    void laneLabel(int index, int top, int height);
    void trims(int index, int top, int height, double offset);
    void marks(int index, int top, int height, double offset);
    void fades(int index, int top, int height, double offset);
    void waveform(int index, int top, int height, double offset);
    void envelope(int index, int top, int height, double offset);
    void markerRows();
    void bounds();
    void imageHandles();
    void playhead(qint64 ms);
    // The pixel columns of the lane area (0 = x 92) that the dirty rectangle touches.
    int firstColumn() const;
    int lastColumn() const;
    bool labelVisible(double x) const;

    QPainter& p;
    const TimelineCue& cue;
    const TimelineGeometry& g;
    int height;
    QRect dirty;
};
