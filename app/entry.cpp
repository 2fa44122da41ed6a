#include "app/entry.h"

#include "app/commandline.h"
#include "app/diagnosticapplication.h"
#include "app/exitstatus.h"
#include "app/modedispatch.h"
#include "app/showrun.h"
#include "app/startup.h"
#include "video/canvasmonitorwindows.h"
#include "video/gpu/gpuoutputcompositors.h"
#include "video/gpupreference.h"

#include <QGuiApplication>
#include <QSettings>
#include <QVariant>

#include <memory>

namespace {

// The GPU canvases need a desktop session (X11 or Wayland); the offscreen platform and
// measurement runs paint on the processor unless asked otherwise. A session whose OpenGL
// context cannot be made is left to each canvas, which falls back and says so.
bool decideGpuVideo(const CommandLine& commandLine)
{
    if (commandLine.has(QStringLiteral("--cpu-video")))
        return false;
    if (commandLine.isMeasurementRun() && !commandLine.has(QStringLiteral("--gpu-video")))
        return false;
    return GpuPreference::gpuVideoPlatform(QGuiApplication::platformName());
}

// Everything the program does between making its application object and destroying it.
int runModes(DiagnosticApplication& application)
{
    // The output routes make their monitor windows through this factory; the core makes none.
    installMonitorWindows(std::make_shared<CanvasMonitorWindows>());
    // Off-screen output routes and the controller preview render on GPU renderers of their own
    // where GPU video is on and a renderer starts.
    installGpuOutputCompositors();
    Startup::identify(application);
    Startup::loadLanguage(application);

    const ModeDispatch modes(defaultModeTable());
    {
        const CommandLine early(QCoreApplication::arguments());
        if (const std::optional<int> result = modes.run('A', early))
            return *result;
    }
    Startup::applyPolicyAndLook();
    {
        const CommandLine early(QCoreApplication::arguments());
        if (const std::optional<int> result = modes.run('B', early))
            return *result;
    }

    // The run's settings object stays open until the run ends.
    const auto settings = std::make_unique<QSettings>();
    const auto commandLine = std::make_unique<CommandLine>(QCoreApplication::arguments());
    application.setProperty("legacyGpuReadback", commandLine->has(QStringLiteral("--legacy-gpu-readback")));
    const bool gpuVideo = decideGpuVideo(*commandLine);
    application.setProperty("gpuVideoEnabled", gpuVideo);
    qInfo("Lumorin video composition: %s", gpuVideo ? "GPU" : "CPU");
    qInfo("Lumorin threads run at nice %d", Startup::threadNice());
    if (const std::optional<int> result = modes.run('C', *commandLine))
        return *result;
    return ShowRun::exec(*commandLine, modes, *settings);
}

} // namespace

int qMain(int argc, char** argv)
{
    Startup::prepareProcess();
    Startup::chooseOffscreenWithoutDisplay(argc, argv);
    DiagnosticApplication application(argc, argv);
    const int result = runModes(application);
    // Known before the application object goes: a teardown that cannot finish still ends the
    // process with it.
    ExitStatus::remember(result);
    return result;
}
