#pragma once

#include <QList>
#include <QtGlobal>

// Where things lie on the timeline, for one widget width, timeline length and view: the lane
// area starts at x 92 and ends 18 px before the right edge; lanes stack from y 35, 82 px apart
// for audio lanes (72 px body) and 50 px for the others (40 px body); the DMX marker row follows
// the last lane and the MIDI row 43 px below it. Painting, the hit tests and the lane controls
// all measure here. A plain value; nothing is read from the cue.
class TimelineGeometry
{
public:
    static constexpr int Left = 92;
    static constexpr int RightMargin = 18;
    static constexpr int FirstLaneTop = 35;
    static constexpr int AudioPitch = 82;
    static constexpr int OtherPitch = 50;
    static constexpr int Gap = 10;
    static constexpr int MarkerRowHeight = 35;
    static constexpr int MidiRowOffset = 43;
    static constexpr int BoundsTop = 28;

    // `audioLanes` holds, per lane in order, whether it is an audio lane.
    TimelineGeometry(int width, qint64 lengthMs, double zoomFactor, double scroll, QList<bool> audioLanes);

    int span() const { return spanPx; }
    qint64 length() const { return lengthMs; }
    int laneCount() const { return int(audio.size()); }

    // Timeline ms to x, with the fraction; and truncated to a whole pixel column.
    double x(double ms) const;
    int column(double ms) const { return int(x(ms)); }
    // Timeline ms under x as it falls, unrounded and unbounded (painting per column).
    double time(double x) const;
    // Timeline ms under x: whole ms (halves away from zero), within 0..length.
    qint64 at(double x) const;
    // A distance of `pixels` on screen, in ms.
    double tolerance(double pixels) const;

    // Top of a lane; yFor(laneCount()) is the top of the DMX row.
    int yFor(int lane) const;
    int bodyHeight(int lane) const;
    // The lane whose band (body and the gap below it) holds y, else laneCount().
    int laneAt(double y) const;
    int markerRowTop() const { return yFor(laneCount()); }
    // The height of a gain level on an audio lane: +12 dB at the top of its 30 px range, 0 dB at
    // the centre (36 px below the lane top), -60 dB at the bottom.
    static double gainY(int laneTop, double db) { return laneTop + 36 - (db >= 0 ? db / 12.0 : db / 60.0) * 30.0; }

private:
    int spanPx;
    qint64 lengthMs;
    double zoom;
    double scroll;
    QList<bool> audio;
    QList<int> tops; // laneCount() + 1 entries
};
