#pragma once

#include "media/waveform.h"
#include "timeline/waveformlevels.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class Engine;

// The timeline's reading and editing of one cue: cue 0 of an engine, its lanes (`mediaTracks`),
// their waveforms and the timeline bounds. Nothing is cached but the waveforms: each call reads
// cue 0 again, and each edit writes the whole cue back at index 0, emits the engine's changed()
// and then calls `written`. Every lane index that comes from outside (a drop, a control, a menu)
// is checked here; one outside the lane list changes nothing, as does an engine without a cue.
// Times are whole milliseconds; lane settings are in source time (timeline time minus the
// lane's `offsetMs`). GUI thread only.
class TimelineCue
{
public:
    explicit TimelineCue(Engine& engine);

    Engine& engine() const { return document; }
    bool exists() const;
    QJsonObject record() const;
    QJsonArray lanes() const;
    int laneCount() const;
    bool hasLane(int lane) const { return lane >= 0 && lane < laneCount(); }
    // The lane's record, or an empty one outside the lane list.
    QJsonObject lane(int lane) const;
    static bool isAudio(const QJsonObject& lane);
    static bool isImage(const QJsonObject& lane);
    // The lane's waveform; null for image lanes and outside the lane list.
    QSharedPointer<Waveform> waveform(int lane) const;
    // The lane's waveform prepared for drawing whole pixel columns; kept between paints and
    // brought up to date with the waveform on each call.
    const WaveformLevels& levels(int lane) const;

    qint64 length() const;
    qint64 sourceLength(int lane) const;
    qint64 timelineIn() const;
    qint64 timelineOut() const;
    // The trimmed span of a lane in source time: `inMs` and `outMs` (the source length when
    // missing, or when it is not after `inMs`).
    qint64 trimIn(int lane) const;
    qint64 trimOut(int lane) const;

    // Gives a cue of the older one-file form its lanes (a video lane for a movie, always an
    // audio lane), without announcing it.
    void convertOlderForm();
    // Puts the video lanes first, each kind in its order, without announcing it, and asks the
    // waveform store for every lane's waveform.
    void reorder();

    void save(const QJsonArray& lanes);
    void setBounds(qint64 inMs, qint64 outMs);
    void tag(int lane, const QString& key, qint64 playheadMs);
    void setFade(int lane, bool fadeIn);
    bool syncTracks(int selectedLane);
    void resizeImage(int lane, qint64 startMs, qint64 endMs);
    void addGainMarker(int lane, qint64 playheadMs);
    void addFiles(const QString& kind, const QStringList& paths);
    void editLane(int lane, const QString& key, const QJsonValue& value);
    // Moves a gain point of a lane (every point with that id) and keeps the points in order.
    void moveGainPoint(int lane, const QString& id, qint64 positionMs, double db);
    void removeGainPoint(int lane, const QString& id);
    void setOffset(int lane, qint64 offsetMs);
    // Moves a lane to another place among the lanes of its kind; false when `to` is no such place.
    bool moveLane(int from, int to);

    // Called after every announced write (the widget repaints).
    std::function<void()> written;

private:
    void store(const QJsonObject& cue, bool announce);
    void saveLane(QJsonArray lanes, int lane, const QJsonObject& record);

    Engine& document;
    QList<QSharedPointer<Waveform>> waveforms;
    mutable std::vector<WaveformLevels> drawn;
};
