/*
 * Plays one cue in a real window, deletes the window while the cue should still be playing, and
 * checks that playback had stopped by the time the preview canvas was destroyed. The engine
 * outlives the window, so its state can be read from the preview's destroyed signal and again
 * after the deletion. The findings go into a report that is written as JSON and turned into the
 * exit code; setup failures return earlier, without a report. Settings and user data are
 * redirected to a temporary folder before the engine and the window exist.
 */
#include "selfcheck/windowlifecycleselftest.h"

#include "app/commandline.h"
#include "engine/engine.h"
#include "selfcheck/dialogwatch.h"
#include "ui/shell/controllerpreviewpolicy.h"
#include "ui/shell/window.h"
#include "video/videocanvas.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QVideoSink>
#include <QWindow>

namespace {

struct Report
{
    bool rasterRequested = false;
    // Starts true because a raster preview that was not requested cannot fail; the findings below
    // have to be earned.
    bool rasterReady = true;
    bool playingBeforeWindowDestruction = false;
    bool stoppedBeforeGuiResourcesDisappear = false;
    bool stoppedAtPreviewDestruction = false;

    bool passed() const
    {
        return playingBeforeWindowDestruction && stoppedBeforeGuiResourcesDisappear && stoppedAtPreviewDestruction && rasterReady;
    }

    void write() const
    {
        // The relative name puts the report in the working directory, outside the temporary folder
        // that is removed at the end. If it cannot be opened, the exit code alone carries the
        // result.
        QSaveFile file(QStringLiteral("window-lifecycle-test.json"));
        if (!file.open(QIODevice::WriteOnly))
            return;
        // Written by hand: the keys keep the order in which the check decides them.
        const QList<QPair<const char*, bool>> keys = { { "rasterRequested", rasterRequested },
                                                       { "rasterReady", rasterReady },
                                                       { "playingBeforeWindowDestruction", playingBeforeWindowDestruction },
                                                       { "stoppedBeforeGuiResourcesDisappear", stoppedBeforeGuiResourcesDisappear },
                                                       { "stoppedAtPreviewDestruction", stoppedAtPreviewDestruction },
                                                       { "passed", passed() } };
        QStringList lines;
        for (const auto& [key, value] : keys)
            lines << QStringLiteral("    \"%1\": %2").arg(QLatin1String(key), value ? QStringLiteral("true") : QStringLiteral("false"));
        file.write(QStringLiteral("{\n%1\n}\n").arg(lines.join(QStringLiteral(",\n"))).toUtf8());
        // Without the commit QSaveFile discards what was written.
        file.commit();
    }

    int exitCode() const
    {
        // The first failure in this order decides: with neither raster nor playback the code is
        // 656, not 653.
        if (!rasterReady)
            return 656;
        if (!playingBeforeWindowDestruction)
            return 653;
        if (!stoppedBeforeGuiResourcesDisappear || !stoppedAtPreviewDestruction)
            return 654;
        return 0;
    }
};

void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void waitForVideo(const Engine& engine)
{
    // Gives up after about five seconds without reporting it, so the caller has to test hasVideo()
    // itself. The closing 80 ms of events run in either case.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!engine.hasVideo() && elapsed.elapsed() <= 4999) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    runEventLoopFor(80);
}

// The GPU controller preview came up: the canvas composes for its role, decoded frames arrive
// on its renderer's device, and the window renders on a raster surface.
bool rasterReady(const Window& window, const VideoCanvas& preview)
{
    return preview.compositor().role() == VideoRole::ControllerPreview && preview.sink()->rhi() && window.windowHandle()
        && window.windowHandle()->surfaceType() == QSurface::RasterSurface;
}

}

int windowLifecycleSelfTest(const QStringList& arguments)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return 650;
    // Must come before the engine and the window are created, so that settings they open in the
    // default format land in the temporary folder.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    QCoreApplication::instance()->setProperty("userDataDirectory", folder.filePath(QStringLiteral("Documents")));
    const QString holding = folder.filePath(QStringLiteral("holding.png"));
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(QColor(20, 80, 120));
    if (!image.save(holding, "PNG"))
        return 651;
    const CommandLine commandLine(arguments);
    Engine engine;
    // The cue is decoded and followed, not played on a sound card.
    engine.externalAudio = true;
    // The generated picture is the fallback when no --media is given.
    engine.addMedia({ commandLine.value(QStringLiteral("--media"), holding) });
    if (engine.cues.isEmpty())
        return 652;
    QJsonObject cue = engine.cues.at(0).toObject();
    cue.insert(QStringLiteral("videoEndAction"), QStringLiteral("Hold"));
    engine.cues.replace(0, cue);
    engine.enableCueRuntime();

    // A dialog the window opens meanwhile would hold the check; the watch closes it.
    DialogWatch watch;
    Report report;
    // Allocated by hand because the moment of deletion is what is being tested; each return from
    // here on has to delete it first.
    auto* window = new Window(engine);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
    // A missing widget and one of another type both give null here, and so code 655.
    auto* preview = dynamic_cast<VideoCanvas*>(window->findChild<QWidget*>(QStringLiteral("PlayerPreview")));
    if (!preview) {
        delete window;
        return 655;
    }
    // Emitted while the preview is being destroyed, so the lambda uses only the report and the
    // engine, which both outlive the window.
    QObject::connect(preview, &QObject::destroyed, [&report, &engine] {
        report.stoppedAtPreviewDestruction = engine.playbackState() == QMediaPlayer::StoppedState;
    });
    if (!engine.command(QStringLiteral("play"), {})) {
        delete window;
        return 652;
    }
    waitForVideo(engine);
    // Shows that there was something to stop; otherwise a cue that never played would pass both
    // stop checks.
    report.playingBeforeWindowDestruction = engine.hasVideo() && engine.playbackState() == QMediaPlayer::PlayingState;
    report.rasterRequested = controllerRasterPreviewAllowed();
    // Evaluated before the deletion, as it needs the window and the preview alive.
    report.rasterReady = !report.rasterRequested || rasterReady(*window, *preview);
    // Destroys the preview as well, so the lambda connected above runs within this statement.
    delete window;
    report.stoppedBeforeGuiResourcesDisappear = engine.playbackState() == QMediaPlayer::StoppedState;
    // Stops by hand only after the finding is recorded, so the failure is still reported.
    if (!report.stoppedBeforeGuiResourcesDisappear)
        engine.command(QStringLiteral("stop"), {});
    // Lets queued events run while the engine still exists.
    runEventLoopFor(50);
    report.write();
    return report.exitCode();
}
