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

// The picture number a decoded frame shows.
inline std::optional<qint64> numberOf(const QVideoFrame& frame)
{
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
