// Load on the HTTP control API while a show plays: eight clients on loopback ask for the status
// as fast as they can for ten seconds. Prints requests per second, the median and 99th
// percentile latency, the 99th percentile gap of a 10 ms timer on the GUI thread and the cue
// runtime's own tick (its gap, how late it came and the time inside it), which show whether
// serving the API stalls the playback that shares that thread. Beside the eight, a controller
// asks every 20 ms (how many of its slots are answered) and another sends "select" every 50 ms
// (its latency end to end). Goal: at least 2,000 requests per second with a p99 latency below
// 10 ms on the small show, and on both shows the runtime tick at most 2 ms late at p99.
//
// It also prints where a request's time goes: on the GUI thread (its CPU time during the load per
// request), split into the show's own ticks (measured inside each), the status snapshots it
// takes there, the select commands and the rest; and on the API thread, split into writing
// bodies, reply heads and the rest (sockets, parsing, its event loop). Each part is its share per request: measured
// alone, times how often it ran during the load, divided by the requests. And what a command
// costs the GUI thread: the command and the snapshot after it ("select" and "play").
//
// It runs a show of one cue and a show of 5,000 cues (about 4 MB of cue text in every status
// answer); goals for the large show: the tick as above and at most 2 ms of GUI-thread time for
// "select".
//
// A plain program: the clients are threads with blocking POSIX sockets (lighter than the
// server, so they measure it rather than themselves), the server is the real Api of this
// process, its engine on the GUI thread. The clients stand in for controllers on other machines,
// so they run as bulk work: they take no processor from the show's tick when it wakes.
// Environment, so the values pass into the build root:
//   LUMORIN_API_BENCH_SERVER_CPUS  CPUs of the show process, e.g. "0-1" (default: any)
//   LUMORIN_API_BENCH_CLIENT_CPUS  CPUs of the client threads, e.g. "2-5" (default: any)
//   LUMORIN_API_BENCH_CUES         cues of a single show to run instead, the first one looping
#include "control/api/api.h"
#include "control/api/apirequest.h"
#include "control/api/apistatusbody.h"
#include "engine/engine.h"
#include "platform/system/realtimethread.h"
#include "runtime/cueruntime.h"
#include "selfcheck/selfcheckharness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int Clients = 8;
constexpr qint64 DurationMs = 10000;
constexpr qint64 QuietMs = 3000;
constexpr int CostRepeats = 2000;
constexpr int CommandRepeats = 40;
constexpr int LargeShowCues = 5000;
constexpr double TickPeriodMs = 10.0;
constexpr double TickLateGoalMs = 2.0;
constexpr double SelectGoalMs = 2.0;
constexpr int PacedPeriodMs = 20;
constexpr int SelectPeriodMs = 50;
const QByteArray Token = "bench-token";

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

double maximum(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// A CPU list as taskset writes it ("0-1,4"); an empty or unreadable one leaves the set empty.
cpu_set_t cpuList(const char* variable)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const QByteArray& part : qgetenv(variable).split(',')) {
        const QList<QByteArray> range = part.trimmed().split('-');
        bool firstOk = false;
        bool lastOk = false;
        const int first = range.first().toInt(&firstOk);
        const int last = range.size() == 2 ? range.last().toInt(&lastOk) : first;
        if (!firstOk || (range.size() == 2 && !lastOk))
            continue;
        for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &set);
    }
    return set;
}

void pinCurrentThread(const cpu_set_t& set)
{
    if (CPU_COUNT(&set) > 0)
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// One request per connection, as the API serves them; returns the latency in ms or -1.
double request(quint16 port, const QByteArray& request)
{
    const Clock::time_point start = Clock::now();
    const int socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socketFd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(socketFd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
    char head[16] = {};
    size_t headBytes = 0;
    char buffer[16384];
    while (ok) {
        const ssize_t got = ::recv(socketFd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        const size_t take = std::min(sizeof head - 1 - headBytes, size_t(got));
        std::copy(buffer, buffer + take, head + headBytes);
        headBytes += take;
    }
    ::close(socketFd);
    return ok && QByteArray(head).startsWith("HTTP/1.1 200 ") ? milliseconds(Clock::now() - start) : -1;
}

double statusRequest(quint16 port)
{
    static const QByteArray status = "GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer " + Token + "\r\n\r\n";
    return request(port, status);
}

double selectRequest(quint16 port, int index)
{
    const QByteArray body = "{\"action\":\"select\",\"index\":" + QByteArray::number(index) + "}";
    return request(port, "POST /api/v1/players/1/command HTTP/1.1\r\nAuthorization: Bearer " + Token
                             + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                             + "\r\n\r\n" + body);
}

// Milliseconds on a processor of the thread of this process with that name, or -1 when none.
double namedThreadCpuMs(const QByteArray& name)
{
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stats(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
        if (stats.open(QIODevice::ReadOnly))
            return stats.readAll().split(' ').first().toDouble() / 1e6;
    }
    return -1;
}

QJsonObject showCue(const Engine& engine, const QString& clip, int number)
{
    QJsonObject cue = engine.defaults;
    cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    cue.insert(QStringLiteral("name"), number == 1 ? QStringLiteral("Loop") : QStringLiteral("Cue %1").arg(number));
    cue.insert(QStringLiteral("mediaPath"), clip);
    if (number == 1)
        cue.insert(QStringLiteral("endAction"), QStringLiteral("Loop"));
    // Cues of a real show carry markers; two DMX markers bring a cue to the size they have there.
    QJsonArray markers;
    for (int marker = 0; marker < 2; ++marker) {
        const QJsonObject action { { QStringLiteral("protocol"), QStringLiteral("sACN") }, { QStringLiteral("universe"), 1 },
                                   { QStringLiteral("channel"), number % 512 + 1 }, { QStringLiteral("value"), 255 },
                                   { QStringLiteral("transition"), QStringLiteral("Fade") }, { QStringLiteral("fadeMs"), 500 } };
        markers.append(QJsonObject { { QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces) },
                                     { QStringLiteral("name"), QStringLiteral("Marker %1").arg(marker + 1) },
                                     { QStringLiteral("positionMs"), 1000 * marker },
                                     { QStringLiteral("actions"), QJsonArray { action } } });
    }
    cue.insert(QStringLiteral("markers"), markers);
    return cue;
}

// The runtime's own timer keeps driving the show; the tick is wrapped in a clock for its gap
// (how late it comes) and the time inside it.
struct RuntimeTicks
{
    std::vector<double> gaps;
    std::vector<double> spent;
    // Every tick, measured or not, and the GUI thread's processor time inside them.
    qint64 count = 0;
    double cpuMs = 0;
    Clock::time_point last;
    bool measuring = false;

    void watch(CueRuntime& runtime)
    {
        QObject::disconnect(&runtime.timer, nullptr, &runtime, nullptr);
        QObject::connect(&runtime.timer, &QTimer::timeout, &runtime, [this, &runtime] {
            const Clock::time_point start = Clock::now();
            const double startCpuMs = threadCpuMs();
            runtime.tick();
            cpuMs += threadCpuMs() - startCpuMs;
            const Clock::time_point end = Clock::now();
            ++count;
            if (measuring && last != Clock::time_point())
                gaps.push_back(milliseconds(start - last));
            if (measuring)
                spent.push_back(milliseconds(end - start));
            last = start;
        });
    }
};

struct Load
{
    std::vector<double> latencies;
    int failures = 0;
    // The controller that asks every PacedPeriodMs: its slots and the answers it got.
    int pacedSlots = 0;
    int pacedAnswers = 0;
    std::vector<double> selects;
};

// Asks every period on a schedule from the start; a slot whose time passed while a request was
// still out goes unanswered.
template<typename Ask>
void paced(const std::atomic_bool& running, int periodMs, Ask ask)
{
    const Clock::time_point origin = Clock::now();
    for (int slot = 0; running.load(); ++slot) {
        const Clock::time_point due = origin + std::chrono::milliseconds(qint64(slot) * periodMs);
        if (Clock::now() > due + std::chrono::milliseconds(periodMs))
            continue;
        std::this_thread::sleep_until(due);
        ask(slot);
    }
}

// Eight clients for the duration, beside them the paced status client and the select client;
// the GUI thread keeps serving until the last answer is in.
Load runClients(quint16 port, int cueCount, const cpu_set_t& clientCpus)
{
    Load load;
    std::mutex lock;
    std::atomic_bool running { true };
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.emplace_back([&] {
            pinCurrentThread(clientCpus);
            makeCurrentThreadBulkWork();
            std::vector<double> own;
            int failed = 0;
            while (running.load()) {
                const double latency = statusRequest(port);
                if (latency < 0)
                    ++failed;
                else
                    own.push_back(latency);
            }
            std::lock_guard guard(lock);
            load.latencies.insert(load.latencies.end(), own.begin(), own.end());
            load.failures += failed;
        });
    }
    clients.emplace_back([&] {
        pinCurrentThread(clientCpus);
        makeCurrentThreadBulkWork();
        paced(running, PacedPeriodMs, [&](int) {
            if (statusRequest(port) >= 0)
                ++load.pacedAnswers;
        });
        // The slots that passed unasked count as unanswered.
        load.pacedSlots = int(DurationMs / PacedPeriodMs);
    });
    clients.emplace_back([&] {
        pinCurrentThread(clientCpus);
        makeCurrentThreadBulkWork();
        paced(running, SelectPeriodMs, [&](int slot) {
            const double latency = selectRequest(port, (1 + slot % 2) % cueCount);
            if (latency >= 0)
                load.selects.push_back(latency);
        });
    });
    SelfCheck::waitUntil([] { return false; }, int(DurationMs));
    running.store(false);
    std::atomic_int finished { 0 };
    std::thread joiner([&] {
        for (std::thread& client : clients)
            client.join();
        finished.store(1);
    });
    SelfCheck::waitUntil([&] { return finished.load() == 1; }, 30000);
    joiner.join();
    return load;
}

// Microseconds per call of work, repeated on the GUI thread.
template<typename Work>
double costUs(Work work, int repeats = CostRepeats)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < repeats; ++i)
        work();
    return milliseconds(Clock::now() - start) * 1000.0 / repeats;
}

// What the load cost each thread, per status request.
struct RequestCost
{
    double requests = 1;
    double guiMs = 0;
    // Of guiMs, the runtime's ticks.
    double tickMs = 0;
    double apiMs = 0;
    quint64 snapshots = 0;
    // The select commands among the requests, and what one costs the GUI thread.
    double selects = 0;
    double selectMs = 0;
};

// The split of one request's time on the GUI and the API thread; false when the API's body
// differs from the plain serialisation of the record it was made from.
bool printRequestCost(const Engine& engine, const RequestCost& cost)
{
    const StatusSnapshot snapshot = engine.snapshot();
    const QByteArray plain = QJsonDocument(snapshot.toJson()).toJson(QJsonDocument::Compact);
    ApiStatusBody statusBody;
    const ApiBody body = statusBody.status(snapshot);
    // Per snapshot: each answers the requests that came together, with one body.
    const double shareOfSnapshots = double(cost.snapshots) / cost.requests;
    const double snapshotUs = costUs([&] { (void)engine.snapshot().cueRecords.size(); }) * shareOfSnapshots;
    const double bodyUs = costUs([&] { (void)statusBody.status(snapshot).size(); }) * shareOfSnapshots;
    // After a select two cues' flags have moved: its answer and the next status answer write
    // those two cues and join the list's text again.
    StatusSnapshot moved = snapshot;
    moved.armedIndex = snapshot.armedIndex + 1;
    int turn = 0;
    const double rewriteUs = costUs([&] { (void)statusBody.status(++turn % 2 ? moved : snapshot).size(); }, CommandRepeats);
    const double rewritesUs = rewriteUs * 2 * cost.selects / cost.requests;
    const double replyUs = costUs([&] { (void)apiReplyHead(200, body.size()).size(); });
    const double selectUs = cost.selectMs * 1000.0 * cost.selects / cost.requests;
    const double guiUs = cost.guiMs * 1000.0 / cost.requests;
    const double tickUs = cost.tickMs * 1000.0 / cost.requests;
    const double apiUs = cost.apiMs * 1000.0 / cost.requests;
    std::printf("GUI thread per request %.1f us: the show's ticks %.1f us, status snapshots %.1f us (%.2f per request), "
                "select commands %.1f us, the rest (the show's other events, queued calls, event loop) %.1f us\n",
                guiUs, tickUs, snapshotUs, shareOfSnapshots, selectUs, guiUs - tickUs - snapshotUs - selectUs);
    std::printf("API thread per request %.1f us: bodies %.1f us, bodies written again after a select %.1f us, reply heads "
                "%.1f us, the rest (sockets, parsing, event loop) %.1f us; body %lld bytes\n",
                apiUs, bodyUs, rewritesUs, replyUs, apiUs - bodyUs - rewritesUs - replyUs, qint64(body.size()));
    const double freshUs = costUs([&] { (void)ApiStatusBody().status(snapshot).size(); }, CommandRepeats / 4);
    std::printf("a body written afresh (the first answer, or after the list changed): %.1f us\n", freshUs);
    const bool same = body.joined() == plain;
    if (!same)
        std::fprintf(stderr, "the API's status body differs from the serialised record\n");
    return same;
}

// GUI-thread time of a command as the API has it run there: the command, then the snapshot
// for its answer. "select" moves the armed cue, so two cues' flags change each time.
double printCommandCost(Engine& engine)
{
    std::vector<double> selects;
    for (int i = 0; i < CommandRepeats; ++i) {
        const double start = threadCpuMs();
        engine.command(QStringLiteral("select"), { { QStringLiteral("index"), 1 + i % 2 } });
        (void)engine.snapshot();
        selects.push_back(threadCpuMs() - start);
    }
    std::vector<double> plays;
    for (int i = 0; i < CommandRepeats / 4; ++i) {
        engine.command(QStringLiteral("select"), { { QStringLiteral("index"), 2 + i } });
        const double start = threadCpuMs();
        engine.command(QStringLiteral("play"), {});
        (void)engine.snapshot();
        plays.push_back(threadCpuMs() - start);
        engine.command(QStringLiteral("stop"), { { QStringLiteral("index"), 2 + i } });
    }
    std::printf("command answers on the GUI thread: select median %.2f ms, max %.2f ms; play median %.2f ms, max %.2f ms\n",
                percentile(selects, 0.5), maximum(selects), percentile(plays, 0.5), maximum(plays));
    return percentile(selects, 0.5);
}

// One show of cueCount cues, the first looping, under the load; 0 when it went through.
int runShow(int cueCount, const QString& clip, const cpu_set_t& serverCpus, const cpu_set_t& clientCpus)
{
    Engine engine;
    engine.enableCueRuntime();
    for (int number = 1; number <= cueCount; ++number)
        engine.cues.append(showCue(engine, clip, number));
    engine.select(0);
    RuntimeTicks runtimeTicks;
    runtimeTicks.watch(*engine.runtime());
    if (!engine.command(QStringLiteral("play"), {})) {
        std::fprintf(stderr, "play failed: %s\n", qPrintable(engine.lastError));
        return 2;
    }
    Api api(&engine, Token);
    if (!api.listen(QHostAddress::LocalHost, 0))
        return 3;

    std::vector<double> gaps;
    bool measuringGaps = false;
    Clock::time_point lastTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (measuringGaps && lastTick != Clock::time_point())
            gaps.push_back(milliseconds(now - lastTick));
        lastTick = now;
    });
    tick.start(10);

    // What the playing show costs the GUI thread without any request, and how steady the timer
    // is then: the machine's own share of the gap.
    measuringGaps = true;
    runtimeTicks.measuring = true;
    SelfCheck::waitUntil([] { return false; }, int(QuietMs));
    const std::vector<double> quietGaps = std::exchange(gaps, {});
    const std::vector<double> quietTickGaps = std::exchange(runtimeTicks.gaps, {});
    const std::vector<double> quietTickSpent = std::exchange(runtimeTicks.spent, {});
    runtimeTicks.last = Clock::time_point();
    lastTick = Clock::time_point();

    runtimeTicks.measuring = true;
    const double loadStartMs = threadCpuMs();
    const double apiStartMs = namedThreadCpuMs("API");
    const quint64 snapshotsBefore = api.statusSnapshots();
    const double loadStartTickMs = runtimeTicks.cpuMs;
    const Load load = runClients(api.port(), cueCount, clientCpus);
    RequestCost cost;
    cost.guiMs = threadCpuMs() - loadStartMs;
    cost.tickMs = runtimeTicks.cpuMs - loadStartTickMs;
    cost.apiMs = namedThreadCpuMs("API") - apiStartMs;
    cost.snapshots = api.statusSnapshots() - snapshotsBefore;
    measuringGaps = false;
    runtimeTicks.measuring = false;
    const bool stillPlaying = engine.playbackState() == QMediaPlayer::PlayingState;

    std::printf("\nclients %d, %.1f s, %d cues, server CPUs %d, client CPUs %d\n", Clients, double(DurationMs) / 1000.0,
                cueCount, CPU_COUNT(&serverCpus), CPU_COUNT(&clientCpus));
    std::printf("requests/s %.0f, failed %d\n", double(load.latencies.size()) * 1000.0 / double(DurationMs), load.failures);
    std::printf("latency median %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(load.latencies, 0.5),
                percentile(load.latencies, 0.99), maximum(load.latencies));
    std::printf("controller asking every %d ms: %d of %d answered; select every %d ms end to end: median %.2f ms, p99 %.2f ms\n",
                PacedPeriodMs, load.pacedAnswers, load.pacedSlots, SelectPeriodMs, percentile(load.selects, 0.5),
                percentile(load.selects, 0.99));
    std::printf("10 ms timer gap median %.2f ms, p99 %.2f ms, max %.2f ms (without requests: p99 %.2f ms, max %.2f ms)\n",
                percentile(gaps, 0.5), percentile(gaps, 0.99), maximum(gaps), percentile(quietGaps, 0.99),
                maximum(quietGaps));
    const double lateMs = percentile(runtimeTicks.gaps, 0.99) - TickPeriodMs;
    std::printf("runtime tick gap median %.2f ms, p99 %.2f ms (late %.2f ms, goal below %.1f ms: %s), max %.2f ms; time in "
                "tick median %.3f ms, p99 %.3f ms%s\n",
                percentile(runtimeTicks.gaps, 0.5), percentile(runtimeTicks.gaps, 0.99), lateMs, TickLateGoalMs,
                lateMs < TickLateGoalMs ? "met" : "missed", maximum(runtimeTicks.gaps), percentile(runtimeTicks.spent, 0.5),
                percentile(runtimeTicks.spent, 0.99), stillPlaying ? "" : " (the show stopped)");
    std::printf("runtime tick without requests: gap p99 %.2f ms (late %.2f ms), max %.2f ms; time in tick p99 %.3f ms\n",
                percentile(quietTickGaps, 0.99), percentile(quietTickGaps, 0.99) - TickPeriodMs, maximum(quietTickGaps),
                percentile(quietTickSpent, 0.99));
    const double selectMs = printCommandCost(engine);
    std::printf("select on the GUI thread %.2f ms, goal at most %.1f ms: %s\n", selectMs, SelectGoalMs,
                selectMs <= SelectGoalMs ? "met" : "missed");
    cost.requests = double(std::max<size_t>(1, load.latencies.size() + load.selects.size() + size_t(load.pacedAnswers)));
    cost.selects = double(load.selects.size());
    cost.selectMs = selectMs;
    const bool sameBody = printRequestCost(engine, cost);
    return !stillPlaying ? 4 : sameBody ? 0 : 5;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists, so Qt's and the multimedia threads inherit the set.
    const cpu_set_t serverCpus = cpuList("LUMORIN_API_BENCH_SERVER_CPUS");
    const cpu_set_t clientCpus = cpuList("LUMORIN_API_BENCH_CLIENT_CPUS");
    pinCurrentThread(serverCpus);
    const int chosenCues = qEnvironmentVariableIntValue("LUMORIN_API_BENCH_CUES");
    const std::vector<int> shows = chosenCues > 0 ? std::vector<int> { chosenCues } : std::vector<int> { 1, LargeShowCues };

    QGuiApplication application(argc, argv);
    SelfCheck::TemporaryFolder folder;
    const QString clip = folder.file(QStringLiteral("loop.wav"));
    if (!SelfCheck::wave(clip, 4000))
        return 1;
    int result = 0;
    for (const int cueCount : shows) {
        if (const int failed = runShow(cueCount, clip, serverCpus, clientCpus))
            result = failed;
    }
    return result;
}
