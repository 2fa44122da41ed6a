#include "engine/threadedplayerworker.h"

#include "engine/playeraudiooutput.h"
#include "engine/sparsepictureplayer.h"
#include "engine/threadedplayer.h"
#include "platform/system/realtimethread.h"

#include <QAudioBufferOutput>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QMutexLocker>
#include <QThread>
#include <QVideoFrame>

namespace {

// Qt's thread that hands a player's decoded audio over does so buffer by buffer at each one's
// time on the player's clock, which the runtime keeps only a hand-off ahead of the sound cards'
// need. As bulk work like the rest of the pipeline it waited for a processor behind the show's
// own decoding on a loaded machine, up to about 100 ms at a time, and the cards played without
// the audio it held. It is raised the first time it hands a buffer over (a new pipeline brings a
// new thread); its work per buffer is short and paced by the media, so it takes the processors
// from nothing for long.
void raiseAudioHandOverThread()
{
    thread_local bool raised = false;
    if (raised)
        return;
    raised = true;
    raiseCurrentThreadForAudioHandOver();
}

bool running(const ThreadedPlayerState& state)
{
    return state.playbackState == QMediaPlayer::PlayingState && state.mediaStatus == QMediaPlayer::BufferedMedia;
}

// Since when the record's position stands, as far as the player's clock is seen to run: only
// a report that moved the position of a player that was already running starts it. A command
// (a new generation) never does: right after play or a seek the player stands at its position
// until its pipeline delivers, and reading a running clock then would run ahead of the sound.
qint64 clockStamp(const ThreadedPlayerState& next, const ThreadedPlayerState& previous)
{
    if (!running(next) || !running(previous) || next.generation != previous.generation)
        return 0;
    return next.position != previous.position ? ThreadedPlayer::nowNs() : previous.positionStampNs;
}

} // namespace

ThreadedPlayerWorker::ThreadedPlayerWorker(std::shared_ptr<ThreadedPlayerLink> link)
    : link(std::move(link))
{
}

ThreadedPlayerWorker::~ThreadedPlayerWorker()
{
    if (!mediaPlayer)
        return;
    // Nothing is published while the player stops and goes.
    disconnect(mediaPlayer.get(), nullptr, this, nullptr);
    disconnect(innerSink.get(), nullptr, this, nullptr);
    sparsePicture.reset();
    // The outputs go after the player has let go of them. A buffer output goes before the
    // player all the same: Qt keeps it pointing at the player it left, and its destructor calls
    // that player.
    mediaPlayer->setVideoSink(nullptr);
    mediaPlayer->setAudioBufferOutput(nullptr);
    mediaPlayer->setAudioOutput(nullptr);
    bufferOutput.reset();
    mediaPlayer.reset();
}

void ThreadedPlayerWorker::create()
{
    mediaPlayer = std::make_unique<QMediaPlayer>();
    innerSink = std::make_unique<QVideoSink>();
    // Qt's rendering thread calls in here directly; the frame goes on without a hop.
    connect(innerSink.get(), &QVideoSink::videoFrameChanged, this,
            [this](const QVideoFrame& frame) { deliverFrame(frame); }, Qt::DirectConnection);
    QMediaPlayer* player = mediaPlayer.get();
    const auto changed = [this] { publish(); };
    connect(player, &QMediaPlayer::playbackStateChanged, this, changed);
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this] {
        considerSparsePicture();
        publish();
    });
    connect(player, &QMediaPlayer::positionChanged, this, changed);
    connect(player, &QMediaPlayer::durationChanged, this, changed);
    connect(player, &QMediaPlayer::hasAudioChanged, this, changed);
    connect(player, &QMediaPlayer::hasVideoChanged, this, changed);
    connect(player, &QMediaPlayer::errorChanged, this, changed);
    connect(player, &QMediaPlayer::metaDataChanged, this, [this] {
        metaData = mediaPlayer->metaData();
        publish();
    });
    connect(player, &QMediaPlayer::tracksChanged, this, [this] { applyPlayedTracks(); });
}

void ThreadedPlayerWorker::setSource(const QUrl& source)
{
    dropSparsePicture();
    // The player reports on its old source while it lets it go: that one is not weighed again.
    sparsePictureWeighed = true;
    mediaPlayer->setSource(source);
    sparsePictureWeighed = false;
}

void ThreadedPlayerWorker::command(const std::function<void(QMediaPlayer&)>& apply)
{
    apply(*mediaPlayer);
    if (sparsePicture)
        apply(sparsePicture->player());
}

// Once the source has loaded, whether its picture plays on a player of its own, weighed once
// for each source. That player takes the inner sink over; one that fails hands it back, and the
// picture comes late again rather than not at all.
void ThreadedPlayerWorker::considerSparsePicture()
{
    const QMediaPlayer::MediaStatus status = mediaPlayer->mediaStatus();
    const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
        || status == QMediaPlayer::BufferedMedia;
    if (sparsePictureWeighed || !loaded)
        return;
    sparsePictureWeighed = true;
    if (playedTracks != PlayedTracks::All || !SparsePicturePlayer::wanted(*mediaPlayer))
        return;
    mediaPlayer->setVideoSink(nullptr);
    sparsePicture = std::make_unique<SparsePicturePlayer>(*mediaPlayer);
    sparsePicture->setVideoSink(videoAttached ? innerSink.get() : nullptr);
    connect(&sparsePicture->player(), &QMediaPlayer::errorOccurred, this,
            [this, failed = sparsePicture.get()](QMediaPlayer::Error, const QString& message) {
                if (sparsePicture.get() != failed)
                    return;
                qWarning("The sparse picture's own player failed (%s); the picture comes with the sound's player",
                         qPrintable(message));
                dropSparsePicture();
            },
            Qt::QueuedConnection);
}

void ThreadedPlayerWorker::dropSparsePicture()
{
    if (!sparsePicture)
        return;
    sparsePicture.reset();
    if (videoAttached)
        mediaPlayer->setVideoSink(innerSink.get());
}

QMediaPlayer& ThreadedPlayerWorker::picturePlayer() const
{
    return sparsePicture ? sparsePicture->player() : *mediaPlayer;
}

void ThreadedPlayerWorker::setPlayedTracks(PlayedTracks tracks)
{
    playedTracks = tracks;
    applyPlayedTracks();
}

void ThreadedPlayerWorker::applyPlayedTracks()
{
    if (playedTracks != PlayedTracks::All)
        dropSparsePicture();
    if (playedTracks == PlayedTracks::AudioOnly)
        mediaPlayer->setActiveVideoTrack(-1);
    else if (playedTracks == PlayedTracks::VideoOnly)
        mediaPlayer->setActiveAudioTrack(-1);
}

void ThreadedPlayerWorker::setAudioOutput(const PlayerAudioOutput& settings)
{
    if (!settings.enabled) {
        setPlayerAudioOutput(*mediaPlayer, nullptr);
        audioOutput.reset();
        return;
    }
    if (!audioOutput)
        audioOutput = std::make_unique<QAudioOutput>();
    if (audioOutput->device() != settings.device)
        audioOutput->setDevice(settings.device);
    audioOutput->setVolume(settings.volume);
    audioOutput->setMuted(settings.muted);
    setPlayerAudioOutput(*mediaPlayer, audioOutput.get());
}

void ThreadedPlayerWorker::setAudioBufferFormat(const QAudioFormat& format, quint64 serial)
{
    mediaPlayer->setAudioBufferOutput(nullptr);
    bufferOutput.reset();
    if (!format.isValid())
        return;
    bufferOutput = std::make_unique<QAudioBufferOutput>(format);
    const std::shared_ptr<ThreadedPlayerLink> shared = link;
    connect(bufferOutput.get(), &QAudioBufferOutput::audioBufferReceived, this,
            [shared, serial](const QAudioBuffer& buffer) {
                raiseAudioHandOverThread();
                QMutexLocker lock(&shared->audioMutex);
                if (shared->audioOwner && shared->audioSerial == serial)
                    emit shared->audioOwner->audioBufferReceived(buffer);
            },
            Qt::DirectConnection);
    mediaPlayer->setAudioBufferOutput(bufferOutput.get());
}

void ThreadedPlayerWorker::setVideoTarget(bool attached, QRhi* rhi)
{
    videoAttached = attached;
    QMediaPlayer& shown = picturePlayer();
    if (!attached) {
        shown.setVideoSink(nullptr);
        return;
    }
    // Frames the player makes for a graphics context keep being made for it.
    innerSink->setRhi(rhi);
    if (shown.videoSink() != innerSink.get())
        shown.setVideoSink(innerSink.get());
}

void ThreadedPlayerWorker::deliverFrame(const QVideoFrame& frame)
{
    QMutexLocker lock(&link->videoMutex);
    if (frame.isValid() && !link->lateFrames.admit(frame.startTime(), ThreadedPlayer::nowNs()))
        return;
    if (link->videoTarget)
        link->videoTarget->setVideoFrame(frame);
}

void ThreadedPlayerWorker::restartPacing()
{
    QMutexLocker lock(&link->videoMutex);
    link->lateFrames.restart();
}

void ThreadedPlayerWorker::finish(quint64 generation)
{
    applied = generation;
    publish();
}

void ThreadedPlayerWorker::publish()
{
    Q_ASSERT(QThread::currentThread() == thread());
    ThreadedPlayerState state;
    state.generation = applied;
    state.playbackState = mediaPlayer->playbackState();
    state.mediaStatus = mediaPlayer->mediaStatus();
    state.position = mediaPlayer->position();
    state.duration = mediaPlayer->duration();
    state.hasAudio = mediaPlayer->hasAudio();
    state.hasVideo = mediaPlayer->hasVideo();
    state.error = mediaPlayer->error();
    state.errorString = mediaPlayer->errorString();
    state.metaData = metaData;

    QMutexLocker lock(&link->stateMutex);
    // Through Qt's own output the position follows the sound server's clock, which starts slower
    // than the wall clock while the server fills up: run on, it would answer ahead of the sound
    // and then step back. Such a player answers its reports as they are.
    state.positionStampNs = audioOutput ? 0 : clockStamp(state, link->state);
    link->state = state;
    if (!link->owner || link->statePending)
        return;
    // One notice at a time: the owner takes the latest record, however many were made meanwhile.
    link->statePending = true;
    ThreadedPlayer* owner = link->owner;
    QMetaObject::invokeMethod(owner, [owner] { owner->takeState(); }, Qt::QueuedConnection);
}
