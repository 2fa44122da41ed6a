// Engine: selecting, linking, unlinking, removing and moving cues. Every edit keeps the
// selected and the active index on the cues they named.
#include "engine/engine.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "engine/mediaformats.h"
#include "engine/playbackbackend.h"

#include <QSet>
#include <QUuid>

#include <algorithm>

namespace {

QString invalidSelection()
{
    return I18n::ui(QStringLiteral("Ungültige Cue-Auswahl"));
}

// std::unique drops only neighbouring duplicates, so the sort must come first: 3, 1, 3 becomes 1,
// 3. Callers also rely on the ascending order, taking first() as the lowest index and removing
// from the back.
QList<int> sortedUnique(QList<int> indexes)
{
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

QJsonArray arrayOf(const QJsonObject& record, const QString& key)
{
    const QJsonValue value = record.value(key);
    return value.isArray() ? value.toArray() : QJsonArray();
}

bool isLinked(const QJsonObject& cue)
{
    return CuePlayback::boolean(cue, QStringLiteral("linked"), false);
}

// Builds a track for an item that has none. The settings come from the item's "tracks" entry for
// that kind and are null when there is no such entry.
QJsonObject generatedTrack(const QString& kind, const QString& mediaPath, const QJsonObject& item)
{
    const QJsonValue settings = item.value(QStringLiteral("tracks")).toObject().value(kind);
    return QJsonObject { { "id", QUuid::createUuid().toString(QUuid::WithBraces) },
                         { "kind", kind },
                         { "mediaPath", mediaPath },
                         { "settings", settings.isUndefined() ? QJsonValue(QJsonValue::Null) : settings } };
}

// Copies a source key of the item into a track; a key the item lacks becomes null.
void copySourceKey(QJsonObject& track, const QString& trackKey, const QJsonObject& item, const QString& itemKey)
{
    const QJsonValue value = item.value(itemKey);
    track.insert(trackKey, value.isUndefined() ? QJsonValue(QJsonValue::Null) : value);
}

} // namespace

// Paused counts as playing here, so linking and unlinking are refused then as well.
bool Engine::somethingPlays() const
{
    return playbackState() != QMediaPlayer::StoppedState;
}

bool Engine::select(int index)
{
    if (index < 0 || index >= cues.size())
        return fail(I18n::ui(QStringLiteral("Cue index out of range")));
    selectedIndex = index;
    backEnd->cueSelected(index);
    emit changed();
    return true;
}

// Merges the chosen cues into one at the place of the lowest index. Every check comes before the
// first change, so a refused link leaves the list untouched. The originals are kept whole in
// linkedItems, from which unlinkCue restores them.
bool Engine::linkCues(QList<int> indexes)
{
    indexes = sortedUnique(indexes);
    if (indexes.size() < 2)
        return fail(I18n::ui(QStringLiteral("Mindestens zwei Cues auswählen")));
    for (const int index : std::as_const(indexes)) {
        if (index < 0 || index >= cues.size() || isLinked(cues.at(index).toObject()))
            return fail(I18n::ui(QStringLiteral("Nur eigenständige Cues können verknüpft werden")));
    }
    if (somethingPlays())
        return fail(I18n::ui(QStringLiteral("Vor Link bitte Wiedergabe stoppen")));

    const int first = indexes.first();
    // Starts as a copy of the first cue, so whatever is not overwritten below is inherited from
    // it.
    QJsonObject linked = cues.at(first).toObject();
    QJsonArray items, markers, midiMarkers, tracks;
    QStringList names;
    bool visualSeen = false;
    qint64 longest = 0;
    for (const int index : std::as_const(indexes)) {
        const QJsonObject item = cues.at(index).toObject();
        items.append(item);
        for (const QJsonValue& marker : arrayOf(item, QStringLiteral("markers")))
            markers.append(marker);
        for (const QJsonValue& marker : arrayOf(item, QStringLiteral("midiMarkers")))
            midiMarkers.append(marker);
        names << item.value(QStringLiteral("name")).toString();

        const QString path = mediaPath(item);
        const bool visual = MediaFormats::isVideo(path);
        // The first video in list order supplies path and layout. Its missing layout must also
        // remove the one copied from the first cue, which belongs to other media. Without any
        // video the first cue's path stays.
        if (visual && !visualSeen) {
            visualSeen = true;
            linked.insert(QStringLiteral("mediaPath"), path);
            if (item.contains(QStringLiteral("videoLayout")))
                linked.insert(QStringLiteral("videoLayout"), item.value(QStringLiteral("videoLayout")));
            else
                linked.remove(QStringLiteral("videoLayout"));
        }
        const QString mode = item.value(QStringLiteral("audioMode")).toString();
        // Keeps the mode with the most channels; on a tie the earlier cue's mode stays.
        if (cueAudioChannels(mode) > cueAudioChannels(linked.value(QStringLiteral("audioMode")).toString()))
            linked.insert(QStringLiteral("audioMode"), item.value(QStringLiteral("audioMode")));
        // The longest item sets the length, not the sum: 4000, 9000 and 6000 ms give 9000.
        longest = qMax(longest, CuePlayback::integer(item, QStringLiteral("durationMs"), 0));

        QJsonArray itemTracks = arrayOf(item, QStringLiteral("mediaTracks"));
        // A video without tracks becomes two tracks on the same file, video before audio; any
        // other medium becomes an audio track alone.
        if (itemTracks.isEmpty()) {
            if (visual)
                itemTracks.append(generatedTrack(QStringLiteral("video"), path, item));
            itemTracks.append(generatedTrack(QStringLiteral("audio"), path, item));
        }
        for (const QJsonValue& value : std::as_const(itemTracks)) {
            QJsonObject track = value.toObject();
            track.insert(QStringLiteral("mediaPath"), mediaPath(track));
            // Ties the track to its item; unlinkCue uses this id to find the path to hand back.
            copySourceKey(track, QStringLiteral("sourceCueId"), item, QStringLiteral("id"));
            copySourceKey(track, QStringLiteral("sourceDurationMs"), item, QStringLiteral("durationMs"));
            copySourceKey(track, QStringLiteral("gainDb"), item, QStringLiteral("gainDb"));
            copySourceKey(track, QStringLiteral("audioDevice"), item, QStringLiteral("audioDevice"));
            tracks.append(track);
        }
    }
    linked.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    linked.insert(QStringLiteral("name"), names.join(QStringLiteral(" + ")));
    linked.insert(QStringLiteral("linked"), true);
    // Each item's gain now sits on its tracks. Without this reset a first cue at -6 dB would leave
    // its -6 on the linked cue as well.
    linked.insert(QStringLiteral("gainDb"), 0);
    linked.insert(QStringLiteral("linkedItems"), items);
    linked.insert(QStringLiteral("markers"), markers);
    linked.insert(QStringLiteral("midiMarkers"), midiMarkers);
    linked.insert(QStringLiteral("mediaTracks"), tracks);
    linked.insert(QStringLiteral("durationMs"), qMax<qint64>(0, longest));

    // Removing from the back keeps the lower indexes valid. For 1, 3, 4 the order is 4, 3, 1, and
    // nothing before position 1 has shifted when the linked cue goes in there.
    for (auto it = indexes.crbegin(); it != indexes.crend(); ++it)
        cues.removeAt(*it);
    cues.insert(first, linked);
    selectedIndex = first;
    activeIndex = -1;
    backEnd->cueSelected(first);
    emit changed();
    return true;
}

// Puts the stored items back in place of the linked cue. Only media paths are carried over from
// its tracks; other edits made to the linked cue, such as its name or markers, go with it.
bool Engine::unlinkCue(int index)
{
    if (index < 0 || index >= cues.size())
        return fail(I18n::ui(QStringLiteral("Kein Cue ausgewählt")));
    const QJsonObject linked = cues.at(index).toObject();
    const QJsonArray items = arrayOf(linked, QStringLiteral("linkedItems"));
    if (!isLinked(linked) || items.isEmpty())
        return fail(I18n::ui(QStringLiteral("Kein auflösbarer Linked Cue")));
    if (somethingPlays())
        return fail(I18n::ui(QStringLiteral("Vor Unlink bitte Wiedergabe stoppen")));

    const QJsonArray tracks = arrayOf(linked, QStringLiteral("mediaTracks"));
    const auto firstTrackWhere = [&tracks](const QString& key, const QJsonValue& value) {
        for (const QJsonValue& track : tracks) {
            if (track.toObject().value(key) == value)
                return track.toObject();
        }
        // An empty object means no match, and the item or track then keeps its stored path.
        return QJsonObject();
    };
    cues.removeAt(index);
    for (qsizetype k = 0; k < items.size(); ++k) {
        QJsonObject item = items.at(k).toObject();
        const QJsonObject source = firstTrackWhere(QStringLiteral("sourceCueId"), item.value(QStringLiteral("id")));
        if (!source.isEmpty())
            item.insert(QStringLiteral("mediaPath"), mediaPath(source));
        // An item's own tracks kept their ids when linked, so they are matched by id. Tracks
        // generated for an item without any are not written back to it.
        if (item.contains(QStringLiteral("mediaTracks"))) {
            QJsonArray own = arrayOf(item, QStringLiteral("mediaTracks"));
            for (qsizetype t = 0; t < own.size(); ++t) {
                QJsonObject track = own.at(t).toObject();
                const QJsonObject match = firstTrackWhere(QStringLiteral("id"), track.value(QStringLiteral("id")));
                if (!match.isEmpty())
                    track.insert(QStringLiteral("mediaPath"), mediaPath(match));
                own.replace(t, track);
            }
            item.insert(QStringLiteral("mediaTracks"), own);
        }
        // Counting up from index keeps the stored order: three items unlinked at 2 land at 2, 3
        // and 4.
        cues.insert(index + k, item);
    }
    activeIndex = -1;
    selectedIndex = index;
    backEnd->cueSelected(index);
    emit changed();
    return true;
}

// Checks every index before anything changes, then tells the back end twice: before the removal,
// while the indexes still name the cues, and again afterwards.
bool Engine::removeCues(QList<int> indexes)
{
    indexes = sortedUnique(indexes);
    for (const int index : std::as_const(indexes)) {
        if (index < 0 || index >= cues.size())
            return fail(invalidSelection());
    }
    // The id is noted now because the removal shifts positions. With cue 4 active and 1 and 2
    // removed, the lookup below finds it at 2.
    const QString activeId
        = activeIndex >= 0 ? cues.at(activeIndex).toObject().value(QStringLiteral("id")).toString() : QString();
    const bool activeRemoved = indexes.contains(activeIndex);
    const bool readyRemoved = indexes.contains(readyIndex());
    backEnd->removingCues(indexes, activeRemoved);
    for (auto it = indexes.crbegin(); it != indexes.crend(); ++it)
        cues.removeAt(*it);
    if (!activeRemoved && !activeId.isEmpty()) {
        const int moved = indexOfCue(activeId);
        if (moved >= 0)
            activeIndex = moved;
    }
    const int lowest = indexes.isEmpty() ? 0 : indexes.first();
    // Selects the cue that moved up into the lowest gap, or the last one left: removing 3 and 4 of
    // five cues selects 2.
    selectedIndex = cues.isEmpty() ? -1 : qMin(lowest, int(cues.size()) - 1);
    backEnd->cuesRemoved(readyRemoved);
    emit changed();
    return true;
}

// Moves the named cues as one block to the gap before target, counted in the old list; target
// equal to the list size means the end. The block keeps its list order, whatever the order of ids.
// Playback need not be stopped.
bool Engine::moveCues(const QStringList& ids, int target)
{
    if (ids.isEmpty() || target < 0 || target > cues.size())
        return fail(invalidSelection());
    const QSet<QString> moving(ids.cbegin(), ids.cend());
    // A cue without an id reads as an empty string, so an empty id could match it and is refused.
    // A smaller set than the list reveals a duplicate.
    if (moving.contains(QString()) || moving.size() != ids.size())
        return fail(invalidSelection());

    QList<int> staying, block;
    int movingBelowTarget = 0;
    for (int index = 0; index < cues.size(); ++index) {
        if (moving.contains(cues.at(index).toObject().value(QStringLiteral("id")).toString())) {
            block << index;
            if (index < target)
                ++movingBelowTarget;
        } else {
            staying << index;
        }
    }
    // Catches an id that no cue has.
    if (block.size() != ids.size())
        return fail(invalidSelection());

    QList<int> order = staying;
    // The target shrinks by the moving cues that lay before it. Moving B and D of A B C D E to 4
    // gives 4 - 2 = 2 among A C E, hence A C B D E.
    const int at = target - movingBelowTarget;
    for (int k = 0; k < block.size(); ++k)
        order.insert(at + k, block.at(k));
    bool unchanged = true;
    for (int position = 0; position < order.size() && unchanged; ++position)
        unchanged = order.at(position) == position;
    // Dropping a block where it already lies succeeds without a change signal.
    if (unchanged)
        return true;

    QJsonArray reordered;
    int newSelected = -1, newActive = -1;
    for (int position = 0; position < order.size(); ++position) {
        reordered.append(cues.at(order.at(position)));
        // Each entry of order is an old index and its position the new one, so both marks follow
        // their cues. An index of -1 matches no entry and stays -1.
        if (order.at(position) == selectedIndex)
            newSelected = position;
        if (order.at(position) == activeIndex)
            newActive = position;
    }
    cues = reordered;
    selectedIndex = newSelected;
    activeIndex = newActive;
    emit changed();
    return true;
}
