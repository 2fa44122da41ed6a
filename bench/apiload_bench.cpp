// Load on the HTTP control API while a show plays: eight clients on loopback ask for the status
// as fast as they can for ten seconds. Prints requests per second, the median and 99th
// percentile latency, the 99th percentile gap of a 10 ms timer on the GUI thread and the cue
// runtime's own tick (its gap and the time inside it), which show whether serving the API stalls
// the playback that shares that thread. Goal: at least 2,000 requests per second with a p99
// latency below 10 ms, and the runtime tick within its own goal.
//
// It also prints where a request's time goes on the GUI thread: the thread's CPU time per
// request during the load (less what the playing show costs on its own), and the share of it
// spent building the status record and writing the answer's body; and what a command's answer
// costs there ("select" and "play" change the cues' flags, so their text is written again).
//
// It runs a show of one cue and a show of 5,000 cues (about 4 MB of cue text in every status
// answer); goal for the large show: at most 5 ms of GUI-thread time per status request.
//
// A plain program: the clients are threads with blocking POSIX sockets (lighter than the
// server, so they measure it rather than themselves), the server is the real Api on the GUI
// thread of this process. Environment, so the values pass into the build root:
//   LUMORIN_API_BENCH_SERVER_CPUS  CPUs of the show process, e.g. "0-1" (default: any)
//   LUMORIN_API_BENCH_CLIENT_CPUS  CPUs of the client threads, e.g. "2-5" (default: any)
//   LUMORIN_API_BENCH_CUES         cues of a single show to run instead, the first one looping
#include "control/api/api.h"
#include "control/api/apirequest.h"
#include "control/api/apistatusbody.h"
#include "engine/engine.h"
#include "runtime/cueruntime.h"
#include "selfcheck/selfcheckharness.h"

#include <QElapsedTimer>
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
double statusRequest(quint16 port)
{
    static const QByteArray request = "GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer " + Token + "\r\n\r\n";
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
    Clock::time_point last;
    bool measuring = false;

    void watch(CueRuntime& runtime)
    {
        QObject::disconnect(&runtime.timer, nullptr, &runtime, nullptr);
        QObject::connect(&runtime.timer, &QTimer::timeout, &runtime, [this, &runtime] {
            const Clock::time_point start = Clock::now();
            runtime.tick();
            const Clock::time_point end = Clock::now();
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
};

// Eight clients for the duration; the GUI thread keeps serving until the last answer is in.
Load runClients(quint16 port, const cpu_set_t& clientCpus)
{
    Load load;
    std::mutex lock;
    std::atomic_bool running { true };
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.emplace_back([&] {
            pinCurrentThread(clientCpus);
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
double costUs(Work work)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < CostRepeats; ++i)
        work();
    return milliseconds(Clock::now() - start) * 1000.0 / CostRepeats;
}

// The split of one request's GUI-thread time; false when the API's body differs from the plain
// serialisation of the record it was made from.
bool printRequestCost(const Engine& engine, double perRequestUs)
{
    const QJsonObject record = engine.state();
    const QByteArray plain = QJsonDocument(record).toJson(QJsonDocument::Compact);
    ApiStatusBody statusBody;
    const ApiBody body = statusBody.write(record);
    const double stateUs = costUs([&] { (void)engine.state().size(); });
    const double plainUs = costUs([&] { (void)QJsonDocument(record).toJson(QJsonDocument::Compact).size(); });
    const double bodyUs = costUs([&] { (void)statusBody.write(engine.state()).size(); }) - stateUs;
    const double replyUs = costUs([&] { (void)apiReplyHead(200, body.size()).size(); });
    std::printf("GUI thread per request %.1f us: status record %.1f us, body %.1f us (plain serialisation %.1f us), "
                "reply head %.1f us, the rest (sockets, parsing, event loop) %.1f us; body %lld bytes\n",
                perRequestUs, stateUs, bodyUs, plainUs, replyUs, perRequestUs - stateUs - bodyUs - replyUs,
                qint64(body.size()));
    const bool same = body.joined() == plain;
    if (!same)
        std::fprintf(stderr, "the API's status body differs from the serialised record\n");
    return same;
}

// GUI-thread time of a command's answer as the API makes it: the command, then the body of the
// status record after it. "select" moves the armed cue, so two cues' flags change each time.
void printCommandCost(Engine& engine, ApiStatusBody& statusBody)
{
    std::vector<double> selects;
    for (int i = 0; i < CommandRepeats; ++i) {
        const double start = threadCpuMs();
        engine.command(QStringLiteral("select"), { { QStringLiteral("index"), 1 + i % 2 } });
        (void)statusBody.write(engine.state()).size();
        selects.push_back(threadCpuMs() - start);
    }
    std::vector<double> plays;
    for (int i = 0; i < CommandRepeats / 4; ++i) {
        engine.command(QStringLiteral("select"), { { QStringLiteral("index"), 2 + i } });
        const double start = threadCpuMs();
        engine.command(QStringLiteral("play"), {});
        (void)statusBody.write(engine.state()).size();
        plays.push_back(threadCpuMs() - start);
        engine.command(QStringLiteral("stop"), { { QStringLiteral("index"), 2 + i } });
    }
    std::printf("command answers on the GUI thread: select median %.2f ms, max %.2f ms; play median %.2f ms, max %.2f ms\n",
                percentile(selects, 0.5), maximum(selects), percentile(plays, 0.5), maximum(plays));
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
    const double quietStartMs = threadCpuMs();
    SelfCheck::waitUntil([] { return false; }, int(QuietMs));
    const double showCpuPerMs = (threadCpuMs() - quietStartMs) / double(QuietMs);
    const std::vector<double> quietGaps = std::exchange(gaps, {});
    lastTick = Clock::time_point();

    runtimeTicks.measuring = true;
    const double loadStartMs = threadCpuMs();
    QElapsedTimer loadClock;
    loadClock.start();
    const Load load = runClients(api.port(), clientCpus);
    const double loadCpuMs = threadCpuMs() - loadStartMs - showCpuPerMs * double(loadClock.elapsed());
    measuringGaps = false;
    runtimeTicks.measuring = false;
    const bool stillPlaying = engine.playbackState() == QMediaPlayer::PlayingState;

    std::printf("\nclients %d, %.1f s, %d cues, server CPUs %d, client CPUs %d\n", Clients, double(DurationMs) / 1000.0,
                cueCount, CPU_COUNT(&serverCpus), CPU_COUNT(&clientCpus));
    std::printf("requests/s %.0f, failed %d\n", double(load.latencies.size()) * 1000.0 / double(DurationMs), load.failures);
    std::printf("latency median %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(load.latencies, 0.5),
                percentile(load.latencies, 0.99), maximum(load.latencies));
    std::printf("10 ms timer gap median %.2f ms, p99 %.2f ms, max %.2f ms (without requests: p99 %.2f ms, max %.2f ms)\n",
                percentile(gaps, 0.5), percentile(gaps, 0.99), maximum(gaps), percentile(quietGaps, 0.99),
                maximum(quietGaps));
    std::printf("runtime tick gap p99 %.2f ms, max %.2f ms; time in tick median %.3f ms, p99 %.3f ms%s\n",
                percentile(runtimeTicks.gaps, 0.99), maximum(runtimeTicks.gaps), percentile(runtimeTicks.spent, 0.5),
                percentile(runtimeTicks.spent, 0.99), stillPlaying ? "" : " (the show stopped)");
    const double requests = double(std::max<size_t>(1, load.latencies.size()));
    const bool sameBody = printRequestCost(engine, loadCpuMs * 1000.0 / requests);
    ApiStatusBody statusBody;
    (void)statusBody.write(engine.state());
    printCommandCost(engine, statusBody);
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
