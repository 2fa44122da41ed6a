#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

class QPainter;
class TrackPreview;

// Draws the track preview strip from its selected cue, waveform and view: the ruler, the VIDEO,
// AUDIO and DMX rows, the waveform (one line per pixel column and channel) or its state, the
// per-kind tags and fades, the DMX diamonds, the cursor, the MIDI row and the footer.
class TrackPreviewPainter
{
public:
    TrackPreviewPainter(QPainter& painter, const TrackPreview& strip);

    void paint();

private:
    // Painting length: the cue's length where it has one, else the waveform's (60 s without).
    qint64 paintLength() const;
    // x of a time against a length, whole pixels.
    int x(double ms, double lengthMs) const;
    void ruler();
    void rows();
    void audioRow();
    void waveform();
    void tags();
    void kindTags(int kind, int top, int height, int tagBottom, int handleTop, int baseline);
    void dmxMarkers();
    void cursorLine();
    void midiRow();
    void footer();

    QPainter& p;
    const TrackPreview& strip;
    QJsonObject cue;
    int span;
    int width;
    qint64 length;
    bool hasMidi;
};
