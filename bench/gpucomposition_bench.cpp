// GPU against CPU composition of one 1080p output picture: a crossfade of two layers with a
// layout and two effects (brightness and blur), side by side in one run. Each frame is a new
// decoded picture, so the GPU figure includes the upload and the read-back of the result; CPU
// time is the whole process's, so the renderer's own threads (Mesa's llvmpipe under Xvfb) count.
// Needs an X display with OpenGL: QT_QPA_PLATFORM=xcb.
#include "video/cpuvideocompositor.h"
#include "video/effectparameters.h"
#include "video/gpu/gpuscene.h"
#include "video/gpu/gpuvideosurface.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QVideoSink>

#include <benchmark/benchmark.h>

#include <array>

namespace {

const QSize Output(1920, 1080);

QImage frame1080(int shade)
{
    QImage image(Output, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x + shade) & 255, y & 255, (x + y + shade) & 255));
    return image;
}

QJsonObject layout()
{
    const QJsonObject brightness { { "type", "brightness" }, { "brightnessPct", 10 }, { "schemaVersion", EffectParameters::SchemaVersion } };
    const QJsonObject blur { { "type", "blur" }, { "radiusPx", 4 }, { "schemaVersion", EffectParameters::SchemaVersion } };
    return QJsonObject { { "shiftX", 2 }, { "rotation", 3 }, { "background", "#101820" },
                         { "effects", QJsonArray { brightness, blur } } };
}

// Four current frames in turn, each a new decoded picture; the outgoing layer stays.
struct Frames
{
    std::array<QVideoFrame, 4> current { QVideoFrame(frame1080(0)), QVideoFrame(frame1080(64)),
                                         QVideoFrame(frame1080(128)), QVideoFrame(frame1080(192)) };
    QVideoFrame outgoing { frame1080(32) };
    int next = 0;
    QVideoFrame take()
    {
        next = (next + 1) % int(current.size());
        return current[next];
    }
};

void reportFps(benchmark::State& state)
{
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void cpuCrossfadeWithEffects(benchmark::State& state)
{
    Frames frames;
    CpuVideoCompositor compositor(VideoRole::Output, VideoRole::Output);
    compositor.setBlendFrame(frames.outgoing, 0.5, QStringLiteral("bench"), 1.0);
    const QJsonObject record = layout();
    compositor.acceptFrame(frames.take());
    compositor.outputImage(Output, record, 0.9, false);
    for (auto _ : state) {
        compositor.acceptFrame(frames.take());
        benchmark::DoNotOptimize(compositor.outputImage(Output, record, 0.9, false));
    }
    reportFps(state);
}

void gpuCrossfadeWithEffects(benchmark::State& state)
{
    if (!GpuScene::contextAvailable()) {
        state.SkipWithError("no OpenGL context on this platform");
        return;
    }
    Frames frames;
    GpuVideoSurface surface;
    // Rendered and read back, never put on the screen.
    surface.setAttribute(Qt::WA_DontShowOnScreen);
    surface.setOutputPixelSize(Output);
    surface.show();
    surface.setComposition(layout(), 0.9, false);
    surface.setBlendFrame(frames.outgoing, 0.5, 1.0);
    surface.setEffectReferenceSize(Output);
    // The first picture pays for the scene graph, the shaders and the layers; not measured.
    GpuScene::push(surface.videoSink(), frames.take());
    surface.readback();
    for (auto _ : state) {
        GpuScene::push(surface.videoSink(), frames.take());
        const QImage image = surface.readback();
        if (image.size() != Output) {
            const std::string size = std::to_string(image.width()) + " x " + std::to_string(image.height());
            state.SkipWithError("the surface returned a picture of " + size + ", not of the output size");
            return;
        }
        benchmark::DoNotOptimize(image.constBits());
        QCoreApplication::processEvents();
    }
    state.SetLabel(surface.rendererInfo().value(QStringLiteral("adapter")).toString().toStdString());
    reportFps(state);
}

} // namespace

BENCHMARK(cpuCrossfadeWithEffects)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(gpuCrossfadeWithEffects)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
