// The fixed order in which the entry function tests its modes. The first present option wins.
// A subsystem that is not part of this build keeps its row, answering "not available".
#include "app/modedispatch.h"
#include "selfcheck/codecselftest.h"
#include "selfcheck/cueprimingselftest.h"
#include "selfcheck/cueruntimeselftest.h"
#include "selfcheck/dmx_test.h"
#include "selfcheck/embeddedaudio_test.h"
#include "selfcheck/externalvideotest.h"
#include "selfcheck/ndireceivetest.h"
#include "selfcheck/midi_test.h"
#include "selfcheck/outputpixelsselftest.h"
#include "selfcheck/videoframeselftest.h"
#include "video/gpu/qtmediacopypool.h"

#include <QCoreApplication>
#include <QVariant>

namespace {

ModeRow row(char stage, const char* option, std::function<int(const CommandLine&)> run = {})
{
    ModeRow mode;
    mode.stage = stage;
    mode.option = QString::fromLatin1(option);
    if (run) {
        mode.run = std::move(run);
    } else {
        const QString name = mode.option;
        mode.run = [name](const CommandLine&) { return modeNotAvailable(name); };
    }
    return mode;
}

bool gpuVideoEnabled()
{
    return QCoreApplication::instance()->property("gpuVideoEnabled").toBool();
}

} // namespace

QList<ModeRow> defaultModeTable()
{
    QList<ModeRow> rows;
    // Stage A
    rows << row('A', "--measurement-sync-self-test");
    rows << row('A', "--benchmark-checkpoint-self-test");
    rows << row('A', "--gui-diagnostics-self-test");
    rows << row('A', "--ndi-receive-test",
                [](const CommandLine& commandLine) { return ndiReceiveTest(commandLine.arguments()); });
    rows << row('A', "--output-probe",
                [](const CommandLine& commandLine) { return externalVideoTest(commandLine.arguments()); });
    // Stage B
    rows << row('B', "--update-self-test");
    rows << row('B', "--self-test");
    rows << row('B', "--waveform-self-test");
    rows << row('B', "--timeline-self-test");
    // Stage C
    rows << row('C', "--media-import-self-test");
    rows << row('C', "--proxy-image-self-test");
    rows << row('C', "--window-lifecycle-self-test");
    rows << row('C', "--cue-outputs-self-test");
    rows << row('C', "--cue-runtime-self-test", [](const CommandLine&) { return cueRuntimeSelfTest(); });
    rows << row('C', "--cue-audio-priming-self-test", [](const CommandLine&) { return cuePrimingSelfTest(); });
    rows << row('C', "--gpu-copy-pool-self-test", [](const CommandLine&) { return QtMediaCopyPool::selfTest(); });
    ModeRow guiOutput = row('C', "--gui-output-self-test");
    guiOutput.insideEventLoop = true;
    rows << guiOutput;
    rows << row('C', "--embedded-audio-self-test", [](const CommandLine&) { return embeddedAudioSelfTest(); });
    rows << row('C', "--output-pixels-self-test", [](const CommandLine&) { return externalVideoPixelTest(); });
    rows << row('C', "--output-test", [](const CommandLine& commandLine) {
        // The GPU benchmark only where video renders on the GPU, else the CPU output test.
        if (gpuVideoEnabled())
            return modeNotAvailable(QStringLiteral("--output-test (GPU output benchmark)"));
        return externalVideoTest(commandLine.arguments());
    });
    rows << row('C', "--benchmark-media", [](const CommandLine& commandLine) {
        const MediaBenchmarkSettings settings = MediaBenchmarkSettings::fromCommandLine(commandLine);
        Q_UNUSED(settings);
        return modeNotAvailable(QStringLiteral("--benchmark-media"));
    });
    rows << row('C', "--benchmark-metrics-self-test");
    rows << row('C', "--project-paths-self-test");
    rows << row('C', "--clip-workspace-self-test");
    rows << row('C', "--video-layout-self-test");
    rows << row('C', "--cue-reorder-self-test");
    rows << row('C', "--language-self-test");
    rows << row('C', "--splash-render-check");
    rows << row('C', "--video-self-test", [](const CommandLine&) { return videoFrameSelfTest(); });
    rows << row('C', "--source-alpha-self-test", [](const CommandLine&) { return sourceAlphaSelfTest(); });
    rows << row('C', "--codec-self-test", [](const CommandLine& commandLine) {
        const CodecCheckSettings settings = CodecCheckSettings::fromCommandLine(commandLine);
        return codecSelfTest(settings.fixtureFolder, settings.reportPath, settings.alphaRequired);
    });
    rows << row('C', "--manual-capture");
    // Stage D: after the show run's Engine and Api exist
    rows << row('D', "--dmx-self-test", [](const CommandLine&) { return dmxSelfTest(); });
    rows << row('D', "--midi-self-test", [](const CommandLine&) { return midiSelfTest(); });
    // Stage E: without --headless, after the DMX and MIDI decision
    rows << row('E', "--projects-self-test");
    rows << row('E', "--outputs-self-test");
    rows << row('E', "--settings-self-test");
    rows << row('E', "--render-check");
    return rows;
}
