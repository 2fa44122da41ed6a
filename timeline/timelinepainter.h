#pragma once

#include "timeline/lanepictures.h"

#include <QRect>
#include <QtGlobal>

class QPainter;
class TimelineCue;
class TimelineGeometry;

// Draws the whole timeline from cue 0 and the view: the ruler, each lane (label, body, waveform
// or file name, trim shading, in/out/sync marks, fades, image edges, gain envelope, selection),
// the DMX and MIDI marker rows, the timeline bounds, the image handles and the playhead.
// Painting changes nothing but the lane pictures it keeps: each lane's waveform and gain
// envelope are drawn over the whole span into a picture once and copied from it on every paint
// until the lane or the view changes. The marker labels are limited to the columns of `dirty`,
// so that moving the playhead redraws only the strips it leaves and enters.
class TimelinePainter
{
public:
    TimelinePainter(QPainter& painter, const TimelineCue& cue, LanePictures& pictures, const TimelineGeometry& geometry, int height,
                    QRect dirty);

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
    LanePictures::Key pictureKey(int index, int height) const;
    void waveformPicture(QPainter& painter, int index, int height, double offset) const;
    void envelopePicture(QPainter& painter, int index, int top, int height, double offset) const;
    void markerRows();
    void bounds();
    void imageHandles();
    void playhead(qint64 ms);
    bool labelVisible(double x) const;

    QPainter& p;
    const TimelineCue& cue;
    LanePictures& pictures;
    const TimelineGeometry& g;
    int height;
    QRect dirty;
};
