/*
 * Checks that looping keeps a shifted video lane in place and that prepared video heads fall
 * within their frames. offsetLoop builds its own muted engine, links a tone and a movie into one
 * cue, plays it to its end and judges the outcome; videoHeads plays nothing and only judges the
 * diagnostic records it is given. Both write a JSON report whether they pass or not, and return a
 * code of their own.
 */
#include "selfcheck/cueoutputsloopheads.h"

#include "engine/engine.h"
#include "selfcheck/selfcheckharness.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace CueOutputsLoopHeads {

namespace {

constexpr int VideoOffsetMs = 200;
// How long the two files' durations may take to be probed.
constexpr int DurationDeadlineMs = 10000;
constexpr int LoopPasses = 3;
// A head may lie this far before its frame's start: the decoder's rounding of a seek.
constexpr qint64 HeadLeadUs = 1000;

void writeReport(const QString& name, const QJsonObject& report)
{
    // A report that cannot be written is no failure of the check.
    QFile file(name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(report).toJson(QJsonDocument::Indented));
}

// Shifts just the video lanes of cue 0 and sets it to loop a fixed number of times. JSON values
// are copies, so each change is written back outwards: track into tracks, tracks into cue, cue
// into engine. With the out point at 1000 ms, three passes fit well within LoopDeadlineMs.
void offsetVideoLanes(Engine& engine)
{
    QJsonObject cue = engine.cues.at(0).toObject();
    QJsonArray tracks = cue.value(QStringLiteral("mediaTracks")).toArray();
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        QJsonObject track = tracks.at(i).toObject();
        if (track.value(QStringLiteral("kind")).toString() == QLatin1String("video"))
            track.insert(QStringLiteral("offsetMs"), VideoOffsetMs);
        tracks.replace(i, track);
    }
    cue.insert(QStringLiteral("mediaTracks"), tracks);
    cue.insert(QStringLiteral("timelineOutMs"), 1000);
    cue.insert(QStringLiteral("endAction"), QStringLiteral("Loop"));
    cue.insert(QStringLiteral("loopInfinite"), false);
    cue.insert(QStringLiteral("loopPlayCount"), LoopPasses);
    cue.insert(QStringLiteral("loopCrossfadeEnabled"), true);
    cue.insert(QStringLiteral("loopCrossfadeMs"), 200);
    engine.cues.replace(0, cue);
}

// The last video lane decides; a cue without one has lost its offset.
bool offsetSurvived(const Engine& engine)
{
    bool survived = false;
    for (const QJsonValue& track : engine.cues.at(0).toObject().value(QStringLiteral("mediaTracks")).toArray()) {
        if (track.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("video"))
            survived = track.toObject().value(QStringLiteral("offsetMs")).toInteger() == VideoOffsetMs;
    }
    return survived;
}

// The frame is a half-open range in microseconds, with HeadLeadUs of slack at the start only. For
// a frame from 40000 to 80000, heads from 39000 to 79999 pass, while 38999 and 80000 fail. A
// negative start is refused.
bool headInsideFrame(const QJsonObject& head)
{
    const qint64 local = head.value(QStringLiteral("localHeadUs")).toInteger();
    const qint64 start = head.value(QStringLiteral("frameStartUs")).toInteger();
    const qint64 end = head.value(QStringLiteral("frameEndUs")).toInteger();
    if (start < 0 || local + HeadLeadUs < start)
        return false;
    // A frame whose end is not after its start has no end to be late for.
    return !(start < end && local >= end);
}

} // namespace

int offsetLoop(const CueOutputsMedia::Files& media, QVideoSink* sink)
{
    const auto engine = std::make_unique<Engine>();
    engine->externalAudio = true;
    engine->muted = true;
    engine->addMedia({ media.tone, media.movie });
    // Linked before their durations are known, the cue's out point would be lost.
    waitUntil([&engine] { return !engine->probing && engine->pendingProbes.isEmpty(); }, DurationDeadlineMs);
    if (!engine->linkCues({ 0, 1 }))
        return 359;
    // Cue 0 is now the linked cue with both lanes; the edit has to come after linking and before
    // play.
    offsetVideoLanes(*engine);
    engine->enableCueRuntime();
    engine->setPrimaryVideoSink(sink);
    if (!engine->command(QStringLiteral("play"), {}))
        return 360;

    int passes = 0;
    // Polls until nothing is running. The play count disappears with the instance, so the highest
    // value seen is kept; a cue that never started leaves it at 0 and fails below.
    waitUntil([&] {
        const QJsonArray running = engine->runningInstances();
        if (running.isEmpty())
            return true;
        passes = qMax(passes, running.first().toObject().value(QStringLiteral("playCount")).toInt());
        return false;
    }, LoopDeadlineMs);
    const bool survived = offsetSurvived(*engine);
    // Exactly three passes are wanted, and the cue must have ended by itself: an instance still
    // running here means the deadline ran out. This is read before the stop command below, which
    // would hide the difference.
    const bool passed = passes == LoopPasses && engine->runningInstances().isEmpty() && engine->lastError.isEmpty()
        && survived && engine->statistics.preparedVideoHeads >= 2;
    writeReport(QStringLiteral("cue-offset-loop-test.json"),
                { { "passed", passed }, { "passes", passes }, { "retainedVideoOffsetMs", survived ? VideoOffsetMs : -1 },
                  { "preparedHeads", engine->statistics.preparedVideoHeads }, { "error", engine->lastError } });
    engine->command(QStringLiteral("stop"), {});
    return passed ? 0 : 361;
}

// Appends to the list it is given and counts what is in it, so callers pass an empty one.
bool headsInsideFrames(const QJsonArray& records, QJsonArray& heads)
{
    bool inside = true;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        const QString operation = record.value(QStringLiteral("operation")).toString();
        if (operation != QLatin1String("decoder.seek_ready") && operation != QLatin1String("decoder.initial_seek_ready"))
            continue;
        heads.append(record);
        // Records after a bad head are still collected, so the report shows them all.
        inside = inside && headInsideFrame(record);
    }
    // At least four heads are needed, so a run without any records fails instead of passing with
    // nothing checked.
    return inside && heads.size() > 3;
}

int videoHeads(const QJsonArray& records)
{
    QJsonArray heads;
    const bool passed = headsInsideFrames(records, heads);
    writeReport(QStringLiteral("cue-video-head-test.json"), { { "passed", passed }, { "heads", heads } });
    return passed ? 0 : 362;
}

}
