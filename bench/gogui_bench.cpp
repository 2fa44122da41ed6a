// GUI-thread time of a GO: how long the "play" command holds the GUI thread, for a sound file
// and for a clip with picture and sound. Between GOs the cue stays armed for a while, as an
// operator's next cue does; the longest runtime tick in that time is printed too, since work
// the runtime does ahead of a GO lands there instead. Goal: at most 20 ms per GO.
//
// A plain program, like the other playback benchmarks: the show has to run on the event loop
// while it is measured. It prints median, 95th percentile and maximum over the GOs.
#include "engine/engine.h"
#include "runtime/cueruntime.h"
#include "video/gpupreference.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int Gos = 16;
constexpr int PlayMs = 1000;
constexpr int ArmedMs = 700;

bool runFfmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList { "-loglevel", "error", "-y" } + arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString makeClip(const QDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    return runFfmpeg({ "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=3", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=3:sample_rate=48000", "-c:v", "libx264", "-preset", "veryfast",
                       "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", path })
        ? path
        : QString();
}

QString makeTone(const QDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    return runFfmpeg({ "-f", "lavfi", "-i", "sine=frequency=660:duration=3:sample_rate=48000", "-ac", "2", path })
        ? path
        : QString();
}

double percentile(const std::vector<double>& sorted, double share)
{
    return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * share))];
}

void runFor(int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool measure(const char* name, const QString& media)
{
    Engine engine;
    QJsonObject cue = engine.defaults;
    cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    cue.insert(QStringLiteral("name"), QStringLiteral("cue"));
    cue.insert(QStringLiteral("mediaPath"), media);
    engine.cues.append(cue);
    engine.selectedIndex = 0;
    engine.enableCueRuntime();
    QVideoSink preview;
    engine.setPrimaryVideoSink(&preview);
    CueRuntime& runtime = *engine.runtime();

    // Both of the runtime's timers: the armed cue is prepared by the idle one while no cue runs.
    double longestTick = 0;
    auto timed = [&longestTick](const std::function<void()>& step) {
        const auto start = std::chrono::steady_clock::now();
        step();
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        longestTick = std::max(longestTick, spent.count());
    };
    QObject::disconnect(&runtime.timer, nullptr, &runtime, nullptr);
    QObject::connect(&runtime.timer, &QTimer::timeout, &runtime, [&] { timed([&] { runtime.tick(); }); });
    QObject::disconnect(&runtime.standbyTimer, nullptr, &runtime, nullptr);
    QObject::connect(&runtime.standbyTimer, &QTimer::timeout, &runtime, [&] { timed([&] { runtime.tickIdle(); }); });

    std::vector<double> gos;
    for (int i = 0; i < Gos; ++i) {
        engine.command(QStringLiteral("select"), { { "index", 0 } });
        runFor(ArmedMs);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = engine.command(QStringLiteral("play"), {});
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        if (!ok) {
            std::fprintf(stderr, "%s: GO %d refused: %s\n", name, i + 1, qPrintable(engine.lastError));
            return false;
        }
        gos.push_back(spent.count());
        runFor(PlayMs);
        engine.command(QStringLiteral("stop"), {});
    }
    std::sort(gos.begin(), gos.end());
    std::printf("GO on the GUI thread, %s, %d GOs: median %.2f ms, p95 %.2f ms, max %.2f ms; longest tick %.2f ms\n",
                name, Gos, percentile(gos, 0.5), percentile(gos, 0.95), gos.back(), longestTick);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    // Players start as in the show program: under its hardware-decoding policy.
    GpuPreference::apply();
    QTemporaryDir folder;
    const QDir dir(folder.path());
    const QString tone = makeTone(dir);
    const QString clip = makeClip(dir);
    if (tone.isEmpty() || clip.isEmpty()) {
        std::fprintf(stderr, "could not make the fixtures with ffmpeg\n");
        return 1;
    }
    const bool sound = measure("sound file", tone);
    const bool picture = measure("clip with picture and sound", clip);
    return sound && picture ? 0 : 1;
}
