#pragma once

#include "engine/playbackbackend.h"
#include "video/videosinkrelay.h"

#include <memory>

class Engine;

// The engine's own player: a cue with media tracks plays through the engine's track
// transport, any other through its player. The play, stop and level machinery is the
// engine's own (it owns the player, its outputs and the transport); this maps the back end's
// calls onto it and answers the read side from the player or the transport.
class OwnPlayerBackEnd final : public PlaybackBackEnd
{
public:
    explicit OwnPlayerBackEnd(Engine& engine);
    ~OwnPlayerBackEnd() override;

    bool command(const QString& action, const QJsonObject& arguments) override;
    void stop() override;
    void applyVolume() override;

    void cueSelected(int index) override;
    void cuesAdded(int first) override;
    void removingCues(const QList<int>& indexes, bool activeRemoved) override;
    void cuesRemoved(bool readyRemoved) override;
    void documentReplaced() override;

    int shownIndex() const override;
    QMediaPlayer::PlaybackState state() const override;
    int readyIndex() const override;
    bool cueRunning(int index) const override;
    RunningCues runningCues() const override;
    qint64 position() const override;
    qint64 outputPosition() const override;
    qint64 duration() const override;
    ThreadedPlayer* mediaPlayer() const override;
    void setVideoSink(QVideoSink* sink) override;
    QJsonObject outputCue() const override;
    bool hasOutput() const override;
    double videoOpacity() const override;
    bool hasVideo() const override;
    QJsonArray audioSources() const override;
    QVideoFrame previousVideoFrame() const override;
    double previousVideoOpacity() const override;
    double blendProgress() const override;
    QString transitionCacheKey() const override;
    QJsonArray runningInstances() const override;
    QJsonArray markerTimelines() const override;
    QList<CueOutputFrame> outputFrames() const override;
    RoutingClock routingClock() const override;
    CueRuntime* runtime() const override;

private:
    Engine& engine;
    // The primary sink belongs to whoever set it and may go before the engine: the player feeds
    // the relay, and only the relay touches the sink, on the GUI thread. Made with the first
    // sink: a pass's engine, whose player feeds the pass's own sink, never needs one.
    std::unique_ptr<VideoSinkRelay> primaryVideo;
    // Whether the player was given the relay's sink (through its alpha follower, which answers
    // for the player's sink slot, so the player cannot be asked).
    bool playerFeedsRelay = false;
};
