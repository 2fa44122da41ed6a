/*
 * Measures how well one to four players keep up with their media, and turns the outcome into a
 * report and an exit code. The entry function checks and clamps the settings into one figures
 * record, which the run object then fills and the report is made from. The run builds window and
 * players, starts playback and stays in its own event loop, where a sampler tick follows the
 * players, takes resource samples and decides when to stop. Whatever ends the run leaves its
 * reason in the figures, an empty reason meaning a normal end, and the closing step still writes
 * the report before anything is destroyed.
 */
#include "selfcheck/mediabenchmark.h"

#include "app/commandline.h"
#include "app/modedispatch.h"
#include "measure/benchmarkcheckpoint.h"
#include "measure/mediabenchmarkmedia.h"
#include "platform/system/realtimethread.h"
#include "selfcheck/benchplayer.h"
#include "selfcheck/externalvideotest.h"
#include "selfcheck/mediabenchmarkreport.h"
#include "video/videolayout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

constexpr int SamplerPeriodMs = 50;
constexpr qint64 ProgressPeriodMs = 500;
constexpr qint64 StartupLimitMs = 15000;
// Added to the measured time for the watchdog, and longer than the start-up limit so that the tick
// normally decides first. With 3 s of measurement the watchdog fires at 23 s, while a start at the
// 15 s limit would be done at about 18 s.
constexpr int WatchdogGraceMs = 20000;
constexpr qint64 SinkDeviceWaitMs = 1000;
constexpr int MaximumRasterWidth = 7680;
constexpr int MaximumRasterHeight = 4320;
constexpr quint64 MiB = quint64(1) << 20;
constexpr quint64 GiB = quint64(1) << 30;

// The system timer period asked for the whole run and given back on every way out.
class PreciseTimerPeriod
{
public:
    PreciseTimerPeriod() { beginPreciseTimerPeriod(); }
    ~PreciseTimerPeriod() { endPreciseTimerPeriod(); }
    // A copy would end the timer period a second time in its destructor.
    PreciseTimerPeriod(const PreciseTimerPeriod&) = delete;
    PreciseTimerPeriod& operator=(const PreciseTimerPeriod&) = delete;
};

// The run keeps the machine usable: it ends before the system runs short of memory or the
// process takes most of it.
bool memoryShort(const ResourceSample& sample)
{
    // A total of zero means the system gave no figure, and the guard then stays out of the way.
    const quint64 total = sample.totalPhysicalBytes;
    if (total == 0)
        return false;
    // With 16 GiB installed the run stops below 1.6 GiB available or above 8 GiB private. With 4
    // GiB the fixed floor of 512 MiB replaces the tenth, and three fifths, 2.4 GiB, replaces the 8
    // GiB ceiling.
    return sample.availablePhysicalBytes < std::max(total / 10, 512 * MiB)
        || sample.privateBytes > std::min(total * 3 / 5, 8 * GiB);
}

class MediaBenchmarkRun
{
public:
    MediaBenchmarkRun(MediaBenchmarkFigures& figures, const QString& reportPath)
        : figures(figures)
        , reportPath(reportPath)
        , progress(reportPath + QStringLiteral(".progress"))
    {
    }

    int run(const MediaBenchmarkMedia& media, int sourceIndex)
    {
        // The clock and the first sample are the baseline for the run's processor and GPU shares,
        // so both come before window and players are created and the cost of creating them is
        // counted.
        clock.start();
        figures.start = resources.sample();
        // Peaks begin at the baseline, so a run that ends before its first tick still reports real
        // values.
        figures.peakWorkingBytes = figures.start.workingSetBytes;
        figures.peakPrivateBytes = figures.start.privateBytes;
        figures.peakGpuResidentBytes = figures.start.gpuResidentBytes;
        createWindow();
        createPlayers(media, sourceIndex);
        showWindow();
        // A failed allocation skips playback but not the closing step, which writes the reason
        // into the report.
        if (figures.abort.isEmpty())
            playUntilEnd();
        return finish();
    }

private:
    void createWindow()
    {
        window = std::make_unique<QWidget>();
        // A fixed title the tester and the operator recognise the measurement window by.
        window->setWindowTitle(QStringLiteral("Lumorin Benchmark · %1 Player · %2×%3 · keine Steuer-Ausgabe")
                                   .arg(figures.players)
                                   .arg(figures.setup.raster.width())
                                   .arg(figures.setup.raster.height()));
        grid = new QGridLayout(window.get());
    }

    void createPlayers(const MediaBenchmarkMedia& media, int sourceIndex)
    {
        for (int index = 0; index < figures.players; ++index) {
            auto player = std::make_unique<BenchPlayer>(figures.setup, clock, media.visualFor(index, sourceIndex, figures.repeatSource));
            // A player whose raster can't be allocated is dropped here, while those already in the
            // list stay and still appear in the report.
            if (!player->allocateOutput()) {
                figures.abort = QStringLiteral("Output raster allocation failed");
                return;
            }
            player->place(*grid, index);
            // Unless the run is linked the audio path is empty.
            player->load(index, figures.linked ? media.audioFor(index) : QString());
            player->connect(*window);
            players.push_back(std::move(player));
        }
    }

    void showWindow()
    {
        const int count = figures.players;
        window->resize(count == 1 ? QSize(960, 540) : count == 2 ? QSize(1280, 540) : QSize(1280, 760));
        window->show();
    }

    void playUntilEnd()
    {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, [this] {
            // No measurement start by now means that some player never showed a frame. Otherwise
            // the time is simply up, and the run ends without an abort reason.
            if (figures.measurementStartMs < 0)
                figures.abort = QStringLiteral("Decoder startup timeout");
            loop.quit();
        });
        QTimer sampler;
        sampler.setTimerType(Qt::PreciseTimer);
        QObject::connect(&sampler, &QTimer::timeout, &loop, [this] { tick(); });
        // Both timers start before the device wait, whose event processing can already deliver
        // ticks.
        watchdog.start(figures.durationMs + WatchdogGraceMs);
        sampler.start(SamplerPeriodMs);
        if (figures.setup.gpuPath)
            waitForSinkDevices();
        for (const auto& player : players) {
            if (!player->play()) {
                figures.abort = player->error();
                break;
            }
        }
        // A quit requested before exec has no effect, so an abort already set, by a tick during
        // the device wait or by a player that failed to start, must keep the loop from being
        // entered.
        if (figures.abort.isEmpty())
            loop.exec();
        sampler.stop();
        watchdog.stop();
    }

    // On the GPU path decoded frames should arrive as textures of the previews' devices, which
    // the sinks learn only once the previews' surfaces exist.
    void waitForSinkDevices()
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < SinkDeviceWaitMs) {
            // The surfaces come into being through events, so these must be processed while
            // waiting. When the second is up, playback starts even if a sink still has no device.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (std::all_of(players.begin(), players.end(), [](const auto& player) { return player->sinkHasRhi(); }))
                return;
            QThread::msleep(5);
        }
    }

    void end(const QString& abort)
    {
        // The first reason stays; a later one never replaces it.
        if (figures.abort.isEmpty())
            figures.abort = abort;
        loop.quit();
    }

    void tick()
    {
        const qint64 now = clock.elapsed();
        const ResourceSample sample = resources.sample();
        figures.raisePeaks(sample);
        bool started = true;
        for (const auto& player : players) {
            // One player without a first frame holds back the start for all, yet each is still
            // followed so that its error is noticed during start-up too.
            started = started && player->figures().firstFrameMs >= 0;
            const QString& error = player->follow();
            if (!error.isEmpty())
                return end(error);
        }
        if (started) {
            // Measuring begins at the tick that finds every player running. If that is at 1200 ms
            // and 3000 ms are asked for, the first tick at 4200 ms or later ends the run.
            if (figures.measurementStartMs < 0)
                figures.measurementStartMs = now;
            if (now - figures.measurementStartMs >= figures.durationMs)
                return end({});
        } else if (now > StartupLimitMs) {
            return end(QStringLiteral("Decoder startup timeout (15 s without first frame)"));
        }
        if (memoryShort(sample))
            return end(QStringLiteral("Memory guard: insufficient system reserve"));
        // The memory samples kept for the report grow at the same pace as the progress file, about
        // 28,800 entries in the longest run of four hours.
        if (now - lastProgressMs >= ProgressPeriodMs) {
            figures.memorySamples.append(MediaBenchmarkReport::memorySample(sample, now));
            lastProgressMs = now;
            progress.submit(MediaBenchmarkReport::progress(figures, players, now, sample));
        }
    }

    int finish()
    {
        // Time and resources are read before the closing work, so settling the players and writing
        // files do not count towards the figures.
        const qint64 elapsedMs = clock.elapsed();
        const ResourceSample endSample = resources.sample();
        // No progress file may replace the report's figures after the run ended.
        progress.finish();
        QJsonArray streams;
        for (const auto& player : players) {
            // The stream record must be taken between these two calls, as it reads the settled
            // counters and also asks the player's engine for codec and duration.
            player->settle();
            streams.append(MediaBenchmarkReport::stream(*player, elapsedMs));
            player->tearDown();
        }
        int code = MediaBenchmarkReport::write(reportPath, MediaBenchmarkReport::report(figures, streams, elapsedMs, endSample));
        // A report that could not be written outranks the abort, so 204 says that the report
        // exists and holds the reason.
        if (code == 0 && !figures.abort.isEmpty())
            code = 204;
        players.clear();
        window.reset();
        return code;
    }

    MediaBenchmarkFigures& figures;
    const QString reportPath;
    const ProcessResources resources;
    // Handed to the players as well, so their first-frame times and the ticks count from the same
    // zero.
    QElapsedTimer clock;
    QEventLoop loop;
    BenchmarkCheckpoint progress;
    qint64 lastProgressMs = 0;
    std::unique_ptr<QWidget> window;
    // Owned by the window, which is its parent.
    QGridLayout* grid = nullptr;
    // Declared after the window: they go first, each before the preview the window holds.
    std::vector<std::unique_ptr<BenchPlayer>> players;
};

} // namespace

int benchmarkMedia(const MediaBenchmarkSettings& settings, const QStringList& arguments)
{
    const CommandLine line(arguments);
    const std::optional<QJsonObject> layout = readOutputLayout(line);
    if (!layout)
        return 215;
    // Held until the function returns, early returns included.
    const PreciseTimerPeriod timerPeriod;
    MediaBenchmarkFigures figures;
    BenchPlayerSetup& setup = figures.setup;
    setup.gpuPath = QCoreApplication::instance()->property("gpuVideoEnabled").toBool();
    setup.presentOnly = line.has(QStringLiteral("--gpu-present-only"));
    // Presenting without readback needs the GPU path and is refused without it instead of
    // measuring something else.
    if (setup.presentOnly && !setup.gpuPath)
        return 201;
    figures.players = qBound(1, settings.players, 4);
    // From three seconds to four hours.
    figures.durationMs = qBound(3000, settings.durationMs, 14400000);
    figures.linked = settings.linked;
    figures.repeatSource = settings.repeatSource;
    const MediaBenchmarkMedia media = MediaBenchmarkMedia::scan(settings.media);
    if (media.visual().isEmpty())
        return 200;
    // A default-constructed QSize is -1 × -1, so a raster left unset becomes 1920 × 1080. The
    // upper limit is checked afterwards, on the size really used.
    setup.raster = settings.raster.width() < 0 || settings.raster.height() < 0 ? QSize(1920, 1080) : settings.raster;
    if (setup.raster.width() > MaximumRasterWidth || setup.raster.height() > MaximumRasterHeight)
        return 201;
    setup.layout = VideoLayout::normalise(*layout);
    setup.renderOutput = settings.renderOutput;
    setup.previewShown = settings.previewEnabled;
    setup.previewSize = settings.previewSize;
    setup.silentLocalAudio = line.has(QStringLiteral("--silent-local-audio"));
    MediaBenchmarkRun run(figures, settings.reportPath);
    return run.run(media, settings.sourceIndex);
}
