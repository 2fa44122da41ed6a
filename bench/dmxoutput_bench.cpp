// DMX output pacing and the packet decoder, while a show plays, at 30 and 44 packets per second
// over 30 s (LUMORIN_DMX_BENCH_SECONDS shortens the runs).
//
// The runtime sends on its 10 ms tick: a send is due when the clock has reached the slot, which
// moves on by the interval in whole milliseconds (33 ms at 30, 23 ms at 44). So the time between
// two packets comes in whole ticks around the period (30 and 40 ms at 30 per second), and its
// deviation from the period (the interval figures) shows that spread rather than the runtime's
// timing. Two figures isolate what the runtime's own timing adds:
//  - slot*: each packet against the tick it is due on by the send rule, with ticks every 10 ms
//    of the runtime's clock from its start (at 30 per second: 10, 20, 50, 80, 110, 150 ms ...),
//    as an absolute deviation; slotEarly counts packets that a late tick sent one tick early.
//    Goal: p99 within 2 ms.
//  - late*: how far each packet lies behind that 10 ms grid, the lateness of the tick that sent
//    it (timer, event loop, and the work of the tick before the packet leaves).
// The interval figures are printed beside them.
//
// The packets go to a receiver on 127.0.0.2 that reads the kernel's receive time stamps, so the
// receiving thread's own wake-up delays do not count.
#include "control/dmx/dmxratepacer.h"
#include "control/dmx/dmxruntime.h"
#include "control/dmx/dmxwire.h"
#include "engine/engine.h"
#include "mediafixtures.h"
#include "registeredbenchmarks.h"

#include <QApplication>
#include <QElapsedTimer>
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
#include <ctime>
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

qint64 clockNs(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The kernel stamps arrivals on the real-time clock, the runtime and its timer run on the
// monotonic one: the offset between them, taken before and after the run, maps one onto the
// other (interpolated, should the real-time clock be slewed meanwhile).
struct ClockMapping
{
    qint64 startMonotonic = 0;
    qint64 startOffset = 0;
    qint64 endMonotonic = 0;
    qint64 endOffset = 0;

    static qint64 offsetNow(qint64& monotonic)
    {
        monotonic = clockNs(CLOCK_MONOTONIC);
        return clockNs(CLOCK_REALTIME) - monotonic;
    }
    void begin() { startOffset = offsetNow(startMonotonic); }
    void end() { endOffset = offsetNow(endMonotonic); }

    qint64 monotonic(qint64 realTime) const
    {
        const qint64 guess = realTime - startOffset;
        if (endMonotonic <= startMonotonic)
            return guess;
        const double share = double(guess - startMonotonic) / double(endMonotonic - startMonotonic);
        return realTime - (startOffset + qint64(share * double(endOffset - startOffset)));
    }
};

// Each packet against the tick it is due on by the send rule, on the 10 ms grid of the runtime's
// clock. The rule is replayed along the packets themselves, since a stall legitimately moves the
// slots on (they never lag more than one interval): the slot is the last send slot plus the
// interval, and after a send the last slot becomes at least the send time less one interval.
// The packet is due on the first grid point at or after its slot. Positive deviations are late
// ticks; negative ones are packets that a late tick sent one grid point early, having already
// reached the slot. The show plays before the runtime starts, so its first tick already sends.
struct SlotFigures
{
    std::vector<double> deviations;
    int early = 0;
};

SlotFigures againstSlots(const std::vector<qint64>& arrivals, qint64 clockStartNs, int rate)
{
    SlotFigures figures;
    const qint64 interval = DmxRatePacer::interval(rate);
    const qint64 tickMs = DmxRuntime::TickMs;
    qint64 lastSlot = -DmxRatePacer::SlowestIntervalMs;
    for (const qint64 arrival : arrivals) {
        const qint64 slot = lastSlot + interval;
        const qint64 dueMs = (std::max(slot, tickMs) + tickMs - 1) / tickMs * tickMs;
        const double deviation = double(arrival - clockStartNs - dueMs * 1000000) / 1e6;
        figures.deviations.push_back(std::fabs(deviation));
        if (deviation < -1.0)
            ++figures.early;
        lastSlot = std::max(slot, (arrival - clockStartNs) / 1000000 - interval);
    }
    return figures;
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
    qint64 clockStart = 0;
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
        if (!engine.command("play", {})) {
            state.SkipWithError(qPrintable(engine.lastError));
            return;
        }
        QElapsedTimer starting;
        starting.start();
        while (engine.playbackState() != QMediaPlayer::PlayingState && starting.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ClockMapping mapping;
        // The runtime starts its clock first thing in its constructor.
        clockStart = clockNs(CLOCK_MONOTONIC);
        DmxRuntime runtime(engine, ports);
        mapping.begin();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        arrivals = receiver.arrivals();
        mapping.end();
        for (qint64& arrival : arrivals)
            arrival = mapping.monotonic(arrival);
    }
    const double periodMs = 1000.0 / fps;
    std::vector<double> deviations;
    double sumMs = 0;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        const double intervalMs = double(arrivals[i] - arrivals[i - 1]) / 1e6;
        sumMs += intervalMs;
        deviations.push_back(std::fabs(intervalMs - periodMs));
    }
    const size_t within = size_t(std::count_if(deviations.begin(), deviations.end(), [](double d) { return d <= 2.0; }));
    state.counters["intervals"] = double(deviations.size());
    state.counters["meanIntervalMs"] = deviations.empty() ? -1 : sumMs / double(deviations.size());
    state.counters["p50DeviationMs"] = percentile(deviations, 0.50);
    state.counters["p99DeviationMs"] = percentile(deviations, 0.99);
    state.counters["maxDeviationMs"] = percentile(deviations, 1.0);
    state.counters["within2msPct"] = deviations.empty() ? -1 : 100.0 * double(within) / double(deviations.size());

    std::vector<double> lateOnGrid;
    const qint64 tickNs = qint64(DmxRuntime::TickMs) * 1000000;
    for (const qint64 arrival : arrivals)
        lateOnGrid.push_back(double((arrival - clockStart) % tickNs) / 1e6);
    const SlotFigures bySlot = againstSlots(arrivals, clockStart, fps);
    state.counters["slotP50Ms"] = percentile(bySlot.deviations, 0.50);
    state.counters["slotP99Ms"] = percentile(bySlot.deviations, 0.99);
    state.counters["slotMaxMs"] = percentile(bySlot.deviations, 1.0);
    state.counters["slotEarly"] = bySlot.early;
    state.counters["lateP50Ms"] = percentile(lateOnGrid, 0.50);
    state.counters["lateP99Ms"] = percentile(lateOnGrid, 0.99);
    state.counters["lateMaxMs"] = percentile(lateOnGrid, 1.0);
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
    return runRegisteredBenchmarks(argc, argv);
}
