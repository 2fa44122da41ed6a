#pragma once

#include "engine/threadedplayer.h"
#include "output/decodedaudiorelay.h"

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMediaPlayer>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// Plays the media tracks of one cue as lanes on one clock. Every lane is loaded and primed
// first so that all of them can start together; after that the transport runs its own position
// and maps it into each lane's media time through the track's offset and trims, re-seeking a
// player only when it drifts far, because a seek restarts decoding.
//
// The owner fills the public members in place, adds the lanes and drives the transport; it
// reports only through the five hooks (no signals). Everything runs on the transport's thread
// except the relay submission of decoded lane audio, which runs on the decoding thread.
class TrackTransport : public QObject
{
public:
    using AudioHook = std::function<void(const QString& trackId, const QAudioBuffer& buffer, qint64 offsetMs)>;

    struct Lane
    {
        ThreadedPlayer* player = nullptr;
        // An audio lane's sound through Qt's own output (used while the audio is not routed).
        std::optional<PlayerAudioOutput> output;
        QJsonObject track;
        qint64 durationMs = 0;
        qint64 lastSeekMs = -1000;
        qint64 startedAtMs = -1;
        bool active = false;
        bool audioSeen = false;
        QImage still;
    };

    explicit TrackTransport(QObject* parent);
    ~TrackTransport() override;

    bool externalClock = false;
    qint64 timerStarts = 0;
    int audioChannels = 2;
    QList<Lane> lanes;
    QElapsedTimer clock;
    QElapsedTimer age;
    QTimer timer;
    QMediaPlayer::PlaybackState state = QMediaPlayer::StoppedState;
    qint64 positionMs = 0;
    qint64 rangeMs = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    bool priming = true;
    bool primePaused = false;
    bool holdAtEnd = false;
    bool pauseAtEnd = false;
    bool ended = false;
    bool primingStarted = false;
    int nextPrimeLane = 0;
    double levelDb = 0.0;
    bool muted = false;
    bool routedAudio = false;
    AudioHook onAudio;
    AudioHook onRoutedAudio;
    std::function<void()> onChanged;
    std::function<void()> onEnded;
    std::function<void(const QString& message)> onError;
    QSharedPointer<DecodedAudioRelay> relay;

    // `output` is the device of an audio lane, none for a video lane.
    void add(ThreadedPlayer* player, const std::optional<QAudioDevice>& output, const QJsonObject& track,
             const QString& mediaPath);
    void play();
    void pause();
    void seek(qint64 ms);
    void stop();
    // One step of priming or of the running clock. The budget is shared by every transport that
    // one caller ticks, so decoders start one at a time; null means a private budget of 1.
    void tick(int* budget);
    void update(bool force);

    // Elapsed time of the position clock, 0 before it first ran.
    qint64 clockMs() const;
    // The running position: the stored position plus the clock while playing and primed, never
    // past the end.
    qint64 currentMs() const;

private:
    // Pauses a lane's player, except one stopped at the end of its media: pausing that would
    // rebuild its decoding and show its first picture again; a seek and play start it when due.
    static void pauseLane(const Lane& lane);
    void laneAudio(int index, const QAudioBuffer& buffer);
    void changed();
    void fail(const QString& message);
    bool lanesLoaded();
    void startPrimingLane(int* budget);
    bool lanesPrimed() const;
    void completePriming();
    void runClock();
    void reachEnd();
    void updateStill(Lane& lane, qint64 position);
    void updateMedia(Lane& lane, qint64 position, bool force);
    void applyLevel(Lane& lane, qint64 local, qint64 in, qint64 out);
    // Hands an audio lane's output settings to its player: none while the audio is routed.
    void applyOutput(const Lane& lane) const;
    void silence(Lane& lane) const;
};
