/*
 * Turns the form's switches and the list of media into an ordered list of test cases, each with
 * the finished argument list for its engine. findMedia() supplies the sorted list, and plan()
 * appends group after group to one list through the add functions. Decode cases name their medium
 * by folder and list position, not by path, so plan() needs the list in the order findMedia() gave
 * it. The GUI case passes the path itself.
 */
#include "tester/customplanner.h"

#include "engine/mediaformats.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace CustomPlanner {

namespace {

using namespace EngineArguments;

const QString fullHd = QStringLiteral("1920x1080");
// The one argument that separates a GPU case from its CPU readback partner.
const QString gpuPresentOnly = QStringLiteral("--gpu-present-only");
const NdiFormat ndiFormats[] = { { 1280, 720, 25 }, { 1920, 1080, 25 }, { 3840, 2160, 25 }, { 3840, 2160, 50 } };
const int engineCounts[] = { 2, 4 };
const QString compositionRasters[] = { QStringLiteral("3840x2160"), QStringLiteral("7680x4320") };

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// A case measured on the GPU and, when the comparison is switched on, the same case read back
// through the CPU right after it.
void addDecodePair(QList<TestCase>& cases, const QString& gpuName, const QString& cpuName, const QStringList& arguments,
                   const QStringList& extra, const PlanInputs& inputs)
{
    TestCases::add(cases, gpuName, CaseKind::decode, arguments + extra + QStringList { gpuPresentOnly }, false, false);
    if (inputs.switches.cpuReadback)
        TestCases::add(cases, cpuName, CaseKind::decode, arguments + extra, false, false);
}

void addMediaCases(QList<TestCase>& cases, const QStringList& mediaFiles, const PlanInputs& inputs)
{
    for (int index = 0; index < mediaFiles.size(); ++index) {
        // Only a label: files of the same name in two subfolders share it, and the index tells
        // them apart.
        const QString name = fileName(mediaFiles.at(index));
        addDecodePair(cases, QStringLiteral("GPU playback / ") + name, QStringLiteral("CPU readback / ") + name,
                      decode(inputs.mediaFolder, index, inputs.durationSeconds, fullHd), {}, inputs);
    }
}

// The variants all play the first medium, whatever its kind.
void addFirstMediumVariants(QList<TestCase>& cases, const PlanInputs& inputs)
{
    // With all switches on this adds up to 13 cases: six for effects, three for engine counts and
    // linking, four for rasters.
    const QStringList first = decode(inputs.mediaFolder, 0, inputs.durationSeconds, fullHd);
    if (inputs.switches.effects) {
        for (EffectChain chain : effectChains) {
            addDecodePair(cases, QStringLiteral("GPU FX / ") + chainName(chain),
                          QStringLiteral("CPU readback FX / ") + chainName(chain), first,
                          { QStringLiteral("--video-layout"), layoutJson(chain) }, inputs);
        }
    }
    if (inputs.switches.multiEngine) {
        // These cases are added directly rather than in pairs, so the CPU readback switch has no
        // influence on them.
        for (int count : engineCounts) {
            TestCases::add(cases, QStringLiteral("GPU / %1 independent engines").arg(count), CaseKind::decode,
                           first + QStringList { QStringLiteral("--players"), QString::number(count),
                                                 QStringLiteral("--repeat-source"), gpuPresentOnly },
                           false, false);
        }
        TestCases::add(cases, QStringLiteral("GPU / Linked media + audio"), CaseKind::decode,
                       first + QStringList { QStringLiteral("--linked"), gpuPresentOnly }, false, false);
    }
    if (inputs.switches.composition) {
        // The arguments are built anew for each raster, because the shared list above already
        // carries 1920x1080.
        for (const QString& raster : compositionRasters) {
            addDecodePair(cases, QStringLiteral("GPU output raster / ") + raster,
                          QStringLiteral("CPU readback raster / ") + raster,
                          decode(inputs.mediaFolder, 0, inputs.durationSeconds, raster), {}, inputs);
        }
    }
}

void addNdiCases(QList<TestCase>& cases, const PlanInputs& inputs)
{
    for (const NdiFormat& format : ndiFormats) {
        TestCases::add(cases, QStringLiteral("NDI %1x%2 / %3 + stereo").arg(format.width).arg(format.height).arg(format.fps),
                       CaseKind::ndi, ndiWithAudio(format, inputs.durationSeconds), true, true);
    }
    TestCases::add(cases, QStringLiteral("NDI 4K / audio disabled"), CaseKind::ndi,
                   ndiAudioDisabled(inputs.durationSeconds), true, false);
}

} // namespace

QStringList findMedia(const QString& mediaFolder)
{
    QStringList media;
    // An empty text must stop here, since QDir would take it as the current directory.
    if (mediaFolder.isEmpty())
        return media;
    // The path below the folder is taken between absolute paths: a relative folder text would
    // otherwise be read once more against itself.
    const QDir folder(mediaFolder);
    // "D:/media" and "D:/media/" both lead to "D:/media/clip.mov", without a doubled slash.
    const QString joint = mediaFolder.endsWith(QLatin1Char('/')) ? mediaFolder : mediaFolder + QLatin1Char('/');
    QDirIterator walk(mediaFolder, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        if (MediaFormats::isVideo(walk.fileName()))
            media << joint + folder.relativeFilePath(walk.fileInfo().absoluteFilePath());
    }
    // The directory walk promises no order; sorting gives each medium a repeatable index and
    // settles which one comes first for the variants.
    media.sort(Qt::CaseInsensitive);
    return media;
}

void addGuiCase(QList<TestCase>& cases, const QString& medium, int seconds, bool soak, const PlanInputs& inputs)
{
    // Durations are looked up by the exact path text, so the medium must be spelled as it was when
    // the durations were stored.
    const int loopRange = loopRangeMs(inputs.mediaDurations, medium, soak);
    const QString name = (soak ? QStringLiteral("Event soak / ")
                               : QStringLiteral("Real GUI / Linked 7.1 + FX + loop crossfade / "))
        + fileName(medium);
    TestCases::add(cases, name, CaseKind::gui, gui(medium, seconds, inputs.durationSeconds, inputs.guiFormat, loopRange),
                   true, true);
    // The case keeps the seconds as given, while its arguments hold the adjusted run length: 0
    // with a field of 8 stays 0 here, but the engine is told 16.
    cases.last().seconds = seconds;
    cases.last().loopRangeMs = loopRange;
}

QList<TestCase> plan(const QStringList& mediaFiles, const PlanInputs& inputs)
{
    QList<TestCase> cases;
    const QString realGuiMedium = guiMedia(mediaFiles);
    // This run holds the GUI case or nothing: the return comes before the NDI and Blackmagic
    // switches are looked at.
    if (inputs.guiSelfTest) {
        if (!realGuiMedium.isEmpty())
            addGuiCase(cases, realGuiMedium, 0, false, inputs);
        return cases;
    }
    // The order of the groups matters, as the quick automatic run keeps just the first case. With
    // default switches, two videos give 4 playback, 6 effect, 1 GUI and 5 NDI cases, 16 in all.
    addMediaCases(cases, mediaFiles, inputs);
    if (!mediaFiles.isEmpty())
        addFirstMediumVariants(cases, inputs);
    // The GUI case needs the NDI switch as well as its own.
    if (inputs.switches.ndi && inputs.switches.realGui && !realGuiMedium.isEmpty())
        addGuiCase(cases, realGuiMedium, 0, false, inputs);
    if (inputs.switches.ndi)
        addNdiCases(cases, inputs);
    // The quick automatic run measures one case; the Blackmagic case still follows it when
    // asked for, since that output is only tested where the hardware is.
    if (inputs.selfTest && cases.size() > 1)
        cases.resize(1);
    if (inputs.switches.blackmagic) {
        TestCases::add(cases, QStringLiteral("Blackmagic 1080p25 + stereo"), CaseKind::hardware,
                       hardware(inputs.durationSeconds), false, false);
    }
    return cases;
}

}
