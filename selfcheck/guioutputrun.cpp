/*
 * Plays a prepared show in the real window, counts the pictures that reach the output and the
 * preview, and turns the result into a report and an exit code. Timers on a local event loop drive
 * it: the script sends engine commands, frame hooks feed the counters, and a slower timer submits
 * progress objects. When the measuring time is up, the hooks are removed, the figures are gathered
 * and the show is stopped; after a short settling time the loop ends, and the closing keys are
 * added before the report is saved and judged. All times share one clock, started once the window
 * is shown.
 */
#include "selfcheck/guioutputrun.h"

#include "app/commandline.h"
#include "app/diagnosticheartbeat.h"
#include "app/playbackdiagnostics.h"
#include "engine/engine.h"
#include "engine/threadedplayer.h"
#include "measure/benchmarkcheckpoint.h"
#include "measure/benchmarkframes.h"
#include "measure/benchmarkmeasurement.h"
#include "selfcheck/guioutputreport.h"
#include "selfcheck/guioutputsetup.h"
#include "ui/shell/window.h"
#include "video/displayidentity.h"
#include "video/gpu/qtmediacopypool.h"
#include "video/videocanvas.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QVariant>
#include <QVideoFrame>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

const QString PrimaryId = QStringLiteral("test-output");

// The script, in milliseconds after the window phase ends.
constexpr int PlayAtMs = 100;
constexpr int PauseAtMs = 2200;
constexpr int ResumeAtMs = 3000;
// Time between the "stop" command and the closing figures.
constexpr int StopSettleMs = 300;
constexpr int ProgressIntervalMs = 5000;
constexpr int HidePollMs = 20;
// A longer pause between two new output frames is filed as "media.gap".
constexpr qint64 MediaGapMs = 80;
// The preview's hidden-state counters start this long after it was hidden.
constexpr qint64 HiddenSettleMs = 999;

constexpr int WriteFailed = 199;
constexpr int VerdictFailed = 200;

// A key that is absent or not a number reads as 0, so a missing frame or sample count falls below
// the minimum that verdict asks for.
qint64 integerOf(const QJsonObject& record, const char* key)
{
    return record.value(QLatin1StringView(key)).toInteger(0);
}

// One run, used for a single exec call. It keeps references to the setup, the engine and the
// event, so the caller must keep all three alive longer than this object.
class GuiOutputRun
{
public:
    GuiOutputRun(const GuiOutputSetup& setup, Engine& engine, BenchmarkMeasurement& event)
        : setup(setup)
        , engine(engine)
        , event(event)
    {
    }
    // The body runs before the members are destroyed, so the window still exists while its hooks,
    // which capture this object, are taken out.
    ~GuiOutputRun() { removeHooks(); }
    GuiOutputRun(const GuiOutputRun&) = delete;
    GuiOutputRun& operator=(const GuiOutputRun&) = delete;

    int exec();

private:
    void showWindow();
    void installHooks();
    void removeHooks();
    void hidePreviewWhenAsked();
    void hidePreview();
    void onRouteFrame(const QString& outputId, const QVideoFrame& frame, qint64 mediaTimeUs);
    void onPreviewFrame(const QVideoFrame& frame);
    void startProgress();
    void progressTick();
    QJsonObject progressObject() const;
    void startScript();
    void endMeasurement();
    void addClosingKeys();
    double nominalFps() const;
    int verdict() const;

    const GuiOutputSetup& setup;
    Engine& engine;
    BenchmarkMeasurement& event;
    // Destroyed in the reverse order of this list: the report's helpers first, the window last.
    std::unique_ptr<Window> window;
    std::unique_ptr<DiagnosticHeartbeat> heartbeat;
    VideoCanvas* preview = nullptr;
    QElapsedTimer elapsed;
    BenchmarkFrames mediaCounters;
    BenchmarkFrames previewCounters;
    BenchmarkFrames hiddenPreviewCounters;
    // Stays -1 as long as the preview has not been hidden; onRouteFrame uses the sign to decide
    // whether the hidden-state counters may run.
    qint64 previewHiddenAtMs = -1;
    bool paused = false;
    bool resumed = false;
    QTimer hidePoll;
    // Whatever hook the preview compositor had before the run; it keeps being called during the
    // run and is put back afterwards.
    std::function<void(const QVideoFrame&)> previousPreviewHook;
    bool hooksInstalled = false;
    // Besides blocking exec, the loop is the context object of the timer callbacks, so none of
    // them can fire once it is destroyed.
    QEventLoop loop;
    QJsonObject report;
    std::unique_ptr<BenchmarkCheckpoint> checkpoint;
    QTimer progressTimer;
};

// The order matters: the hooks need the window, hiding needs the preview pointer that installHooks
// finds, and the progress timer needs the checkpoint. The script and the measuring time are armed
// last, so both count from the end of this preparation.
int GuiOutputRun::exec()
{
    showWindow();
    installHooks();
    hidePreviewWhenAsked();
    startProgress();
    startScript();
    QTimer::singleShot(setup.measurementMs(), Qt::PreciseTimer, &loop, [this] { endMeasurement(); });
    loop.exec();

    // endMeasurement has already stopped these timers in a normal run. Stopping them again has no
    // effect then, but covers a loop that was ended from elsewhere, such as by the application
    // quitting.
    hidePoll.stop();
    progressTimer.stop();
    // No submit can follow now that the progress timer is stopped. The writer is finished before
    // its failure count is read, once for the report and once for the exit code.
    checkpoint->finish();
    heartbeat->stop();
    // endMeasurement normally stores the trace. The check keeps finish from being called a second
    // time and replacing that trace with a later result.
    if (!report.contains(QStringLiteral("playbackTrace")))
        report.insert(QStringLiteral("playbackTrace"), PlaybackDiagnostics::finish());
    removeHooks();
    addClosingKeys();
    // Nothing that was not written whole reads as a success.
    if (!GuiOutputReport::save(setup.reportPath, report) || checkpoint->failedWrites() > 0)
        return WriteFailed;
    return verdict();
}

void GuiOutputRun::showWindow()
{
    // Tracing starts before the cue runtime and the window do, so their start-up falls inside the
    // trace.
    PlaybackDiagnostics::begin();
    engine.enableCueRuntime();
    window = std::make_unique<Window>(engine);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
    if (setup.effectsTab) {
        // If the window has no tab widget of this name, the option has no effect and the run goes
        // on.
        if (auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("ClipTabs")))
            tabs->setCurrentIndex(7);
    }
    elapsed.start();
    heartbeat = std::make_unique<DiagnosticHeartbeat>();
}

void GuiOutputRun::installHooks()
{
    // The route hook is simply set, and cleared on removal, whereas the preview hook below is
    // chained to the one already there.
    window->runtimeOutputs.onFrame = [this](const QString& outputId, const QVideoFrame& frame, qint64 mediaTimeUs) {
        onRouteFrame(outputId, frame, mediaTimeUs);
    };
    // The controller preview, the window's widget "PlayerPreview".
    preview = window->preview();
    if (preview) {
        previousPreviewHook = preview->compositor().onFrame;
        preview->compositor().onFrame = [this](const QVideoFrame& frame) { onPreviewFrame(frame); };
    }
    hooksInstalled = true;
}

void GuiOutputRun::removeHooks()
{
    // Called by endMeasurement, by exec and by the destructor. The flag lets just the first call
    // after installation act, and keeps the window pointer untouched if the run never got as far
    // as creating one.
    if (!hooksInstalled)
        return;
    window->runtimeOutputs.onFrame = nullptr;
    if (preview)
        preview->compositor().onFrame = previousPreviewHook;
    hooksInstalled = false;
}

// A GPU controller preview can be hidden at once; any other only once the output's own pictures
// are shared into it, so the operator never looks at an empty preview.
void GuiOutputRun::hidePreviewWhenAsked()
{
    // The variable must read as the integer 1; unset, empty or any other value leaves the preview
    // visible.
    if (qEnvironmentVariableIntValue("LUMORIN_HIDE_PLAYER_PREVIEW") != 1 || !preview)
        return;
    if (preview->compositor().outputStatistics().value(QStringLiteral("controllerRasterPreview")).toBool()) {
        hidePreview();
        return;
    }
    hidePoll.setInterval(HidePollMs);
    QObject::connect(&hidePoll, &QTimer::timeout, &loop, [this] {
        if (preview->compositor().outputStatistics().value(QStringLiteral("sharedOutputPreview")).toBool()) {
            // The poll is stopped first so that the preview is hidden once and previewHiddenAtMs
            // keeps the time of that moment.
            hidePoll.stop();
            hidePreview();
        }
    });
    hidePoll.start();
}

void GuiOutputRun::hidePreview()
{
    previewHiddenAtMs = elapsed.elapsed();
    preview->hide();
}

void GuiOutputRun::onRouteFrame(const QString& outputId, const QVideoFrame& frame, qint64 mediaTimeUs)
{
    // Extra outputs, invalid frames and pictures delivered while the engine is paused or stopped
    // are left out, so the counters describe playback of the primary output alone.
    if (outputId != PrimaryId || !frame.isValid() || engine.playbackState() != QMediaPlayer::PlayingState)
        return;
    const qint64 nowMs = elapsed.elapsed();
    // Taken before accept, which may move lastArrivalMs to the present frame; the gap further down
    // is the difference between the two.
    const qint64 previousArrivalMs = mediaCounters.lastArrivalMs;
    const bool fresh = mediaCounters.accept(mediaTimeUs, nowMs, 0);
    // The comparison is strict, so a preview hidden at 400 ms lets these counters start at 1400
    // ms, the first value above 400 + 999.
    if (previewHiddenAtMs >= 0 && nowMs > previewHiddenAtMs + HiddenSettleMs)
        hiddenPreviewCounters.accept(mediaTimeUs, nowMs, 0);
    const qint64 gapMs = mediaCounters.lastArrivalMs - previousArrivalMs;
    // A negative previous arrival means there is nothing to measure from. Arrivals at 5000 and
    // 5120 ms give a gap of 120 ms, filed as an entry of 120000 us that began 120000 us ago. The
    // scripted pause of 800 ms exceeds the limit too, since the arrivals on both sides of it are
    // compared directly.
    if (previousArrivalMs >= 0 && fresh && gapMs > MediaGapMs) {
        PlaybackDiagnostics::add(QStringLiteral("media.gap"), PlaybackDiagnostics::nowUs() - gapMs * 1000, gapMs * 1000,
                                 QJsonObject { { QStringLiteral("ptsUs"), mediaTimeUs } });
    }
}

void GuiOutputRun::onPreviewFrame(const QVideoFrame& frame)
{
    // The preview passes the frame's own start time with the cue's duration, turned from
    // milliseconds into microseconds. The route hook passes 0 there because its media time already
    // includes the offset of each loop cycle.
    if (frame.isValid() && engine.playbackState() == QMediaPlayer::PlayingState)
        previewCounters.accept(frame.startTime(), elapsed.elapsed(), engine.duration() * 1000);
    // Forwarded whether or not the frame was counted, so the preview behaves as it did without the
    // run.
    if (previousPreviewHook)
        previousPreviewHook(frame);
}

void GuiOutputRun::startProgress()
{
    checkpoint = std::make_unique<BenchmarkCheckpoint>(setup.progressPath());
    progressTimer.setTimerType(Qt::CoarseTimer);
    progressTimer.setInterval(ProgressIntervalMs);
    QObject::connect(&progressTimer, &QTimer::timeout, &loop, [this] { progressTick(); });
    progressTimer.start();
}

// Handed to the writer thread; a tick never waits for the disk.
void GuiOutputRun::progressTick()
{
    const PlaybackDiagnostics::Scope scope(QStringLiteral("benchmark.checkpoint"), QString(), 5000);
    checkpoint->submit(progressObject());
}

// The primary output's own statistics form the base and the general keys are added on top,
// replacing any of the same name. If no record has the primary id, the object holds just the
// general keys.
QJsonObject GuiOutputRun::progressObject() const
{
    const QJsonArray outputs = window->runtimeOutputs.statistics(false);
    QJsonObject progress;
    for (const QJsonValue& value : outputs) {
        if (value.toObject().value(QStringLiteral("outputId")).toString() == PrimaryId)
            progress = value.toObject();
    }
    progress.insert(QStringLiteral("allOutputs"), outputs);
    progress.insert(QStringLiteral("gpuPolicy"), QCoreApplication::instance()->property("gpuSelection").toJsonObject());
    progress.insert(QStringLiteral("qtD3dCopyPool"), QtMediaCopyPool::statistics());
    progress.insert(QStringLiteral("progressScope"), QStringLiteral("Compact counters; full timestamps and GPU inventory only in final report"));
    progress.insert(QStringLiteral("elapsedMs"), elapsed.elapsed());
    progress.insert(QStringLiteral("partial"), true);
    progress.insert(QStringLiteral("inputFps"), nominalFps());
    progress.insert(QStringLiteral("mediaFrameMetrics"), GuiOutputReport::progressMediaMetrics(mediaCounters));
    return progress;
}

// Every cue is triggered in list order: the primary cue and the copy of each extra output.
void GuiOutputRun::startScript()
{
    QTimer::singleShot(PlayAtMs, Qt::PreciseTimer, &loop, [this] {
        for (qsizetype i = 0; i < engine.cues.size(); ++i)
            engine.command(QStringLiteral("play"), QJsonObject());
    });
    // A continuous run leaves paused and resumed false; verdict does not look at them in that
    // case.
    if (setup.continuous)
        return;
    QTimer::singleShot(PauseAtMs, Qt::CoarseTimer, &loop, [this] {
        engine.command(QStringLiteral("pause"), QJsonObject());
        // The state is read as soon as the command returns, so the engine must have changed state
        // by then for the check in verdict to pass. The same holds for resumed below.
        paused = engine.playbackState() == QMediaPlayer::PausedState;
    });
    QTimer::singleShot(ResumeAtMs, Qt::CoarseTimer, &loop, [this] {
        engine.command(QStringLiteral("resume"), QJsonObject());
        resumed = engine.playbackState() == QMediaPlayer::PlayingState;
    });
}

void GuiOutputRun::endMeasurement()
{
    // Taken out first, so that no frame arriving during the work below changes the counters after
    // the measured time.
    removeHooks();
    hidePoll.stop();
    heartbeat->stop();
    progressTimer.stop();
    // The event is signalled before the statistics are collected, so whoever waits for it need not
    // wait for that work. Without an event the report says false, which has no influence on the
    // exit code.
    const bool signalled = event.exists() && event.signal();
    const qint64 endMs = elapsed.elapsed();
    // This assignment replaces the whole report, so each insert has to come after it.
    report = window->externalOutputStatistics(PrimaryId);
    report.insert(QStringLiteral("measurementEndSignalled"), signalled);
    report.insert(QStringLiteral("measurementEndMs"), endMs);
    report.insert(QStringLiteral("allOutputs"), window->runtimeOutputs.statistics(true));
    report.insert(QStringLiteral("nominalFps"), nominalFps());
    report.insert(QStringLiteral("playbackTrace"), PlaybackDiagnostics::finish());
    // The figures and the trace are complete before the show is stopped, which keeps the stop out
    // of them. The loop then runs on for 300 ms so that the output can close before addClosingKeys
    // asks whether it is still active.
    engine.command(QStringLiteral("stop"), QJsonObject());
    QTimer::singleShot(StopSettleMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
}

// 0.0 stands for an unknown rate, either because there is no player or because the medium names no
// frame rate.
double GuiOutputRun::nominalFps() const
{
    const ThreadedPlayer* player = engine.mediaPlayer();
    return player ? player->metaData().value(QMediaMetaData::VideoFrameRate).toDouble() : 0.0;
}

void GuiOutputRun::addClosingKeys()
{
    QJsonObject closing {
        { "mediaFrameMetrics", GuiOutputReport::mediaMetrics(mediaCounters) },
        { "previewFrameMetrics", GuiOutputReport::previewMetrics(previewCounters) },
        { "previewHiddenAtMs", previewHiddenAtMs },
        { "playerPreviewVisibleAtEnd", preview && preview->isVisible() },
        { "hiddenPreviewMediaMetrics", GuiOutputReport::hiddenPreviewMetrics(hiddenPreviewCounters) },
        { "controllerPreview", preview ? preview->compositor().outputStatistics() : QJsonObject() },
        { "controllerSurfaceType", window->windowHandle() ? int(window->windowHandle()->surfaceType()) : -1 },
        { "controllerSwapInterval", window->windowHandle() ? window->windowHandle()->requestedFormat().swapInterval() : -1 },
        { "pooledLinkedTransportRestarts", engine.statistics.pooledLinkedTransportRestarts },
        { "audioStartCatchups", engine.statistics.audioStartCatchups },
        { "transportClocks", QJsonObject { { "runtimeClockedStarts", engine.statistics.runtimeClockedStarts },
                                           { "maxChildTimerStarts", qint64(engine.statistics.maxChildTimerStarts) },
                                           { "activeChildTimersSeen", engine.statistics.activeChildTimersSeen } } },
        { "outputRouteUpdates", window->property("outputRouteUpdates").toLongLong() },
        { "inspectorConfigUpdates", window->property("inspectorConfigUpdates").toLongLong() },
        { "continuousBenchmark", setup.continuous },
        { "gpuPolicy", QCoreApplication::instance()->property("gpuSelection").toJsonObject() },
        { "qtD3dCopyPool", QtMediaCopyPool::statistics() },
        { "stackDiagnostic", heartbeat->sharing() },
        { "displays", displayTopology() },
        { "windowScreen", window->screen() ? window->screen()->name() : QString() },
        { "displayScope", "Attached displays only; output config identifies the actual path. NDI does not qualify a physical HDMI output." },
        { "audioAcceptanceScope", setup.isMonitor() ? "Monitor video test uses silent local audio; physical audio not qualified"
                                                     : "Embedded output counters; physical audible A/V sync not qualified" },
        { "extraOutputCount", setup.extraOutputCount },
        { "sourceMetricClock", "Continuous routed PTS including cycle offset; covers trimmed loop repetitions" },
        { "config", setup.output },
        { "inputFps", report.value(QStringLiteral("nominalFps")).toDouble(0.0) },
        { "paused", paused },
        { "resumed", resumed },
        { "stopped", !window->externalOutputStatistics(QString()).value(QStringLiteral("active")).toBool() },
        { "kind", setup.output.value(QStringLiteral("kind")) },
        { "version", QCoreApplication::applicationVersion() },
        { "scope", setup.continuous ? "Real Window continuous playback, cue runtime and AV output; no automatic show approval"
                                    : "Real Window, media decoding, cue routing, pause/resume/stop; short AV smoke test" },
        { "progressWriteFailures", qint64(checkpoint->failedWrites()) },
    };
    // insert replaces a key that is already there, so these values win over equally named ones
    // from the output statistics.
    for (auto it = closing.constBegin(); it != closing.constEnd(); ++it)
        report.insert(it.key(), it.value());
}

// Works mostly from the finished report, and "stopped" enters it in addClosingKeys, so that must
// have run before. The first failed check decides, and all of them share one exit code.
int GuiOutputRun::verdict() const
{
    // A monitor output has to be visible; any other kind must have been configured exactly once,
    // so a reconfiguration during the run fails it.
    const bool outputConfigured = setup.isMonitor() ? report.value(QStringLiteral("monitorVisible")).toBool()
                                                    : integerOf(report, "configurationChanges") == 1;
    if (!outputConfigured)
        return VerdictFailed;
    // Embedded audio needs at least 1001 nonzero samples, which silence cannot supply, and no
    // failure at all.
    if (setup.embeddedAudio()
        && (integerOf(report, "audioNonzeroSamples") <= 1000 || integerOf(report, "audioFailures") != 0))
        return VerdictFailed;
    if (!setup.continuous && !(paused && resumed))
        return VerdictFailed;
    if (!report.value(QStringLiteral("stopped")).toBool())
        return VerdictFailed;
    // Both ends are checked: at least 61 frames in the output's statistics and at least 31
    // accepted by the route hook.
    if (integerOf(report, "frames") <= 60 || mediaCounters.accepted <= 30)
        return VerdictFailed;
    // A preview that shares the output's pictures is exempt, as such updates need not pass through
    // the preview's frame callbacks; otherwise 31 preview frames are required.
    if (!report.value(QStringLiteral("primaryPreviewShared")).toBool() && integerOf(report, "previewFrames") < 31)
        return VerdictFailed;
    return 0;
}

} // namespace

// Options are read before the engine is created, so a bad command line returns without starting
// one. The event, the setup and the engine are declared ahead of the run, which refers to them,
// and are therefore destroyed after it.
int guiOutputSelfTest(const QStringList& arguments)
{
    BenchmarkMeasurement event(BenchmarkMeasurement::nameFromEnvironment());
    const CommandLine commandLine(arguments);
    GuiOutputSetup setup(commandLine);
    int failure = setup.readOptions();
    if (failure != 0)
        return failure;
    Engine engine;
    failure = setup.buildShow(engine);
    if (failure != 0)
        return failure;
    GuiOutputRun run(setup, engine, event);
    return run.exec();
}
