#pragma once

#include "output/decodedaudiorelay.h"
#include "output/localaudiorouting.h"
#include "engine/playbackstatistics.h"
#include "engine/statussnapshot.h"
#include "engine/threadedplayer.h"
#include "runtime/cueoutputframe.h"
#include "runtime/cuelistversion.h"

#include <QAudioBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMediaPlayer>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVideoFrame>

#include <functional>
#include <memory>

class CueRuntime;
class QVideoSink;
class AlphaVideoFollower;
class PlaybackBackEnd;
class TrackTransport;

// The show document (project object, cue defaults, cue list, selection, file path, status
// texts) and the player of one cue. Other parts of the system read and write the public
// members in place and emit changed() afterwards; that is how the show is edited, so every
// editor, player and runtime shares these members: a renamed or retyped one changes them all.
// Everything runs on the GUI thread except the relay submission of decoded audio.
//
// What plays is a PlaybackBackEnd: the engine's own player (with its track transport) until
// enableCueRuntime switches to the cue runtime, once.
//
// Operations fail by returning false with the translated message in lastError and a changed()
// emission; nothing here throws.
class Engine : public QObject
{
    Q_OBJECT

public:
    explicit Engine(QObject* parent = nullptr);
    ~Engine() override;

    bool holdAtEnd = false;
    bool endingStop = false;
    bool pauseAtEnd = false;
    bool transportRetained = false;
    bool externalClock = false;
    QJsonObject project;
    QJsonObject defaults;
    QJsonArray cues;
    int selectedIndex = -1;
    int activeIndex = -1;
    double masterDb = 0.0;
    bool muted = false;
    bool externalAudio = false;
    bool useProxies = true;
    bool playingProxy = false;
    std::function<void(const QString& sourceId, const QAudioBuffer& buffer, qint64 offsetMs)> audioTap;
    // Whether the tap wants decoded audio now (the window's only while a sender embeds the show's
    // audio). The runtime's passes bring their audio to this thread only while it does.
    bool audioTapWanted = true;
    std::function<bool(const QString& outputId)> outputReady;
    LocalAudioRouting audioRouting;
    QSharedPointer<DecodedAudioRelay> audioRelay;
    QString projectPath;
    QString lastError;
    QString dmxStatus;
    QString midiStatus;
    quint32 lastMidiMessage = 0;
    qint64 midiMessageCount = 0;
    quint64 playbackGeneration = 0;
    quint64 seekCount = 0;
    // Lives on the "Pass players" thread; lent to the own transport as its first video lane.
    ThreadedPlayer player;
    // How the player sounds through Qt's own output while it plays the engine's own cue.
    PlayerAudioOutput audioOutput;
    // Holds the player's video sink slot so that movies with alpha keep it; goes before the player.
    std::unique_ptr<AlphaVideoFollower> alphaVideo;
    QStringList pendingProbes;
    bool probing = false;
    PlaybackStatistics statistics;

    // Whether the player's decoded buffers are posted to this thread (for the audio routing and
    // the tap) at all; the runtime turns it off for its passes while no tap wants their audio.
    void takeDecodedBuffers(bool take);
    // Stores the already translated message, emits changed() and returns false.
    bool fail(const QString& message);
    // Whether a seek to `positionMs` lands inside what this engine's own player or transport plays.
    bool seekInRange(double positionMs) const;
    // Absolute path of a cue's or track's media file: a relative (or empty) path resolves
    // against the project file's folder; an absolute one comes back unchanged.
    QString mediaPath(const QJsonObject& record) const;

    void newProject(QJsonObject templateObject);

    bool save(const QString& path);
    bool load(const QString& path);
    bool collect(const QString& folder);

    void addMedia(const QStringList& paths);
    void probeNextDuration();

    bool select(int index);
    bool linkCues(QList<int> indexes);
    bool unlinkCue(int index);
    bool removeCues(QList<int> indexes);
    bool moveCues(const QStringList& ids, int target);

    // Playback through the back end: the one command entry (commands.cpp), stop and levels
    // (playbackstop.cpp) and the read side (status.cpp). GUI thread only.
    bool command(const QString& action, const QJsonObject& arguments);
    void stopPlayback();
    void stopForNextPlayback();
    void applyVolume();
    double videoOpacity() const;
    bool hasVideo() const;
    // The status record as one value, and as the JSON body the HTTP API answers with.
    StatusSnapshot snapshot() const;
    QJsonObject state() const;
    int readyIndex() const;
    bool cueRunning(int index) const;
    QMediaPlayer::PlaybackState playbackState() const;
    qint64 position() const;
    qint64 outputPosition() const;
    qint64 duration() const;
    ThreadedPlayer* mediaPlayer() const;
    void setPrimaryVideoSink(QVideoSink* sink);
    QJsonObject outputCue() const;
    bool hasOutput() const;
    QVideoFrame previousVideoFrame() const;
    double previousVideoOpacity() const;
    double blendProgress() const;
    QString transitionCacheKey() const;
    QJsonArray runningInstances() const;
    QJsonArray markerTimelines() const;
    QList<CueOutputFrame> outputFrames() const;
    // Switches the back end to the one cue runtime of this engine; from then on the transport
    // commands and the read accessors answer for its runs (engine/runtimebackend.cpp).
    void enableCueRuntime();
    // The cue runtime once enabled, else null.
    CueRuntime* runtime() const;
    // The transport of the own player's active multi-track cue (also one kept paused for the
    // next play of the same cue), else null.
    TrackTransport* transport() const;
    // Hands the own player a transport to keep as if its cue had ended paused (checks of pass
    // teardown, which must release such a transport).
    void adoptRetainedTransport(std::unique_ptr<TrackTransport> kept);
    // Audio of the cue that the own player plays (engine/audiosources.cpp): its source records
    // for the mixers, and the sound-card routing it needs, configured before its players start.
    QJsonArray embeddedAudioSources() const;
    bool configureAudioRouting(const QJsonObject& cue);

signals:
    void changed();
    void framesChanged();

private:
    friend class OwnPlayerBackEnd;

    static QJsonObject builtInDefaults();
    static QJsonObject builtInProject();
    void wirePlayer();
    // The engine's own handlers of the player's decoded audio, off while a transport borrows it.
    void connectPlayerAudio();
    void disconnectPlayerAudio();
    void onPlayerDuration(qint64 durationMs);
    void onDecodedBuffer(const QAudioBuffer& buffer);
    void finishProbe(QMediaPlayer* probe, const QString& cueId, bool& finished, qint64 durationMs);
    int indexOfCue(const QString& id) const;
    bool somethingPlays() const;
    bool levelCommand(const QString& action, const QJsonObject& arguments);
    // The list as the playing transport's lanes last followed it (followTrackEdits).
    CueListVersion trackEditsSeen;

    void onPlayerPosition(qint64 positionMs);
    void onPlayerStatus(QMediaPlayer::MediaStatus status);
    void followAudioRouting();
    void finishSingleCue(int endedIndex, const QString& endAction);
    bool playSelected();
    bool playTracks(const QJsonObject& cue);
    bool reuseRetainedTransport(const QJsonObject& cue);
    bool addTransportLanes(const QJsonObject& cue);
    void installTransportHooks(const QJsonObject& cue);
    bool playFile(const QJsonObject& cue, const QString& proxy);
    void followTrackEdits();
    void endOfTracks(const QJsonObject& cue);
    bool seekCommand(const QJsonObject& arguments);
    void retainTransport();
    void holdAudioTail();
    void finishAudioTail(TrackTransport* held, bool retain);
    void releaseTransport();
    void restorePlayerOutputs();
    QMetaObject::Connection playerRelay;
    QMetaObject::Connection playerBuffers;
    bool decodedBuffersTaken = true;

    // The own player's side of the back end (OwnPlayerBackEnd).
    bool playerCommand(const QString& action, const QJsonObject& arguments);
    void stopPlayer();
    void applyPlayerVolume();
    double playerVideoOpacity() const;
    bool playerHasVideo() const;
    QJsonArray playerAudioSources() const;

    // Declared last so that they go first: the back end (with the cue runtime and its passes),
    // then the own player's transport and the released ones that wait for their deferred
    // deletion, all before the player, its outputs and the relay that they use.
    QObject releasedTransports;
    std::unique_ptr<TrackTransport> ownTransport;
    std::unique_ptr<PlaybackBackEnd> backEnd;
};
