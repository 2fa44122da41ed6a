// DMX output pacing and the packet decoder. Goals: while a show plays, the interval between the
// packets of one universe at 30 and 44 packets per second stays within +-2 ms of the period at
// the 99th percentile over 30 s; the decoder takes far more packets per second than a network
// of desks could deliver.
// The runtime sends on its 10 ms tick with the interval in whole milliseconds (33 ms at 30,
// 23 ms at 44), so intervals come in whole ticks around the period (30 and 40 ms at 30 per
// second); p99OffTickMs shows how far they stray from whole ticks, the timer's own jitter.
// The packets go to a receiver on 127.0.0.2 that reads the kernel's receive time stamps, so the
// receiving thread's own wake-up delays do not count. LUMORIN_DMX_BENCH_SECONDS shortens the
// 30 s runs.
#include "control/dmx/dmxruntime.h"
#include "control/dmx/dmxwire.h"
#include "engine/engine.h"
#include "tests/engine/mediafixtures.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int Universes = 4; // per protocol, all driven by the playing cue

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("LUMORIN_DMX_BENCH_SECONDS");
    return seconds > 0 ? qMin(seconds, 30) : 30;
}

// Receives on 127.0.0.2 and keeps the kernel's arrival time of every sACN packet of universe 1.
class Receiver
{
public:
    Receiver()
    {
        socketFd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(socketFd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        timeval timeout{0, 100000};
        ::setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7F000002);
        ok = ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        socklen_t length = sizeof address;
        ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
        boundPort = ntohs(address.sin_port);
        worker = std::thread([this] { run(); });
    }

    ~Receiver()
    {
        stop();
        ::close(socketFd);
    }

    bool bound() const { return ok; }
    quint16 port() const { return boundPort; }

    // Arrival times in nanoseconds; call after the sender stopped.
    std::vector<qint64> arrivals()
    {
        stop();
        return times;
    }

private:
    void stop()
    {
        stopping.store(true);
        if (worker.joinable())
            worker.join();
    }

    void run()
    {
        QByteArray buffer(1500, '\0');
        char control[256];
        while (!stopping.load()) {
            iovec part{buffer.data(), size_t(buffer.size())};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t size = ::recvmsg(socketFd, &message, 0);
            if (size <= 0)
                continue;
            DmxWire::Frame frame;
            if (!DmxWire::decode(buffer.left(int(size)), frame) || frame.protocol != DmxWire::sacn() || frame.universe != 1)
                continue;
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
                if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_TIMESTAMPNS) {
                    timespec stamp;
                    memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
                    times.push_back(qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec);
                }
            }
        }
    }

    int socketFd = -1;
    bool ok = false;
    quint16 boundPort = 0;
    std::atomic<bool> stopping{false};
    std::vector<qint64> times;
    std::thread worker;
};

// A cue whose markers fade every universe of both protocols up and down while it plays, so
// every packet carries changing levels.
QJsonArray showMarkers(int seconds)
{
    QJsonArray markers;
    for (int at = 0; at < seconds * 1000; at += 2000) {
        QJsonArray actions;
        for (int universe = 1; universe <= Universes; ++universe) {
            for (const char* protocol : {"sACN", "Art-Net"}) {
                actions.append(QJsonObject{{"protocol", protocol}, {"universe", universe}, {"channel", 1},
                                           {"channelEnd", 512}, {"value", (at / 2000) % 2 ? 0 : 255},
                                           {"transition", "Fade"}, {"fadeMs", 1500}});
            }
        }
        markers.append(QJsonObject{{"positionMs", at}, {"actions", actions}});
    }
    return markers;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t index = size_t(std::ceil(fraction * double(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

void outputJitter(benchmark::State& state)
{
    const int fps = int(state.range(0));
    const int seconds = runSeconds();
    QTemporaryDir folder;
    const QString tone = MediaFixtures::audioOnly(QDir(folder.path()), QStringLiteral("show.wav"), seconds + 5);
    if (tone.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the show's media");
        return;
    }
    std::vector<qint64> arrivals;
    for (auto _ : state) {
        Receiver receiver;
        if (!receiver.bound()) {
            state.SkipWithError("cannot bind a receiver on 127.0.0.2");
            return;
        }
        Engine engine;
        QJsonObject cue = engine.defaults;
        cue.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        cue.insert("mediaPath", tone);
        cue.insert("markers", showMarkers(seconds + 5));
        engine.cues = QJsonArray{cue};
        engine.selectedIndex = 0;
        engine.project.insert("dmxIO", QJsonObject{{"outputEnabled", true}, {"localAddress", "127.0.0.1"},
                                                   {"sacnTarget", "127.0.0.2"}, {"artnetTarget", "127.0.0.2"},
                                                   {"rate", fps}});
        DmxPorts ports;
        ports.sacn = receiver.port();
        ports.artNet = receiver.port();
        DmxRuntime runtime(engine, ports);
        if (!engine.command("play", {})) {
            state.SkipWithError(qPrintable(engine.lastError));
            return;
        }
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        arrivals = receiver.arrivals();
    }
    const double periodMs = 1000.0 / fps;
    std::vector<double> deviations;
    // Packets leave on the runtime's 10 ms tick, so intervals are whole ticks apart; what is
    // left over is the timer's and the system's own jitter.
    std::vector<double> offTick;
    double sumMs = 0;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        const double intervalMs = double(arrivals[i] - arrivals[i - 1]) / 1e6;
        sumMs += intervalMs;
        deviations.push_back(std::fabs(intervalMs - periodMs));
        const double ticks = std::round(intervalMs / DmxRuntime::TickMs) * DmxRuntime::TickMs;
        offTick.push_back(std::fabs(intervalMs - ticks));
    }
    const size_t within = size_t(std::count_if(deviations.begin(), deviations.end(), [](double d) { return d <= 2.0; }));
    state.counters["intervals"] = double(deviations.size());
    state.counters["meanIntervalMs"] = deviations.empty() ? -1 : sumMs / double(deviations.size());
    state.counters["p50DeviationMs"] = percentile(deviations, 0.50);
    state.counters["p99DeviationMs"] = percentile(deviations, 0.99);
    state.counters["maxDeviationMs"] = percentile(deviations, 1.0);
    state.counters["p99OffTickMs"] = percentile(offTick, 0.99);
    state.counters["within2msPct"] = deviations.empty() ? -1 : 100.0 * double(within) / double(deviations.size());
}

QByteArray encoded(const QString& protocol)
{
    DmxWire::Frame frame;
    frame.protocol = protocol;
    frame.universe = 1;
    frame.sequence = 7;
    frame.data = QByteArray(512, '\x80');
    frame.cid = QByteArray(16, '\x42');
    return DmxWire::encode(frame);
}

void decode(benchmark::State& state, const QByteArray& packet)
{
    DmxWire::Frame frame;
    for (auto _ : state) {
        bool accepted = DmxWire::decode(packet, frame);
        benchmark::DoNotOptimize(accepted);
        benchmark::DoNotOptimize(frame.data.constData());
    }
    state.SetItemsProcessed(state.iterations()); // packets per second
}

void sacnDecode(benchmark::State& state) { decode(state, encoded(DmxWire::sacn())); }
void artNetDecode(benchmark::State& state) { decode(state, encoded(DmxWire::artNet())); }
// A broken packet is refused as cheaply: a flood of garbage costs no more than good packets.
void truncatedDecode(benchmark::State& state) { decode(state, encoded(DmxWire::sacn()).left(300)); }

} // namespace

BENCHMARK(outputJitter)->Arg(30)->Arg(44)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(sacnDecode);
BENCHMARK(artNetDecode);
BENCHMARK(truncatedDecode);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
