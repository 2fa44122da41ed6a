#pragma once

// Numbered clips and the pictures of them a program's window showed on the X screen, read by a
// thread of this test process over an X connection of its own: a count of what left the
// program that the program cannot influence.

#include "mediafixtures.h"
#include "programwindows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QRgb>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace ShownNumbers {

// A picture's code, left to right: a magenta guard bar, its number in 16 black or white bars
// (lowest bit first), another guard bar. The guards mark where the picture lies in a row of the
// screen, whatever the window's margins and the picture's scale.
constexpr int NumberBits = 16;
constexpr int CodeBars = NumberBits + 2;

// A 1920 x 1080 clip whose every picture shows its own number across the whole picture.
inline QString numberedClip(const QDir& dir, int rate, int seconds)
{
    const QString path = dir.filePath(QStringLiteral("numbered%1.mp4").arg(rate));
    const QString guard = QStringLiteral("eq(X\\,0)+eq(X\\,%1)").arg(CodeBars - 1);
    const QString bit = QStringLiteral("255*mod(floor(N/pow(2\\,X-1))\\,2)");
    const QString code = QStringLiteral("nullsrc=s=%1x1:r=%2:d=%3,format=rgb24,"
                                        "geq=r='if(%4\\,255\\,%5)':g='if(%4\\,0\\,%5)':b='if(%4\\,255\\,%5)',"
                                        "scale=w=1920:h=1080:flags=neighbor,setsar=1,format=yuv420p")
                             .arg(CodeBars)
                             .arg(rate)
                             .arg(seconds)
                             .arg(guard, bit);
    return MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", code, "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                   QString::number(rate), "-pix_fmt", "yuv420p", path })
        ? path
        : QString();
}

inline bool isGuard(QRgb pixel)
{
    return qRed(pixel) > 160 && qGreen(pixel) < 96 && qBlue(pixel) > 160;
}

// The number a row through the picture shows; none when the guards are not there or a bar is
// neither black nor white.
inline std::optional<qint64> numberIn(const QList<quint32>& row)
{
    const auto first = std::find_if(row.cbegin(), row.cend(), isGuard);
    if (first == row.cend())
        return std::nullopt;
    const auto last = std::find_if(row.crbegin(), row.crend(), isGuard);
    const double left = double(first - row.cbegin());
    const double bar = (double(row.crend() - last) - left) / CodeBars;
    if (bar < 4)
        return std::nullopt;
    qint64 number = 0;
    for (int bit = 0; bit < NumberBits; ++bit) {
        const QRgb pixel = row.at(int(left + (bit + 1.5) * bar));
        const int grey = qGreen(pixel);
        if ((grey > 64 && grey < 192) || std::abs(qRed(pixel) - grey) > 48)
            return std::nullopt;
        if (grey >= 192)
            number |= qint64(1) << bit;
    }
    return number;
}

// A change of the picture on the screen: when it was first seen and its number.
struct Sighting
{
    qint64 atMs = 0;
    qint64 number = 0;
};

// Reads the middle row of the largest window of a process again and again, from the moment
// it is shown until stop(), and keeps every change of the number it shows.
class Reader
{
public:
    explicit Reader(qint64 pid)
        : pid(pid)
        , thread([this] { run(); })
    {
    }

    ~Reader() { stop(); }

    void stop()
    {
        reading = false;
        if (thread.joinable())
            thread.join();
    }

    QList<Sighting> sightings() const
    {
        std::lock_guard lock(mutex);
        return seen;
    }

private:
    void run()
    {
        const ProgramWindows windows;
        QElapsedTimer clock;
        clock.start();
        ProgramWindows::Shown window;
        while (reading && windows.usable()) {
            if (window.id == 0) {
                window = largestWindow(windows);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const QList<quint32> row = windows.row(window, window.height / 2);
            if (row.isEmpty())
                window = {};
            else if (const std::optional<qint64> number = numberIn(row))
                note(clock.elapsed(), *number);
            // Several looks a picture even at 50 fps, with room for a busy machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ProgramWindows::Shown largestWindow(const ProgramWindows& windows) const
    {
        const std::vector<ProgramWindows::Shown> shown = windows.viewableOf(pid);
        const auto largest = std::max_element(shown.cbegin(), shown.cend(), [](const auto& a, const auto& b) {
            return a.width * a.height < b.width * b.height;
        });
        return largest == shown.cend() ? ProgramWindows::Shown {} : *largest;
    }

    void note(qint64 atMs, qint64 number)
    {
        std::lock_guard lock(mutex);
        if (seen.isEmpty() || seen.last().number != number)
            seen.append({ atMs, number });
    }

    const qint64 pid;
    std::atomic<bool> reading { true };
    mutable std::mutex mutex;
    QList<Sighting> seen;
    std::thread thread;
};

// What the sightings add up to: pictures shown, numbers passed over between two of them, and
// the longest a picture stood.
struct Count
{
    qint64 shown = 0;
    qint64 passedOver = 0;
    qint64 backwards = 0;
    qint64 longestPassedOver = 0;
    qint64 longestStandMs = 0;
    qint64 spanMs = 0;

    explicit Count(const QList<Sighting>& sightings)
    {
        for (qsizetype i = 0; i < sightings.size(); ++i) {
            ++shown;
            if (i == 0)
                continue;
            const Sighting& before = sightings.at(i - 1);
            const Sighting& now = sightings.at(i);
            const qint64 skipped = now.number - before.number - 1;
            if (skipped < -1)
                ++backwards;
            passedOver += std::max<qint64>(0, skipped);
            longestPassedOver = std::max(longestPassedOver, skipped);
            longestStandMs = std::max(longestStandMs, now.atMs - before.atMs);
        }
        // The clip is played from its first picture, number 0: the ones before the first seen
        // were passed over too.
        if (!sightings.isEmpty()) {
            passedOver += std::max<qint64>(0, sightings.first().number);
            spanMs = sightings.last().atMs - sightings.first().atMs;
        }
    }

    // New pictures a second of the screen's time.
    double rate() const { return spanMs > 0 ? double(shown - 1) * 1000.0 / double(spanMs) : 0.0; }
};

// What a hold of the whole program cost the screen: the first stand of at least `atLeastMs`
// from sighting `from` on, and the numbers passed over from its end to the end of the run.
struct Hold
{
    qint64 standMs = 0;
    qint64 passedOver = 0;

    Hold(const QList<Sighting>& sightings, qsizetype from, qint64 atLeastMs)
    {
        qsizetype end = std::max<qsizetype>(1, from);
        while (end < sightings.size() && sightings.at(end).atMs - sightings.at(end - 1).atMs < atLeastMs)
            ++end;
        if (end >= sightings.size())
            return;
        standMs = sightings.at(end).atMs - sightings.at(end - 1).atMs;
        for (qsizetype i = end; i < sightings.size(); ++i)
            passedOver += std::max<qint64>(0, sightings.at(i).number - sightings.at(i - 1).number - 1);
    }
};

}
