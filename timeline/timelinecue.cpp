/*
 * Reads and edits cue 0 directly in the engine's JSON. Getters parse the record anew, and edits
 * change a copy that goes back through store(), which alone replaces the cue and can announce the
 * change. Lanes are addressed by their index in `mediaTracks`, and `waveforms` runs parallel to
 * that array. Only reorder() rebuilds it, so it has to follow every change of the lane list. A
 * lane's trims, sync point and gain points count in source time; its `offsetMs` places the source
 * on the timeline.
 */
#include "timeline/timelinecue.h"

#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "engine/mediaformats.h"
#include "media/waveformstore.h"

#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

using CuePlayback::integer;
using CuePlayback::number;

// Fallbacks for a cue and an image without a stored duration, and the shortest length to which an
// image can be dragged.
constexpr qint64 DefaultCueMs = 1000;
constexpr qint64 DefaultImageMs = 10000;
constexpr qint64 ShortestImageMs = 100;

QString braced()
{
    return QUuid::createUuid().toString(QUuid::WithBraces);
}

// A movie: an image is shown on a lane of its own kind only when the operator adds it.
bool isMovie(const QString& path)
{
    return MediaFormats::isVideo(path) && !MediaFormats::isImage(path);
}

qint64 positionOf(const QJsonValue& point)
{
    // A point without a position counts as lying at 0.
    return integer(point.toObject(), QStringLiteral("positionMs"), 0);
}

// Gain points stay ordered by position; equal positions keep the order they had.
QJsonArray sortedPoints(const QJsonArray& points)
{
    QList<QJsonValue> list(points.begin(), points.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const QJsonValue& a, const QJsonValue& b) { return positionOf(a) < positionOf(b); });
    QJsonArray sorted;
    for (const QJsonValue& point : list)
        sorted.append(point);
    return sorted;
}

QJsonObject settingsOf(const QJsonObject& lane)
{
    // A lane without settings gives an empty object, so the callers' fallback values apply.
    return lane.value(QStringLiteral("settings")).toObject();
}

} // namespace

TimelineCue::TimelineCue(Engine& engine)
    : document(engine)
{
}

bool TimelineCue::exists() const
{
    return !document.cues.isEmpty();
}

QJsonObject TimelineCue::record() const
{
    // Without a cue this is an empty object, so the readers built on it return no lanes and
    // default times and need no check of their own.
    return exists() ? document.cues.at(0).toObject() : QJsonObject {};
}

QJsonArray TimelineCue::lanes() const
{
    return record().value(QStringLiteral("mediaTracks")).toArray();
}

int TimelineCue::laneCount() const
{
    return int(lanes().size());
}

QJsonObject TimelineCue::lane(int lane) const
{
    const QJsonArray list = lanes();
    // An index outside the lanes gives an empty record instead of failing.
    return lane >= 0 && lane < list.size() ? list.at(lane).toObject() : QJsonObject {};
}

bool TimelineCue::isAudio(const QJsonObject& lane)
{
    return lane.value(QStringLiteral("kind")).toString() == QStringLiteral("audio");
}

bool TimelineCue::isImage(const QJsonObject& lane)
{
    return MediaFormats::isImage(lane.value(QStringLiteral("mediaPath")).toString());
}

QSharedPointer<Waveform> TimelineCue::waveform(int lane) const
{
    // Null stands for an image, a lane without a file and an index that `waveforms` does not
    // cover.
    return lane >= 0 && lane < waveforms.size() ? waveforms.at(lane) : nullptr;
}

const WaveformLevels& TimelineCue::levels(int lane) const
{
    // With three waveforms there are four slots; lane 7 or lane -1 gets slot 3. The returned
    // reference points into `drawn`, so it should not be kept across a change of the lanes, when a
    // later call resizes it.
    drawn.resize(size_t(waveforms.size()) + 1); // the last one stays empty, for lanes without
    const size_t slot = lane >= 0 && lane < waveforms.size() ? size_t(lane) : drawn.size() - 1;
    drawn[slot].follow(waveform(lane));
    return drawn[slot];
}

qint64 TimelineCue::sourceLength(int index) const
{
    const QJsonObject record = lane(index);
    // The length comes from the first source that has one: the image's own duration, the analysed
    // waveform, the stored `sourceDurationMs`, and last the duration of the cue.
    if (isImage(record))
        return integer(record, QStringLiteral("imageDurationMs"), DefaultImageMs);
    const QSharedPointer<Waveform> wave = waveform(index);
    if (wave && wave->durationUs > 0)
        return wave->durationUs / 1000;
    const qint64 cueMs = integer(this->record(), QStringLiteral("durationMs"), DefaultCueMs);
    return integer(record, QStringLiteral("sourceDurationMs"), cueMs);
}

qint64 TimelineCue::length() const
{
    const QJsonArray list = lanes();
    // The stored duration is the lower limit and lanes can only extend it: with 10000 ms stored, a
    // source of 8000 ms at offset 5000 makes the timeline 13000 ms long.
    qint64 longest = integer(record(), QStringLiteral("durationMs"), DefaultCueMs);
    for (int i = 0; i < list.size(); ++i)
        longest = qMax(longest, sourceLength(i) + integer(list.at(i).toObject(), QStringLiteral("offsetMs"), 0));
    // At least 1, so that setBounds() always finds room for a span of one millisecond.
    return longest > 0 ? longest : 1;
}

qint64 TimelineCue::timelineIn() const
{
    return integer(record(), QStringLiteral("timelineInMs"), 0);
}

qint64 TimelineCue::timelineOut() const
{
    const qint64 out = integer(record(), QStringLiteral("timelineOutMs"), 0);
    // Zero or a missing value means the end of the timeline. A stored end is cut to the current
    // length, which may have shrunk since.
    return out <= 0 ? length() : qMin(out, length());
}

qint64 TimelineCue::trimIn(int lane) const
{
    return integer(settingsOf(this->lane(lane)), QStringLiteral("inMs"), 0);
}

qint64 TimelineCue::trimOut(int lane) const
{
    const qint64 source = sourceLength(lane);
    const qint64 out = integer(settingsOf(this->lane(lane)), QStringLiteral("outMs"), source);
    // An end at or before the start is ignored in favour of the whole source: in 4000, out 3000
    // and a source of 9000 ms give 9000.
    return out > trimIn(lane) ? out : source;
}

// Puts the record in place of cue 0. Quiet writes (`announce` false) serve conversion, reordering
// and the first half of resizeImage(). An announced one emits changed() first and then calls
// `written`, both after the replacement, so listeners already read the new record.
void TimelineCue::store(const QJsonObject& cue, bool announce)
{
    if (!exists())
        return;
    document.cues.replace(0, cue);
    if (!announce)
        return;
    emit document.changed();
    if (written)
        written();
}

void TimelineCue::convertOlderForm()
{
    QJsonObject cue = record();
    // An array, even an empty one, marks a cue that already has lanes.
    if (!exists() || cue.value(QStringLiteral("mediaTracks")).isArray())
        return;
    const QString path = document.mediaPath(cue);
    const QJsonObject tracks = cue.value(QStringLiteral("tracks")).toObject();
    QJsonArray list;
    // A movie becomes two lanes on the same file, each with its own part of the old `tracks`
    // settings; any other cue gets the audio lane alone.
    if (isMovie(cue.value(QStringLiteral("mediaPath")).toString()))
        list.append(QJsonObject { { "id", braced() }, { "kind", "video" }, { "mediaPath", path },
                                  { "settings", tracks.value(QStringLiteral("video")) } });
    list.append(QJsonObject { { "id", braced() }, { "kind", "audio" }, { "mediaPath", path },
                              { "settings", tracks.value(QStringLiteral("audio")) } });
    cue.insert(QStringLiteral("mediaTracks"), list);
    store(cue, false);
}

void TimelineCue::reorder()
{
    if (!exists())
        return;
    QJsonArray ordered;
    QJsonArray others;
    // Video lanes go first and each group keeps its inner order: audio A, video B, audio C, video
    // D become B, D, A, C.
    for (const QJsonValue& value : lanes())
        (value.toObject().value(QStringLiteral("kind")).toString() == QStringLiteral("video") ? ordered : others).append(value);
    for (const QJsonValue& value : others)
        ordered.append(value);
    QJsonObject cue = record();
    cue.insert(QStringLiteral("mediaTracks"), ordered);
    store(cue, false);

    // One entry is added for each lane, null included; skipping a lane would shift the waveforms
    // of all lanes after it.
    waveforms.clear();
    for (const QJsonValue& value : ordered) {
        const QJsonObject record = value.toObject();
        // A lane without a file has nothing to analyse.
        const bool none = isImage(record) || record.value(QStringLiteral("mediaPath")).toString().isEmpty();
        waveforms.append(none ? nullptr : WaveformStore::instance()->request(document.mediaPath(record)));
    }
}

void TimelineCue::save(const QJsonArray& lanes)
{
    QJsonObject cue = record();
    cue.insert(QStringLiteral("mediaTracks"), lanes);
    store(cue, true);
}

void TimelineCue::saveLane(QJsonArray lanes, int lane, const QJsonObject& record)
{
    // The index must be valid, as replace() does not accept one outside the array; the callers
    // test it with hasLane() first.
    lanes.replace(lane, record);
    save(lanes);
}

void TimelineCue::setBounds(qint64 inMs, qint64 outMs)
{
    if (!exists())
        return;
    const qint64 total = length();
    // The start stays at least 1 ms before the end of the timeline, so `in + 1` never exceeds it.
    // With a total of 10000, a request for 12000 to 5000 becomes 9999 to 10000.
    const qint64 in = qMax<qint64>(qMin(inMs, total - 1), 0);
    const qint64 out = qMax(qMin(outMs, total), in + 1);
    QJsonObject cue = record();
    cue.insert(QStringLiteral("timelineInMs"), in);
    cue.insert(QStringLiteral("timelineOutMs"), out);
    store(cue, true);
}

void TimelineCue::tag(int lane, const QString& key, qint64 playheadMs)
{
    if (!hasLane(lane))
        return;
    QJsonObject record = this->lane(lane);
    qint64 value = 0;
    // For the two fade keys the playhead argument is a length, not a position.
    if (key == QStringLiteral("fadeInMs") || key == QStringLiteral("fadeOutMs"))
        value = qBound<qint64>(0, playheadMs, trimOut(lane) - trimIn(lane)); // a fade never outlasts its span
    else
        value = qMax<qint64>(0, playheadMs - integer(record, QStringLiteral("offsetMs"), 0));
    QJsonObject settings = settingsOf(record);
    settings.insert(key, value);
    record.insert(QStringLiteral("settings"), settings);
    saveLane(lanes(), lane, record);
}

void TimelineCue::setFade(int lane, bool fadeIn)
{
    if (!hasLane(lane))
        return;
    // A span of 5000 ms gets a fade of 1000, a span of 400 ms one of 400.
    const qint64 value = qBound<qint64>(qint64(1), trimOut(lane) - trimIn(lane), qint64(1000));
    QJsonObject record = this->lane(lane);
    QJsonObject settings = settingsOf(record);
    settings.insert(fadeIn ? QStringLiteral("fadeInMs") : QStringLiteral("fadeOutMs"), value);
    record.insert(QStringLiteral("settings"), settings);
    saveLane(lanes(), lane, record);
}

// Moves the lanes so that their sync points meet at one timeline position, that of the reference
// lane. Example: lanes A and B both start at 0, with sync points at 5000 and 2000. With A as
// reference the anchor is 5000 and B moves to 3000. With B the anchor is 2000 and A would start at
// -3000, so everything shifts by 3000: A ends at 0 and B at 3000, the same alignment.
bool TimelineCue::syncTracks(int selectedLane)
{
    QJsonArray list = lanes();
    QList<int> synced;
    for (int i = 0; i < list.size(); ++i) {
        if (settingsOf(list.at(i).toObject()).contains(QStringLiteral("syncMs")))
            synced.append(i);
    }
    // A single sync point has nothing to be aligned with; the cue is not written.
    if (synced.size() < 2)
        return false;
    const auto syncOf = [&](int i) { return integer(settingsOf(list.at(i).toObject()), QStringLiteral("syncMs"), 0); };
    const auto offsetOf = [&](int i) { return integer(list.at(i).toObject(), QStringLiteral("offsetMs"), 0); };
    const int reference = synced.contains(selectedLane) ? selectedLane : synced.first();
    const qint64 anchor = offsetOf(reference) + syncOf(reference);
    QList<qint64> offsets;
    for (int i = 0; i < list.size(); ++i)
        offsets.append(synced.contains(i) ? anchor - syncOf(i) : offsetOf(i));
    // Starting from 0 means that lanes are shifted only when one would begin before the timeline
    // does.
    qint64 lowest = 0;
    for (int i : synced)
        lowest = qMin(lowest, offsets.at(i));
    for (int i = 0; i < list.size(); ++i) {
        QJsonObject record = list.at(i).toObject();
        // Lanes without a sync point take the same shift, so that they keep their distance to the
        // reference lane.
        record.insert(QStringLiteral("offsetMs"), offsets.at(i) - lowest);
        list.replace(i, record);
    }
    save(list);
    return true;
}

void TimelineCue::resizeImage(int lane, qint64 startMs, qint64 endMs)
{
    if (!hasLane(lane) || !isImage(this->lane(lane)))
        return;
    const qint64 start = qMax<qint64>(startMs, 0);
    // With a start of 5000 and an end of 5050 the image still lasts 100 ms.
    const qint64 duration = qMax(endMs, start + ShortestImageMs) - start;
    QJsonArray list = lanes();
    QJsonObject record = list.at(lane).toObject();
    record.insert(QStringLiteral("offsetMs"), start);
    record.insert(QStringLiteral("imageDurationMs"), duration);
    QJsonObject settings = settingsOf(record);
    // An image has no material beyond its duration, so its trim always covers the whole of it.
    settings.insert(QStringLiteral("inMs"), 0);
    settings.insert(QStringLiteral("outMs"), duration);
    record.insert(QStringLiteral("settings"), settings);
    list.replace(lane, record);

    // The cue lasts as long as its longest lane now: a shorter image may shorten it.
    qint64 longest = 0;
    for (int i = 0; i < list.size(); ++i) {
        // The new duration is not stored yet, so sourceLength() would still return the old one for
        // this lane. length() cannot be used either, because it never falls below the stored
        // duration.
        const qint64 span = i == lane ? duration : sourceLength(i);
        longest = qMax(longest, integer(list.at(i).toObject(), QStringLiteral("offsetMs"), 0) + span);
    }
    QJsonObject cue = this->record();
    cue.insert(QStringLiteral("durationMs"), longest);
    // The duration is written first and quietly, because save() starts from the stored record and
    // replaces only the lanes. Listeners thus get one changed(), with both values in place.
    store(cue, false);
    save(list);
}

void TimelineCue::addGainMarker(int lane, qint64 playheadMs)
{
    if (!hasLane(lane))
        return;
    QJsonObject record = this->lane(lane);
    // The point is placed in source time and held within the source, so a playhead outside the
    // lane puts it at the nearer end.
    const qint64 at = qBound<qint64>(0, playheadMs - integer(record, QStringLiteral("offsetMs"), 0), sourceLength(lane));
    QJsonArray points;
    for (const QJsonValue& point : record.value(QStringLiteral("gainMarkers")).toArray()) {
        // A point already at this millisecond gives way to the new one, so two never share the
        // position.
        if (positionOf(point) != at)
            points.append(point);
    }
    // The new point starts at the lane's own level, 0 dB when none is stored.
    points.append(QJsonObject { { "id", braced() }, { "positionMs", at },
                                { "db", number(record, QStringLiteral("gainDb"), 0.0) } });
    record.insert(QStringLiteral("gainMarkers"), sortedPoints(points));
    saveLane(lanes(), lane, record);
}

void TimelineCue::moveGainPoint(int lane, const QString& id, qint64 positionMs, double db)
{
    if (!hasLane(lane))
        return;
    QJsonObject record = this->lane(lane);
    QJsonArray points = record.value(QStringLiteral("gainMarkers")).toArray();
    for (int i = 0; i < points.size(); ++i) {
        QJsonObject point = points.at(i).toObject();
        // Points are found by id, since their index changes when one is dragged past its
        // neighbour; that is also why they are sorted again below.
        if (point.value(QStringLiteral("id")).toString() != id)
            continue;
        point.insert(QStringLiteral("positionMs"), positionMs);
        point.insert(QStringLiteral("db"), db);
        points.replace(i, point);
    }
    record.insert(QStringLiteral("gainMarkers"), sortedPoints(points));
    saveLane(lanes(), lane, record);
}

void TimelineCue::removeGainPoint(int lane, const QString& id)
{
    if (!hasLane(lane))
        return;
    QJsonObject record = this->lane(lane);
    QJsonArray kept;
    for (const QJsonValue& point : record.value(QStringLiteral("gainMarkers")).toArray()) {
        if (point.toObject().value(QStringLiteral("id")).toString() != id)
            kept.append(point);
    }
    record.insert(QStringLiteral("gainMarkers"), kept);
    saveLane(lanes(), lane, record);
}

void TimelineCue::setOffset(int lane, qint64 offsetMs)
{
    if (!hasLane(lane))
        return;
    QJsonObject record = this->lane(lane);
    // No lane starts before the beginning of the timeline.
    record.insert(QStringLiteral("offsetMs"), qMax<qint64>(0, offsetMs));
    saveLane(lanes(), lane, record);
}

bool TimelineCue::moveLane(int from, int to)
{
    if (!hasLane(from) || !hasLane(to))
        return false;
    QJsonArray list = lanes();
    const QJsonObject moved = list.at(from).toObject();
    // Lanes change places only within their kind, as reorder() would separate the kinds again.
    if (list.at(to).toObject().value(QStringLiteral("kind")) != moved.value(QStringLiteral("kind")))
        return false;
    // Removing first makes the lane end up at index `to` in both directions: in A, B, C a move
    // from 0 to 2 gives B, C, A. The waveforms keep the old order until reorder() runs.
    list.removeAt(from);
    list.insert(to, moved);
    save(list);
    return true;
}

void TimelineCue::addFiles(const QString& kind, const QStringList& paths)
{
    if (!exists())
        return;
    QJsonArray list = lanes();
    const QStringList video = MediaFormats::videoExtensions();
    const QStringList audio = MediaFormats::audioExtensions();
    for (const QString& path : paths) {
        const bool image = MediaFormats::isImage(path);
        const QString suffix = QFileInfo(path).suffix().toLower();
        // An image is refused only on an audio track. Other files need a known video or audio
        // extension, whichever kind is asked for, so a movie can be added for its sound.
        if (image ? kind == QStringLiteral("audio") : !(video.contains(suffix) || audio.contains(suffix)))
            continue;
        QJsonObject track { { "id", braced() }, { "kind", kind }, { "mediaPath", path }, { "settings", QJsonObject {} } };
        // The default is copied into the track, so changing it later leaves images already added
        // as they are.
        if (image)
            track.insert(QStringLiteral("imageDurationMs"), integer(document.defaults, QStringLiteral("imageDurationMs"), DefaultImageMs));
        list.append(track);
    }
    save(list);
}

void TimelineCue::editLane(int lane, const QString& key, const QJsonValue& value)
{
    if (!hasLane(lane))
        return;
    QJsonObject record = this->lane(lane);
    if (key == QStringLiteral("gainDb") && record.contains(QStringLiteral("gainMarkers"))) {
        // The envelope moves with the lane's level: every point by the same step.
        const double step = value.toDouble() - number(record, QStringLiteral("gainDb"), 0.0);
        QJsonArray points = record.value(QStringLiteral("gainMarkers")).toArray();
        for (int i = 0; i < points.size(); ++i) {
            QJsonObject point = points.at(i).toObject();
            point.insert(QStringLiteral("db"), qBound(-60.0, number(point, QStringLiteral("db"), 0.0) + step, 12.0));
            points.replace(i, point);
        }
        record.insert(QStringLiteral("gainMarkers"), points);
    }
    record.insert(key, value);
    saveLane(lanes(), lane, record);
}
