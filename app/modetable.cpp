// The fixed order in which the entry function tests its modes. The first present option wins.
// A subsystem that is not part of this build keeps its row, answering "not available".
#include "app/diagnosticapplication.h"
#include "app/modedispatch.h"
#include "measure/benchmarkcheckpoint.h"
#include "measure/benchmarkmeasurement.h"
#include "measure/benchmarkmetricsselftest.h"
#include "measure/manualcapture.h"
#include "selfcheck/clipworkspaceselftest.h"
#include "selfcheck/codecselftest.h"
#include "selfcheck/coreselftest.h"
#include "selfcheck/rendercheck.h"
#include "selfcheck/timelineselftest.h"
#include "selfcheck/windowlifecycleselftest.h"
#include "selfcheck/cueoutputsselftest.h"
#include "selfcheck/cueprimingselftest.h"
#include "selfcheck/cuereorderselftest.h"
#include "selfcheck/cueruntimeselftest.h"
#include "selfcheck/dmx_test.h"
#include "selfcheck/embeddedaudio_test.h"
#include "selfcheck/languageselftest.h"
#include "selfcheck/mediaimportselftest.h"
#include "selfcheck/externalvideotest.h"
#include "selfcheck/gpuoutputbenchmark.h"
#include "selfcheck/guioutputrun.h"
#include "selfcheck/mediabenchmark.h"
#include "selfcheck/ndireceivetest.h"
#include "selfcheck/midi_test.h"
#include "selfcheck/outputpixelsselftest.h"
#include "selfcheck/outputsselftest.h"
#include "selfcheck/projectsselftest.h"
#include "selfcheck/proxyimageselftest.h"
#include "selfcheck/projectpathsselftest.h"
#include "selfcheck/settingsselftest.h"
#include "selfcheck/updateselftest.h"
#include "selfcheck/videoframeselftest.h"
#include "selfcheck/videolayoutselftest.h"
#include "selfcheck/waveform_test.h"
#include "video/gpu/qtmediacopypool.h"

#include <QCoreApplication>
#include <QVariant>

#include <initializer_list>

namespace {

// The base of the overloads below. showRun stays empty and insideEventLoop false, so a caller that
// needs either sets it on the returned row before adding it to the list.
ModeRow row(char stage, const char* option, std::function<int(const CommandLine&)> run)
{
    ModeRow mode;
    mode.stage = stage;
    mode.option = QString::fromLatin1(option);
    mode.run = std::move(run);
    return mode;
}

// A mode that needs nothing from the command line.
ModeRow row(char stage, const char* option, int (*selfTest)())
{
    // The lambda takes a CommandLine, so this call picks the std::function overload above and does
    // not call itself.
    return row(stage, option, [selfTest](const CommandLine&) { return selfTest(); });
}

// A mode that reads only the command line's arguments.
ModeRow row(char stage, const char* option, int (*test)(const QStringList&))
{
    return row(stage, option, [test](const CommandLine& commandLine) { return test(commandLine.arguments()); });
}

// A mode whose subsystem this build does not contain: it answers "not available".
ModeRow unavailable(char stage, const char* option)
{
    // Copied into a QString that the lambda holds by value, since the row is run long after this
    // function has returned.
    const QString name = QString::fromLatin1(option);
    return row(stage, option, [name](const CommandLine&) { return modeNotAvailable(name); });
}

// A run of such modes, in their order.
void addUnavailable(QList<ModeRow>& rows, char stage, std::initializer_list<const char*> options)
{
    for (const char* option : options)
        rows << unavailable(stage, option);
}

// Meaningful from stage C on: runModes() sets the property after stage B, and until then the
// missing property reads as false.
bool gpuVideoEnabled()
{
    return QCoreApplication::instance()->property("gpuVideoEnabled").toBool();
}

} // namespace

QList<ModeRow> defaultModeTable()
{
    // Rows are tried from top to bottom within a stage, so moving one changes which mode wins when
    // two options are given. The stage letter sets how much of the program exists when the mode
    // runs.
    QList<ModeRow> rows;
    // Stage A
    rows << row('A', "--measurement-sync-self-test", BenchmarkMeasurement::selfTest);
    rows << row('A', "--benchmark-checkpoint-self-test", BenchmarkCheckpoint::selfTest);
    // Works only because the application object is a DiagnosticApplication, whose notify()
    // produces the record this check looks for.
    rows << row('A', "--gui-diagnostics-self-test", DiagnosticApplication::selfTest);
    rows << row('A', "--ndi-receive-test", ndiReceiveTest);
    // Uses the same function as the CPU branch of --output-test, but at stage A, before the look
    // is applied and the settings object is made.
    rows << row('A', "--output-probe", externalVideoTest);
    // Stage B
    rows << row('B', "--update-self-test", updateSelfTest);
    // Options are compared whole, so "--update-self-test" does not select this row although it
    // ends in the same letters.
    rows << row('B', "--self-test", coreSelfTest);
    rows << row('B', "--waveform-self-test", waveformSelfTest);
    rows << row('B', "--timeline-self-test", timelineSelfTest);
    // Stage C
    rows << row('C', "--media-import-self-test", mediaImportSelfTest);
    rows << row('C', "--proxy-image-self-test", proxyImageSelfTest);
    rows << row('C', "--window-lifecycle-self-test", windowLifecycleSelfTest);
    rows << row('C', "--cue-outputs-self-test", cueOutputsSelfTest);
    rows << row('C', "--cue-runtime-self-test", cueRuntimeSelfTest);
    rows << row('C', "--cue-audio-priming-self-test", cuePrimingSelfTest);
    rows << row('C', "--gpu-copy-pool-self-test", QtMediaCopyPool::selfTest);
    ModeRow guiOutput = row('C', "--gui-output-self-test", guiOutputSelfTest);
    // Has to be set before the row is added, because the list stores a copy.
    guiOutput.insideEventLoop = true;
    rows << guiOutput;
    rows << row('C', "--embedded-audio-self-test", embeddedAudioSelfTest);
    rows << row('C', "--output-pixels-self-test", externalVideoPixelTest);
    // The GPU question is asked when the mode runs, not when the table is built. The table is made
    // before the video decision, so an answer taken here would be false in every run. As
    // --output-test counts as a measurement run, it reaches the GPU branch only together with
    // --gpu-video, without --cpu-video and on a platform GpuPreference accepts.
    rows << row('C', "--output-test", [](const CommandLine& commandLine) {
        // The GPU benchmark only where video renders on the GPU, else the CPU output test.
        if (gpuVideoEnabled())
            return gpuOutputBenchmark(commandLine.arguments());
        return externalVideoTest(commandLine.arguments());
    });
    rows << row('C', "--benchmark-media", [](const CommandLine& commandLine) {
        // The benchmark gets the parsed settings and the raw arguments side by side; defaults such
        // as 8000 ms are present only in the settings.
        return benchmarkMedia(MediaBenchmarkSettings::fromCommandLine(commandLine), commandLine.arguments());
    });
    rows << row('C', "--benchmark-metrics-self-test", benchmarkMetricsSelfTest);
    rows << row('C', "--project-paths-self-test", projectPathsSelfTest);
    rows << row('C', "--clip-workspace-self-test", clipWorkspaceSelfTest);
    rows << row('C', "--video-layout-self-test", videoLayoutSelfTest);
    rows << row('C', "--cue-reorder-self-test", cueReorderSelfTest);
    rows << row('C', "--language-self-test", languageSelfTest);
    // Not the same option as --render-check in stage E. It is no measurement option and does not
    // end in "self-test", so by itself it makes neither isMeasurementRun() nor isCheckRun() true.
    rows << row('C', "--splash-render-check", splashRenderCheck);
    rows << row('C', "--video-self-test", videoFrameSelfTest);
    rows << row('C', "--source-alpha-self-test", sourceAlphaSelfTest);
    rows << row('C', "--codec-self-test", [](const CommandLine& commandLine) {
        const CodecCheckSettings settings = CodecCheckSettings::fromCommandLine(commandLine);
        return codecSelfTest(settings.fixtureFolder, settings.reportPath, settings.alphaRequired);
    });
    rows << row('C', "--manual-capture", [](const CommandLine& commandLine) {
        // "--manual-capture out --manual-language English" calls captureManual with "out" and
        // "English"; "--manual-capture" alone uses both fallbacks.
        return captureManual(commandLine.value(QStringLiteral("--manual-capture"), QStringLiteral("docs/manual/images")),
                             commandLine.value(QStringLiteral("--manual-language"), QStringLiteral("Deutsch")));
    });
    // Stage D: after the show run's Engine and Api exist
    rows << row('D', "--dmx-self-test", dmxSelfTest);
    rows << row('D', "--midi-self-test", midiSelfTest);
    // Stage E: without --headless, after the DMX and MIDI decision
    ModeRow projects = unavailable('E', "--projects-self-test");
    // showRun takes precedence once an Engine is passed. The run that unavailable() put in stays
    // as the answer for a call without one: it returns 254, where an empty std::function would
    // throw.
    projects.showRun = projectsSelfTest;
    rows << projects;
    ModeRow outputs = unavailable('E', "--outputs-self-test");
    outputs.showRun = outputsSelfTest;
    rows << outputs;
    ModeRow settings = unavailable('E', "--settings-self-test");
    settings.showRun = settingsSelfTest;
    rows << settings;
    // Named in both isMeasurementRun() and isCheckRun(), so this mode paints on the processor
    // unless --gpu-video is given.
    ModeRow render = unavailable('E', "--render-check");
    render.showRun = windowRenderCheck;
    rows << render;
    // ModeDispatch moves this list into its own table, and the pointers match() returns point into
    // that table, so they are valid only while the dispatch object lives.
    return rows;
}
