/*
 * Builds a fresh list of records from the runtime's state and changes none of it. Each record
 * first takes the values held for its output; a pass with a valid frame then overwrites them, and
 * a second pass of the same run supplies the other half of a crossfade. Audio is matched last, by
 * run id, whether or not a picture was found.
 */
#include "runtime/cueruntime.h"

#include "engine/engine.h"

// One record per output id that has seen a cue since the last reset: the newest live pass of
// the runs on that output, or the frame held there, with the audio sources of every run on it.

namespace {

QString outputOf(const QJsonObject& cue)
{
    return cue.value(QStringLiteral("outputId")).toString();
}

} // namespace

QList<CueOutputFrame> CueRuntime::outputFrames() const
{
    const QJsonArray sources = audioSources();
    QList<CueOutputFrame> frames;
    for (auto entry = outputCues.cbegin(); entry != outputCues.cend(); ++entry) {
        const QString& output = entry.key();
        CueOutputFrame record;
        record.id = output + QLatin1Char(':') + entry.value().value(QStringLiteral("id")).toString() + QStringLiteral(":held");
        record.cue = entry.value();
        record.frame = outputHeldFrames.value(output);
        record.mediaTimeUs = outputHeldTimeUs.value(output, -1);
        // With no stored opacity, a held frame counts as fully visible and a missing one as 0.
        record.opacity = outputHeldOpacity.value(output, record.frame.isValid() ? 1.0 : 0.0);
        record.drops = outputFrameDrops.value(output);

        const Cycle* shown = nullptr;
        const Run* owner = nullptr;
        for (const std::unique_ptr<Run>& run : runs) {
            if (outputOf(run->cue) != output)
                continue;
            record.cue = run->cue;
            for (const std::unique_ptr<Cycle>& pass : run->cycles) {
                // There is no break, so the last match in run and pass order wins. A pass still
                // marked prepare is skipped, while one that is preparing counts.
                if (!pass->prepare && (pass->live || pass->preparing) && !pass->finished && pass->lastFrame.isValid()) {
                    shown = pass.get();
                    owner = run.get();
                }
            }
        }
        if (shown) {
            record.frameRate = shown->frameRate;
            record.preparing = shown->preparing;
            record.id = owner->instanceId + (shown->preparing ? QStringLiteral(":prepare") : QString());
            record.frame = shown->lastFrame;
            // Frame times are in microseconds, offsets in milliseconds: a start of 40000 with lane
            // offset 0 and anchor 2000 gives 2040000.
            record.mediaTimeUs = shown->lastFrame.startTime() + shown->videoLaneOffsetMs() * 1000 + shown->anchorMs * 1000;
            record.cue = owner->cue;
            record.opacity = shown->opacity;
            // At a blend of 1.0 or more, previousFrame stays invalid, which also leaves the
            // transition key unset below.
            if (shown->blend < 1.0) {
                for (const std::unique_ptr<Cycle>& other : owner->cycles) {
                    if (other.get() == shown || other->prepare || other->finished || !other->lastFrame.isValid())
                        continue;
                    record.previousFrame = other->lastFrame;
                    record.previousOpacity = other->opacity;
                    record.blendProgress = composedBlend(*shown, *other);
                }
            }
        }
        for (const std::unique_ptr<Run>& run : runs) {
            if (outputOf(run->cue) != output)
                continue;
            // The colon keeps run "a1" from claiming the sources of run "a10".
            const QString prefix = run->instanceId + QLatin1Char(':');
            for (const QJsonValue& source : sources) {
                if (source.toObject().value(QStringLiteral("id")).toString().startsWith(prefix))
                    record.audioSources.append(source);
            }
        }
        if (shown && record.previousFrame.isValid())
            record.transitionKey = transitionKey(*owner, *shown, record.previousFrame);
        frames.append(record);
    }
    return frames;
}
