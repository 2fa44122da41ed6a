/*
 * Keeps one entry per pass whose start can still move, and shifts that pass's records and held
 * audio by the same whole milliseconds. An entry goes from waiting through placed to settled: add
 * creates it, named marks it as routed, place or placeAsGiven fixes the shift and releases the
 * held buffers, and settle hands the shift to the caller. forMixer and shiftMsOf apply the shift
 * only between placed and settled, so records that already carry it are not moved twice.
 */
#include "output/floatingheads.h"

#include "output/runtimeclockfollower.h"

#include <QJsonObject>

#include <algorithm>
#include <iterator>

namespace {

bool ofPass(const QString& sourceId, const QString& passId)
{
    // The length test comes first because at() needs a valid index; the colon keeps pass "p1" from
    // claiming source "p10:a".
    return sourceId.size() > passId.size() && sourceId.startsWith(passId) && sourceId.at(passId.size()) == QLatin1Char(':');
}

QString idOf(const QJsonValue& record)
{
    return record.toObject().value(QStringLiteral("id")).toString();
}

// A record's times on the runtime clock, `shiftMs` later.
QJsonObject movedRecord(QJsonObject record, qint64 shiftMs)
{
    // Only times that are present move: inserting a missing one would give the record a bound it
    // did not have.
    for (const QString& key : { QStringLiteral("offsetMs"), QStringLiteral("runtimeStartMs"), QStringLiteral("runtimeEndMs") }) {
        if (record.contains(key))
            record.insert(key, record.value(key).toInteger() + shiftMs);
    }
    return record;
}

// Whole milliseconds from `fromMs` to runtime frame `frame`, rounded up.
qint64 msUntil(qint64 fromMs, qint64 frame)
{
    const qint64 perMs = RuntimeClockFollower::FramesPerMs;
    const qint64 frames = frame - fromMs * perMs;
    // Integer division truncates toward zero, so each sign needs its own form to round up: at 48
    // frames per ms, 100 frames give 3 and -100 give -2.
    return frames >= 0 ? (frames + perMs - 1) / perMs : -(-frames / perMs);
}

} // namespace

void FloatingHeads::add(const QString& passId, qint64 provisionalMs, qint64 floorMs)
{
    Head& head = heads[passId];
    // Adding a pass again starts it afresh: placement, shift and held audio of the earlier entry
    // are lost.
    head = Head();
    head.provisionalMs = provisionalMs;
    head.floorMs = floorMs;
}

FloatingHeads::Heads::iterator FloatingHeads::headOf(const QString& sourceId)
{
    // A linear search, because the map is keyed by pass id and a source id carries a suffix behind
    // it.
    return std::find_if(heads.begin(), heads.end(), [&](const auto& entry) { return ofPass(sourceId, entry.first); });
}

FloatingHeads::Heads::const_iterator FloatingHeads::headOf(const QString& sourceId) const
{
    return std::find_if(heads.begin(), heads.end(), [&](const auto& entry) { return ofPass(sourceId, entry.first); });
}

void FloatingHeads::named(const QSet<QString>& sourceIds)
{
    for (auto it = heads.begin(); it != heads.end();) {
        const bool now = std::any_of(sourceIds.begin(), sourceIds.end(),
                                     [&](const QString& id) { return ofPass(id, it->first); });
        // A head not named yet stays, since the records may come after add. Erasing one also drops
        // the audio it still holds.
        if (it->second.named && !now) {
            it = heads.erase(it);
            continue;
        }
        it->second.named = it->second.named || now;
        ++it;
    }
}

bool FloatingHeads::waiting() const
{
    return std::any_of(heads.begin(), heads.end(), [](const auto& entry) { return entry.second.named && !entry.second.placed; });
}

bool FloatingHeads::holds(const QString& sourceId) const
{
    const auto head = headOf(sourceId);
    return head != heads.end() && !head->second.placed;
}

void FloatingHeads::hold(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    const auto head = headOf(sourceId);
    // Without a head the buffer is dropped here, so holds has to be asked first.
    if (head != heads.end())
        head->second.audio.push_back(Held { sourceId, buffer, startMs });
}

qint64 FloatingHeads::shiftMsOf(const QString& sourceId) const
{
    const auto head = headOf(sourceId);
    return head != heads.end() && head->second.placed && !head->second.settled ? head->second.shiftMs : 0;
}

QJsonArray FloatingHeads::forMixer(const QJsonArray& records) const
{
    if (heads.empty())
        return records;
    QJsonArray result;
    for (const QJsonValue& value : records) {
        const auto head = headOf(idOf(value));
        // A waiting head meets neither branch, so its record is left out.
        if (head == heads.end() || head->second.settled)
            result.append(value);
        else if (head->second.placed)
            result.append(movedRecord(value.toObject(), head->second.shiftMs));
    }
    return result;
}

bool FloatingHeads::concerns(const QJsonArray& records) const
{
    return std::any_of(records.begin(), records.end(), [this](const QJsonValue& value) { return headOf(idOf(value)) != heads.end(); });
}

std::vector<FloatingHeads::Held> FloatingHeads::moved(Head& head)
{
    std::vector<Held> audio = std::move(head.audio);
    // A moved-from vector has unspecified contents; clearing it keeps a buffer from being handed
    // out and shifted twice.
    head.audio.clear();
    for (Held& held : audio)
        held.startMs += head.shiftMs;
    return audio;
}

std::vector<FloatingHeads::Held> FloatingHeads::place(qint64 frame)
{
    std::vector<Held> audio;
    for (auto& [passId, head] : heads) {
        if (!head.named || head.placed)
            continue;
        const qint64 perMs = RuntimeClockFollower::FramesPerMs;
        head.placed = true;
        // At 48 frames per ms, a provisional 1000 ms and frame 46570 give -1430 frames, so -29 ms:
        // the head sounds at 971 ms, frame 46608, not before the frame asked for.
        head.shiftMs = msUntil(head.provisionalMs, std::max(frame, head.floorMs * perMs));
        std::vector<Held> mine = moved(head);
        audio.insert(audio.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
    }
    return audio;
}

std::vector<FloatingHeads::Held> FloatingHeads::placeAsGiven(const QString& sourceId)
{
    const auto head = headOf(sourceId);
    if (head == heads.end() || head->second.placed)
        return {};
    head->second.placed = true;
    // The floor is not applied here, and the head need not be named: its times stay as they came.
    head->second.shiftMs = 0;
    return moved(head->second);
}

std::optional<qint64> FloatingHeads::settle(const QString& passId, bool force, std::vector<Held>& audio)
{
    const auto found = heads.find(passId);
    if (found == heads.end() || found->second.settled || (!found->second.placed && !force))
        return std::nullopt;
    Head& head = found->second;
    head.placed = true;
    head.settled = true;
    // A head forced while waiting still has shift 0, so its audio leaves with its own times.
    audio = moved(head);
    // Copied out because head refers to the map entry that the erase below destroys.
    const qint64 shiftMs = head.shiftMs;
    // A head that records never named has nothing left to move or to cut.
    if (!head.named)
        heads.erase(found);
    return shiftMs;
}

QJsonArray FloatingHeads::movedRecords(const QJsonArray& records, const QString& passId, qint64 shiftMs)
{
    QJsonArray result;
    for (const QJsonValue& value : records)
        result.append(ofPass(idOf(value), passId) ? QJsonValue(movedRecord(value.toObject(), shiftMs)) : value);
    return result;
}

bool FloatingHeads::headFrameOf(const QString& sourceId, qint64& frame) const
{
    const auto head = headOf(sourceId);
    if (head == heads.end() || !head->second.placed)
        return false;
    // provisionalMs keeps its value from add, so this sum also holds after settling.
    frame = (head->second.provisionalMs + head->second.shiftMs) * RuntimeClockFollower::FramesPerMs;
    return true;
}
