// The output path of a sender at 1080p50 for 30 s, on the GPU and on the CPU, side by side in
// one run: a new decoded picture every 20 ms is composed for a 4:2:2 sender. The GPU path
// renders, packs and reads back asynchronously through the output renderer; the CPU path
// composes with the painter and packs on the processor, as the sender's worker would. Reported:
// pictures requested, delivered and dropped (requests that produced none), frame slots missed
// (the GUI thread too busy to ask in time), read-back latency p50 and p99
// (request to image; for the CPU the synchronous compose and pack), and process CPU time per
// delivered picture (Mesa's llvmpipe threads count under Xvfb). Each path runs twice: with RGB
// pictures, and with 4:2:0 YUV frames in CPU memory as the software decoder hands them over
// (the GPU path converts those on the GPU at the shown size, the CPU path on the processor).
// LUMORIN_BENCH_SECONDS shortens the run. Needs an X display with OpenGL: QT_QPA_PLATFORM=xcb.
#include "output/uyvypacker.h"
#include "video/cpuvideocompositor.h"
#include "video/gpu/gpuscene.h"
#include "video/gpu/gpuvideocompositor.h"
#include "registeredbenchmarks.h"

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

// The same picture as a BT.709 video-range YUV420P frame; chroma from the top-left pixel of
// each pair of pairs.
QVideoFrame yuvFrame1080(int shade)
{
    const QImage rgb = frame1080(shade);
    QVideoFrameFormat format(Output, QVideoFrameFormat::Format_YUV420P);
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT709);
    format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(format);
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int y = 0; y < Output.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* luma = frame.bits(0) + y * frame.bytesPerLine(0);
        for (int x = 0; x < Output.width(); ++x)
            luma[x] = uchar(16.5 + (46.559 * qRed(line[x]) + 156.629 * qGreen(line[x]) + 15.812 * qBlue(line[x])) / 255.0);
        if (y % 2 != 0)
            continue;
        uchar* cb = frame.bits(1) + y / 2 * frame.bytesPerLine(1);
        uchar* cr = frame.bits(2) + y / 2 * frame.bytesPerLine(2);
        for (int x = 0; x < Output.width(); x += 2) {
            const QRgb c = line[x];
            cb[x / 2] = uchar(128.5 + (-25.664 * qRed(c) - 86.336 * qGreen(c) + 112.0 * qBlue(c)) / 255.0);
            cr[x / 2] = uchar(128.5 + (112.0 * qRed(c) - 101.730 * qGreen(c) - 10.270 * qBlue(c)) / 255.0);
        }
    }
    frame.unmap();
    return frame;
}

QVideoFrame picture(int shade, bool yuv)
{
    return yuv ? yuvFrame1080(shade) : QVideoFrame(frame1080(shade));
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
    const bool yuv = state.range(0) != 0;
    const std::array<QVideoFrame, 4> frames { picture(0, yuv), picture(64, yuv), picture(128, yuv), picture(192, yuv) };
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
    state.SetLabel(yuv ? "yuv420p frames" : "rgb frames");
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
    state.counters["planeUploads"] = double(native.value(QStringLiteral("softwarePlaneUploads")).toInteger());
    state.SetLabel(std::string(state.range(0) != 0 ? "yuv420p frames, " : "rgb frames, ")
                   + native.value(QStringLiteral("readbackPixelFormat")).toString().toStdString());
}

} // namespace

BENCHMARK(cpuOutputPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(gpuOutputPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    return runRegisteredBenchmarks(argc, argv);
}
