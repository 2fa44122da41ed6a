/*
 * Carries the engine's playback commands and queries over to one CueRuntime. A command is checked
 * against the engine's cue list and the current length, then handed on; its outcome returns as a
 * bool and, on failure, a text in the engine's lastError. Removing cues takes two calls in a fixed
 * order: runs are stopped while the cues are still listed, and another cue is armed once they are
 * gone. The read side keeps no copy of its own and asks the runtime at each call.
 */
#include "engine/runtimebackend.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "runtime/cueruntime.h"

#include <cmath>

// Engine::enableCueRuntime stores this back end only after the constructor returns, so while the
// CueRuntime is being built the engine still asks the previous back end. The engine is held by
// reference and must outlive this object.
RuntimeBackEnd::RuntimeBackEnd(Engine& owner)
    : engine(owner)
    , cueRuntime(std::make_unique<CueRuntime>(owner))
{
}

// Defaulted here, where CueRuntime is a complete type, because the unique_ptr needs that to delete
// it.
RuntimeBackEnd::~RuntimeBackEnd() = default;

// The runtime knows runs by cue id, which stays the same when list places shift. An index outside
// the list gives an empty string, so callers check the range or pass indexes that are still valid.
QString RuntimeBackEnd::cueId(int index) const
{
    return engine.cues.at(index).toObject().value(QStringLiteral("id")).toString();
}

// The transport actions act on all runs of the runtime; "next" and "previous" move the armed
// cue rather than the selection.
bool RuntimeBackEnd::command(const QString& action, const QJsonObject& arguments)
{
    const int ready = readyIndex();
    // With 5 cues and cue 2 ready, "next" asks for 3 and "previous" for 1. With none ready they
    // ask for 5, one past the end, and 4, the last cue; neither index is bounded here.
    if (action == QLatin1String("next"))
        return engine.select(ready >= 0 ? ready + 1 : int(engine.cues.size()));
    if (action == QLatin1String("previous"))
        return engine.select(ready >= 0 ? ready - 1 : int(engine.cues.size()) - 1);

    bool ok = true;
    if (action == QLatin1String("play")) {
        // Only a paused runtime resumes; in the playing state "play" triggers again, just as it
        // does when stopped.
        ok = cueRuntime->state() == QMediaPlayer::PausedState ? cueRuntime->resume() : cueRuntime->trigger();
    } else if (action == QLatin1String("pause")) {
        ok = cueRuntime->pause();
    } else if (action == QLatin1String("resume")) {
        ok = cueRuntime->resume();
    } else if (action == QLatin1String("stop")) {
        if (arguments.contains(QStringLiteral("index"))) {
            const QJsonValue value = arguments.value(QStringLiteral("index"));
            // A string or a missing number becomes -1 and is refused. The comparison with the
            // original double below also refuses 2.5 instead of stopping cue 2.
            const int index = value.isDouble() ? value.toInt(-1) : -1;
            if (index < 0 || index >= engine.cues.size() || value.toDouble() != double(index))
                return engine.fail(I18n::ui(QStringLiteral("Cue index out of range")));
            cueRuntime->stopCue(cueId(index));
        } else {
            cueRuntime->stop();
        }
    } else if (action == QLatin1String("seek")) {
        // A seek given while the cue's file is still opening cannot be checked against a length
        // nobody knows yet: it is taken, and the runtime holds it to the length once it is known.
        const double target = arguments.value(QStringLiteral("positionMs")).toDouble(-1.0);
        // The order matters: duration() counts only once the length is known. With 10000 ms, a
        // seek to 10000 passes and one to 10001 is refused.
        const bool beyondEnd = !cueRuntime->lengthPending() && target > double(duration());
        if (!std::isfinite(target) || target < 0 || beyondEnd)
            return engine.fail(I18n::ui(QStringLiteral("Position out of range")));
        ok = cueRuntime->seek(qint64(target));
    } else {
        return engine.fail(I18n::ui(QStringLiteral("Unknown command")));
    }
    // A reason already recorded is more precise than this general text, so it is kept.
    if (!ok && engine.lastError.isEmpty())
        engine.lastError = I18n::ui(QStringLiteral("Wiedergabebefehl ist im aktuellen Zustand nicht verfügbar"));
    emit engine.changed();
    return ok;
}

void RuntimeBackEnd::stop()
{
    cueRuntime->stop();
}

void RuntimeBackEnd::applyVolume()
{
    cueRuntime->applyVolume();
}

void RuntimeBackEnd::cueSelected(int index)
{
    cueRuntime->arm(index);
}

void RuntimeBackEnd::cuesAdded(int first)
{
    // A cue that is already armed keeps its place as the next GO; new cues are armed only when
    // nothing is ready.
    if (cueRuntime->readyIndex() < 0 && first < engine.cues.size())
        cueRuntime->arm(first);
}

// Runs of removed cues stop; the runtime goes on with everything else.
void RuntimeBackEnd::removingCues(const QList<int>& indexes, bool activeRemoved)
{
    Q_UNUSED(activeRemoved);
    // Must run before the engine drops the cues, since cueId looks each index up in the list as it
    // still stands.
    for (const int index : indexes)
        cueRuntime->stopCue(cueId(index));
}

void RuntimeBackEnd::cuesRemoved(bool readyRemoved)
{
    // Runs after the removal, so selectedIndex is read against the shortened list. A ready cue
    // that survived is not armed anew.
    if (readyRemoved)
        cueRuntime->arm(engine.selectedIndex);
    cueRuntime->refreshActive();
}

void RuntimeBackEnd::documentReplaced()
{
    cueRuntime->reset();
}

int RuntimeBackEnd::shownIndex() const
{
    // The armed cue is also the shown one, so selectedIndex and armedIndex of a status are equal
    // with this back end.
    return readyIndex();
}

QMediaPlayer::PlaybackState RuntimeBackEnd::state() const
{
    return cueRuntime->state();
}

int RuntimeBackEnd::readyIndex() const
{
    return cueRuntime->readyIndex();
}

bool RuntimeBackEnd::cueRunning(int index) const
{
    return cueRuntime->running(index);
}

RunningCues RuntimeBackEnd::runningCues() const
{
    // The place is -1, which no list index equals, so RunningCues::contains decides by id alone.
    return RunningCues { -1, cueRuntime->runningCueIds() };
}

qint64 RuntimeBackEnd::position() const
{
    return cueRuntime->position();
}

qint64 RuntimeBackEnd::outputPosition() const
{
    return cueRuntime->now();
}

qint64 RuntimeBackEnd::duration() const
{
    return cueRuntime->duration();
}

ThreadedPlayer* RuntimeBackEnd::mediaPlayer() const
{
    // Without a player in the runtime the engine's own one answers, so the result is never null.
    if (ThreadedPlayer* player = cueRuntime->mediaPlayer())
        return player;
    return &engine.player;
}

void RuntimeBackEnd::setVideoSink(QVideoSink* sink)
{
    cueRuntime->setVideoSink(sink);
}

QJsonObject RuntimeBackEnd::outputCue() const
{
    return cueRuntime->outputCue();
}

bool RuntimeBackEnd::hasOutput() const
{
    return !cueRuntime->lastCue.isEmpty();
}

double RuntimeBackEnd::videoOpacity() const
{
    return cueRuntime->videoOpacity();
}

bool RuntimeBackEnd::hasVideo() const
{
    return cueRuntime->hasVideo();
}

QJsonArray RuntimeBackEnd::audioSources() const
{
    return cueRuntime->audioSources();
}

QVideoFrame RuntimeBackEnd::previousVideoFrame() const
{
    return cueRuntime->previousVideoFrame();
}

double RuntimeBackEnd::previousVideoOpacity() const
{
    return cueRuntime->previousVideoOpacity();
}

double RuntimeBackEnd::blendProgress() const
{
    return cueRuntime->blendProgress();
}

QString RuntimeBackEnd::transitionCacheKey() const
{
    return cueRuntime->transitionCacheKey();
}

QJsonArray RuntimeBackEnd::runningInstances() const
{
    return cueRuntime->instances();
}

QJsonArray RuntimeBackEnd::markerTimelines() const
{
    return cueRuntime->markerTimelines();
}

QList<CueOutputFrame> RuntimeBackEnd::outputFrames() const
{
    return cueRuntime->outputFrames();
}

// A transport that the own player left behind before the runtime took over holds the clock
// back while it primes.
PlaybackBackEnd::RoutingClock RuntimeBackEnd::routingClock() const
{
    const TrackTransport* transport = engine.transport();
    // While the transport primes, the position is still reported but playing is false, even if the
    // runtime itself is already playing.
    return { cueRuntime->position(),
             cueRuntime->state() == QMediaPlayer::PlayingState && !(transport && transport->priming) };
}

CueRuntime* RuntimeBackEnd::runtime() const
{
    return cueRuntime.get();
}
