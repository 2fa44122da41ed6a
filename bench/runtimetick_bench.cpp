// Cost of one cue runtime tick on the GUI thread while 16 cues with picture and sound run at
// once, the last 16 of a list of 300: half of them single files with both, half linked cues with a video and an audio track
// (their transports run on the runtime clock). The runtime's own 10 ms timer drives the tick;
// the time inside the tick is measured, and by how much the gap from the previous tick's start
// exceeded that period (its lateness): whatever else held the GUI thread in between (the step
// after the tick, frame handlers, player signals) shows there. Goal: median below 0.5 ms, 99th
// percentile below 2 ms, maximum below 10 ms. The time inside the tick is also split into the
// GUI thread's time on a processor (the tick's own work) and its time ready to run but waiting
// for one (other threads of a busy machine).
//
// Two shows: 40 s cues that play through the measured 15 s, and 4 s looping cues, whose loop
// restarts (each one a new play of a child engine) fall into the measured ticks; both measured
// from 2 s after every cue went live. Before them, a plain 10 ms timer on the same GUI thread
// without a show measures what the machine alone does to a timer.
//
// The GUI thread sleeps in its event loop between ticks, as the program's does; a thread that
// spins on processEvents is pushed aside by the scheduler and measures that instead.
//
// Each late tick (more than 2 ms) is taken apart with the GUI thread's own counters over the gap
// before it: time the thread waited for a processor while ready to run (the machine), processor
// time beyond a usual gap (our work on the GUI thread), and the rest, when the thread was neither
// running nor ready: blocked (a lock, a thread join) or woken late. Voluntary switches count the
// times it blocked or slept. The three longest ticks are taken apart in the same way.
//
// A plain program, like the other playback benchmarks: the show has to run on the event loop
// while it is measured. It prints median, 99th percentile and maximum over the measured ticks, of
// their duration and of their lateness, that split, and the latest gaps in detail; and of one
// step of the tick on its own: the sound-card feed, called once more right after each tick, when
// nothing has changed since the tick's own call (what nearly every tick of a running show finds).
#include "engine/engine.h"
#include "engine/passplayerthread.h"
#include "platform/system/threadusage.h"
#include "runtime/cueruntime.h"
#include "video/gpupreference.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int Cues = CueRuntime::MaximumRuns;
// A show's list holds far more cues than run at once; the running ones stand at its end, where
// looking a cue up in the list costs the most.
constexpr int ListedCues = 300;
constexpr int MeasuredTicks = 1500;
constexpr qint64 StartLimitMs = 60000;
// Ticks left out after every cue went live: the start of 16 cues at once is not the show's
// steady state (each GO is measured by the GO benchmarks).
constexpr int SettlingTicks = 200;
constexpr qint64 MeasureLimitMs = 120000;
constexpr double PeriodMs = 10.0;
constexpr double LateMs = 2.0;
constexpr int DetailedGaps = 8;
constexpr int LongestTicks = 3;

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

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

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * share))];
}

void printFigures(const char* figure, const char* name, const std::vector<double>& values)
{
    std::printf("%s, %s, %zu ticks: median %.3f ms, p99 %.3f ms, max %.3f ms\n", figure, name, values.size(),
                percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0));
}

// Runs the GUI thread's event loop until `done` holds, checked by whoever calls `check`, or the
// limit has passed. Nothing polls meanwhile: the thread sleeps between its events.
class EventLoopWait
{
public:
    explicit EventLoopWait(std::function<bool()> done)
        : done(std::move(done))
    {
    }

    void check()
    {
        if (done())
            loop.quit();
    }

    void run(qint64 limitMs)
    {
        if (done())
            return;
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }

private:
    std::function<bool()> done;
    QEventLoop loop;
};

// One measured tick: when it started, how long it took, and the GUI thread's counters at its
// start and end.
struct Tick
{
    Clock::time_point start;
    double durationMs = 0.0;
    ThreadUsage::Sample atStart;
    ThreadUsage::Sample atEnd;

    double onProcessorMs() const { return double(atEnd.cpuNs - atStart.cpuNs) / 1e6; }
    double waitingMs() const { return double(atEnd.runQueueWaitNs - atStart.runQueueWaitNs) / 1e6; }
};

// The measured ticks of one timer and what they say: lateness of each against the period after
// the previous tick's start, and the gap before a late one taken apart.
class TickRecord
{
public:
    void measure(const std::function<void()>& work)
    {
        Tick tick;
        tick.atStart = usage.sample();
        tick.start = Clock::now();
        work();
        const Clock::time_point end = Clock::now();
        tick.atEnd = usage.sample();
        tick.durationMs = msBetween(tick.start, end);
        ticks.push_back(tick);
    }

    size_t size() const { return ticks.size(); }

    void print(const char* name, bool withDurations) const
    {
        std::vector<double> durations;
        std::vector<double> onProcessor;
        std::vector<double> waiting;
        for (size_t i = 1; i < ticks.size(); ++i) {
            durations.push_back(ticks[i].durationMs);
            onProcessor.push_back(ticks[i].onProcessorMs());
            waiting.push_back(ticks[i].waitingMs());
        }
        if (withDurations) {
            printFigures("runtime tick", name, durations);
            printFigures("runtime tick, on a processor", name, onProcessor);
            printFigures("runtime tick, waiting for a processor", name, waiting);
            printLongest(name);
        }
        printFigures("tick lateness", name, lateness());
        printCauses(name);
    }

private:
    struct Gap
    {
        size_t tick = 0;
        double latenessMs = 0.0;
        double previousTickMs = 0.0;
        double cpuMs = 0.0;
        double waitMs = 0.0;
        qint64 voluntary = 0;
        qint64 involuntary = 0;
    };

    std::vector<double> lateness() const
    {
        std::vector<double> values;
        for (size_t i = 1; i < ticks.size(); ++i)
            values.push_back(gap(i).latenessMs);
        return values;
    }

    // From the previous tick's start to this one's.
    Gap gap(size_t i) const
    {
        const Tick& previous = ticks[i - 1];
        const Tick& tick = ticks[i];
        Gap gap;
        gap.tick = i;
        gap.latenessMs = std::max(0.0, msBetween(previous.start, tick.start) - PeriodMs);
        gap.previousTickMs = previous.durationMs;
        gap.cpuMs = double(tick.atStart.cpuNs - previous.atStart.cpuNs) / 1e6;
        gap.waitMs = double(tick.atStart.runQueueWaitNs - previous.atStart.runQueueWaitNs) / 1e6;
        gap.voluntary = tick.atStart.voluntarySwitches - previous.atStart.voluntarySwitches;
        gap.involuntary = tick.atStart.involuntarySwitches - previous.atStart.involuntarySwitches;
        return gap;
    }

    // The longest ticks taken apart like the late gaps: where a maximum came from.
    void printLongest(const char* name) const
    {
        std::vector<size_t> order;
        for (size_t i = 1; i < ticks.size(); ++i)
            order.push_back(i);
        const size_t shown = std::min(order.size(), size_t(LongestTicks));
        std::partial_sort(order.begin(), order.begin() + shown, order.end(),
                          [this](size_t a, size_t b) { return ticks[a].durationMs > ticks[b].durationMs; });
        for (size_t i = 0; i < shown; ++i) {
            const Tick& tick = ticks[order[i]];
            const double cpuMs = tick.onProcessorMs();
            const double waitMs = tick.waitingMs();
            std::printf("  long tick %zu, %s: %.2f ms, on a processor %.2f ms, waiting for one %.2f ms, blocked or "
                        "held up otherwise %.2f ms, switches %lld voluntary %lld involuntary\n",
                        order[i], name, tick.durationMs, cpuMs, waitMs, std::max(0.0, tick.durationMs - cpuMs - waitMs),
                        (long long)(tick.atEnd.voluntarySwitches - tick.atStart.voluntarySwitches),
                        (long long)(tick.atEnd.involuntarySwitches - tick.atStart.involuntarySwitches));
        }
    }

    // Lateness of the late gaps split into run-queue wait (the machine kept a ready thread
    // waiting), processor time beyond the median gap's (our work), and the rest (blocked, or
    // woken late).
    void printCauses(const char* name) const
    {
        std::vector<double> cpu;
        std::vector<Gap> late;
        for (size_t i = 1; i < ticks.size(); ++i) {
            const Gap one = gap(i);
            cpu.push_back(one.cpuMs);
            if (one.latenessMs > LateMs)
                late.push_back(one);
        }
        const double usualCpuMs = percentile(cpu, 0.5);
        double total = 0.0;
        double machine = 0.0;
        double ours = 0.0;
        for (const Gap& one : late) {
            const double queued = std::clamp(one.waitMs, 0.0, one.latenessMs);
            const double worked = std::clamp(one.cpuMs - usualCpuMs, 0.0, one.latenessMs - queued);
            total += one.latenessMs;
            machine += queued;
            ours += worked;
        }
        std::printf("late ticks (> %.0f ms), %s: %zu of %zu, lateness %.1f ms in all: run-queue wait %.1f ms, GUI-thread "
                    "work beyond the usual %.3f ms per gap %.1f ms, blocked or woken late %.1f ms\n",
                    LateMs, name, late.size(), ticks.size() - 1, total, machine, usualCpuMs, ours,
                    total - machine - ours);
        std::sort(late.begin(), late.end(), [](const Gap& a, const Gap& b) { return a.latenessMs > b.latenessMs; });
        for (size_t i = 0; i < late.size() && i < size_t(DetailedGaps); ++i) {
            const Gap& one = late[i];
            std::printf("  gap before tick %zu: late %.2f ms, previous tick %.2f ms, GUI thread on a processor %.2f ms, "
                        "waiting for one %.2f ms, switches %lld voluntary %lld involuntary\n",
                        one.tick, one.latenessMs, one.previousTickMs, one.cpuMs, one.waitMs, (long long)one.voluntary,
                        (long long)one.involuntary);
        }
    }

    ThreadUsage usage;
    std::vector<Tick> ticks;
};

// What the machine alone does to a 10 ms precise timer on this GUI thread, without a show.
void measureIdle()
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(int(PeriodMs));
    TickRecord record;
    EventLoopWait wait([&record] { return record.size() > size_t(MeasuredTicks); });
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        record.measure([] {});
        wait.check();
    });
    timer.start();
    wait.run(MeasureLimitMs);
    timer.stop();
    record.print("no show", false);
}

// How late the players' thread runs a call posted to it: the wait of every player command.
class PlayersThreadProbe
{
public:
    explicit PlayersThreadProbe(QObject* back)
    {
        probe->moveToThread(PassPlayerThread::thread());
        timer.setInterval(int(PeriodMs));
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, back] {
            const auto posted = Clock::now();
            QMetaObject::invokeMethod(probe, [this, posted, back] {
                const double waited = msBetween(posted, Clock::now());
                QMetaObject::invokeMethod(back, [this, waited] { waits.push_back(waited); });
            });
        });
    }

    // Calls still on their way to the players' thread land before the probe goes.
    ~PlayersThreadProbe()
    {
        QMetaObject::invokeMethod(probe, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
        probe->deleteLater();
    }

    QTimer timer;
    std::vector<double> waits;

private:
    QObject* probe = new QObject;
};

// Runs one show of 16 cues and prints its tick figures; false when the show did not run through.
bool measure(const char* name, const QString& clip, const QString& tone)
{
    Engine engine;
    for (int i = 0; i < ListedCues - Cues; ++i)
        engine.cues.append(loopingCue(engine, clip, tone, false));
    const int first = int(engine.cues.size());
    for (int i = 0; i < Cues; ++i)
        engine.cues.append(loopingCue(engine, clip, tone, i % 2 == 1));
    engine.selectedIndex = first;
    engine.enableCueRuntime();
    QVideoSink preview;
    engine.setPrimaryVideoSink(&preview);
    CueRuntime& runtime = *engine.runtime();

    // The runtime's timer keeps driving the show; the benchmark only wraps the tick in its clocks.
    TickRecord record;
    std::vector<double> feeds;
    bool measuring = false;
    int settling = SettlingTicks;
    EventLoopWait started([&runtime, &settling] { return allLive(runtime) && --settling < 0; });
    EventLoopWait measured([&] { return record.size() > size_t(MeasuredTicks) || runtime.runs.size() != size_t(Cues); });
    QObject::disconnect(&runtime.timer, nullptr, &runtime, nullptr);
    QObject::connect(&runtime.timer, &QTimer::timeout, &runtime, [&] {
        if (!measuring) {
            runtime.tick();
            started.check();
            return;
        }
        record.measure([&runtime] { runtime.tick(); });
        const auto feedStart = std::chrono::steady_clock::now();
        runtime.feedSoundCards();
        feeds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - feedStart).count());
        measured.check();
    });
    for (int i = 0; i < Cues; ++i) {
        if (!engine.command(QStringLiteral("select"), { { "index", first + i } }) || !engine.command(QStringLiteral("play"), {})) {
            std::fprintf(stderr, "%s: GO %d refused: %s\n", name, i + 1, qPrintable(engine.lastError));
            return false;
        }
    }
    started.run(StartLimitMs);
    if (!allLive(runtime)) {
        std::fprintf(stderr, "%s: not every cue went live within %lld ms (%zu runs): %s\n", name, StartLimitMs,
                     runtime.runs.size(), qPrintable(engine.lastError));
        return false;
    }
    PlayersThreadProbe players(&runtime);
    measuring = true;
    players.timer.start();
    measured.run(MeasureLimitMs);
    players.timer.stop();
    measuring = false;
    const size_t running = runtime.runs.size();
    engine.command(QStringLiteral("stop"), {});
    if (record.size() <= size_t(MeasuredTicks) || running != size_t(Cues)) {
        std::fprintf(stderr, "%s: the show stopped early (%zu ticks, %zu runs left): %s\n", name, record.size(), running,
                     qPrintable(engine.lastError));
        return false;
    }
    record.print(name, true);
    printFigures("sound-card feed", name, feeds);
    printFigures("players' thread wait", name, players.waits);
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
    measureIdle();
    const bool steady = measure("steady playback", longClip, longTone);
    const bool looping = measure("4 s loops restarting", shortClip, shortTone);
    return steady && looping ? 0 : 1;
}
