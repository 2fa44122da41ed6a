#pragma once

#include "engine/threadedplayerstate.h"
#include "engine/threadedplayerworker.h"

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

class QVideoSink;

// A media player whose QMediaPlayer lives on the shared "Pass players" thread
// (PassPlayerThread), so that Qt's own queued calls to its decoder and the calls that rebuild
// the decoding pipeline never run on the owner's thread. It offers the part of QMediaPlayer
// that the engine and its track transports use, with the same names and signals.
//
// Commands are posted to the player's thread in order and never wait. Reads answer from a
// cached record: a command changes it at once the way QMediaPlayer would (PlayerPrediction: a
// seek moves the position, play on loaded media plays, stop returns to the start), and each
// record the player's thread publishes replaces it, with the commands the player has not
// carried out yet applied on top, so no report undoes a newer command and none is lost while
// commands keep coming. Signals are emitted on the owner's thread when the record changes, by
// a command or by a report, except audioBufferReceived.
//
// Video: the sink set here stays with the owner; frames reach it from Qt's rendering thread
// through an inner sink on the player's thread, and the target changes (or goes) at once under
// a mutex, so no frame reaches a sink after it was replaced. On their way they pass a
// LateFrameGate, restarted by every command: a backlog that Qt's renderer hands over at the
// decoder's speed after a late start or a stall never reaches the sink as a fast-forward. A sink must be replaced or cleared
// here before its destruction begins, by its owner: a frame handed to a sink while it is torn
// down writes into freed memory. A sink whose owner cannot promise that (one handed in from
// outside the engine) goes through a VideoSinkRelay instead. A sink destroyed while still set
// is a fault of its owner, logged when its `destroyed` comes.
//
// Audio: decoded buffers in the format set with setAudioBufferFormat arrive through
// audioBufferReceived on Qt's decoding thread (as QAudioBufferOutput's signal does), never in a
// format other than the latest one asked for. Sound through Qt's own output is set with
// setAudioOutput.
//
// Destruction never waits for the player's thread but for a delivery in progress: the real
// player goes on that thread after the commands already posted.
class ThreadedPlayer : public QObject
{
    Q_OBJECT

public:
    explicit ThreadedPlayer(QObject* parent = nullptr);
    ~ThreadedPlayer() override;

    void setSource(const QUrl& source);
    QUrl source() const { return currentSource; }
    void play();
    void pause();
    void stop();
    void setPosition(qint64 positionMs);

    QMediaPlayer::PlaybackState playbackState() const { return cached.playbackState; }
    QMediaPlayer::MediaStatus mediaStatus() const { return cached.mediaStatus; }
    // While the player plays buffered media, the last reported position moved on by the time
    // since the report, as QMediaPlayer reads it from its running clock.
    qint64 position() const;
    qint64 duration() const { return cached.duration; }
    bool hasAudio() const { return cached.hasAudio; }
    bool hasVideo() const { return cached.hasVideo; }
    QMediaPlayer::Error error() const { return cached.error; }
    QString errorString() const { return cached.errorString; }
    QMediaMetaData metaData() const { return cached.metaData; }
    // Whether the player's thread has carried out every command given here: until then the
    // answers above are what the commands will make of the player, not what it does yet.
    bool settled() const { return pending.empty(); }

    // The player's thread hands frames to the sink directly. A sink must be replaced or cleared
    // here before it goes: its `destroyed` comes only after its own part is gone, too late for a
    // frame on its way.
    void setVideoSink(QVideoSink* sink);
    QVideoSink* videoSink() const { return videoTarget; }
    // Frames the player's renderer handed over that raced to the player's clock after its
    // decoder had fallen behind, and were dropped so that the picture jumps once instead of
    // fast-forwarding (LateFrameGate).
    quint64 lateFramesDropped() const;
    void setPlayedTracks(PlayedTracks tracks);
    void setAudioOutput(const PlayerAudioOutput& settings);
    PlayerAudioOutput audioOutput() const { return audioSettings; }
    // An invalid format stops the buffers.
    void setAudioBufferFormat(const QAudioFormat& format);
    QAudioFormat audioBufferFormat() const { return bufferFormat; }

    static qint64 nowNs();

signals:
    void sourceChanged(const QUrl& source);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    void hasAudioChanged(bool available);
    void hasVideoChanged(bool available);
    void metaDataChanged();
    void errorOccurred(QMediaPlayer::Error error, const QString& errorString);
    void videoOutputChanged();
    // Emitted on Qt's decoding thread.
    void audioBufferReceived(const QAudioBuffer& buffer);

private:
    // A command that changes what the player answers, with how it changes the answers: applied
    // at once, and again on top of every record made before the player carried it out.
    void post(std::function<void(ThreadedPlayerWorker&)> command, std::function<void(ThreadedPlayerState&)> predict);
    // A change of the player's outputs or tracks, which leaves its answers as they are.
    void configure(std::function<void(ThreadedPlayerWorker&)> change);
    void takeState();
    void show(const ThreadedPlayerState& next);

    std::shared_ptr<ThreadedPlayerLink> link;
    ThreadedPlayerWorker* worker = nullptr;
    struct Pending
    {
        quint64 generation = 0;
        std::function<void(ThreadedPlayerState&)> predict;
    };

    quint64 sent = 0;
    // The commands posted and not yet carried out, oldest first. As long as the commands queued
    // to the player's thread, which cannot be dropped either: each one is taken off with the
    // first record made after it.
    std::deque<Pending> pending;
    quint64 shown = 0;
    QUrl currentSource;
    ThreadedPlayerState cached;
    QVideoSink* videoTarget = nullptr;
    QMetaObject::Connection targetGone;
    PlayerAudioOutput audioSettings;
    QAudioFormat bufferFormat;

    friend class ThreadedPlayerWorker;
};
