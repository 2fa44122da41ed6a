/*
 * Plays the tracks of a cue, each on its own ThreadedPlayer, against one common clock. The
 * transport position is a stored base plus the time on that clock while playing; pausing folds the
 * time into the base, and seeking replaces the base. Each update turns the position into every
 * media lane's local time and starts, pauses or seeks its player and sets its level to match,
 * while image lanes have their picture sent to the sink as a video frame. Decoded sound goes to
 * the relay on Qt's decoding thread and to the callbacks on this object's thread. During priming
 * and after the end, updates leave the lanes alone.
 */
#include "engine/tracktransport.h"

#include "app/i18n.h"
#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/mediaformats.h"
#include "output/floataudioformat.h"

#include <QImageReader>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 ScopeThresholdUs = 10000;
constexpr qint64 DefaultStillMs = 10000;

QString trackId(const QJsonObject& track)
{
    return track.value(QStringLiteral("id")).toString();
}

// Where the track's own zero stands on the transport: with an offset of 2000, transport position
// 5000 is 3000 in the track.
qint64 trackOffset(const QJsonObject& track)
{
    return CuePlayback::integer(track, QStringLiteral("offsetMs"), 0);
}

qint64 stillDuration(const QJsonObject& track)
{
    return CuePlayback::integer(track, QStringLiteral("imageDurationMs"), DefaultStillMs);
}

} // namespace

TrackTransport::TrackTransport(QObject* parent)
    : QObject(parent)
{
    // Waits between corrective seeks are measured on this clock, because play and seek restart the
    // other one.
    age.start();
    timer.setInterval(15);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, [this] { tick(nullptr); });
}

// The lanes' own players go with this object; a lent one (the engine's own) keeps playing for
// its owner, whose handlers of its audio are its own again: the connections made here go too.
TrackTransport::~TrackTransport() = default;

qint64 TrackTransport::clockMs() const
{
    // Before the first play or seek the clock is invalid and its elapsed time undefined, so it
    // counts as zero.
    return clock.isValid() ? clock.elapsed() : 0;
}

qint64 TrackTransport::currentMs() const
{
    if (state != QMediaPlayer::PlayingState || priming)
        return positionMs;
    // The clock runs on past the end until the next tick ends the transport; what it reports
    // stops at the end, so nobody sees a cue playing past its length.
    return std::min(positionMs + clockMs(), endMs);
}

// The lane joins the list before its player is set up, and handlers keep its index rather than a
// reference, since a later append may move the lanes. A lane must therefore keep its index while
// its player is connected.
void TrackTransport::add(ThreadedPlayer* player, const std::optional<QAudioDevice>& output, const QJsonObject& track,
                         const QString& mediaPath)
{
    Lane lane;
    lane.player = player;
    if (output)
        lane.output = PlayerAudioOutput { true, *output, 1.0f, false };
    lane.track = track;
    lanes.append(lane);
    const int index = int(lanes.size()) - 1;

    if (MediaFormats::isImage(mediaPath)) {
        // An image lane uses its player only for the sink. Clearing the rest keeps whatever a lent
        // player held before from playing on.
        player->setSource(QUrl());
        player->setAudioOutput({});
        player->setAudioBufferFormat({});
        QImageReader reader(mediaPath);
        // Applies the orientation stored in the image; without it a turned photo would lie on its
        // side.
        reader.setAutoTransform(true);
        QImage still = reader.read();
        // Converted once here so that every update can wrap it in a video frame without a copy.
        if (!still.isNull())
            still = still.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        lanes[index].still = still;
        lanes[index].durationMs = stillDuration(track);
        if (still.isNull()) {
            // Reported after the current event so that the owner finishes adding its lanes first.
            QTimer::singleShot(0, this, [this] { fail(I18n::ui(QStringLiteral("Bild konnte nicht geladen werden"))); });
        }
        return;
    }

    // With routed audio the player's own output stays off, and the sound leaves only as the
    // decoded buffers asked for next.
    player->setAudioOutput(output && !routedAudio ? *lanes.at(index).output : PlayerAudioOutput());
    player->setAudioBufferFormat(output ? floatAudioFormat(audioChannels) : QAudioFormat());
    if (output) {
        if (relay) {
            // The handler runs on the decoding thread, so it holds copies and touches neither this
            // object nor the lanes; the shared pointer keeps the relay alive for it.
            const QSharedPointer<DecodedAudioRelay> target = relay;
            const QString id = trackId(track);
            const qint64 offset = trackOffset(track);
            connect(player, &ThreadedPlayer::audioBufferReceived, this,
                    [target, id, offset](const QAudioBuffer& buffer) { target->submit(id, buffer, offset); },
                    Qt::DirectConnection);
        }
        // Default connection: a signal from the decoding thread is queued to this object's thread,
        // so laneAudio can use the lanes without a lock.
        connect(player, &ThreadedPlayer::audioBufferReceived, this,
                [this, index](const QAudioBuffer& buffer) { laneAudio(index, buffer); });
    }
    // A lane plays one kind only; the other kind of a shared file belongs to another lane.
    const QString kind = track.value(QStringLiteral("kind")).toString();
    player->setPlayedTracks(kind == QLatin1String("audio")   ? PlayedTracks::AudioOnly
                            : kind == QLatin1String("video") ? PlayedTracks::VideoOnly
                                                             : PlayedTracks::All);
    // Comes last because commands run in order: outputs, buffer format and track choice are in
    // place before the source loads.
    player->setSource(QUrl::fromLocalFile(mediaPath));
    connect(player, &ThreadedPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& message) { fail(message); });
}

void TrackTransport::applyOutput(const Lane& lane) const
{
    if (!lane.output)
        return;
    lane.player->setAudioOutput(routedAudio ? PlayerAudioOutput() : *lane.output);
}

void TrackTransport::silence(Lane& lane) const
{
    if (!lane.output)
        return;
    // Only the volume changes; applyLevel sets both volume and mute anew once the lane is back in
    // its range.
    lane.output->volume = 0.0f;
    applyOutput(lane);
}

void TrackTransport::laneAudio(int index, const QAudioBuffer& buffer)
{
    if (!buffer.isValid() || index < 0 || index >= lanes.size())
        return;
    const QString id = trackId(lanes.at(index).track);
    const qint64 offset = trackOffset(lanes.at(index).track);
    if (onRoutedAudio)
        onRoutedAudio(id, buffer, offset);
    // Checked again because the callback above may have changed the lanes.
    if (index < lanes.size())
        lanes[index].audioSeen = true;
    // Unlike onRoutedAudio, this callback gets nothing while priming or paused.
    if (!priming && state == QMediaPlayer::PlayingState && onAudio)
        onAudio(id, buffer, offset);
}

void TrackTransport::changed()
{
    if (onChanged)
        onChanged();
}

void TrackTransport::fail(const QString& message)
{
    // Stopping first means onChanged runs before onError, and the owner hears of the error with
    // the transport already stopped.
    stop();
    if (onError)
        onError(message);
}

void TrackTransport::play()
{
    ended = false;
    state = QMediaPlayer::PlayingState;
    // Counts from zero, so positionMs must already hold the starting place, as pause and seek
    // leave it.
    clock.restart();
    if (!externalClock && !timer.isActive()) {
        PlaybackDiagnostics::Scope scope(QStringLiteral("transport.timer.start"), QString(), ScopeThresholdUs);
        timer.start();
        ++timerStarts;
    }
    update(false);
    changed();
}

void TrackTransport::pauseLane(const Lane& lane)
{
    // A stopped player is left alone, as pause() would take it to the paused state.
    if (lane.player->playbackState() != QMediaPlayer::StoppedState)
        lane.player->pause();
}

void TrackTransport::pause()
{
    PlaybackDiagnostics::Scope scope(QStringLiteral("transport.pause"), QString(), ScopeThresholdUs);
    ended = false;
    // Must precede the state change: 2000 plus 750 on the clock becomes 2750, which currentMs()
    // then returns as it is.
    if (state == QMediaPlayer::PlayingState && !priming)
        positionMs += clockMs();
    state = QMediaPlayer::PausedState;
    for (const Lane& lane : std::as_const(lanes))
        pauseLane(lane);
    changed();
}

void TrackTransport::seek(qint64 ms)
{
    ended = false;
    // The range is known only once priming has completed.
    if (!priming)
        ms = std::min(ms, rangeMs);
    // With a range of 10000, a seek to 12000 lands on 10000 and one to -50 on 0. While priming,
    // only this position is kept, as update() returns at once.
    positionMs = std::max<qint64>(ms, 0);
    clock.restart();
    update(true);
    changed();
}

void TrackTransport::stop()
{
    PlaybackDiagnostics::Scope scope(QStringLiteral("transport.stop"), QString(), ScopeThresholdUs);
    ended = false;
    state = QMediaPlayer::StoppedState;
    timer.stop();
    for (const Lane& lane : std::as_const(lanes))
        lane.player->stop();
    changed();
}

void TrackTransport::update(bool force)
{
    if (priming || ended)
        return;
    // Not capped at endMs as in currentMs(), so lanes can see that the end has passed.
    const qint64 position = positionMs + (state == QMediaPlayer::PlayingState ? clockMs() : 0);
    for (Lane& lane : lanes) {
        if (!lane.still.isNull())
            updateStill(lane, position);
        else
            updateMedia(lane, position, force);
    }
}

void TrackTransport::updateStill(Lane& lane, qint64 position)
{
    lane.durationMs = stillDuration(lane.track);
    QVideoSink* sink = lane.player->videoSink();
    if (!sink)
        return;
    QVideoFrame frame(lane.still);
    // Frame times are in microseconds: 1500 ms becomes 1500000.
    frame.setStartTime(position * 1000);
    sink->setVideoFrame(frame);
}

void TrackTransport::updateMedia(Lane& lane, qint64 position, bool force)
{
    ThreadedPlayer* player = lane.player;
    // Without reported audio, as before the media has loaded, a sounding lane is neither sought
    // nor started; a later update tries again.
    if (lane.output && !player->hasAudio()) {
        silence(lane);
        return;
    }
    const QJsonObject settings = lane.track.value(QStringLiteral("settings")).toObject();
    const qint64 local = position - trackOffset(lane.track);
    const qint64 in = CuePlayback::integer(settings, QStringLiteral("inMs"), 0);
    const qint64 out = CuePlayback::integer(settings, QStringLiteral("outMs"), lane.durationMs);
    // The out point is exclusive, and the duration still bounds an outMs set beyond it. With
    // offset 2000, in 500 and out 4000, position 3000 (local 1000) is inside and 6000 (local 4000)
    // is not.
    const bool inside = in <= local && local < out && local < lane.durationMs;

    if (!inside) {
        // Makes the next entry into the range seek, wherever the player stopped.
        lane.active = false;
        silence(lane);
        // A held end lets the audio players run on silently so that their tail keeps flowing.
        const bool keepRunning = holdAtEnd && routedAudio && lane.output && position >= endMs;
        if (player->playbackState() == QMediaPlayer::PlayingState && !keepRunning)
            player->pause();
        return;
    }

    const qint64 ageMs = age.elapsed();
    // A seek interrupts playback, so small errors are tolerated and a correction gets two seconds
    // to settle. A player at 4200 where 4800 is due is 600 off and is sought, but not if its last
    // seek was 1500 ms ago.
    const bool drifted = std::abs(player->position() - local) > 500 && ageMs > 3000 && ageMs - lane.lastSeekMs > 1999
        && player->mediaStatus() == QMediaPlayer::BufferedMedia;
    if (force || !lane.active || drifted) {
        PlaybackDiagnostics::Scope scope(QStringLiteral("transport.player.seek"), trackId(lane.track), ScopeThresholdUs);
        player->setPosition(local);
        lane.lastSeekMs = age.elapsed();
    }
    lane.active = true;
    if (state == QMediaPlayer::PlayingState) {
        if (player->playbackState() != QMediaPlayer::PlayingState) {
            // Negative means never started; later restarts keep the first value.
            if (lane.startedAtMs < 0)
                lane.startedAtMs = position;
            player->play();
        }
    } else if (player->playbackState() == QMediaPlayer::PlayingState) {
        player->pause();
    }
    if (lane.output)
        applyLevel(lane, local, in, out);
}

void TrackTransport::applyLevel(Lane& lane, qint64 local, qint64 in, qint64 out)
{
    const QJsonObject settings = lane.track.value(QStringLiteral("settings")).toObject();
    const double fadeIn = CuePlayback::number(settings, QStringLiteral("fadeInMs"), 0.0);
    const double fadeOut = CuePlayback::number(settings, QStringLiteral("fadeOutMs"), 0.0);
    double fade = 1.0;
    // Fades are linear and the lower one wins where they overlap: 500 ms into a 2000 ms fade-in
    // gives 0.25. A length of zero skips the division.
    if (fadeIn > 0)
        fade = std::min(1.0, double(local - in) / fadeIn);
    if (fadeOut > 0)
        fade = std::min(fade, double(out - local) / fadeOut);
    const double level = levelDb + trackGainAt(lane.track, local);
    // Only the transport's level mutes at -60 dB; a track gain that takes the sum lower just makes
    // it very quiet.
    const bool silent = muted || CuePlayback::boolean(lane.track, QStringLiteral("muted"), false) || levelDb <= -60.0;
    lane.output->muted = silent;
    // -6 dB is a factor of about 0.5, so half-way through a fade the volume is about 0.25. Gains
    // above 0 dB are capped at 1.0.
    const double volume = fade > 0 ? std::clamp(std::pow(10.0, level / 20.0) * fade, 0.0, 1.0) : 0.0;
    lane.output->volume = float(volume);
    applyOutput(lane);
}
