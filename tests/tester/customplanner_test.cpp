// The quick comparison's planner over real folders: which media it finds, which cases it plans in
// which order for the test switches, what the automatic quick runs keep, and names that a shell
// would split reaching the case's argument list unchanged.

#include "tester/customplanner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// A media folder of empty files: the planner reads names only.
struct MediaFolder
{
    // Deletes the folder and its files when the MediaFolder goes out of scope, so it has to
    // outlive whatever still looks at the disk.
    QTemporaryDir dir;
    explicit MediaFolder(const QStringList& files)
    {
        for (const QString& file : files) {
            const QString path = dir.filePath(file);
            // Opening a file doesn't create its parent folders, so "deep/er" has to exist first.
            QDir().mkpath(QFileInfo(path).path());
            QFile touch(path);
            touch.open(QIODevice::WriteOnly);
        }
    }
    QString path() const { return dir.path(); }
};

// Keeps the plan's order, so one comparison checks the selection and the order of the cases
// together.
QStringList names(const QList<TestCase>& cases)
{
    QStringList list;
    for (const TestCase& testCase : cases)
        list << testCase.name;
    return list;
}

QStringList fileNames(const QStringList& paths)
{
    QStringList list;
    for (const QString& path : paths)
        list << QFileInfo(path).fileName();
    return list;
}

// Only the folder is set; the switches and lengths keep their defaults, which defaultPlanOrder and
// withoutMediaOnlyOutputs rely on.
PlanInputs inputsFor(const QString& folder)
{
    PlanInputs inputs;
    inputs.mediaFolder = folder;
    return inputs;
}

// The block that the NDI switch adds, in planned order. It needs no media, so it is also the whole
// plan when no folder is given.
const QStringList ndiNames { "NDI 1280x720 / 25 + stereo", "NDI 1920x1080 / 25 + stereo", "NDI 3840x2160 / 25 + stereo",
                             "NDI 3840x2160 / 50 + stereo", "NDI 4K / audio disabled" };

} // namespace

// Runs the planner in its two stages: findMedia() turns a folder into a sorted list of paths, and
// plan() turns that list and the inputs into test cases. The cases are only inspected, by name,
// order, flags and argument list; none is started. Argument lists are mostly compared with what
// EngineArguments builds, so these tests pin down which builder and which extra switches a case
// gets, not the builder's own output. Each test makes its own folder and shares no state with the
// others.
class CustomPlannerTest : public QObject
{
    Q_OBJECT

private slots:
    void findsMediaBelowFolder();
    void missingOrEmptyFolderHasNoMedia();
    void defaultPlanOrder();
    void caseArguments();
    void withoutMediaOnlyOutputs();
    void stillsOnly();
    void caseCountFollowsSwitches();
    void selfTestKeepsFirstCase_data();
    void selfTestKeepsFirstCase();
    void guiSelfTestPlansRealGuiOnly();
    void ndiOffDropsRealGui();
    void guiCaseLengthAndLoop();
    void awkwardFileNamesReachArguments();
};

void CustomPlannerTest::findsMediaBelowFolder()
{
    // Upper-case suffixes and deeper folders count; the hidden movie, the text and sound files and
    // the name without a suffix do not.
    MediaFolder folder({ "C.mov", "b.mp4", "deep/er/CLIP.MOV", "still.PNG", ".hidden.mp4", "notes.txt", "song.wav",
                         "noext" });
    const QStringList media = CustomPlanner::findMedia(folder.path());
    // The order ignores case: by character code "C.mov" would come before "b.mp4".
    QCOMPARE(fileNames(media), QStringList({ "b.mp4", "C.mov", "CLIP.MOV", "still.PNG" }));
    // The folder text joined with the path below it.
    QVERIFY(media.contains(folder.path() + "/deep/er/CLIP.MOV"));
    // A folder text with a trailing separator joins without doubling it.
    QCOMPARE(CustomPlanner::findMedia(folder.path() + "/").first(), folder.path() + "/b.mp4");
    // A folder text relative to the working folder stays relative, each path joined once.
    const QString previous = QDir::currentPath();
    // The working folder belongs to the whole process. It is restored before the comparisons,
    // because a failing QCOMPARE leaves the function at once and would leave the process inside a
    // folder about to be deleted.
    QDir::setCurrent(folder.path());
    const QStringList relative = CustomPlanner::findMedia("deep");
    const QStringList dotted = CustomPlanner::findMedia("./deep/er/");
    QDir::setCurrent(previous);
    QCOMPARE(relative, QStringList({ "deep/er/CLIP.MOV" }));
    QCOMPARE(dotted, QStringList({ "./deep/er/CLIP.MOV" }));
}

void CustomPlannerTest::missingOrEmptyFolderHasNoMedia()
{
    // An empty folder text must give nothing, not a scan of the working folder.
    QVERIFY(CustomPlanner::findMedia(QString()).isEmpty());
    QTemporaryDir dir;
    QVERIFY(CustomPlanner::findMedia(dir.filePath("gone")).isEmpty());
}

// Default switches (NDI, CPU comparison, effects, real GUI) over two movies: 16 cases.
void CustomPlannerTest::defaultPlanOrder()
{
    MediaFolder folder({ "a.mp4", "b.mov" });
    const PlanInputs inputs = inputsFor(folder.path());
    const QList<TestCase> cases = CustomPlanner::plan(CustomPlanner::findMedia(folder.path()), inputs);
    // Each file gives a GPU case directly followed by its CPU twin, then come the effects in the
    // same pairs, the real GUI on the first movie and the NDI block.
    QCOMPARE(names(cases), QStringList({ "GPU playback / a.mp4", "CPU readback / a.mp4", "GPU playback / b.mov",
                                         "CPU readback / b.mov", "GPU FX / neutral brightness",
                                         "CPU readback FX / neutral brightness", "GPU FX / brightness +20%",
                                         "CPU readback FX / brightness +20%", "GPU FX / 3 color filters",
                                         "CPU readback FX / 3 color filters",
                                         "Real GUI / Linked 7.1 + FX + loop crossfade / a.mp4" })
                 + ndiNames);
    for (const TestCase& testCase : cases) {
        // These cases carry no length of their own; the general duration travels in the arguments
        // instead, as caseArguments shows.
        QCOMPARE(testCase.seconds, 0);
        QCOMPARE(testCase.presentationClock, QString("cadence-slot"));
        QVERIFY(testCase.output.isEmpty());
        QVERIFY(testCase.extraOutputs.isEmpty());
    }
}

void CustomPlannerTest::caseArguments()
{
    MediaFolder folder({ "a.mp4", "b.mov" });
    PlanInputs inputs = inputsFor(folder.path());
    // Filled by position, so the order of the fields matters. With all seven on, each kind of case
    // appears in the plan.
    inputs.switches = { true, true, true, true, true, true, true };
    inputs.durationSeconds = 20;
    const QStringList media = CustomPlanner::findMedia(folder.path());
    // Keyed by name, which works only while names are unique: a second case of the same name would
    // replace the first.
    QHash<QString, TestCase> cases;
    for (const TestCase& testCase : CustomPlanner::plan(media, inputs))
        cases.insert(testCase.name, testCase);
    // An unknown name yields a default case with empty arguments, so a renamed case shows up as a
    // failed comparison.
    const auto args = [&](const QString& name) { return cases.value(name).args; };
    // The movie is given as folder and position in the found list: 0 is a.mp4, 1 is b.mov.
    const QStringList dec0 = EngineArguments::decode(folder.path(), 0, 20, "1920x1080");
    const QString filters = EngineArguments::layoutJson(EngineArguments::EffectChain::ThreeColorFilters);

    // A GPU case and its CPU twin differ only in "--gpu-present-only". The order counts too, since
    // whole lists are compared.
    QCOMPARE(args("GPU playback / b.mov"),
             EngineArguments::decode(folder.path(), 1, 20, "1920x1080") + QStringList({ "--gpu-present-only", "--gpu-video" }));
    QCOMPARE(args("CPU readback / b.mov"), EngineArguments::decode(folder.path(), 1, 20, "1920x1080") + QStringList({ "--gpu-video" }));
    // Effects run on the first file only, and the layout goes in before the GPU switches.
    QCOMPARE(args("GPU FX / 3 color filters"), dec0 + QStringList({ "--video-layout", filters, "--gpu-present-only", "--gpu-video" }));
    QCOMPARE(args("CPU readback FX / 3 color filters"), dec0 + QStringList({ "--video-layout", filters, "--gpu-video" }));
    QCOMPARE(args("GPU / 4 independent engines"),
             dec0 + QStringList({ "--players", "4", "--repeat-source", "--gpu-present-only", "--gpu-video" }));
    QCOMPARE(args("GPU / Linked media + audio"), dec0 + QStringList({ "--linked", "--gpu-present-only", "--gpu-video" }));
    // The raster cases put their own size in place of 1920x1080 and stay on the first file.
    QCOMPARE(args("GPU output raster / 7680x4320"),
             EngineArguments::decode(folder.path(), 0, 20, "7680x4320") + QStringList({ "--gpu-present-only", "--gpu-video" }));
    QCOMPARE(args("CPU readback raster / 3840x2160"),
             EngineArguments::decode(folder.path(), 0, 20, "3840x2160") + QStringList({ "--gpu-video" }));
    // The NDI and hardware cases get "--gpu-video" appended as well, though never
    // "--gpu-present-only" in the lists checked here.
    QCOMPARE(args("NDI 3840x2160 / 50 + stereo"),
             EngineArguments::ndiWithAudio({ 3840, 2160, 50 }, 20) + QStringList({ "--gpu-video" }));
    QCOMPARE(args("NDI 4K / audio disabled"), EngineArguments::ndiAudioDisabled(20) + QStringList({ "--gpu-video" }));
    QCOMPARE(args("Blackmagic 1080p25 + stereo"), EngineArguments::hardware(20) + QStringList({ "--gpu-video" }));

    const TestCase gui = cases.value("Real GUI / Linked 7.1 + FX + loop crossfade / a.mp4");
    QCOMPARE(gui.kind, QString("gui"));
    QVERIFY(gui.receiver);
    QVERIFY(gui.audio);
    // Unlike the other cases, nothing is appended to this list. No media duration is known here,
    // so the loop takes the full 3000 ms.
    QCOMPARE(gui.args, EngineArguments::gui(media.first(), 0, 20, EngineArguments::GuiFormat::custom(), 3000));

    const TestCase ndi = cases.value("NDI 1280x720 / 25 + stereo");
    QVERIFY(ndi.receiver && ndi.audio);
    const TestCase silent = cases.value("NDI 4K / audio disabled");
    QVERIFY(silent.receiver && !silent.audio);
    const TestCase blackmagic = cases.value("Blackmagic 1080p25 + stereo");
    QCOMPARE(blackmagic.kind, QString("hardware"));
    QVERIFY(!blackmagic.receiver && !blackmagic.audio);
    // The hash has no fixed order, which is fine for a check made on each case alone; the message
    // names the case that fails.
    for (const TestCase& testCase : cases) {
        if (testCase.kind == "decode")
            QVERIFY2(!testCase.receiver && !testCase.audio, qPrintable(testCase.name));
    }
}

void CustomPlannerTest::withoutMediaOnlyOutputs()
{
    // The switches for effects, CPU comparison and real GUI are on by default but add nothing
    // without a medium.
    QCOMPARE(names(CustomPlanner::plan({}, inputsFor(QString()))), ndiNames);
}

// Stills are played like movies but are no medium for the real-GUI case.
void CustomPlannerTest::stillsOnly()
{
    MediaFolder folder({ "a.png", "b.jpg" });
    const QStringList media = CustomPlanner::findMedia(folder.path());
    PlanInputs inputs = inputsFor(folder.path());
    // Without the CPU comparison each GPU case stands alone, so two files and three effects make
    // five cases.
    inputs.switches.cpuReadback = false;
    inputs.switches.ndi = false;
    QCOMPARE(names(CustomPlanner::plan(media, inputs)),
             QStringList({ "GPU playback / a.png", "GPU playback / b.jpg", "GPU FX / neutral brightness",
                           "GPU FX / brightness +20%", "GPU FX / 3 color filters" }));
    inputs.guiSelfTest = true;
    // The missing movie empties this plan, not the NDI switch: guiSelfTestPlansRealGuiOnly gets
    // its case with NDI off.
    QVERIFY(CustomPlanner::plan(media, inputs).isEmpty());
}

// Every combination of the seven switches, over a movie and a still and over no media: the
// number of cases the form's description promises.
void CustomPlannerTest::caseCountFollowsSwitches()
{
    MediaFolder folder({ "clip.mp4", "still.png" });
    const QStringList media = CustomPlanner::findMedia(folder.path());
    // Seven switches give 2^7 = 128 combinations, one bit for each in the order of the fields.
    for (int bits = 0; bits < 128; ++bits) {
        PlanInputs inputs = inputsFor(folder.path());
        const auto on = [bits](int bit) { return (bits >> bit & 1) != 0; };
        inputs.switches = { on(0), on(1), on(2), on(3), on(4), on(5), on(6) };
        const int n = on(0), m = on(1), k = on(2), b = on(3), c = on(4), e = on(5), g = on(6);
        const int files = int(media.size());
        // With c on, files, effects and the k cases come in pairs, hence (1 + c). The g case is
        // counted inside n, because it needs NDI. All on with two files: 4 + 6 + 3 + 4 + 6 + 1 =
        // 24. The default switches give 4 + 6 + 6 = 16, the list in defaultPlanOrder.
        const int expected = files * (1 + c) + e * 3 * (1 + c) + m * 3 + k * 2 * (1 + c) + n * (g + 5) + b;
        QVERIFY2(CustomPlanner::plan(media, inputs).size() == expected, qPrintable(QString::number(bits)));
        // Without media the other switches add nothing: what stays is the five NDI cases and the
        // one for b.
        QCOMPARE(CustomPlanner::plan({}, inputs).size(), n * 5 + b);
    }
}

void CustomPlannerTest::selfTestKeepsFirstCase_data()
{
    QTest::addColumn<bool>("withMedia");
    QTest::addColumn<bool>("blackmagic");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("media") << true << false << QStringList({ "GPU playback / a.mp4" });
    QTest::newRow("no media") << false << false << QStringList({ "NDI 1280x720 / 25 + stereo" });
    // The Blackmagic case is kept in addition to the first case, not in its place.
    QTest::newRow("blackmagic follows") << true << true
                                        << QStringList({ "GPU playback / a.mp4", "Blackmagic 1080p25 + stereo" });
}

void CustomPlannerTest::selfTestKeepsFirstCase()
{
    QFETCH(bool, withMedia);
    QFETCH(bool, blackmagic);
    QFETCH(QStringList, expected);
    MediaFolder folder({ "a.mp4", "b.mp4" });
    PlanInputs inputs = inputsFor(withMedia ? folder.path() : QString());
    // The rest is switched on, so the short result comes from the self-test cutting the plan down,
    // not from a small plan.
    inputs.switches = { true, true, true, blackmagic, true, true, true };
    inputs.selfTest = true;
    QCOMPARE(names(CustomPlanner::plan(CustomPlanner::findMedia(inputs.mediaFolder), inputs)), expected);
}

// Only the real-GUI case, on the first medium that is not a still, whatever the switches say.
void CustomPlannerTest::guiSelfTestPlansRealGuiOnly()
{
    MediaFolder folder({ "a.png", "b.mov", "c.mp4" });
    PlanInputs inputs = inputsFor(folder.path());
    // The first and last fields, NDI and real GUI, are off, and the case is planned all the same.
    inputs.switches = { false, true, true, true, true, true, false };
    inputs.guiSelfTest = true;
    // With both flags set the GUI run decides; the plain self-test would have kept the first case,
    // the playback of a.png.
    inputs.selfTest = true;
    const QList<TestCase> cases = CustomPlanner::plan(CustomPlanner::findMedia(folder.path()), inputs);
    QCOMPARE(names(cases), QStringList({ "Real GUI / Linked 7.1 + FX + loop crossfade / b.mov" }));
}

void CustomPlannerTest::ndiOffDropsRealGui()
{
    MediaFolder folder({ "a.mp4" });
    PlanInputs inputs = inputsFor(folder.path());
    // The real-GUI switch is still on by default, but its case needs NDI and goes with it, so only
    // decode cases remain.
    inputs.switches.ndi = false;
    for (const TestCase& testCase : CustomPlanner::plan(CustomPlanner::findMedia(folder.path()), inputs))
        QVERIFY2(testCase.kind == "decode", qPrintable(testCase.name));
}

// The case keeps the length it was given; the loop follows the medium's duration up to the cap.
void CustomPlannerTest::guiCaseLengthAndLoop()
{
    PlanInputs inputs;
    inputs.durationSeconds = 20;
    // In milliseconds, one above the usual loop cap and one below the shortest loop. The paths
    // need not exist, since the lengths are looked up here.
    inputs.mediaDurations = { { "/m/long.mov", 45000 }, { "/m/short.mov", 250 } };
    inputs.guiFormat = EngineArguments::GuiFormat::fromSoakData("3840:2160:50");
    QList<TestCase> cases;
    // The flag makes it an event soak, which changes the name and lifts the loop cap: the whole
    // 45000 ms are used, where the same file is cut to 3000 ms without it.
    CustomPlanner::addGuiCase(cases, "/m/long.mov", 7200, true, inputs);
    CustomPlanner::addGuiCase(cases, "/m/long.mov", 0, false, inputs);
    CustomPlanner::addGuiCase(cases, "/m/short.mov", -1, false, inputs);
    QCOMPARE(names(cases), QStringList({ "Event soak / long.mov", "Real GUI / Linked 7.1 + FX + loop crossfade / long.mov",
                                         "Real GUI / Linked 7.1 + FX + loop crossfade / short.mov" }));
    // The length is stored as given, and so are the special values 0 and -1 below.
    QCOMPARE(cases[0].seconds, 7200);
    QCOMPARE(cases[0].loopRangeMs, 45000);
    QCOMPARE(cases[0].args, EngineArguments::gui("/m/long.mov", 7200, 20, inputs.guiFormat, 45000));
    QCOMPARE(cases[1].seconds, 0);
    QCOMPARE(cases[1].loopRangeMs, 3000);
    // The arguments are checked by fixed position, so adding one further ahead shifts this index
    // and the others used in these tests.
    QCOMPARE(cases[1].args.at(17), QString("3000"));
    QCOMPARE(cases[2].seconds, -1);
    // A medium of 250 ms is raised to the shortest loop of 300 ms, even though that is longer than
    // the medium.
    QCOMPARE(cases[2].loopRangeMs, 300);
    QCOMPARE(cases[2].args.at(5), QString("25"));
}

// Files named like shell syntax or options, found on disk, reach the real-GUI case's "--media"
// entry exactly as the folder holds them.
void CustomPlannerTest::awkwardFileNamesReachArguments()
{
    // Leading dashes, quotes, spaces, a semicolon, a command substitution and backticks: a shell
    // or an option parser would read these as more than a name.
    const QStringList awkward { "-leading dash.mp4", "it's \"quoted\".mov", "a; rm -rf x.mp4", "$(touch pwned) `id`.mkv",
                                "--self-test.mp4" };
    for (const QString& file : awkward) {
        // A folder of its own for each name makes that file the only medium, and so the one the
        // real-GUI case takes.
        MediaFolder folder({ file });
        const QStringList media = CustomPlanner::findMedia(folder.path());
        QCOMPARE(fileNames(media), QStringList({ file }));
        const QList<TestCase> cases = CustomPlanner::plan(media, inputsFor(folder.path()));
        const auto isGui = [](const TestCase& testCase) { return testCase.kind == "gui"; };
        const auto found = std::find_if(cases.cbegin(), cases.cend(), isGui);
        // Has to come before the iterator is read, as a plan without a GUI case would leave it at
        // the end.
        QVERIFY(found != cases.cend());
        const TestCase gui = *found;
        // The path has to be one whole entry, with no quoting added. As it begins with the folder,
        // a name such as "--self-test.mp4" can't stand as an option of its own.
        QCOMPARE(gui.args.at(gui.args.indexOf("--media") + 1), folder.path() + "/" + file);
        QVERIFY(QFile::exists(gui.args.at(19)));
        // The decode case passes the folder here; its builder takes a position and not a file
        // name.
        QCOMPARE(cases.first().args.at(1), folder.path());
    }
}

// Creates a QCoreApplication but no GUI, as the cases are only planned and no window is opened.
QTEST_GUILESS_MAIN(CustomPlannerTest)
#include "customplanner_test.moc"
