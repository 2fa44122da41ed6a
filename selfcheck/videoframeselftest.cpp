#include "selfcheck/videoframeselftest.h"

#include "engine/mediaformats.h"
#include "engine/tracktransport.h"
#include "output/floataudioformat.h"
#include "video/videocanvas.h"

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QCoreApplication>
#include <QImage>
#include <QVideoSink>

#include <memory>

namespace {

std::unique_ptr<VideoCanvas> plainCanvas(QSize size)
{
    auto canvas = std::make_unique<VideoCanvas>();
    canvas->resize(size);
    return canvas;
}

QImage render(VideoCanvas& canvas)
{
    return canvas.grab().toImage();
}

int conversions(const VideoCanvas& canvas)
{
    const auto& picture = canvas.compositor().heldPicture();
    return picture ? picture->conversions : -1;
}

QJsonObject trackRecord(const char* id)
{
    return {{QStringLiteral("id"), QLatin1StringView(id)}, {QStringLiteral("kind"), QLatin1StringView(id)}};
}

// 480 frames of stereo float silence at 48 kHz, as a lane's buffer output delivers them.
QAudioBuffer silence()
{
    return QAudioBuffer(QByteArray(480 * 2 * int(sizeof(float)), 0), floatAudioFormat(2), 0);
}

// A routing transport must hand a lane's decoded audio to its hooks only, never let the player
// play it, and keep the track record it was given.
int audioLane()
{
    const QJsonObject record = trackRecord("audio");
    // The transport goes first: its connections to the player it was lent go with it.
    auto owner = std::make_unique<QObject>();
    auto* transport = new TrackTransport(owner.get());
    const auto player = std::make_unique<ThreadedPlayer>();
    int reports = 0;
    const TrackTransport::AudioHook count = [&reports](const QString& trackId, const QAudioBuffer&, qint64 position) {
        if (trackId == QLatin1StringView("audio") && position == 0)
            ++reports;
    };
    transport->onAudio = count;
    transport->onRoutedAudio = count;
    transport->routedAudio = true;
    transport->add(player.get(), QAudioDevice(), record, QString());
    // Playing without the clock or the timer: only the hand-over of the buffers is under test.
    transport->state = QMediaPlayer::PlayingState;
    transport->priming = false;

    int code = 0;
    if (player->audioOutput().enabled)
        code = 285;
    else if (!player->audioBufferFormat().isValid())
        code = 280;
    if (code == 0) {
        emit player->audioBufferReceived(silence());
        if (reports != 2 || transport->lanes.isEmpty() || transport->lanes.first().track != record)
            code = 281;
    }
    owner.reset();
    return code;
}

// Reading a lane's in and out points, fades, mute and offset must never add keys to the record.
int videoLane()
{
    const QJsonObject record = trackRecord("video");
    auto owner = std::make_unique<QObject>();
    auto* transport = new TrackTransport(owner.get());
    const auto player = std::make_unique<ThreadedPlayer>();
    TrackTransport::Lane lane;
    lane.player = player.get();
    lane.track = record;
    lane.durationMs = 1000;
    transport->lanes.append(lane);
    transport->priming = false;
    transport->update(false);
    const bool untouched = transport->lanes.first().track == record;
    owner.reset();
    return untouched ? 0 : 169;
}

// A hundred frames set on the sink before the GUI thread runs must arrive as one, the newest.
int frameBurst()
{
    const auto canvas = plainCanvas(QSize(100, 80));
    for (int n = 0; n < 100; ++n) {
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(qRgb(n, 0, 0));
        canvas->sink()->setVideoFrame(QVideoFrame(picture));
    }
    const VideoCompositor& compositor = canvas->compositor();
    if (compositor.acceptedFrames != 0)
        return 170;
    QCoreApplication::processEvents();
    if (compositor.acceptedFrames != 1 || !compositor.hasFrame())
        return 171;
    canvas->resize(100, 80);
    if (render(*canvas).pixel(50, 40) != qRgba(99, 0, 0, 255))
        return 172;
    return 0;
}

int sharedPicture()
{
    QImage shared(64, 36, QImage::Format_RGBA8888);
    shared.fill(QColor(0, 255, 255, 128));
    const auto a = plainCanvas(QSize(320, 180));
    const auto b = plainCanvas(QSize(640, 360));
    VideoCompositor& first = a->compositor();
    VideoCompositor& second = b->compositor();

    first.acceptFrame(QVideoFrame(shared));
    second.copyFrameFrom(first);
    if (conversions(*a) != 0)
        return 160;
    render(*a);
    render(*b);
    if (conversions(*a) != 1 || conversions(*b) != 1)
        return 161;
    for (int n = 0; n < 100; ++n)
        first.acceptFrame(QVideoFrame(shared));
    if (conversions(*a) != 0)
        return 162;
    second.copyFrameFrom(first);
    second.fadeLevel = 0.0;
    render(*b);
    if (conversions(*a) != 0)
        return 163;
    render(*a);
    second.fadeLevel = 1.0;
    render(*b);
    if (conversions(*a) != 1 || conversions(*b) != 1)
        return 164;
    first.acceptFrame(QVideoFrame());
    second.copyFrameFrom(first);
    if (first.hasFrame() || second.hasFrame() || render(*b).pixel(20, 20) != qRgba(0, 0, 0, 255))
        return 165;
    return 0;
}

int mediaFormats()
{
    const bool right = MediaFormats::isVideo(QStringLiteral("test.MOV"))
        && MediaFormats::isVideo(QStringLiteral("test.mxf"))
        && !MediaFormats::isVideo(QStringLiteral("test.opus"))
        && MediaFormats::supportedExtension(QStringLiteral("test.AIFF"));
    return right ? 0 : 166;
}

} // namespace

int videoFrameSelfTest()
{
    if (const int code = audioLane())
        return code;
    if (const int code = videoLane())
        return code;
    if (const int code = frameBurst())
        return code;
    if (const int code = sharedPicture())
        return code;
    return mediaFormats();
}
