// Sender pacing and pixel packing. Goals: at 25, 50 and 60 frames per second of 1080p the
// interval between deliveries stays within +-2 ms of the period at the 99th percentile with no
// deadline skipped; the UYVY packer handles 1080p far faster than real time.
// senderJitter sends one still picture on the stand-in NDI runtime (NDI_RUNTIME_DIR_V6, else
// ../ndi-standin beside this program) with no receiver. senderJitterPacking sends to a virtual
// SDI output while new 32-bit pictures arrive at 50 per second, so most deadlines carry a
// 1080p picture that must be packed to 4:2:2 first. LUMORIN_SENDER_BENCH_SECONDS shortens the
// 30 s runs.
#include "output/externalvideo.h"
#include "output/uyvypacker.h"
#include "platform/decklink/decklinkapi.h"
#include "registeredbenchmarks.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

namespace {

QImage frame1080(int shift = 0)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x + shift) & 255, y & 255, (x + y) & 255));
    return image;
}

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("LUMORIN_SENDER_BENCH_SECONDS");
    return seconds > 0 ? qMin(seconds, 30) : 30;
}

struct Delivery
{
    qint64 startUs = 0;
    qint64 deadlineUs = 0;
};

// Collects the presented trace (it keeps the latest 512) often enough to see every delivery,
// keyed by its delivery time so overlapping snapshots merge.
void collect(const ExternalVideo& sender, std::map<qint64, Delivery>& deliveries)
{
    const QJsonArray presented = sender.statistics(true).value("frameTrace").toObject().value("presented").toArray();
    for (const QJsonValue& value : presented) {
        const QJsonObject entry = value.toObject();
        const qint64 end = entry.value("elapsedUs").toInteger();
        deliveries[end] = {end - entry.value("sendUs").toInteger(), entry.value("readyUs").toInteger()};
    }
}

double percentile99(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[qMin(values.size() - 1, qsizetype(std::ceil(0.99 * values.size())) - 1)];
}

// Runs one configured sender for the benchmark's seconds while `feed` (when given) submits
// pictures on its own thread, then reports the spread of the intervals between send starts.
void measure(benchmark::State& state, const QJsonObject& configuration, const QImage& still, bool feed)
{
    const int fps = int(state.range(0));
    const int seconds = runSeconds();
    std::map<qint64, Delivery> deliveries;
    qint64 frames = 0;
    for (auto _ : state) {
        ExternalVideo sender;
        sender.configure(configuration);
        sender.submit(still, 1.0, -1, 0);
        std::atomic<bool> feeding{feed};
        std::thread feeder([&] {
            const QImage pictures[2] = {frame1080(0), frame1080(7)};
            for (int n = 0; feeding; ++n) {
                sender.submit(pictures[n & 1], 1.0, -1, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        for (int waited = 0; waited < seconds * 1000; waited += 2000) {
            QThread::msleep(2000);
            collect(sender, deliveries);
        }
        feeding = false;
        feeder.join();
        frames = sender.statistics(false).value("frames").toInteger();
        const QString status = sender.statistics(false).value("status").toString();
        state.SetLabel(QStringLiteral("video thread %1").arg(sender.videoThreadPriority()).toStdString());
        if (frames == 0)
            state.SkipWithError(QStringLiteral("the sender did not run: %1").arg(status).toStdString());
    }
    // Interval: between two send starts; lateness: from a deadline to its send start (the time
    // stamp is taken after the send, under the sender's lock, so both read slightly high).
    QList<double> deviations;
    QList<double> lateness;
    qint64 previous = -1;
    for (const auto& [end, delivery] : deliveries) {
        if (previous >= 0)
            deviations << std::fabs(double(delivery.startUs - previous) - 1e6 / fps) / 1000.0;
        lateness << double(delivery.startUs - delivery.deadlineUs) / 1000.0;
        previous = delivery.startUs;
    }
    const double expected = double(seconds) * fps;
    state.counters["intervals"] = double(deviations.size());
    state.counters["p99DeviationMs"] = percentile99(deviations);
    state.counters["maxDeviationMs"] = deviations.isEmpty() ? -1 : *std::max_element(deviations.begin(), deviations.end());
    state.counters["p99LatenessMs"] = percentile99(lateness);
    state.counters["framesDelivered"] = double(frames);
    state.counters["framesMissed"] = std::max(0.0, std::floor(expected - double(frames)) - 1);
}

void senderJitter(benchmark::State& state)
{
    const int fps = int(state.range(0));
    measure(state,
            {{"kind", "NDI"}, {"target", QStringLiteral("Lumorin bench %1").arg(fps)}, {"width", 1920},
             {"height", 1080}, {"fps", QString::number(fps)}, {"precomposed", true}},
            frame1080(), false);
}

// The virtual output "index:1" in its 1080p mode of the benchmark's rate.
void senderJitterPacking(benchmark::State& state)
{
    QTemporaryDir devices;
    qputenv("LUMORIN_VIRTUAL_DECKLINK_DIR", devices.path().toLocal8Bit());
    const int fps = int(state.range(0));
    const quint32 mode = fps == 25 ? DeckLinkApi::fourCC('H', 'p', '2', '5')
        : fps == 50                ? DeckLinkApi::fourCC('H', 'p', '5', '0')
                                   : DeckLinkApi::fourCC('H', 'p', '6', '0');
    measure(state,
            {{"kind", "DeckLink"}, {"deviceId", "index:1"}, {"modeId", qint64(mode)}, {"fps", QString::number(fps)},
             {"precomposed", true}},
            frame1080(), true);
    qunsetenv("LUMORIN_VIRTUAL_DECKLINK_DIR");
}

void packer(benchmark::State& state)
{
    const QImage frame = frame1080();
    QByteArray out(1920 * 2 * 1080, '\0');
    for (auto _ : state) {
        uyvy(frame, reinterpret_cast<uchar*>(out.data()), 3840);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["megapixelsPerSecond"] =
        benchmark::Counter(double(state.iterations()) * 1920 * 1080 / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(senderJitter)->Arg(25)->Arg(50)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(senderJitterPacking)->Arg(25)->Arg(50)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(packer)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("NDI_RUNTIME_DIR_V6"))
        qputenv("NDI_RUNTIME_DIR_V6", QDir(QCoreApplication::applicationDirPath() + "/../ndi-standin").absolutePath().toLocal8Bit());
    qputenv("LUMORIN_FRAME_TRACE", "1");
    return runRegisteredBenchmarks(argc, argv);
}
