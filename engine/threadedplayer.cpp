/*
 * Stands in for a media player that works on another thread, so that a caller never waits for it
 * to carry out a command. A command is queued to the worker and its expected effect is shown at
 * once; when the worker's state comes in, the effects of commands still under way are laid over it
 * again. Both paths end in show(), which stores the state and emits the differences. The link is
 * shared with the worker, and separate mutexes guard its state, audio and video parts.
 */
#include "engine/threadedplayer.h"

#include "engine/passplayerthread.h"
#include "engine/playerprediction.h"

#include <QDebug>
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
    // Queued, so the player is created on its own thread. As the first call posted to the worker,
    // it runs before any command.
    QMetaObject::invokeMethod(worker, [target = worker] { target->create(); }, Qt::QueuedConnection);
}

ThreadedPlayer::~ThreadedPlayer()
{
    {
        // Each pointer is cleared under the mutex that guards it, and each lock is released before
        // the next is taken. The link itself lives on as long as the worker holds its share.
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

// For settings that have no predicted effect: unlike post(), it takes no generation and leaves the
// cached state alone. The call captures the worker and not this object, so it can still run while
// this object is being destroyed.
void ThreadedPlayer::configure(std::function<void(ThreadedPlayerWorker&)> change)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QMetaObject::invokeMethod(
        worker, [target = worker, change = std::move(change)] { change(*target); }, Qt::QueuedConnection);
}

void ThreadedPlayer::post(std::function<void(ThreadedPlayerWorker&)> command,
                          std::function<void(ThreadedPlayerState&)> predict)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Numbers the commands in the order they are given. The worker finishes with the same number,
    // by which takeState tells what has been carried out.
    const quint64 generation = ++sent;
    QMetaObject::invokeMethod(
        worker,
        [target = worker, command = std::move(command), generation] {
            target->restartPacing();
            command(*target);
            target->finish(generation);
        },
        Qt::QueuedConnection);
    // Works on a copy, because show() finds the changes by comparing with the cached state.
    ThreadedPlayerState next = cached;
    predict(next);
    // Stored before show(), whose signals may lead a receiver to give another command. That one
    // must find this prediction in the cached state and queue behind it, or the generations in
    // pending would be out of order.
    pending.push_back({ generation, std::move(predict) });
    show(next);
}

qint64 ThreadedPlayer::nowNs()
{
    // The steady clock never jumps with the system time, so the time between two readings can be
    // relied on for predictions.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 ThreadedPlayer::position() const
{
    // Worked out from the cached state for the present moment, without a lock or a question to the
    // player's thread.
    return PlayerPrediction::positionAt(cached, nowNs());
}

quint64 ThreadedPlayer::lateFramesDropped() const
{
    QMutexLocker lock(&link->videoMutex);
    return link->lateFrames.dropped();
}

void ThreadedPlayer::setSource(const QUrl& source)
{
    if (source == currentSource)
        return;
    // Stored before the signal, so a receiver that sets the same source again returns at once.
    currentSource = source;
    emit sourceChanged(source);
    post([source](ThreadedPlayerWorker& target) { target.setSource(source); },
         [source](ThreadedPlayerState& state) { PlayerPrediction::setSource(state, source); });
    if (videoTarget) {
        // The sink's graphics context may have come since it was set.
        QRhi* rhi = videoTarget->rhi();
        // Posted after the source command, so the worker has the new source when it takes the
        // target.
        configure([rhi](ThreadedPlayerWorker& target) { target.setVideoTarget(true, rhi); });
    }
}

void ThreadedPlayer::play()
{
    // Taken once, at the call. takeState may replay the prediction several times, and each replay
    // must count from this moment and not from its own.
    const qint64 atNs = nowNs();
    post([](ThreadedPlayerWorker& target) { target.command([](QMediaPlayer& player) { player.play(); }); },
         [atNs](ThreadedPlayerState& state) { PlayerPrediction::play(state, atNs); });
}

void ThreadedPlayer::pause()
{
    const qint64 atNs = nowNs();
    post([](ThreadedPlayerWorker& target) { target.command([](QMediaPlayer& player) { player.pause(); }); },
         [atNs](ThreadedPlayerState& state) { PlayerPrediction::pause(state, atNs); });
}

void ThreadedPlayer::stop()
{
    post([](ThreadedPlayerWorker& target) { target.command([](QMediaPlayer& player) { player.stop(); }); },
         [](ThreadedPlayerState& state) { PlayerPrediction::stop(state); });
}

void ThreadedPlayer::setPosition(qint64 positionMs)
{
    post([positionMs](ThreadedPlayerWorker& target) {
        target.command([positionMs](QMediaPlayer& player) { player.setPosition(positionMs); });
    },
         [positionMs](ThreadedPlayerState& state) { PlayerPrediction::setPosition(state, positionMs); });
}

void ThreadedPlayer::setVideoSink(QVideoSink* sink)
{
    if (sink == videoTarget)
        return;
    {
        // Once this lock is released, frames no longer go to the previous sink, even though the
        // worker learns of the change later. The caller may then destroy that sink.
        QMutexLocker lock(&link->videoMutex);
        link->videoTarget = sink;
    }
    videoTarget = sink;
    // Without this, the end of a former sink would later clear the one now in use.
    QObject::disconnect(targetGone);
    if (sink) {
        // Too late to be safe, as a frame may have reached the sink while it was torn down:
        // its owner failed to clear it here first. Said, and no frame goes there again.
        targetGone = connect(sink, &QObject::destroyed, this, [this] {
            qWarning("Player: a video sink was destroyed while the player still fed it");
            setVideoSink(nullptr);
        }, Qt::DirectConnection);
    }
    // Read here, on the caller's thread; the worker gets only the pointer and does not have to
    // touch the sink for it.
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
        // If the serial was 3, it becomes 4 at once, and the worker receives 4 together with the
        // new format, so it takes up both in one step.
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
        // Reset under the same lock as the copy, so a state published afterwards counts as a new
        // one.
        link->statePending = false;
    }
    // The player's own answer, with what the commands it has not carried out yet will change.
    while (!pending.empty() && pending.front().generation <= published.generation)
        pending.pop_front();
    // If 5, 6 and 7 were pending and the worker has finished 5, then 6 and 7 are replayed on its
    // state. Without this, a play just given would briefly appear undone.
    ThreadedPlayerState next = published;
    for (const Pending& command : pending)
        command.predict(next);
    show(next);
}

void ThreadedPlayer::show(const ThreadedPlayerState& next)
{
    const ThreadedPlayerState previous = cached;
    // Stored before the signals, so a receiver that asks this object back gets the new values.
    cached = next;
    // If this call is number 8 and a receiver's command leads to number 9, the remaining checks
    // here fail and call 9 has already announced the rest.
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
    // Comes after duration, tracks and position, so a receiver acting on the playback state has
    // already been told of those.
    if (current() && next.playbackState != previous.playbackState)
        emit playbackStateChanged(next.playbackState);
    // The same error with the same text is announced once, and a return to NoError is silent.
    if (current() && next.error != QMediaPlayer::NoError
        && (next.error != previous.error || next.errorString != previous.errorString))
        emit errorOccurred(next.error, next.errorString);
}
