// Sender pacing and pixel packing. Goals: at 25, 50 and 60 frames per second of 1080p the
// interval between deliveries stays within +-2 ms of the period at the 99th percentile with no
// deadline skipped; the UYVY packer handles 1080p far faster than real time.
// The sender runs on the stand-in NDI runtime (NDI_RUNTIME_DIR_V6, else ../ndi-standin beside
// this program) with no receiver; LUMORIN_SENDER_BENCH_SECONDS shortens the 30 s runs.
#include "output/externalvideo.h"
#include "output/uyvypacker.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

QImage frame1080()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, (x + y) & 255));
    return image;
}

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("LUMORIN_SENDER_BENCH_SECONDS");
    return seconds > 0 ? qMin(seconds, 30) : 30;
}

// Collects the presented trace (it keeps the latest 512) often enough to see every delivery,
// keyed by its delivery time so overlapping snapshots merge.
void collect(const ExternalVideo& sender, std::map<qint64, qint64>& starts)
{
    const QJsonArray presented = sender.statistics(true).value("frameTrace").toObject().value("presented").toArray();
    for (const QJsonValue& value : presented) {
        const QJsonObject entry = value.toObject();
        const qint64 end = entry.value("elapsedUs").toInteger();
        starts[end] = end - entry.value("sendUs").toInteger();
    }
}

void senderJitter(benchmark::State& state)
{
    const int fps = int(state.range(0));
    const int seconds = runSeconds();
    std::map<qint64, qint64> starts;
    qint64 frames = 0;
    for (auto _ : state) {
        ExternalVideo sender;
        sender.configure({{"kind", "NDI"}, {"target", QStringLiteral("Lumorin bench %1").arg(fps)}, {"width", 1920},
                          {"height", 1080}, {"fps", QString::number(fps)}, {"precomposed", true}});
        sender.submit(frame1080(), 1.0, -1, 0);
        for (int waited = 0; waited < seconds * 1000; waited += 2000) {
            QThread::msleep(2000);
            collect(sender, starts);
        }
        frames = sender.statistics(false).value("frames").toInteger();
        if (sender.statistics(false).value("status").toString().isEmpty() || frames == 0)
            state.SkipWithError("the sender did not run (no NDI runtime?)");
    }
    QList<double> deviations;
    qint64 previous = -1;
    for (const auto& [end, start] : starts) {
        if (previous >= 0)
            deviations << std::fabs(double(start - previous) - 1e6 / fps) / 1000.0;
        previous = start;
    }
    std::sort(deviations.begin(), deviations.end());
    const qsizetype n = deviations.size();
    const double expected = double(seconds) * fps;
    state.counters["intervals"] = double(n);
    state.counters["p99DeviationMs"] = n ? deviations[qMin(n - 1, qsizetype(std::ceil(0.99 * n)) - 1)] : -1;
    state.counters["maxDeviationMs"] = n ? deviations.last() : -1;
    state.counters["framesDelivered"] = double(frames);
    state.counters["framesMissed"] = std::max(0.0, std::floor(expected - double(frames)) - 1);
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
BENCHMARK(packer)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("NDI_RUNTIME_DIR_V6"))
        qputenv("NDI_RUNTIME_DIR_V6", QDir(QCoreApplication::applicationDirPath() + "/../ndi-standin").absolutePath().toLocal8Bit());
    qputenv("LUMORIN_FRAME_TRACE", "1");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
