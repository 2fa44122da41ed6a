#pragma once

// A clip whose every picture shows its own number in 16 black or white bars, and the readers of
// that number: in a frame the stand-in NDI receiver got, or in a frame a sink was handed.

#include "mediafixtures.h"
#include "output/ndiruntime.h"
#include "standinreceiver.h"

#include <QDir>
#include <QImage>
#include <QList>
#include <QString>
#include <QVideoFrame>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace NumberedPictures {

constexpr int NumberBits = 16;

// `seconds` of 320 x 180 at `rate` pictures per second, a key frame every second.
inline QString clip(const QDir& dir, int rate, int seconds)
{
    const QString path = dir.filePath(QStringLiteral("numbered-%1.mp4").arg(rate));
    const QString bars = QStringLiteral("nullsrc=s=%1x1:r=%2:d=%3,format=gray,geq=lum='255*mod(floor(N/pow(2\\,X))\\,2)',"
                                        "scale=320x180:flags=neighbor,format=yuv420p")
                             .arg(NumberBits)
                             .arg(rate)
                             .arg(seconds);
    return MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", bars, "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                   QString::number(rate), "-pix_fmt", "yuv420p", path })
        ? path
        : QString();
}

// `seconds` of 320 x 180 with a picture every `everySeconds`, each showing its number, and with
// `sound` a 440 Hz stereo tone as long. Encoded as films are, with pictures reordered, so that a
// decoder holds some back before it hands the first over.
inline QString sparseClip(const QDir& dir, int everySeconds, int seconds, bool sound)
{
    const QString path = dir.filePath(QStringLiteral("sparse-%1-%2%3.mp4").arg(everySeconds).arg(seconds).arg(sound ? "-sound" : ""));
    const QString bars = QStringLiteral("nullsrc=s=%1x1:r=1/%2:d=%3,format=gray,geq=lum='255*mod(floor(N/pow(2\\,X))\\,2)',"
                                        "scale=320x180:flags=neighbor,format=yuv420p")
                             .arg(NumberBits)
                             .arg(everySeconds)
                             .arg(seconds);
    QStringList arguments { "-f", "lavfi", "-i", bars };
    if (sound)
        arguments << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=440:duration=%1:sample_rate=48000").arg(seconds)
                  << "-ac" << "2" << "-c:a" << "aac";
    arguments << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << path;
    return MediaFixtures::ffmpeg(arguments) ? path : QString();
}

// `seconds` of `width` x `height` picture at `rate` pictures per second (a moving test pattern,
// so that its decoder works as on a film) with the picture's number in bars 120 lines high across
// its middle, and a 440 Hz stereo tone at 48 kHz, in the container its name ends in.
inline QString film(const QDir& dir, const QString& name, int width, int height, int rate, int seconds)
{
    const QString path = dir.filePath(name);
    const QString picture
        = QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4[pattern];"
                         "nullsrc=s=%5x1:r=%3:d=%4,format=gray,geq=lum='255*mod(floor(N/pow(2\\,X))\\,2)',"
                         "scale=%1x120:flags=neighbor,format=yuv420p[bars];[pattern][bars]overlay=y=%6,format=yuv420p[out]")
              .arg(width)
              .arg(height)
              .arg(rate)
              .arg(seconds)
              .arg(NumberBits)
              .arg((height - 120) / 2);
    return MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1:sample_rate=48000").arg(seconds),
                                   "-filter_complex", picture, "-map", "[out]", "-map", "0:a", "-ac", "2", "-c:a",
                                   "pcm_s16le", "-c:v", "libx264", "-preset", "ultrafast", "-g", QString::number(rate),
                                   path })
        ? path
        : QString();
}

// The number from the grey levels of the bars along the middle row, `grey(x)` reading one; none
// when any bar is neither black nor white.
template <typename Grey>
std::optional<qint64> numberAlong(int width, Grey grey)
{
    qint64 number = 0;
    for (int bit = 0; bit < NumberBits; ++bit) {
        const int level = grey((2 * bit + 1) * width / (2 * NumberBits));
        if (level > 60 && level < 195)
            return std::nullopt;
        if (level >= 195)
            number |= qint64(1) << bit;
    }
    return number;
}

// The picture number a received 32-bit frame shows.
inline std::optional<qint64> numberOf(const NdiVideoFrame& frame)
{
    if (!frame.data || frame.width < 2 * NumberBits || frame.lineStride < 4 * frame.width)
        return std::nullopt;
    const uint8_t* row = frame.data + qsizetype(frame.height / 2) * frame.lineStride;
    return numberAlong(frame.width, [row](int x) { return int(row[4 * x + 1]); });
}

// The picture number a decoded frame shows: read off the luma of the bars, or off the converted
// image when the frame does not map.
inline std::optional<qint64> numberOf(QVideoFrame frame)
{
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    const bool lumaFirst = format == QVideoFrameFormat::Format_YUV420P || format == QVideoFrameFormat::Format_NV12
        || format == QVideoFrameFormat::Format_YV12 || format == QVideoFrameFormat::Format_NV21;
    if (lumaFirst && frame.map(QVideoFrame::ReadOnly)) {
        const uchar* row = frame.bits(0) + qsizetype(frame.height() / 2) * frame.bytesPerLine(0);
        const std::optional<qint64> number = numberAlong(frame.width(), [row](int x) { return int(row[x]); });
        frame.unmap();
        return number;
    }
    const QImage image = frame.toImage();
    if (image.width() < 2 * NumberBits)
        return std::nullopt;
    const int y = image.height() / 2;
    return numberAlong(image.width(), [&image, y](int x) { return qGreen(image.pixel(x, y)); });
}

// Reads the stand-in receiver on a thread of its own, so that a held-up GUI thread loses nothing.
class Reader
{
public:
    struct Picture
    {
        // The sender's time stamp: wall-clock time in 100 ns units.
        qint64 sentAt = 0;
        qint64 number = 0;
    };

    explicit Reader(const QString& source)
        : thread([this, source] { run(source); })
    {
    }

    ~Reader() { stop(); }

    void stop()
    {
        reading = false;
        if (thread.joinable())
            thread.join();
    }

    QList<Picture> pictures() const
    {
        std::lock_guard lock(mutex);
        return seen;
    }

    bool usable() const { return standIn; }

private:
    void run(const QString& source)
    {
        StandInReceiver::Receiver receiver(source);
        standIn = receiver.usable();
        receiver.onVideo = [this](const NdiVideoFrame& frame) {
            const std::optional<qint64> number = numberOf(frame);
            if (!number)
                return;
            std::lock_guard lock(mutex);
            seen.append({ frame.timestamp, *number });
        };
        while (reading)
            receiver.poll();
    }

    std::atomic<bool> reading { true };
    std::atomic<bool> standIn { true };
    mutable std::mutex mutex;
    QList<Picture> seen;
    std::thread thread;
};

}
