#pragma once

#include "engine/playbackbackend.h"

#include <memory>

class Engine;

// The cue runtime as the engine's back end: every GO becomes a run of the runtime, the
// transport actions act on all runs, and the read side answers for them. Owns the runtime;
// destroying the back end stops and destroys every run with its passes and child engines.
class RuntimeBackEnd final : public PlaybackBackEnd
{
public:
    explicit RuntimeBackEnd(Engine& engine);
    ~RuntimeBackEnd() override;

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
    QString cueId(int index) const;

    Engine& engine;
    std::unique_ptr<CueRuntime> cueRuntime;
};
