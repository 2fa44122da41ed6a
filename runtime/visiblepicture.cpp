#include "runtime/cueruntime.h"

#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "video/framereleasethread.h"

#include <algorithm>
#include <cmath>

// Which picture the show presents while several runs play: the focused run and its foreground
// pass for the transport display, the visible pass for the preview, the outgoing frame of a
// loop crossfade, and the frames held after runs that end with "Hold".

CueRuntime::Run* CueRuntime::focused() const
{
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (!(*it)->stopping && (*it)->phase != QLatin1String("done"))
            return it->get();
    }
    return nullptr;
}

CueRuntime::Cycle* CueRuntime::foregroundPass() const
{
    const Run* run = focused();
    if (!run || run->cycles.empty())
        return nullptr;
    for (auto it = run->cycles.rbegin(); it != run->cycles.rend(); ++it) {
        if (!(*it)->prepare && !(*it)->finished)
            return it->get();
    }
    return run->cycles.back().get();
}

Engine* CueRuntime::foreground() const
{
    const Cycle* pass = foregroundPass();
    return pass ? pass->engine.get() : nullptr;
}

CueRuntime::Cycle* CueRuntime::visual() const
{
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        for (auto pass = (*run)->cycles.rbegin(); pass != (*run)->cycles.rend(); ++pass) {
            const Cycle& candidate = **pass;
            if (!candidate.prepare && candidate.live && !candidate.finished && candidate.lastFrame.isValid())
                return pass->get();
        }
    }
    return nullptr;
}

CueRuntime::Run* CueRuntime::runOf(const Cycle& pass) const
{
    for (const std::unique_ptr<Run>& run : runs) {
        for (const std::unique_ptr<Cycle>& candidate : run->cycles) {
            if (candidate.get() == &pass)
                return run.get();
        }
    }
    return nullptr;
}

ThreadedPlayer* CueRuntime::mediaPlayer() const
{
    Engine* child = foreground();
    return child ? &child->player : nullptr;
}

qint64 CueRuntime::position() const
{
    const Cycle* pass = foregroundPass();
    if (!pass)
        return 0;
    // A seek that came before the pass was released is where the pass is going to start.
    if (!pass->live && pass->seekOnReleaseMs >= 0)
        return pass->withinMedia(pass->seekOnReleaseMs);
    if (!pass->live && pass->startPositionMs >= 0)
        return pass->startPosition(0);
    // A run whose media has ended (its sound still running out on the cards, or its post-wait)
    // stays at that end: its child drops back to 0 once it has let its decoders go.
    if (pass->finished)
        return pass->endPositionMs;
    // A pass that holds its last picture past its media's early end runs on along the runtime
    // clock, as its child would have, to its out point.
    if (pass->holdsUntilMs >= 0)
        return std::min(now(), pass->holdsUntilMs) + pass->aheadMs - pass->anchorMs.load();
    return pass->engine->position();
}

QMediaPlayer::PlaybackState CueRuntime::state() const
{
    if (runs.empty())
        return QMediaPlayer::StoppedState;
    return paused ? QMediaPlayer::PausedState : QMediaPlayer::PlayingState;
}

bool CueRuntime::hasVideo() const
{
    return visual() || heldFrame.isValid();
}

double CueRuntime::videoOpacity() const
{
    if (const Cycle* pass = visual())
        return pass->opacity;
    return heldFrame.isValid() ? heldOpacity : 0.0;
}

QJsonObject CueRuntime::outputCue() const
{
    if (const Cycle* pass = visual()) {
        if (const Run* run = runOf(*pass))
            return run->cue;
    }
    return heldCue.isEmpty() ? lastCue : heldCue;
}

// The pass that fades out under the visible one in a loop crossfade, or null.
const CueRuntime::Cycle* CueRuntime::previousVideoPass() const
{
    const Cycle* shown = visual();
    if (!shown || shown->blend >= 1.0)
        return nullptr;
    const Run* run = runOf(*shown);
    for (auto it = run->cycles.rbegin(); it != run->cycles.rend(); ++it) {
        const Cycle& pass = **it;
        if (&pass != shown && !pass.prepare && !pass.finished && pass.lastFrame.isValid())
            return &pass;
    }
    return nullptr;
}

QVideoFrame CueRuntime::previousVideoFrame() const
{
    const Cycle* previous = previousVideoPass();
    return previous ? previous->lastFrame : QVideoFrame();
}

double CueRuntime::blendProgress() const
{
    const Cycle* previous = previousVideoPass();
    return previous ? composedBlend(*visual(), *previous) : 1.0;
}

// A pass that a seek past the crossfade point brought in is not blended over the sought pass
// while that still shows its old position: the two pictures go over to their new positions
// together, and until then the old one stays alone, as after any seek.
double CueRuntime::composedBlend(const Cycle& shown, const Cycle& under)
{
    return shown.pictureFollowsSound && under.intake.seekedToMs >= 0 ? 0.0 : shown.blend;
}

double CueRuntime::previousVideoOpacity() const
{
    const QVideoFrame previous = previousVideoFrame();
    if (!previous.isValid())
        return 1.0;
    for (const std::unique_ptr<Run>& run : runs) {
        for (const std::unique_ptr<Cycle>& pass : run->cycles) {
            if (pass->lastFrame == previous)
                return pass->opacity;
        }
    }
    return 1.0;
}

QString CueRuntime::transitionCacheKey() const
{
    const Cycle* shown = visual();
    const QVideoFrame previous = previousVideoFrame();
    if (!shown || !previous.isValid())
        return QString();
    return transitionKey(*runOf(*shown), *shown, previous);
}

QString CueRuntime::transitionKey(const Run& run, const Cycle& pass, const QVideoFrame& previous) const
{
    const double fps = pass.frameRate > 0 ? pass.frameRate : 25.0;
    const qint64 t = pass.lastFrameMs >= 0 ? pass.lastFrameMs : pass.engine->position();
    const qint64 current = std::llround(double(t - CuePlayback::in(run.cue)) * fps / 1000.0);
    const qint64 outgoing = std::llround(double(previous.startTime()) * fps / 1000000.0);
    return run.mediaSignature + QLatin1Char('/') + QString::number(current) + QLatin1Char('-') + QString::number(outgoing);
}

// Edge-triggered: the preview gets a frame only when the visible pass, its frame or its anchor
// changed, or the held picture did; this runs on every frame and every tick.
// A pass that a seek past its loop's crossfade point brought in holds its head picture until the
// picture of where the seek sent it comes; the outputs compose it under the sought pass's, unseen.
// The preview keeps what it shows meanwhile, the composition showing the sought pass: handed over,
// the head picture would reach the preview after the composition that hides it (the preview's
// frames pass a mailbox, its composition does not) and show alone for that long.
bool CueRuntime::publish()
{
    if (!videoSink)
        return false;
    if (const Cycle* pass = visual()) {
        if (pass->pictureFollowsSound && pass->intake.seekedToMs >= 0)
            return false;
        const qint64 startUs = pass->lastFrame.startTime();
        const qint64 anchor = pass->anchorMs;
        if (publishedId == pass->passId && publishedStartUs == startUs && publishedAnchorMs == anchor)
            return false;
        publishedId = pass->passId;
        publishedStartUs = startUs;
        publishedAnchorMs = anchor;
        showOnSink(pass->lastFrame);
        return true;
    }
    if (publishedId == QLatin1String("held") && publishedStartUs == heldTimeUs)
        return false;
    publishedId = QStringLiteral("held");
    publishedStartUs = heldTimeUs;
    showOnSink(heldFrame);
    return true;
}

// The sink may hold the last reference to the frame it showed before: that one is let go on the
// release thread, never here.
void CueRuntime::showOnSink(const QVideoFrame& frame)
{
    QVideoFrame previous = videoSink->videoFrame();
    videoSink->setVideoFrame(frame);
    FrameReleaseThread::instance().hand(previous);
}

void CueRuntime::setVideoSink(QVideoSink* sink)
{
    videoSink = sink;
    publishedId.clear();
    publish();
}

void CueRuntime::rememberVideo(Run& run)
{
    const bool hold = run.cue.value(QStringLiteral("videoEndAction")).toString(QStringLiteral("Empty"))
        == QLatin1String("Hold");
    const QString outputId = run.cue.value(QStringLiteral("outputId")).toString();
    const qint64 heldAtUs = now() * 1000;
    for (const std::unique_ptr<Cycle>& pass : run.cycles) {
        if (!pass->lastFrame.isValid())
            continue;
        lastCue = run.cue;
        outputCues.insert(outputId, run.cue);
        if (hold) {
            heldCue = run.cue;
            heldFrame = pass->lastFrame;
            heldTimeUs = heldAtUs;
            heldOpacity = pass->opacity;
            outputHeldTimeUs.insert(outputId, heldAtUs);
            outputHeldFrames.insert(outputId, pass->lastFrame);
            outputHeldOpacity.insert(outputId, pass->opacity);
            continue;
        }
        if (heldCue.value(QStringLiteral("id")) == run.cue.value(QStringLiteral("id"))) {
            heldCue = QJsonObject();
            heldFrame = QVideoFrame();
        }
        outputHeldFrames.remove(outputId);
        outputHeldOpacity.remove(outputId);
    }
}

namespace {

// Layout and end-action edits of a list cue reach the copies that running and held pictures use.
void syncCopy(QJsonObject& copy, const CueRuntime& runtime, const QJsonArray& cues)
{
    if (copy.isEmpty())
        return;
    const int index = runtime.indexOf(copy.value(QStringLiteral("id")).toString());
    if (index < 0)
        return;
    const QJsonObject listCue = cues.at(index).toObject();
    // Asked on every change the engine reports: a copy already in step is left alone, as writing
    // to it would copy the whole record.
    for (const QString& key : { QStringLiteral("videoLayout"), QStringLiteral("videoEndAction") }) {
        const QJsonValue value = listCue.value(key);
        if (value == copy.value(key))
            continue;
        if (value.isUndefined())
            copy.remove(key);
        else
            copy.insert(key, value);
    }
}

} // namespace

void CueRuntime::syncVisualSettings()
{
    const QJsonArray& cues = engine.cues;
    for (const std::unique_ptr<Run>& run : runs)
        syncCopy(run->cue, *this, cues);
    for (auto it = outputCues.begin(); it != outputCues.end(); ++it)
        syncCopy(it.value(), *this, cues);
    syncCopy(heldCue, *this, cues);
    syncCopy(lastCue, *this, cues);
}
