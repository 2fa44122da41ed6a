// Load on the HTTP control API while a show plays: eight clients on loopback ask for the status
// as fast as they can for ten seconds. Prints requests per second, the median and 99th
// percentile latency, and the 99th percentile gap of a 10 ms timer on the GUI thread, which
// shows whether serving the API stalls the runtime tick that shares that thread.
//
// A plain program: the clients are threads with blocking sockets, the server is the real Api
// on the GUI thread of this process.
#include "control/api/api.h"
#include "engine/engine.h"
#include "selfcheck/selfcheckharness.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int Clients = 8;
constexpr qint64 DurationMs = 10000;
const QByteArray Token = "bench-token";

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// One request per connection, as the API serves them; returns the latency in ms or -1.
double statusRequest(quint16 port)
{
    QElapsedTimer timer;
    timer.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return -1;
    socket.write("GET /api/v1/status HTTP/1.1\r\nAuthorization: Bearer " + Token + "\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(2000))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer.startsWith("HTTP/1.1 200 ") ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    SelfCheck::TemporaryFolder folder;
    const QString clip = folder.file(QStringLiteral("loop.wav"));
    if (!SelfCheck::wave(clip, 4000))
        return 1;
    Engine engine;
    engine.enableCueRuntime();
    QJsonObject cue = engine.defaults;
    cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    cue.insert(QStringLiteral("name"), QStringLiteral("Loop"));
    cue.insert(QStringLiteral("mediaPath"), clip);
    cue.insert(QStringLiteral("endAction"), QStringLiteral("Loop"));
    engine.cues.append(cue);
    engine.select(0);
    if (!engine.command(QStringLiteral("play"), {})) {
        std::fprintf(stderr, "play failed: %s\n", qPrintable(engine.lastError));
        return 2;
    }
    Api api(&engine, Token);
    if (!api.listen(QHostAddress::LocalHost, 0))
        return 3;

    std::vector<double> gaps;
    QElapsedTimer tickClock;
    tickClock.start();
    qint64 lastTick = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = tickClock.nsecsElapsed();
        if (lastTick > 0)
            gaps.push_back(double(now - lastTick) / 1e6);
        lastTick = now;
    });
    tick.start(10);

    std::mutex lock;
    std::vector<double> latencies;
    std::atomic_int failures { 0 };
    std::atomic_bool running { true };
    std::vector<std::thread> clients;
    const quint16 port = api.port();
    for (int i = 0; i < Clients; ++i) {
        clients.emplace_back([&] {
            std::vector<double> own;
            while (running.load()) {
                const double latency = statusRequest(port);
                if (latency < 0)
                    ++failures;
                else
                    own.push_back(latency);
            }
            std::lock_guard guard(lock);
            latencies.insert(latencies.end(), own.begin(), own.end());
        });
    }
    SelfCheck::waitUntil([] { return false; }, int(DurationMs));
    running.store(false);
    // The clients may still wait for answers: keep serving until they are done.
    std::atomic_int finished { 0 };
    std::thread joiner([&] {
        for (std::thread& client : clients)
            client.join();
        finished.store(1);
    });
    SelfCheck::waitUntil([&] { return finished.load() == 1; }, 30000);
    joiner.join();

    std::printf("clients %d, %.1f s\n", Clients, double(DurationMs) / 1000.0);
    std::printf("requests/s %.0f, failed %d\n", double(latencies.size()) * 1000.0 / double(DurationMs), failures.load());
    std::printf("latency median %.2f ms, p99 %.2f ms\n", percentile(latencies, 0.5), percentile(latencies, 0.99));
    std::printf("10 ms timer gap median %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(gaps, 0.5), percentile(gaps, 0.99),
                gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()));
    return 0;
}
