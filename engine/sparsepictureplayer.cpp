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
{
    Q_ASSERT(QThread::currentThread() == soundPlayer.thread());
    connect(picture.get(), &QMediaPlayer::tracksChanged, this, [this] { picture->setActiveAudioTrack(-1); });
    connect(picture.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia)
            followSound();
    });
    picture->setSource(sound.source());
    followSound();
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
// starts, and once it has loaded.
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
