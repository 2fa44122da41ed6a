// The main window's GUI-thread cost while a show plays, on a real X display, started as the show
// program starts (its language, style sheet, GPU policy and GPU video decision):
// - one Window::refresh while 4 cues play at once (median and p99). Goal: p99 below 4 ms.
// - GO to the first changed pixel of the controller preview on the screen (read back from the
//   X server, so it is what the operator sees, not what the program believes it drew), against
//   the decoder's first frame of the same GO (when the frame reaches the preview's sink, on the
//   decoding thread). Goal: the preview within one frame period (40 ms at 25 fps) of the first
//   decoded frame. Measured for every preview: the controller preview on its own GPU renderer
//   that a GUI run with the cue runtime uses where OpenGL works, the GPU surface it uses with
//   LUMORIN_CONTROLLER_RASTER_PREVIEW=0, and the processor painter of measurement runs and
//   machines without OpenGL.
// - for the controller preview, how often its picture is rendered while a clip plays. Goal: the
//   first picture at once after GO, then at most every 100 ms (10 per second).
// - the show program's start as the operator sees it, over several starts of the real program on
//   the same X display: start to the splash mapped and to its first picture on the screen, and
//   start to the main window mapped. Goal: the splash within 1 s of the start. Where the time
//   goes comes from the program's own log lines, stamped on the same monotonic clock: the GPU
//   policy decided, the splash step begun, the engine step begun (the splash is painted by
//   then) and the event loop reached.
//
// A plain program: the show has to run on the event loop while it is measured. With the argument
// "starts" it measures the starts only.
#include "app/startup.h"
#include "programwindows.h"
#include "engine/engine.h"
#include "ui/shell/window.h"
#include "video/gpu/gpuoutputcompositors.h"
#include "video/gpupreference.h"
#include "video/videocanvas.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPixmap>
#include <QScreen>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QVideoSink>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <thread>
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

// The preview's pixels as the X server shows them.
QImage onScreen(const QWidget& widget)
{
    QScreen* screen = widget.screen();
    const QPoint at = widget.mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
    return screen->grabWindow(0, at.x(), at.y(), widget.width(), widget.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

bool differs(const QImage& shown, const QImage& before)
{
    if (shown.size() != before.size())
        return true;
    for (int y = 0; y < shown.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            if (std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x])) + std::abs(qBlue(a[x]) - qBlue(b[x])) > 48)
                return true;
        }
    }
    return false;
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

qint64 controllerRenders(const VideoCanvas& preview)
{
    return preview.compositor().outputStatistics().value(QStringLiteral("controllerPreviewReadbacks")).toInteger();
}

// The preview the window builds as a GUI run would: with `rasterPreview` the controller
// preview on its own renderer, else the GPU surface (or the painter without GPU video).
bool goToPreview(const QString& clip, bool gpuVideo, bool rasterPreview)
{
    qApp->setProperty("gpuVideoEnabled", gpuVideo);
    qputenv("LUMORIN_CONTROLLER_RASTER_PREVIEW", rasterPreview ? "1" : "0");
    Engine engine;
    engine.cues.append(clipCue(clip));
    engine.enableCueRuntime();
    Window window(engine);
    window.show();
    VideoCanvas& preview = *window.preview();
    const bool controller = preview.compositor().role() == VideoRole::ControllerPreview;
    const char* kind = controller ? "GPU controller" : preview.gpuBackEnd() ? "GPU surface" : "processor painter";
    if (gpuVideo && rasterPreview && !controller) {
        std::printf("GPU controller preview not available on this display; not measured\n");
        return true;
    }
    if (gpuVideo && !rasterPreview && !preview.gpuBackEnd()) {
        std::printf("GPU preview surface not available on this display; not measured\n");
        return true;
    }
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
    std::vector<double> toSeen;
    std::vector<double> behind;
    std::vector<double> rendersPerSecond;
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
        const QImage before = onScreen(preview);
        const auto go = Clock::now();
        engine.command(QStringLiteral("play"), {});
        QElapsedTimer waited;
        waited.start();
        // The runtime shows the prerolled picture only from the run's start, together with its
        // sound: the moment the engine's picture level rises above 0.
        Clock::time_point visible{};
        Clock::time_point seen{};
        while ((seen == Clock::time_point{} || painted == Clock::time_point{} || decodedNs == 0) && waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (visible == Clock::time_point{} && engine.videoOpacity() > 0)
                visible = Clock::now();
            if (seen == Clock::time_point{} && differs(onScreen(preview), before))
                seen = Clock::now();
        }
        if (seen == Clock::time_point{} || painted == Clock::time_point{} || decodedNs == 0) {
            std::fprintf(stderr, "GO %d: no picture within 5 s (seen %d, painted %d, decoded %d); preview: %s\n", i + 1,
                         seen != Clock::time_point{}, painted != Clock::time_point{}, decodedNs != 0,
                         QJsonDocument(preview.compositor().outputStatistics()).toJson(QJsonDocument::Compact).constData());
            return false;
        }
        const Clock::time_point decoded{ Clock::duration(decodedNs.load()) };
        toDecoded.push_back(msSince(go, decoded));
        toPainted.push_back(msSince(go, painted));
        toSeen.push_back(msSince(go, seen));
        toVisible.push_back(visible == Clock::time_point{} ? -1.0 : msSince(go, visible));
        samePicture += acceptedMediaUs == paintedMediaUs;
        toAccepted.push_back(accepted == Clock::time_point{} ? -1.0 : msSince(go, accepted));
        behind.push_back(msSince(decoded, seen));
        const qint64 rendersBefore = controllerRenders(preview);
        QElapsedTimer playing;
        playing.start();
        runFor(1000);
        rendersPerSecond.push_back(double(controllerRenders(preview) - rendersBefore) * 1000.0 / double(playing.elapsed()));
    }
    std::printf("%s preview, %d GOs (median, p95 in ms):\n", kind, Gos);
    std::printf("  GO to first decoded frame: %.1f, %.1f\n", percentile(toDecoded, 0.5), percentile(toDecoded, 0.95));
    std::printf("  GO to the preview taking the frame (GUI thread): %.1f, %.1f\n", percentile(toAccepted, 0.5), percentile(toAccepted, 0.95));
    std::printf("  GO to the engine's picture level above 0: %.1f, %.1f\n", percentile(toVisible, 0.5), percentile(toVisible, 0.95));
    std::printf("  GO to the preview drawing (painter) or handing to its surface (GPU) the picture: %.1f, %.1f\n",
                percentile(toPainted, 0.5), percentile(toPainted, 0.95));
    std::printf("  GO to first changed preview pixel on screen: %.1f, %.1f\n", percentile(toSeen, 0.5), percentile(toSeen, 0.95));
    std::printf("  first drawn picture is the first frame taken in %d of %d GOs\n", samePicture, Gos);
    std::printf("  screen behind the decoder: %.1f, %.1f (goal: within 40 ms)\n", percentile(behind, 0.5), percentile(behind, 0.95));
    if (controller)
        std::printf("  preview pictures per second while playing 25 fps: %.1f, %.1f (goal: at most 10)\n",
                    percentile(rendersPerSecond, 0.5), percentile(rendersPerSecond, 0.95));
    return true;
}

constexpr int Starts = 7;
constexpr QSize SplashSize(960, 540);

struct StartFigures
{
    double splashMapped = -1;
    double splashPainted = -1;
    double windowMapped = -1;
    // From the program's log: the line's stamp, or -1 when the line is missing.
    std::vector<double> logged;
};

// The log lines that mark the start's steps, in their order.
const std::vector<QString>& startLines()
{
    static const std::vector<QString> lines { QStringLiteral("Lumorin GPU policy:"), QStringLiteral("Start: splash"),
                                              QStringLiteral("Start: engine"), QStringLiteral("Start: event loop") };
    return lines;
}

// Each start line's stamp in ms after `start`. The program stamps its lines with the monotonic
// clock's seconds (Qt's "boot" time), the clock this bench reads.
std::vector<double> loggedSteps(const QString& logPath, Clock::time_point start)
{
    QFile log(logPath);
    std::vector<double> logged(startLines().size(), -1.0);
    if (!log.open(QIODevice::ReadOnly))
        return logged;
    const double startSeconds = std::chrono::duration<double>(start.time_since_epoch()).count();
    while (!log.atEnd()) {
        const QString line = QString::fromUtf8(log.readLine()).trimmed();
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        bool stamped = false;
        const double seconds = line.left(space).toDouble(&stamped);
        for (size_t i = 0; stamped && i < startLines().size(); ++i) {
            if (logged[i] < 0 && line.mid(space + 1).startsWith(startLines()[i]))
                logged[i] = (seconds - startSeconds) * 1000.0;
        }
    }
    return logged;
}

// One start of the show program as a GUI run, in its own settings folder, until its window is
// on the screen (or 30 s have passed); the program is then ended.
StartFigures startOnce(const ProgramWindows& screen, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The sound server and the instance's local server stay in the session's runtime folder.
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME" })
        environment.insert(QString::fromLatin1(name), home);
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time boot} %{message}"));
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    const QString logPath = QDir(home).filePath(QStringLiteral("start.log"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(logPath);
    StartFigures figures;
    const auto start = Clock::now();
    program.start(QStringLiteral(LUMORIN_PROGRAM), {});
    if (!program.waitForStarted(10000))
        return figures;
    while (figures.windowMapped < 0 && msSince(start, Clock::now()) < 30000 && program.state() == QProcess::Running) {
        for (const ProgramWindows::Shown& window : screen.viewableOf(program.processId())) {
            const double now = msSince(start, Clock::now());
            const bool splash = QSize(window.width, window.height) == SplashSize;
            if (splash && figures.splashMapped < 0)
                figures.splashMapped = now;
            if (splash && figures.splashPainted < 0 && screen.showsPicture(window))
                figures.splashPainted = msSince(start, Clock::now());
            if (!splash && window.width >= 1000 && figures.windowMapped < 0)
                figures.windowMapped = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Every start line is written before the window can show, from the event loop it reached.
    program.kill();
    program.waitForFinished(10000);
    figures.logged = loggedSteps(logPath, start);
    return figures;
}

bool startUpFigures()
{
    const ProgramWindows screen;
    if (!screen.usable()) {
        std::fprintf(stderr, "no X display to watch the program's windows on\n");
        return false;
    }
    QTemporaryDir home;
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    std::vector<double> splashMapped;
    std::vector<double> splashPainted;
    std::vector<double> windowMapped;
    std::vector<std::vector<double>> logged(startLines().size());
    for (int i = 0; i < Starts; ++i) {
        const StartFigures figures = startOnce(screen, home.path());
        std::printf("start %d: splash mapped %.0f ms, splash on the screen %.0f ms, window mapped %.0f ms; logged", i + 1,
                    figures.splashMapped, figures.splashPainted, figures.windowMapped);
        for (size_t line = 0; line < startLines().size(); ++line)
            std::printf(" %.0f", figures.logged[line]);
        std::printf("\n");
        std::fflush(stdout);
        if (figures.splashMapped < 0 || figures.splashPainted < 0 || figures.windowMapped < 0
            || std::find(figures.logged.begin(), figures.logged.end(), -1.0) != figures.logged.end())
            return false;
        splashMapped.push_back(figures.splashMapped);
        splashPainted.push_back(figures.splashPainted);
        windowMapped.push_back(figures.windowMapped);
        for (size_t line = 0; line < startLines().size(); ++line)
            logged[line].push_back(figures.logged[line]);
    }
    std::printf("Show program start, %d starts (median, max in ms):\n", Starts);
    std::printf("  start to splash mapped: %.0f, %.0f\n", percentile(splashMapped, 0.5), percentile(splashMapped, 1.0));
    std::printf("  start to splash on the screen: %.0f, %.0f (goal: within 1000 ms)\n", percentile(splashPainted, 0.5),
                percentile(splashPainted, 1.0));
    std::printf("  start to window mapped: %.0f, %.0f\n", percentile(windowMapped, 0.5), percentile(windowMapped, 1.0));
    std::printf("  where the time goes, start to the log line (median, max in ms):\n");
    for (size_t line = 0; line < startLines().size(); ++line)
        std::printf("    \"%s\": %.0f, %.0f\n", qPrintable(startLines()[line]), percentile(logged[line], 0.5),
                    percentile(logged[line], 1.0));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Startup::prepareProcess();
    QApplication application(argc, argv);
    Startup::identify(application);
    Startup::loadLanguage(application);
    Startup::applyPolicyAndLook();
    installGpuOutputCompositors();
    const bool started = startUpFigures();
    if (argc > 1 && qstrcmp(argv[1], "starts") == 0)
        return started ? 0 : 1;
    QTemporaryDir folder;
    const QString clip = makeClip(QDir(folder.path()));
    if (clip.isEmpty()) {
        std::fprintf(stderr, "could not make the clip with ffmpeg\n");
        return 1;
    }
    // The window of a GUI run: GPU video where this display offers it, as the program decides.
    const bool gpuVideo = GpuPreference::gpuVideoPlatform(QGuiApplication::platformName());
    application.setProperty("gpuVideoEnabled", gpuVideo);
    const bool refresh = refreshWhileFourPlay(clip);
    const bool controllerPreview = !gpuVideo || goToPreview(clip, true, true);
    const bool gpuPreview = !gpuVideo || goToPreview(clip, true, false);
    const bool cpuPreview = goToPreview(clip, false, false);
    return started && refresh && controllerPreview && gpuPreview && cpuPreview ? 0 : 1;
}
