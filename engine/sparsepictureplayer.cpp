#include "engine/sparsepictureplayer.h"

#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QThread>
#include <QVideoSink>

bool SparsePicturePlayer::wanted(const QMediaPlayer& player)
{
    if (!player.hasAudio() || !player.hasVideo() || player.activeVideoTrack() < 0 || player.activeAudioTrack() < 0)
        return false;
    const double fps = player.metaData().value(QMediaMetaData::VideoFrameRate).toDouble();
    return fps > 0 && fps < SparseBelowFps;
}

SparsePicturePlayer::SparsePicturePlayer(const QMediaPlayer& soundPlayer)
    : sound(soundPlayer)
    , picture(std::make_unique<QMediaPlayer>())
    , pictureStepMs(qint64(1000.0 / soundPlayer.metaData().value(QMediaMetaData::VideoFrameRate).toDouble()))
{
    Q_ASSERT(QThread::currentThread() == soundPlayer.thread());
    connect(picture.get(), &QMediaPlayer::tracksChanged, this, [this] { picture->setActiveAudioTrack(-1); });
    connect(picture.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia)
            followSound();
    });
    picture->setSource(sound.source());
    followSound();
    connect(&check, &QTimer::timeout, this, [this] { keepInLine(); });
    check.start(CheckEveryMs);
}

SparsePicturePlayer::~SparsePicturePlayer()
{
    disconnect(picture.get(), nullptr, this, nullptr);
    picture->setVideoSink(nullptr);
}

void SparsePicturePlayer::setVideoSink(QVideoSink* sink)
{
    if (picture->videoSink() != sink)
        picture->setVideoSink(sink);
}

// Where the sound's player stands and whether it plays: the picture player takes it over when it
// starts, once it has loaded, and whenever it has strayed from the sound.
void SparsePicturePlayer::followSound()
{
    if (sound.playbackState() == QMediaPlayer::StoppedState)
        return;
    picture->setPosition(sound.position());
    if (sound.playbackState() == QMediaPlayer::PlayingState)
        picture->play();
    else
        picture->pause();
}

// Whether the sound plays on while its picture player stands still or has fallen behind: then it
// follows the sound again. A picture player still loading follows once loaded, and one that has
// shown its last picture waits for the sound's end or the next command.
void SparsePicturePlayer::keepInLine()
{
    const QMediaPlayer::MediaStatus status = picture->mediaStatus();
    if (sound.playbackState() != QMediaPlayer::PlayingState || status == QMediaPlayer::LoadingMedia
        || status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia)
        return;
    const bool playing = picture->playbackState() == QMediaPlayer::PlayingState;
    const qint64 behindMs = sound.position() - picture->position();
    if (playing && behindMs <= pictureStepMs + OverdueMs)
        return;
    qWarning("The sparse picture's own player %s %lld ms behind its sound; it follows the sound again",
             playing ? "plays" : "stands", behindMs);
    followSound();
}
