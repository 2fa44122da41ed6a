#include "runtime/cueruntime.h"

#include "engine/cueplayback.h"
#include "engine/engine.h"

#include <algorithm>
#include <cmath>

// What every pass may be heard at: the master level for live passes, silence for passes that
// are prepared or still waiting for their start, the loop crossfade of each iteration, and the
// cue's gain as it stands in the list now.

namespace {

// Loop crossfade length: at most half the span between in and out.
qint64 loopCrossfade(const QJsonObject& cue, qint64 durationMs)
{
    if (!CuePlayback::looping(cue) || !CuePlayback::boolean(cue, QStringLiteral("loopCrossfadeEnabled"), false))
        return 0;
    const qint64 span = CuePlayback::out(cue, durationMs) - CuePlayback::in(cue);
    const qint64 half = span > 1 ? span / 2 : 0;
    const qint64 wanted = std::min(CuePlayback::integer(cue, QStringLiteral("loopCrossfadeMs"), 1000), half);
    return std::max<qint64>(wanted, 0);
}

double fadeLevel(const QJsonObject& cue, qint64 durationMs, double position, double fadeIn, double fadeOut)
{
    double blend = 1.0;
    if (fadeIn > 0)
        blend = std::min(blend, (position - double(CuePlayback::in(cue))) / fadeIn);
    if (fadeOut > 0)
        blend = std::min(blend, (double(CuePlayback::out(cue, durationMs)) - position) / fadeOut);
    return blend > 0 ? std::min(blend, 1.0) : 0.0;
}

// Writes `value` (undefined: removes the key) into the pass's cue record only where it differs,
// so that a tick that changes nothing copies no record.
void setCueKey(QJsonArray& cues, const QString& key, const QJsonValue& value)
{
    if (cues.isEmpty() || cues.at(0).toObject().value(key) == value)
        return;
    QJsonObject cue = cues.at(0).toObject();
    if (value.isUndefined())
        cue.remove(key);
    else
        cue.insert(key, value);
    cues.replace(0, cue);
}

} // namespace

void CueRuntime::applyVolume()
{
    for (const std::unique_ptr<Run>& run : runs) {
        const QJsonObject& cue = run->cue;
        const int listIndex = indexOf(run->cueId);
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            Engine& child = *pass->engine;
            pass->blend = 1.0;
            double level = -60.0;
            if (!pass->prepare) {
                const qint64 durationMs = child.duration();
                const qint64 fade = loopCrossfade(cue, durationMs);
                const qint64 fadeIn = pass->passNumber >= 2 ? fade : 0;
                const bool fadesOut = CuePlayback::looping(cue)
                    && (CuePlayback::infinite(cue) || pass->passNumber < CuePlayback::playCount(cue));
                const qint64 fadeOut = fadesOut ? fade : 0;
                setCueKey(child.cues, QStringLiteral("runtimeFadeInMs"), fadeIn);
                setCueKey(child.cues, QStringLiteral("runtimeFadeOutMs"), fadeOut);
                pass->blend = fadeLevel(cue, durationMs, double(pass->visualPosition()), double(fadeIn), double(fadeOut));
                if (pass->live)
                    level = engine.masterDb;
            }
            child.masterDb = level;
            child.muted = engine.muted || pass->prepare || !pass->live;
            // A pass never sounds through an output of its own child (see configureChild).
            child.externalAudio = true;
            if (listIndex >= 0)
                setCueKey(child.cues, QStringLiteral("gainDb"), engine.cues.at(listIndex).toObject().value(QStringLiteral("gainDb")));
            child.applyVolume();
        }
    }
}
