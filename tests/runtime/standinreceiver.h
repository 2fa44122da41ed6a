#pragma once

// An NDI receiver of the stand-in runtime inside a test process, the clip the route tests send
// to it, and the colour checks they make on what it receives.

#include "mediafixtures.h"
#include "output/ndiruntime.h"

#include <QDir>
#include <QFileInfo>

#include <QColor>
#include <QSize>
#include <QString>

#include <cstdlib>
#include <functional>

namespace StandInReceiver {

inline const QString StandInFolder = QFileInfo(QStringLiteral(LUMORIN_PROGRAM)).dir().filePath(QStringLiteral("ndi-standin"));

// The two halves of the test clip.
inline const QColor Left(220, 40, 30);
inline const QColor Right(30, 60, 220);

// 4 s of 320 x 180 at 25 fps: the left half one colour, the right half another, so a picture
// that is black, mirrored or shifted shows.
inline QString halvesClip(const QDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("halves.mp4"));
    auto half = [](const QColor& colour) {
        return QStringLiteral("color=c=0x%1:s=160x180:r=25:d=4").arg(colour.name().mid(1));
    };
    return MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", half(Left), "-f", "lavfi", "-i", half(Right), "-filter_complex",
                                   "hstack", "-c:v", "libx264", "-pix_fmt", "yuv420p", path })
        ? path
        : QString();
}

// The colour at one point of a received 32-bit frame; invalid for any other layout.
inline QColor colourAt(const NdiVideoFrame& frame, int x, int y)
{
    const bool rgbOrder = frame.fourCC == NDI_FOURCC_RGBA || frame.fourCC == NDI_FOURCC_RGBX;
    const bool bgrOrder = frame.fourCC == NDI_FOURCC_BGRA || frame.fourCC == NDI_FOURCC_BGRX;
    if (!frame.data || (!rgbOrder && !bgrOrder) || x >= frame.width || y >= frame.height
        || frame.lineStride < 4 * frame.width)
        return {};
    const uint8_t* pixel = frame.data + qsizetype(y) * frame.lineStride + 4 * x;
    return rgbOrder ? QColor(pixel[0], pixel[1], pixel[2]) : QColor(pixel[2], pixel[1], pixel[0]);
}

// Within what 4:2:0 coding and the colour conversions leave of a flat colour.
inline bool near(const QColor& seen, const QColor& wanted)
{
    return seen.isValid() && std::abs(seen.red() - wanted.red()) <= 24 && std::abs(seen.green() - wanted.green()) <= 24
        && std::abs(seen.blue() - wanted.blue()) <= 24;
}

// An NDI receiver of the stand-in runtime, in this process, for one source name.
class Receiver
{
public:
    explicit Receiver(const QString& sourceName)
        : wanted(sourceName)
    {
        if (runtime.findCreate)
            finder = runtime.findCreate(nullptr);
    }

    ~Receiver()
    {
        if (receiver)
            runtime.receiveDestroy(receiver);
        if (finder)
            runtime.findDestroy(finder);
    }

    bool usable() const { return runtime.usable() && runtime.standIn() && finder && runtime.receiveCreate; }

    // Looks for the source once, then takes what arrived within a few milliseconds; true when a
    // video frame came. Called again and again while the show's event loop runs in between.
    bool poll()
    {
        if (!receiver && !connect())
            return false;
        NdiVideoFrame video {};
        NdiAudioFrame audio {};
        const int type = runtime.receiveCapture(receiver, &video, &audio, nullptr, 5);
        if (type == NdiCaptureAudio)
            runtime.receiveFreeAudio(receiver, &audio);
        if (type != NdiCaptureVideo)
            return false;
        ++frames;
        if (onVideo)
            onVideo(video);
        size = QSize(video.width, video.height);
        left = colourAt(video, video.width / 4, video.height / 2);
        right = colourAt(video, 3 * video.width / 4, video.height / 2);
        runtime.receiveFreeVideo(receiver, &video);
        return true;
    }

    QString describe() const
    {
        return QStringLiteral("%1 frames, %2 x %3, left %4, right %5")
            .arg(frames)
            .arg(size.width())
            .arg(size.height())
            .arg(left.isValid() ? left.name() : QStringLiteral("unreadable"),
                 right.isValid() ? right.name() : QStringLiteral("unreadable"));
    }

    // Sees every received video frame before it is let go.
    std::function<void(const NdiVideoFrame& frame)> onVideo;
    int frames = 0;
    QSize size;
    QColor left;
    QColor right;

private:
    bool connect()
    {
        uint32_t count = 0;
        const NdiSource* sources = runtime.findSources(finder, &count);
        for (uint32_t i = 0; sources && i < count; ++i) {
            if (!QString::fromUtf8(sources[i].name ? sources[i].name : "").contains(wanted))
                continue;
            const NdiReceiveSettings settings { sources[i], NdiReceiveBgrxOrBgra, NdiReceiveHighest, 1, "Headless routes" };
            receiver = runtime.receiveCreate(&settings);
            return receiver != nullptr;
        }
        return false;
    }

    const Ndi runtime;
    const QString wanted;
    NDIlib_find_instance_type finder = nullptr;
    NDIlib_recv_instance_type receiver = nullptr;
};


}
