#pragma once

#include "engine/lateframegate.h"
#include "engine/threadedplayerstate.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QMutex>
#include <QObject>
#include <QVideoSink>

#include <functional>
#include <memory>

class QAudioBufferOutput;
class QAudioOutput;
class QMediaPlayer;
class SparsePicturePlayer;
class ThreadedPlayer;

// What a ThreadedPlayer and its worker share across the threads. Each mutex guards only the
// members below it; none is held while another is taken, but for a delivery: the decoding thread
// holds `audioMutex` or `videoMutex` while it hands a buffer or frame on (the receivers take their
// own locks after it).
struct ThreadedPlayerLink
{
    QMutex stateMutex;
    ThreadedPlayer* owner = nullptr;
    ThreadedPlayerState state;
    bool statePending = false;

    QMutex audioMutex;
    ThreadedPlayer* audioOwner = nullptr;
    quint64 audioSerial = 0;

    QMutex videoMutex;
    QVideoSink* videoTarget = nullptr;
    // Frames that race to the player's clock after the decoder fell behind stop here.
    LateFrameGate lateFrames;
};

// Which tracks of a source a player decodes: a lane of a multi-track cue plays one kind only.
enum class PlayedTracks { All, AudioOnly, VideoOnly };

// How a player sounds through Qt's own audio output (none when not enabled).
struct PlayerAudioOutput
{
    bool enabled = false;
    QAudioDevice device;
    float volume = 1.0f;
    bool muted = false;

    bool operator==(const PlayerAudioOutput&) const = default;
};

// The player's-thread side of a ThreadedPlayer: owns the real QMediaPlayer, its audio outputs
// and the inner video sink, carries out the owner's commands in order and publishes the player's
// state. A source with sound whose pictures stand seconds apart has its picture played by a
// SparsePicturePlayer beside the real player, which then plays its sound alone; every command
// goes to both, and the state published is the sound's player's. Lives, works and is deleted on
// the "Pass players" thread only.
class ThreadedPlayerWorker : public QObject
{
public:
    explicit ThreadedPlayerWorker(std::shared_ptr<ThreadedPlayerLink> link);
    ~ThreadedPlayerWorker() override;

    void create();
    QMediaPlayer& player() const { return *mediaPlayer; }
    void setSource(const QUrl& source);
    // A transport command (play, pause, stop, a seek), given to each player of the source.
    void command(const std::function<void(QMediaPlayer&)>& apply);
    void setPlayedTracks(PlayedTracks tracks);
    void setAudioOutput(const PlayerAudioOutput& settings);
    void setAudioBufferFormat(const QAudioFormat& format, quint64 serial);
    void setVideoTarget(bool attached, QRhi* rhi);
    // A command is about to change where the player's clock stands: the next frame paces anew.
    void restartPacing();
    // Marks the owner's command `generation` as carried out and publishes the state.
    void finish(quint64 generation);

private:
    void publish();
    void applyPlayedTracks();
    void considerSparsePicture();
    void dropSparsePicture();
    // The player whose frames go to the inner sink.
    QMediaPlayer& picturePlayer() const;
    void deliverFrame(const QVideoFrame& frame);

    std::shared_ptr<ThreadedPlayerLink> link;
    std::unique_ptr<QMediaPlayer> mediaPlayer;
    std::unique_ptr<QAudioOutput> audioOutput;
    std::unique_ptr<QAudioBufferOutput> bufferOutput;
    std::unique_ptr<QVideoSink> innerSink;
    std::unique_ptr<SparsePicturePlayer> sparsePicture;
    bool videoAttached = false;
    // Whether the current source was weighed for a picture player of its own.
    bool sparsePictureWeighed = false;
    PlayedTracks playedTracks = PlayedTracks::All;
    quint64 applied = 0;
    QMediaMetaData metaData;
};
