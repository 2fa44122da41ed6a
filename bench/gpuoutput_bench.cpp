// The output path of a sender at 1080p50 for 30 s, on the GPU and on the CPU, side by side in
// one run: a new decoded picture every 20 ms is composed for a 4:2:2 sender. The GPU path
// renders, packs and reads back asynchronously through the output renderer; the CPU path
// composes with the painter and packs on the processor, as the sender's worker would. Reported:
// pictures requested, delivered and dropped (requests that produced none), frame slots missed
// (the GUI thread too busy to ask in time), read-back latency p50 and p99
// (request to image; for the CPU the synchronous compose and pack), and process CPU time per
// delivered picture (Mesa's llvmpipe threads count under Xvfb). LUMORIN_BENCH_SECONDS shortens
// the run. Needs an X display with OpenGL: QT_QPA_PLATFORM=xcb.
#include "output/uyvypacker.h"
#include "video/cpuvideocompositor.h"
#include "video/gpu/gpuscene.h"
#include "video/gpu/gpuvideocompositor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <vector>

namespace {

const QSize Output(1920, 1080);
constexpr int PeriodMs = 20;

int seconds()
{
    bool numeric = false;
    const int value = qEnvironmentVariableIntValue("LUMORIN_BENCH_SECONDS", &numeric);
    return numeric && value > 0 ? value : 30;
}

QImage frame1080(int shade)
{
    QImage image(Output, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x + shade) & 255, y & 255, (x + y + shade) & 255);
    }
    return image;
}

double processCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// Feeds the compositor a new picture every 20 ms for the run's length and measures deliveries.
void runOutputPath(benchmark::State& state, VideoCompositor& compositor, bool packOnCpu)
{
    const std::array<QVideoFrame, 4> frames { QVideoFrame(frame1080(0)), QVideoFrame(frame1080(64)),
                                              QVideoFrame(frame1080(128)), QVideoFrame(frame1080(192)) };
    std::vector<double> latencies;
    QByteArray packed(Output.width() * Output.height() * 2, '\0');
    qint64 requests = 0;
    qint64 requestStartedNs = 0;
    QElapsedTimer clock;
    compositor.packedOutput = true;
    compositor.onOutput = [&](const QImage& image, const GpuOutputToken&, qint64 latencyUs) {
        if (packOnCpu) {
            uyvy(image, reinterpret_cast<uchar*>(packed.data()), Output.width() * 2);
            latencyUs = (clock.nsecsElapsed() - requestStartedNs) / 1000;
        }
        latencies.push_back(double(latencyUs) / 1000.0);
    };
    QEventLoop loop;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, &loop, [&] {
        compositor.acceptFrame(frames[size_t(requests % 4)]);
        requestStartedNs = clock.nsecsElapsed();
        compositor.requestOutput(Output, {}, 1.0, false, GpuOutputToken { requests * PeriodMs * 1000, 1, 1, 0 });
        ++requests;
    });
    for (auto _ : state) {
        clock.start();
        const double cpuBefore = processCpuMs();
        feed.start(PeriodMs);
        QTimer::singleShot(seconds() * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        feed.stop();
        // Read-backs still in flight come in before the figures are taken.
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpuMs = processCpuMs() - cpuBefore;
        const auto delivered = qint64(latencies.size());
        state.counters["requested"] = double(requests);
        // Frame slots the GUI thread was too busy to request at all.
        state.counters["slotsMissed"] = double(std::max<qint64>(0, seconds() * 1000 / PeriodMs - requests));
        state.counters["delivered"] = double(delivered);
        state.counters["dropped"] = double(requests - delivered);
        state.counters["latencyP50Ms"] = percentile(latencies, 0.50);
        state.counters["latencyP99Ms"] = percentile(latencies, 0.99);
        state.counters["cpuMsPerFrame"] = delivered > 0 ? cpuMs / double(delivered) : 0.0;
    }
    compositor.onOutput = nullptr;
}

void cpuOutputPath(benchmark::State& state)
{
    CpuVideoCompositor compositor(VideoRole::Output, VideoRole::Output);
    runOutputPath(state, compositor, true);
}

void gpuOutputPath(benchmark::State& state)
{
    if (!GpuScene::contextAvailable()) {
        state.SkipWithError("no OpenGL context on this platform");
        return;
    }
    GpuVideoCompositor compositor;
    if (!compositor.rendererReady()) {
        state.SkipWithError("the GPU output renderer did not start");
        return;
    }
    runOutputPath(state, compositor, false);
    const QJsonObject native = compositor.outputStatistics().value(QStringLiteral("native")).toObject();
    state.SetLabel(native.value(QStringLiteral("readbackPixelFormat")).toString().toStdString());
}

} // namespace

BENCHMARK(cpuOutputPath)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(gpuOutputPath)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
