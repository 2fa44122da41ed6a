// The main window's GUI-thread cost while a show plays, on a real X display:
// - one Window::refresh while 4 cues play at once (median and p99). Goal: p99 below 4 ms.
// - GO to the first changed pixel of the controller preview (the first new picture the preview
//   paints), against the decoder's first frame of the same GO (when the frame reaches the
//   preview's sink, on the decoding thread). Goal: the preview within one frame period (40 ms at
//   25 fps) of the first decoded frame.
//
// A plain program: the show has to run on the event loop while it is measured.
#include "engine/engine.h"
#include "ui/shell/window.h"
#include "video/gpupreference.h"
#include "video/videocanvas.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QVideoSink>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int Refreshes = 400;
constexpr int Gos = 12;
using Clock = std::chrono::steady_clock;

QString makeClip(const QDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  { "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=20", "-f", "lavfi",
                    "-i", "sine=frequency=440:duration=20:sample_rate=48000", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                    "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", path });
    return process.waitForFinished(180000) && process.exitCode() == 0 ? path : QString();
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * share))];
}

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void runFor(int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QJsonObject clipCue(const QString& media)
{
    return { { "id", QUuid::createUuid().toString(QUuid::WithoutBraces) }, { "name", QStringLiteral("clip") }, { "mediaPath", media } };
}

bool refreshWhileFourPlay(const QString& clip)
{
    Engine engine;
    for (int i = 0; i < 4; ++i)
        engine.cues.append(clipCue(clip));
    engine.enableCueRuntime();
    Window window(engine);
    window.show();
    for (int i = 0; i < 4; ++i) {
        engine.select(i);
        if (!engine.command(QStringLiteral("play"), {})) {
            std::fprintf(stderr, "GO %d refused: %s\n", i + 1, qPrintable(engine.lastError));
            return false;
        }
        runFor(200);
    }
    int running = 0;
    for (int i = 0; i < 4; ++i)
        running += engine.cueRunning(i);
    std::vector<double> costs;
    for (int i = 0; i < Refreshes; ++i) {
        runFor(10);
        const auto start = Clock::now();
        window.refresh();
        costs.push_back(msSince(start, Clock::now()));
    }
    std::printf("Window::refresh while %d cues play, %d refreshes: median %.3f ms, p99 %.3f ms, max %.3f ms\n", running, Refreshes,
                percentile(costs, 0.5), percentile(costs, 0.99), *std::max_element(costs.begin(), costs.end()));
    return running == 4;
}

bool goToPreview(const QString& clip)
{
    Engine engine;
    engine.cues.append(clipCue(clip));
    engine.enableCueRuntime();
    Window window(engine);
    window.show();
    VideoCanvas& preview = *window.preview();
    std::atomic<qint64> decodedNs{ 0 };
    QObject::connect(preview.sink(), &QVideoSink::videoFrameChanged, preview.sink(), [&decodedNs](const QVideoFrame& frame) {
        if (frame.isValid() && decodedNs.load() == 0)
            decodedNs = Clock::now().time_since_epoch().count();
    }, Qt::DirectConnection);
    Clock::time_point accepted{};
    qint64 acceptedMediaUs = -1;
    auto windowHandler = preview.compositor().onFrame;
    preview.compositor().onFrame = [&accepted, &acceptedMediaUs, windowHandler](const QVideoFrame& frame) {
        if (accepted == Clock::time_point{} && frame.isValid()) {
            accepted = Clock::now();
            acceptedMediaUs = frame.startTime();
        }
        windowHandler(frame);
    };
    Clock::time_point painted{};
    qint64 paintedMediaUs = -1;
    preview.onPainted = [&painted, &paintedMediaUs](qint64 startTimeUs) {
        if (painted == Clock::time_point{}) {
            painted = Clock::now();
            paintedMediaUs = startTimeUs;
        }
    };
    std::vector<double> toDecoded;
    std::vector<double> toAccepted;
    std::vector<double> toVisible;
    std::vector<double> toPainted;
    std::vector<double> behind;
    // GOs whose first painted picture is the first frame the preview took: then any delay lies
    // in painting, not in frames skipped.
    int samePicture = 0;
    for (int i = 0; i < Gos; ++i) {
        engine.command(QStringLiteral("stop"), {});
        engine.select(0);
        runFor(800);
        decodedNs = 0;
        painted = {};
        accepted = {};
        acceptedMediaUs = paintedMediaUs = -1;
        const auto go = Clock::now();
        engine.command(QStringLiteral("play"), {});
        QElapsedTimer waited;
        waited.start();
        // The runtime shows the prerolled picture only from the run's start, together with its
        // sound: the moment the engine's picture level rises above 0.
        Clock::time_point visible{};
        while ((painted == Clock::time_point{} || decodedNs == 0) && waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (visible == Clock::time_point{} && engine.videoOpacity() > 0)
                visible = Clock::now();
        }
        if (painted == Clock::time_point{} || decodedNs == 0) {
            std::fprintf(stderr, "GO %d: no picture within 5 s\n", i + 1);
            return false;
        }
        const Clock::time_point decoded{ Clock::duration(decodedNs.load()) };
        toDecoded.push_back(msSince(go, decoded));
        toPainted.push_back(msSince(go, painted));
        toVisible.push_back(visible == Clock::time_point{} ? -1.0 : msSince(go, visible));
        samePicture += acceptedMediaUs == paintedMediaUs;
        toAccepted.push_back(accepted == Clock::time_point{} ? -1.0 : msSince(go, accepted));
        behind.push_back(msSince(decoded, painted));
        runFor(500);
    }
    std::printf("GO to first decoded frame, %d GOs: median %.1f ms, p95 %.1f ms\n", Gos, percentile(toDecoded, 0.5), percentile(toDecoded, 0.95));
    std::printf("GO to the preview taking the frame (GUI thread): median %.1f ms, p95 %.1f ms\n", percentile(toAccepted, 0.5),
                percentile(toAccepted, 0.95));
    std::printf("GO to the run's start (picture level above 0): median %.1f ms, p95 %.1f ms\n", percentile(toVisible, 0.5),
                percentile(toVisible, 0.95));
    std::printf("GO to first changed preview pixel: median %.1f ms, p95 %.1f ms\n", percentile(toPainted, 0.5), percentile(toPainted, 0.95));
    std::printf("first painted picture is the first frame taken in %d of %d GOs\n", samePicture, Gos);
    std::printf("preview behind the decoder: median %.1f ms, p95 %.1f ms (goal: within 40 ms)\n", percentile(behind, 0.5),
                percentile(behind, 0.95));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    GpuPreference::apply();
    QTemporaryDir folder;
    const QString clip = makeClip(QDir(folder.path()));
    if (clip.isEmpty()) {
        std::fprintf(stderr, "could not make the clip with ffmpeg\n");
        return 1;
    }
    const bool refresh = refreshWhileFourPlay(clip);
    const bool preview = goToPreview(clip);
    return refresh && preview ? 0 : 1;
}
