#include "engine/threadedplayer.h"

#include "engine/passplayerthread.h"

#include <QMutexLocker>
#include <QThread>
#include <QVideoSink>

#include <algorithm>
#include <chrono>

ThreadedPlayer::ThreadedPlayer(QObject* parent)
    : QObject(parent)
    , link(std::make_shared<ThreadedPlayerLink>())
{
    link->owner = this;
    link->audioOwner = this;
    worker = new ThreadedPlayerWorker(link);
    worker->moveToThread(PassPlayerThread::thread());
    QMetaObject::invokeMethod(worker, [target = worker] { target->create(); }, Qt::QueuedConnection);
}

ThreadedPlayer::~ThreadedPlayer()
{
    {
        QMutexLocker lock(&link->stateMutex);
        link->owner = nullptr;
    }
    // Waits at most for a buffer or a frame being handed on right now.
    {
        QMutexLocker lock(&link->audioMutex);
        link->audioOwner = nullptr;
    }
    {
        QMutexLocker lock(&link->videoMutex);
        link->videoTarget = nullptr;
    }
    QObject::disconnect(targetGone);
    // Runs after every command already posted; the player stops and goes on its own thread.
    worker->deleteLater();
}

void ThreadedPlayer::configure(std::function<void(ThreadedPlayerWorker&)> change)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QMetaObject::invokeMethod(
        worker, [target = worker, change = std::move(change)] { change(*target); }, Qt::QueuedConnection);
}

void ThreadedPlayer::post(std::function<void(ThreadedPlayerWorker&)> command)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const quint64 generation = ++sent;
    QMetaObject::invokeMethod(
        worker,
        [target = worker, command = std::move(command), generation] {
            command(*target);
            target->finish(generation);
        },
        Qt::QueuedConnection);
}

namespace {

// Play and pause buffer anew unless the player already holds buffered media.
QMediaPlayer::MediaStatus bufferedOr(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::BufferedMedia ? status : QMediaPlayer::BufferingMedia;
}

} // namespace

bool ThreadedPlayer::mediaLoaded() const
{
    switch (cached.mediaStatus) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::EndOfMedia:
        return true;
    default:
        return false;
    }
}

qint64 ThreadedPlayer::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 ThreadedPlayer::position() const
{
    if (cached.playbackState != QMediaPlayer::PlayingState || cached.mediaStatus != QMediaPlayer::BufferedMedia
        || cached.positionStampNs == 0)
        return cached.position;
    const qint64 moved = cached.position + (nowNs() - cached.positionStampNs) / 1000000;
    return cached.duration > 0 ? std::min(moved, cached.duration) : moved;
}

void ThreadedPlayer::setSource(const QUrl& source)
{
    if (source == currentSource)
        return;
    currentSource = source;
    post([source](ThreadedPlayerWorker& target) { target.player().setSource(source); });
    if (videoTarget) {
        // The sink's graphics context may have come since it was set.
        QRhi* rhi = videoTarget->rhi();
        configure([rhi](ThreadedPlayerWorker& target) { target.setVideoTarget(true, rhi); });
    }
    ThreadedPlayerState next;
    next.generation = cached.generation;
    next.mediaStatus = source.isEmpty() ? QMediaPlayer::NoMedia : QMediaPlayer::LoadingMedia;
    emit sourceChanged(source);
    show(next);
}

void ThreadedPlayer::play()
{
    post([](ThreadedPlayerWorker& target) { target.player().play(); });
    // Until its media is loaded the player only remembers that it should play.
    if (!mediaLoaded() || cached.playbackState == QMediaPlayer::PlayingState)
        return;
    ThreadedPlayerState next = cached;
    next.position = position();
    next.positionStampNs = 0;
    if (next.mediaStatus == QMediaPlayer::EndOfMedia)
        next.position = 0;
    next.mediaStatus = bufferedOr(next.mediaStatus);
    next.playbackState = QMediaPlayer::PlayingState;
    show(next);
}

void ThreadedPlayer::pause()
{
    post([](ThreadedPlayerWorker& target) { target.player().pause(); });
    if (!mediaLoaded())
        return;
    ThreadedPlayerState next = cached;
    next.position = position();
    next.positionStampNs = 0;
    if (next.mediaStatus == QMediaPlayer::EndOfMedia && next.playbackState == QMediaPlayer::StoppedState)
        next.position = 0;
    next.mediaStatus = bufferedOr(next.mediaStatus);
    next.playbackState = QMediaPlayer::PausedState;
    show(next);
}

void ThreadedPlayer::stop()
{
    post([](ThreadedPlayerWorker& target) { target.player().stop(); });
    ThreadedPlayerState next = cached;
    next.position = position();
    next.positionStampNs = 0;
    next.playbackState = QMediaPlayer::StoppedState;
    if (mediaLoaded()) {
        next.position = 0;
        next.mediaStatus = QMediaPlayer::LoadedMedia;
    }
    show(next);
}

void ThreadedPlayer::setPosition(qint64 positionMs)
{
    post([positionMs](ThreadedPlayerWorker& target) { target.player().setPosition(positionMs); });
    if (!mediaLoaded())
        return;
    ThreadedPlayerState next = cached;
    next.position = position();
    next.positionStampNs = 0;
    next.position = std::max<qint64>(0, next.duration > 0 ? std::min(positionMs, next.duration) : positionMs);
    next.mediaStatus = QMediaPlayer::LoadedMedia;
    show(next);
}

void ThreadedPlayer::setVideoSink(QVideoSink* sink)
{
    if (sink == videoTarget)
        return;
    {
        QMutexLocker lock(&link->videoMutex);
        link->videoTarget = sink;
    }
    videoTarget = sink;
    QObject::disconnect(targetGone);
    if (sink) {
        targetGone = connect(sink, &QObject::destroyed, this, [this] { setVideoSink(nullptr); },
                             Qt::DirectConnection);
    }
    QRhi* rhi = sink ? sink->rhi() : nullptr;
    const bool attached = sink != nullptr;
    configure([attached, rhi](ThreadedPlayerWorker& target) { target.setVideoTarget(attached, rhi); });
    emit videoOutputChanged();
}

void ThreadedPlayer::setPlayedTracks(PlayedTracks tracks)
{
    configure([tracks](ThreadedPlayerWorker& target) { target.setPlayedTracks(tracks); });
}

void ThreadedPlayer::setAudioOutput(const PlayerAudioOutput& settings)
{
    if (settings == audioSettings)
        return;
    audioSettings = settings;
    configure([settings](ThreadedPlayerWorker& target) { target.setAudioOutput(settings); });
}

void ThreadedPlayer::setAudioBufferFormat(const QAudioFormat& format)
{
    if (format == bufferFormat)
        return;
    bufferFormat = format;
    quint64 serial = 0;
    {
        // Buffers of the previous format stop here, before the player's thread has switched.
        QMutexLocker lock(&link->audioMutex);
        serial = ++link->audioSerial;
    }
    configure([format, serial](ThreadedPlayerWorker& target) { target.setAudioBufferFormat(format, serial); });
}

void ThreadedPlayer::takeState()
{
    ThreadedPlayerState published;
    {
        QMutexLocker lock(&link->stateMutex);
        published = link->state;
        link->statePending = false;
    }
    // Made before the latest command: what that command changed would be undone.
    if (published.generation != sent)
        return;
    show(published);
}

void ThreadedPlayer::show(const ThreadedPlayerState& next)
{
    const ThreadedPlayerState previous = cached;
    cached = next;
    const quint64 mine = ++shown;
    // A receiver may give a command that shows a newer record; what is left of this one would
    // then announce values that no longer hold.
    const auto current = [this, mine] { return shown == mine; };
    if (next.mediaStatus != previous.mediaStatus)
        emit mediaStatusChanged(next.mediaStatus);
    if (current() && next.duration != previous.duration)
        emit durationChanged(next.duration);
    if (current() && next.hasAudio != previous.hasAudio)
        emit hasAudioChanged(next.hasAudio);
    if (current() && next.hasVideo != previous.hasVideo)
        emit hasVideoChanged(next.hasVideo);
    if (current() && next.metaData != previous.metaData)
        emit metaDataChanged();
    if (current() && next.position != previous.position)
        emit positionChanged(next.position);
    if (current() && next.playbackState != previous.playbackState)
        emit playbackStateChanged(next.playbackState);
    if (current() && next.error != QMediaPlayer::NoError
        && (next.error != previous.error || next.errorString != previous.errorString))
        emit errorOccurred(next.error, next.errorString);
}
