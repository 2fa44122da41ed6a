// Cost of one cue runtime tick on the GUI thread while 16 cues with picture and sound run at
// once: half of them single files with both, half linked cues with a video and an audio track
// (their transports run on the runtime clock). The runtime's own 10 ms timer drives the tick;
// the time inside the tick is measured, and by how much the gap from the previous tick's start
// exceeded that period (its lateness): whatever else held the GUI thread in between (the step after the tick, frame handlers,
// player signals) shows there. Goal: median below 0.5 ms, 99th percentile below 2 ms, maximum
// below 10 ms.
//
// Two shows: 40 s cues that play through the measured 15 s, and 4 s looping cues, whose loop
// restarts (each one a new play of a child engine) fall into the measured ticks.
//
// A plain program, like the other playback benchmarks: the show has to run on the event loop
// while it is measured. It prints median, 99th percentile and maximum over the measured ticks, of
// their duration and of their lateness, and of one step of the tick on its own: the sound-card
// feed, called once more right after each tick, when nothing has changed since the tick's own
// call (what nearly every tick of a running show finds).
#include "engine/engine.h"
#include "engine/passplayerthread.h"
#include "runtime/cueruntime.h"
#include "video/gpupreference.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int Cues = CueRuntime::MaximumRuns;
constexpr int MeasuredTicks = 1500;
constexpr qint64 StartLimitMs = 60000;

bool runFfmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList { "-loglevel", "error", "-y" } + arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString makeClip(const QDir& dir, int seconds)
{
    const QString path = dir.filePath(QStringLiteral("clip%1.mp4").arg(seconds));
    return runFfmpeg({ "-f", "lavfi", "-i", QStringLiteral("testsrc2=size=640x360:rate=25:duration=%1").arg(seconds),
                       "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1:sample_rate=48000").arg(seconds),
                       "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac",
                       "-shortest", path })
        ? path
        : QString();
}

QString makeTone(const QDir& dir, int seconds)
{
    const QString path = dir.filePath(QStringLiteral("tone%1.wav").arg(seconds));
    return runFfmpeg({ "-f", "lavfi", "-i", QStringLiteral("sine=frequency=660:duration=%1:sample_rate=48000").arg(seconds),
                       "-ac", "2", path })
        ? path
        : QString();
}

QJsonObject loopingCue(const Engine& engine, const QString& clip, const QString& tone, bool linked)
{
    QJsonObject cue = engine.defaults;
    cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    cue.insert(QStringLiteral("name"), QStringLiteral("cue"));
    cue.insert(QStringLiteral("mediaPath"), clip);
    cue.insert(QStringLiteral("endAction"), QStringLiteral("Loop"));
    cue.insert(QStringLiteral("loopInfinite"), true);
    if (linked) {
        const QJsonObject video { { "id", QUuid::createUuid().toString() }, { "kind", "video" }, { "mediaPath", clip } };
        const QJsonObject audio { { "id", QUuid::createUuid().toString() }, { "kind", "audio" }, { "mediaPath", tone } };
        cue.insert(QStringLiteral("mediaTracks"), QJsonArray { video, audio });
    }
    return cue;
}

bool allLive(const CueRuntime& runtime)
{
    if (runtime.runs.size() != size_t(Cues))
        return false;
    return std::all_of(runtime.runs.begin(), runtime.runs.end(), [](const auto& run) {
        return std::any_of(run->cycles.begin(), run->cycles.end(), [](const auto& pass) { return pass->live.load(); });
    });
}

double percentile(const std::vector<double>& sorted, double share)
{
    return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * share))];
}

void printFigures(const char* figure, const char* name, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%s, %s, %d video+audio cues, %zu ticks: median %.3f ms, p99 %.3f ms, max %.3f ms\n", figure, name,
                Cues, values.size(), percentile(values, 0.5), percentile(values, 0.99), values.back());
}

// Runs one show of 16 cues and prints its tick figures; false when the show did not run through.
bool measure(const char* name, const QString& clip, const QString& tone)
{
    Engine engine;
    for (int i = 0; i < Cues; ++i)
        engine.cues.append(loopingCue(engine, clip, tone, i % 2 == 1));
    engine.selectedIndex = 0;
    engine.enableCueRuntime();
    QVideoSink preview;
    engine.setPrimaryVideoSink(&preview);
    CueRuntime& runtime = *engine.runtime();

    // The runtime's timer keeps driving the show; the benchmark only wraps the tick in a clock.
    // A tick is late by how much more than the timer's period lies between the previous tick's
    // start and its own.
    std::vector<double> ticks;
    std::vector<double> lateness;
    std::vector<double> feeds;
    std::chrono::steady_clock::time_point previousStart;
    bool measuring = false;
    QObject::disconnect(&runtime.timer, nullptr, &runtime, nullptr);
    QObject::connect(&runtime.timer, &QTimer::timeout, &runtime, [&] {
        const auto start = std::chrono::steady_clock::now();
        runtime.tick();
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        const std::chrono::duration<double, std::milli> sincePrevious = start - previousStart;
        if (measuring && !ticks.empty())
            lateness.push_back(std::max(0.0, sincePrevious.count() - double(runtime.timer.interval())));
        if (measuring) {
            ticks.push_back(spent.count());
            const auto feedStart = std::chrono::steady_clock::now();
            runtime.feedSoundCards();
            feeds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - feedStart).count());
        }
        previousStart = start;
    });
    for (int i = 0; i < Cues; ++i) {
        if (!engine.command(QStringLiteral("select"), { { "index", i } }) || !engine.command(QStringLiteral("play"), {})) {
            std::fprintf(stderr, "%s: GO %d refused: %s\n", name, i + 1, qPrintable(engine.lastError));
            return false;
        }
    }
    QElapsedTimer waited;
    waited.start();
    while (!allLive(runtime) && waited.elapsed() < StartLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!allLive(runtime)) {
        std::fprintf(stderr, "%s: not every cue went live within %lld ms (%zu runs): %s\n", name, StartLimitMs,
                     runtime.runs.size(), qPrintable(engine.lastError));
        return false;
    }
    // How late the players' thread runs a call posted to it: the wait of every player command.
    auto* probe = new QObject;
    probe->moveToThread(PassPlayerThread::thread());
    std::vector<double> playerWaits;
    QTimer probeTimer;
    probeTimer.setInterval(10);
    QObject::connect(&probeTimer, &QTimer::timeout, &probeTimer, [&] {
        const auto posted = std::chrono::steady_clock::now();
        QMetaObject::invokeMethod(probe, [&playerWaits, posted, &runtime] {
            const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - posted;
            QMetaObject::invokeMethod(&runtime, [&playerWaits, wait = waited.count()] { playerWaits.push_back(wait); });
        });
    });
    measuring = true;
    probeTimer.start();
    while (ticks.size() < size_t(MeasuredTicks) && runtime.runs.size() == size_t(Cues))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    probeTimer.stop();
    measuring = false;
    const size_t running = runtime.runs.size();
    engine.command(QStringLiteral("stop"), {});
    if (ticks.empty() || running != size_t(Cues)) {
        std::fprintf(stderr, "%s: the show stopped early (%zu runs left): %s\n", name, running, qPrintable(engine.lastError));
        return false;
    }
    // Calls still on their way to the players' thread land before the probe goes.
    QMetaObject::invokeMethod(probe, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
    probe->deleteLater();
    printFigures("runtime tick", name, ticks);
    if (!lateness.empty())
        printFigures("runtime tick lateness", name, lateness);
    if (!feeds.empty())
        printFigures("sound-card feed", name, feeds);
    if (!playerWaits.empty())
        printFigures("players' thread wait", name, playerWaits);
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
    const QString longClip = makeClip(dir, 40);
    const QString longTone = makeTone(dir, 40);
    const QString shortClip = makeClip(dir, 4);
    const QString shortTone = makeTone(dir, 4);
    if (longClip.isEmpty() || longTone.isEmpty() || shortClip.isEmpty() || shortTone.isEmpty()) {
        std::fprintf(stderr, "could not make the fixtures with ffmpeg\n");
        return 1;
    }
    const bool steady = measure("steady playback", longClip, longTone);
    const bool looping = measure("4 s loops restarting", shortClip, shortTone);
    return steady && looping ? 0 : 1;
}
