/*
 * Answers the back end's calls from the engine's own player or, while the engine has one, from its
 * track transport. Commands, stop and levels are handed to the engine's private player methods.
 * The read side asks for the transport on each call and keeps no copy, so state, position and
 * duration follow the engine as soon as a transport comes or goes. Video reaches the primary sink
 * through a relay that is made with the first sink and then kept.
 */
#include "engine/ownplayerbackend.h"

#include "engine/engine.h"
#include "engine/tracktransport.h"

#include <QVideoSink>

namespace {

bool validIndex(int index, const QJsonArray& list)
{
    return index >= 0 && index < list.size();
}

} // namespace

OwnPlayerBackEnd::OwnPlayerBackEnd(Engine& owner)
    : engine(owner)
{
}

// The player stops feeding the relay before the relay goes: with the engine, or when the cue
// runtime takes over the primary sink.
OwnPlayerBackEnd::~OwnPlayerBackEnd()
{
    // Skipped when the player was not given the relay's input, so a sink set on it by someone else
    // stays in place.
    if (playerFeedsRelay)
        engine.player.setVideoSink(nullptr);
}

bool OwnPlayerBackEnd::command(const QString& action, const QJsonObject& arguments)
{
    // A command may open a new source, whose frames are made for the sink's context as it is now.
    if (primaryVideo)
        primaryVideo->followContext();
    return engine.playerCommand(action, arguments);
}

void OwnPlayerBackEnd::stop()
{
    engine.stopPlayer();
}

void OwnPlayerBackEnd::applyVolume()
{
    engine.applyPlayerVolume();
}

// The own player plays only what "play" starts; selecting or adding cues loads nothing.
void OwnPlayerBackEnd::cueSelected(int index)
{
    Q_UNUSED(index);
}

void OwnPlayerBackEnd::cuesAdded(int first)
{
    Q_UNUSED(first);
}

void OwnPlayerBackEnd::removingCues(const QList<int>& indexes, bool activeRemoved)
{
    Q_UNUSED(indexes);
    if (activeRemoved) {
        engine.stopPlayback();
        // Without this the index would point at whichever cue moves into the removed one's place,
        // and hasOutput() and outputCue() would go on answering for it.
        engine.activeIndex = -1;
    }
}

void OwnPlayerBackEnd::cuesRemoved(bool readyRemoved)
{
    Q_UNUSED(readyRemoved);
}

// Nothing to reset: the answers are read from the engine's document when asked, not stored here.
void OwnPlayerBackEnd::documentReplaced()
{
}

int OwnPlayerBackEnd::shownIndex() const
{
    return engine.selectedIndex;
}

// The transport's state wins whenever there is one, even if the player itself reports something
// else, since the player may be lent to it as a video lane.
QMediaPlayer::PlaybackState OwnPlayerBackEnd::state() const
{
    const TrackTransport* transport = engine.transport();
    return transport ? transport->state : engine.player.playbackState();
}

// The selection while playback is stopped or no cue is active, otherwise the cue after the active
// one. With five cues, active index 2 gives 3 and active index 4 gives -1. A paused cue is not
// stopped, so it still moves the answer on.
int OwnPlayerBackEnd::readyIndex() const
{
    if (engine.activeIndex < 0 || state() == QMediaPlayer::StoppedState)
        return engine.selectedIndex;
    return engine.activeIndex + 1 < engine.cues.size() ? engine.activeIndex + 1 : -1;
}

bool OwnPlayerBackEnd::cueRunning(int index) const
{
    return index == engine.activeIndex && state() != QMediaPlayer::StoppedState;
}

RunningCues OwnPlayerBackEnd::runningCues() const
{
    RunningCues running;
    // An active index outside the list, or stopped playback, leaves the result at its default.
    if (engine.activeIndex >= 0 && engine.activeIndex < engine.cues.size() && state() != QMediaPlayer::StoppedState)
        running.index = engine.activeIndex;
    return running;
}

qint64 OwnPlayerBackEnd::position() const
{
    const TrackTransport* transport = engine.transport();
    return transport ? transport->currentMs() : engine.player.position();
}

// There is no separate output clock here, so both positions are the same.
qint64 OwnPlayerBackEnd::outputPosition() const
{
    return position();
}

// A transport answers with its range, which need not be the length of any one file; the player
// answers with the duration of its source.
qint64 OwnPlayerBackEnd::duration() const
{
    const TrackTransport* transport = engine.transport();
    return transport ? transport->rangeMs : engine.player.duration();
}

ThreadedPlayer* OwnPlayerBackEnd::mediaPlayer() const
{
    return &engine.player;
}

// A null sink detaches the player and clears the relay's target but keeps the relay, so a later
// sink reuses the same input. A null sink before any other makes no relay at all.
void OwnPlayerBackEnd::setVideoSink(QVideoSink* sink)
{
    if (sink && !primaryVideo)
        primaryVideo = std::make_unique<VideoSinkRelay>();
    if (primaryVideo)
        primaryVideo->setTarget(sink);
    // The destructor relies on this to know whether the player has to let go of the relay.
    playerFeedsRelay = sink != nullptr;
    engine.player.setVideoSink(sink ? primaryVideo->input() : nullptr);
}

QJsonObject OwnPlayerBackEnd::outputCue() const
{
    return validIndex(engine.activeIndex, engine.cues) ? engine.cues.at(engine.activeIndex).toObject() : QJsonObject();
}

// Independent of the playback state: a paused or stopped cue still counts as output until
// activeIndex is cleared.
bool OwnPlayerBackEnd::hasOutput() const
{
    return engine.activeIndex >= 0;
}

double OwnPlayerBackEnd::videoOpacity() const
{
    return engine.playerVideoOpacity();
}

bool OwnPlayerBackEnd::hasVideo() const
{
    return engine.playerHasVideo();
}

QJsonArray OwnPlayerBackEnd::audioSources() const
{
    return engine.playerAudioSources();
}

// Cross-fades between cues and published runs exist only on the runtime's clock.
QVideoFrame OwnPlayerBackEnd::previousVideoFrame() const
{
    return QVideoFrame();
}

double OwnPlayerBackEnd::previousVideoOpacity() const
{
    return 1.0;
}

// Full progress, matching the empty previous frame: no blend is ever under way here.
double OwnPlayerBackEnd::blendProgress() const
{
    return 1.0;
}

QString OwnPlayerBackEnd::transitionCacheKey() const
{
    return QString();
}

QJsonArray OwnPlayerBackEnd::runningInstances() const
{
    return QJsonArray();
}

QJsonArray OwnPlayerBackEnd::markerTimelines() const
{
    return QJsonArray();
}

QList<CueOutputFrame> OwnPlayerBackEnd::outputFrames() const
{
    return {};
}

// A priming transport holds the routing's clock at its stored position; once primed the
// clock runs on from there.
PlaybackBackEnd::RoutingClock OwnPlayerBackEnd::routingClock() const
{
    if (const TrackTransport* transport = engine.transport()) {
        const bool playing = transport->state == QMediaPlayer::PlayingState && !transport->priming;
        // With 5000 ms stored and 120 ms elapsed this gives 5120 while playing, but 5000 while
        // paused or priming. The validity check comes first because the elapsed time of a timer
        // that was never started is undefined.
        return { transport->positionMs + (playing && transport->clock.isValid() ? transport->clock.elapsed() : 0), playing };
    }
    return { engine.player.position(), engine.player.playbackState() == QMediaPlayer::PlayingState };
}

CueRuntime* OwnPlayerBackEnd::runtime() const
{
    return nullptr;
}
