#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

class QMediaPlayer;
class QVideoSink;

// The picture of a source with sound whose pictures stand seconds apart, played by a media
// player of its own beside the one that plays the sound. Qt's decoder hands a picture over only
// once it holds several after it (those the stream reorders, and one for each decoding thread),
// and Qt reads a source with sound no more than about 4 s ahead of the sound: pictures seconds
// apart then come out only once the reading reaches the file's end, the first picture of a 9 s
// clip some 5 s after its start. A player of the picture alone reads that stream to its end at
// once, and each picture is there by its time.
//
// The picture player takes every command the sound's player takes, from the owner
// (ThreadedPlayerWorker), and catches up with the sound's player once it has loaded, should it
// have missed a seek or a play while loading. While the sound plays, a picture player that stands
// still or has fallen a picture behind is brought back to the sound's place: the audience would
// otherwise see one picture frozen over the sound to the clip's end. It lives and works on the
// players' thread.
class SparsePicturePlayer : public QObject
{
public:
    // Pictures fewer than this many a second are sparse: the decoder may hold back some 18 of
    // them (16 decoding threads and two reordered), at this rate as far as Qt reads ahead.
    static constexpr double SparseBelowFps = 5.0;
    // While the sound plays, the picture player is checked this often ...
    static constexpr int CheckEveryMs = 200;
    // ... and brought back in line once its next picture is this much overdue on the sound's
    // clock. Its position is that of the picture it shows last; the next one is due a picture's
    // step later. A loaded machine's late turn stays below this.
    static constexpr qint64 OverdueMs = 400;

    // Whether the loaded source of `player`, which decodes every track, has sound and sparse
    // pictures.
    static bool wanted(const QMediaPlayer& player);

    explicit SparsePicturePlayer(const QMediaPlayer& soundPlayer);
    ~SparsePicturePlayer() override;

    QMediaPlayer& player() const { return *picture; }
    void setVideoSink(QVideoSink* sink);

private:
    void followSound();
    void keepInLine();

    const QMediaPlayer& sound;
    std::unique_ptr<QMediaPlayer> picture;
    // The time from one picture to the next, from the source's rate.
    qint64 pictureStepMs = 0;
    QTimer check;
};
