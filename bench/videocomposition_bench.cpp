// CPU composition speed. Goal: at least 60 frames per second of plain 1080p on one core.
#include "video/videocompositor.h"
#include "video/videoeffects.h"
#include "video/videolayout.h"
#include "registeredbenchmarks.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

QImage frame1080()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, (x + y) & 255));
    return image;
}

void reportFps(benchmark::State& state)
{
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A frame that arrives already laid out passes through untouched.
void plainPassThrough(benchmark::State& state)
{
    const QImage frame = frame1080();
    for (auto _ : state)
        benchmark::DoNotOptimize(VideoLayout::raster(frame, 1920, 1080, 1.0, {}, false));
    reportFps(state);
}

// A layout that moves the picture: one full 1080p draw per frame.
void plainShifted(benchmark::State& state)
{
    const QImage frame = frame1080();
    const QJsonObject layout{{"shiftX", 5}, {"background", "#102030"}};
    for (auto _ : state)
        benchmark::DoNotOptimize(VideoLayout::raster(frame, 1920, 1080, 1.0, layout, false));
    reportFps(state);
}

void faded(benchmark::State& state)
{
    const QImage frame = frame1080();
    for (auto _ : state)
        benchmark::DoNotOptimize(VideoLayout::raster(frame, 1920, 1080, 0.5, {}, false));
    reportFps(state);
}

// Two colour effects in one pass (brightness, saturation), run by the effects engine directly
// so the figure does not depend on the effect schema being in the build.
void twoColourEffects(benchmark::State& state)
{
    const QImage frame = frame1080().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const VideoEffects::Program program{{QVector4D(0, 0.1f, 0, 0), QVector4D(2, 1.5f, 0, 0)}};
    for (auto _ : state)
        benchmark::DoNotOptimize(VideoEffects::run(frame, program));
    reportFps(state);
}

// Blur then sepia: three passes, two of them spatial.
void blurAndSepia(benchmark::State& state)
{
    const QImage frame = frame1080().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const VideoEffects::Program program{{QVector4D(8, 4, 0, 0)}, {QVector4D(11, 4, 0, 0), QVector4D(6, 0.5f, 0, 0)}};
    for (auto _ : state)
        benchmark::DoNotOptimize(VideoEffects::run(frame, program));
    reportFps(state);
}

// The compositor path from a decoded frame to the output image: accept, convert once, compose.
void canvasFrameToOutput(benchmark::State& state)
{
    const auto compositor = createVideoCompositor(VideoRole::Output);
    const QVideoFrame decoded(frame1080());
    const QJsonObject layout{{"shiftX", 1}};
    for (auto _ : state) {
        compositor->acceptFrame(decoded);
        benchmark::DoNotOptimize(compositor->outputImage(QSize(1920, 1080), layout, 1.0, false));
    }
    reportFps(state);
}

} // namespace

BENCHMARK(plainPassThrough)->Unit(benchmark::kMillisecond);
BENCHMARK(plainShifted)->Unit(benchmark::kMillisecond);
BENCHMARK(faded)->Unit(benchmark::kMillisecond);
BENCHMARK(twoColourEffects)->Unit(benchmark::kMillisecond);
BENCHMARK(blurAndSepia)->Unit(benchmark::kMillisecond);
BENCHMARK(canvasFrameToOutput)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return runRegisteredBenchmarks(argc, argv);
}
