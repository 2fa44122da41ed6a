#pragma once

#include "media/waveform.h"
#include "timeline/waveformlevels.h"
#include "timeline/zoomscroll.h"

#include <QJsonObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class Engine;

// The compact picture of the engine's selected cue: a ruler, a VIDEO row with the cue's name, an
// AUDIO row with the waveform of its audio, a DMX row with the marker diamonds, a MIDI row while
// the cue has MIDI markers, the per-kind in/out/sync tags and fades of the cue's `tracks`, and a
// cursor line. It follows the engine by itself (changed() and the waveform store's updates).
// Not interactive (the main window's "Preview" tab) it ignores the pointer and drops, and its
// cursor follows playback of the selected cue. Interactive, it adds wheel zoom, middle-button
// pan, a draggable cursor, draggable fade handles and fade drops, all written into the selected
// cue's `tracks`; with no cue selected nothing is written. GUI thread only.
class TrackPreview : public QWidget
{
public:
    static constexpr int Left = 78;

    TrackPreview(Engine& engine, QWidget* parent = nullptr, bool interactive = false);
    ~TrackPreview() override;

    // The strip's length in ms for the pointer, drops and the fade-out: the waveform's duration
    // or 60 s without one, at least the cue's `durationMs`.
    qint64 length() const;
    // Reads the selected cue again; another media file resets zoom and scroll.
    void sync();
    // Writes the cursor under `key` into the selected row's kind ("video" for row 0, else
    // "audio") of the selected cue's `tracks`; nothing without a selected cue.
    void tag(const QString& key);

    qint64 cursorMs() const { return cursor; }
    void setCursorMs(qint64 ms);
    // 0 video, 1 audio, 2 below the audio row.
    int selectedRow() const { return row; }
    void setSelectedRow(int selectedRow);
    void setSeekHandler(std::function<void(qint64)> handler) { seek = std::move(handler); }
    double zoomFactor() const { return view.factor(); }
    double scroll() const { return view.offset(); }
    bool isInteractive() const { return interactive; }
    QString shownFile() const { return waveformPath; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class TrackPreviewPainter;

    int span() const { return qMax(width() - 96, 1); }
    QJsonObject selectedCue() const;
    // The pointer's time: whole ms within 0..length().
    qint64 pointerTime(double x) const;
    // Writes `value` under `key` into the kind object of the selected cue's `tracks`.
    void write(int kindRow, const QString& key, qint64 value);
    static QString kindOf(int row) { return row == 0 ? QStringLiteral("video") : QStringLiteral("audio"); }
    // The shown strip's cursor moves with playback of the selected cue; the engine announces
    // plays and stops but not the running position.
    void followPlayback();

    Engine& engine;
    QString waveformPath;
    QSharedPointer<Waveform> waveform;
    // The waveform prepared for drawing: the strip on the window repaints during playback.
    mutable WaveformLevels levels;
    ZoomScroll view;
    const bool interactive;
    int panX = -1;
    int fadeDrag = 0; // 1 fade-in, 2 fade-out handle
    qint64 cursor = 0;
    int row = 1;
    std::function<void(qint64)> seek;
    QTimer* follow = nullptr;
    bool followed = false;
};
