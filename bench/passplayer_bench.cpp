// What the players of the passes cost the GUI thread: the calls that rebuild Qt's decoding
// pipeline (play on a player stopped at its end, seek while paused, pause on a player stopped at
// its end), each timed on the calling thread, and how late a 10 ms precise timer on the GUI
// thread runs meanwhile (Qt's own queued calls to its decoder run on the thread the player
// lives on). Eight players with picture and sound at once, first as QMediaPlayers on the GUI
// thread, then as ThreadedPlayers on the "Pass players" thread. Goal for the ThreadedPlayer:
// every call below 1 ms, timer lateness p99 below 2 ms.
//
// A plain program, like the other playback benchmarks: the players have to run on the event
// loop while they are measured. It prints median, 99th percentile and maximum of each, and the
// timer's lateness on a GUI thread without players for comparison (the machine's own share).
#include "engine/threadedplayer.h"
#include "output/floataudioformat.h"
#include "mediafixtures.h"

#include <QAudioBufferOutput>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int Players = 8;
constexpr int Rounds = 6;
constexpr qint64 PatienceMs = 20000;

using Clock = std::chrono::steady_clock;

QString makeClip(const QDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    return MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=2", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=2:sample_rate=48000", "-c:v", "libx264", "-preset", "veryfast",
                       "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", path })
        ? path
        : QString();
}

// A player as a pass holds it: a video sink and decoded audio taken in, no sound output.
struct PlainPass
{
    QVideoSink sink;
    QMediaPlayer player;
    // After the player, so it goes first: Qt's buffer output calls the player it was given as
    // it goes, even one already gone.
    QAudioBufferOutput buffers { floatAudioFormat(2) };
    PlainPass()
    {
        player.setVideoSink(&sink);
        player.setAudioBufferOutput(&buffers);
    }
};

struct ThreadedPass
{
    QVideoSink sink;
    ThreadedPlayer player;
    ThreadedPass()
    {
        player.setVideoSink(&sink);
        player.setAudioBufferFormat(floatAudioFormat(2));
    }
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * share))];
}

void print(const char* kind, const char* what, const std::vector<double>& values)
{
    std::printf("%s, %s, %zu samples: median %.3f ms, p99 %.3f ms, max %.3f ms\n", kind, what, values.size(),
                percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0));
}

// The GUI thread's 10 ms timer, late by how long something else held the thread (or the
// machine held the process).
struct LatenessProbe
{
    QTimer timer;
    Clock::time_point due;
    std::vector<double> lateness;

    LatenessProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            lateness.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - due).count()));
            due = now + std::chrono::milliseconds(10);
        });
    }

    void start()
    {
        due = Clock::now() + std::chrono::milliseconds(10);
        timer.start();
    }
};

// The GUI thread sleeps in its event loop meanwhile, as the program's does; a thread spinning
// on processEvents would be pushed aside by the scheduler and measure that instead.
void runUntil(const std::function<bool()>& done, qint64 limitMs)
{
    QEventLoop loop;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || waited.elapsed() >= limitMs)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
}

template <typename Pass>
bool waitFor(std::vector<std::unique_ptr<Pass>>& passes, QMediaPlayer::MediaStatus wanted)
{
    const auto all = [&passes, wanted] {
        return std::all_of(passes.begin(), passes.end(),
                           [wanted](const auto& pass) { return pass->player.mediaStatus() == wanted; });
    };
    runUntil(all, PatienceMs);
    return all();
}

void runFor(int ms)
{
    runUntil([] { return false; }, ms);
}

template <typename Pass, typename Call>
void timeEach(std::vector<std::unique_ptr<Pass>>& passes, std::vector<double>& calls, Call call)
{
    for (auto& pass : passes) {
        const auto start = Clock::now();
        call(pass->player);
        calls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
}

template <typename Pass>
bool measure(const char* kind, const QString& clip)
{
    std::vector<std::unique_ptr<Pass>> passes;
    for (int i = 0; i < Players; ++i)
        passes.push_back(std::make_unique<Pass>());

    LatenessProbe probe;
    for (auto& pass : passes)
        pass->player.setSource(QUrl::fromLocalFile(clip));
    if (!waitFor(passes, QMediaPlayer::LoadedMedia)) {
        std::fprintf(stderr, "%s: the players did not load\n", kind);
        return false;
    }
    probe.start();
    std::vector<double> calls;
    for (int round = 0; round < Rounds; ++round) {
        // Near the end, then to the end: the player stops there.
        timeEach(passes, calls, [](auto& player) { player.setPosition(player.duration() - 300); });
        timeEach(passes, calls, [](auto& player) { player.play(); });
        if (!waitFor(passes, QMediaPlayer::EndOfMedia)) {
            std::fprintf(stderr, "%s: round %d did not reach the end\n", kind, round + 1);
            return false;
        }
        // Stopped at its end, a player rebuilds its pipeline for play and for pause alike.
        const bool pauseAtEnd = round % 2 == 1;
        timeEach(passes, calls, [pauseAtEnd](auto& player) {
            if (pauseAtEnd)
                player.pause();
            else
                player.play();
        });
        runFor(300);
        timeEach(passes, calls, [](auto& player) { player.pause(); });
        timeEach(passes, calls, [](auto& player) { player.setPosition(500); });
        runFor(300);
    }
    probe.timer.stop();
    print(kind, "player calls on the GUI thread", calls);
    print(kind, "GUI timer lateness", probe.lateness);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    QTemporaryDir dir;
    const QString clip = dir.isValid() ? makeClip(QDir(dir.path())) : QString();
    if (clip.isEmpty()) {
        std::fprintf(stderr, "could not make the fixture with ffmpeg\n");
        return 1;
    }
    // What the loaded machine alone does to the timer, for comparison.
    {
        LatenessProbe idle;
        idle.start();
        runFor(8000);
        print("no players", "GUI timer lateness", idle.lateness);
    }
    const bool plain = measure<PlainPass>("QMediaPlayer on the GUI thread", clip);
    const bool threaded = measure<ThreadedPass>("ThreadedPlayer", clip);
    return plain && threaded ? 0 : 1;
}
