// The Development, Event and Focused validation plans over fixture machines: which cases in which
// order and of which length, the engine arguments of a route case, the soak format on the NDI
// routes, the legacy pacing twins, the smoke run of the automation and what is recorded as missing.

#include "tester/profileplanner.h"

#include <QJsonDocument>
#include <QTest>

#include <algorithm>

using ProfilePlanner::Profile;

Q_DECLARE_METATYPE(ProfilePlanner::Profile)

namespace {

const QString folder = "/media/show";
const QString clip = folder + "/clip.mp4";

QJsonObject screen(const QString& name)
{
    return { { "id", name + "|maker|model" }, { "name", name }, { "width", 1920 }, { "height", 1080 }, { "refreshHz", 60.0 } };
}

QJsonObject inventory(bool ndi, const char* devices = "[]")
{
    QJsonObject record { { "ndiRuntime", ndi } };
    record.insert("blackmagic", QJsonDocument::fromJson(devices).array());
    return record;
}

const char* const oneDevice = R"([{"id":"d","name":"Deck","maxAudioChannels":8,"modes":[
    {"id":1,"name":"1080p25","width":1920,"height":1080,"fps":"25.000","progressive":true},
    {"id":2,"name":"1080p50","width":1920,"height":1080,"fps":"50.000","progressive":true}]}])";

// One screen, an NDI runtime, no device, one reference video: the machine of the worked example.
ProfilePlanner::Inputs example(Profile profile)
{
    ProfilePlanner::Inputs inputs;
    inputs.profile = profile;
    inputs.mediaFiles = { clip };
    inputs.soakFormat = "1920:1080:25";
    inputs.screens = { screen("A") };
    inputs.inventory = inventory(true);
    inputs.form.mediaFolder = folder;
    inputs.form.durationSeconds = 8;
    return inputs;
}

QList<TestCase> planned(const ProfilePlanner::Inputs& inputs)
{
    ProfilePlanner::Plan plan;
    if (!ProfilePlanner::plan(inputs, plan))
        return {};
    return plan.cases;
}

QStringList names(const QList<TestCase>& cases)
{
    QStringList list;
    for (const TestCase& testCase : cases)
        list << testCase.name;
    return list;
}

QList<int> seconds(const QList<TestCase>& cases)
{
    QList<int> list;
    for (const TestCase& testCase : cases)
        list << testCase.seconds;
    return list;
}

QString valueAfter(const QStringList& arguments, const QString& option)
{
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

QStringList kinds(const QJsonArray& unavailable)
{
    QStringList list;
    for (const QJsonValue& record : unavailable)
        list << record.toObject().value("kind").toString();
    return list;
}

} // namespace

class ProfilePlannerTest : public QObject
{
    Q_OBJECT

private slots:
    void focusedExample();
    void legacyTwins();
    void caseCounts_data();
    void caseCounts();
    void lengthsPerProfile_data();
    void lengthsPerProfile();
    void smokeRun();
    void routeCaseArguments();
    void soakFormatOnNdiRoutes();
    void missingOutputs_data();
    void missingOutputs();
    void referenceChoice();
    void noReferenceVideoKeepsEarlierPlan();
};

void ProfilePlannerTest::focusedExample()
{
    const QList<TestCase> cases = planned(example(Profile::Focused));
    QCOMPARE(names(cases), QStringList({ "Reference GPU / clip.mp4", "Monitor / A / clip.mp4", "NDI / clip.mp4",
                                         "Simultaneous NDI + Monitor / A / clip.mp4", "Soak / Monitor / A / clip.mp4",
                                         "Soak / NDI / clip.mp4",
                                         "Qualification soak / all current outputs / clip.mp4" }));
    QCOMPARE(seconds(cases), QList<int>({ 45, 120, 120, 120, 300, 300, 900 }));
    QCOMPARE(cases.first().kind, QString("decode"));
    for (const TestCase& testCase : cases.mid(1))
        QCOMPARE(testCase.kind, QString("gui"));
    for (const TestCase& testCase : cases)
        QCOMPARE(testCase.presentationClock, QString("cadence-slot"));
    // The qualification soak drives the combination: both outputs at once.
    QCOMPARE(cases.last().output.value("kind").toString(), QString("NDI"));
    QCOMPARE(cases.last().extraOutputs.size(), 1);
}

// With the legacy controls each NDI route and NDI-led combination is measured once more on the
// older clock, right after the route cases; everything else moves to the arrival clock.
void ProfilePlannerTest::legacyTwins()
{
    ProfilePlanner::Inputs inputs = example(Profile::Focused);
    inputs.legacyPacingOption = true;
    const QList<TestCase> cases = planned(inputs);
    QCOMPARE(cases.size(), 9);
    QCOMPARE(names(cases).mid(3, 2), QStringList({ "Current cadence-slot / NDI / clip.mp4",
                                                   "Current cadence-slot / Simultaneous NDI + Monitor / A / clip.mp4" }));
    QStringList clocks;
    for (const TestCase& testCase : cases)
        clocks << testCase.presentationClock;
    QCOMPARE(clocks, QStringList({ "arrival", "arrival", "arrival", "cadence-slot", "cadence-slot", "arrival", "arrival",
                                   "arrival", "arrival" }));
    QCOMPARE(cases.at(3).seconds, 120);
    QCOMPARE(cases.at(3).output, cases.at(2).output);
    // The option counts in the Focused profile only.
    inputs.profile = Profile::Development;
    for (const TestCase& testCase : planned(inputs)) {
        QVERIFY(!testCase.name.startsWith("Current cadence-slot / "));
        QCOMPARE(testCase.presentationClock, QString("cadence-slot"));
    }
}

void ProfilePlannerTest::caseCounts_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<int>("screens");
    QTest::addColumn<bool>("ndi");
    QTest::addColumn<bool>("device");
    QTest::addColumn<int>("videos");
    QTest::addColumn<bool>("largeMemory");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<int>("count");
    // V x (1 + R) + M + C + R + 1 (when C > 0); M: monitors + 54 NDI (+1 with large memory) +
    // device modes x audio layouts.
    QTest::newRow("development, example") << Profile::Development << 1 << true << false << 1 << false << false << 62;
    QTest::newRow("development, large memory") << Profile::Development << 1 << true << false << 1 << true << false << 63;
    QTest::newRow("event, two videos") << Profile::Event << 1 << true << false << 2 << false << false << 2 * 3 + 55 + 1 + 2 + 1;
    // R = 3 (screen, NDI, device), C = 3 + 1, M = 1 + 54 + 2 x 3.
    QTest::newRow("event, device") << Profile::Event << 1 << true << true << 1 << false << false << 4 + 61 + 4 + 3 + 1;
    QTest::newRow("development, one screen only") << Profile::Development << 1 << false << false << 1 << false << false
                                                  << 2 + 1 + 0 + 1;
    QTest::newRow("development, no output") << Profile::Development << 0 << false << false << 1 << false << false << 1;
    // Focused: 1 + R + C + R + 1 (when R > 0), twins per NDI route and NDI-led combination (with
    // a device: the NDI route, the pairs NDI + monitor and NDI + device, and the "all" route).
    QTest::newRow("focused, two videos count once") << Profile::Focused << 1 << true << false << 2 << false << false << 7;
    QTest::newRow("focused, device, legacy") << Profile::Focused << 1 << true << true << 1 << false << true
                                             << 1 + 3 + 4 + 3 + 1 + 4;
    QTest::newRow("focused, no output") << Profile::Focused << 0 << false << false << 1 << false << false << 1;
    QTest::newRow("focused, one screen") << Profile::Focused << 1 << false << false << 1 << false << false << 4;
}

void ProfilePlannerTest::caseCounts()
{
    QFETCH(Profile, profile);
    QFETCH(int, screens);
    QFETCH(bool, ndi);
    QFETCH(bool, device);
    QFETCH(int, videos);
    QFETCH(bool, largeMemory);
    QFETCH(bool, legacy);
    QFETCH(int, count);
    ProfilePlanner::Inputs inputs = example(profile);
    inputs.screens = {};
    for (int at = 0; at < screens; ++at)
        inputs.screens.append(screen(QString("S%1").arg(at)));
    inputs.inventory = inventory(ndi, device ? oneDevice : "[]");
    inputs.mediaFiles = { folder + "/still.png" };
    for (int at = 0; at < videos; ++at)
        inputs.mediaFiles << folder + QString("/v%1.mov").arg(at);
    inputs.largeMemory = largeMemory;
    inputs.legacyPacingOption = legacy;
    QCOMPARE(planned(inputs).size(), count);
}

void ProfilePlannerTest::lengthsPerProfile_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<int>("hours");
    QTest::addColumn<QList<int>>("expected");
    // Reference, two routes, then after the 55 sweep cases: combination, two soaks, final soak.
    QTest::newRow("development") << Profile::Development << 2 << QList<int> { 60, 300, 300, 60, 300, 900, 900, 900 };
    QTest::newRow("event, 2 hours") << Profile::Event << 2 << QList<int> { 120, 900, 900, 120, 900, 7200, 7200, 7200 };
    QTest::newRow("event, 4 hours") << Profile::Event << 4 << QList<int> { 120, 900, 900, 120, 900, 14400, 14400, 14400 };
}

void ProfilePlannerTest::lengthsPerProfile()
{
    QFETCH(Profile, profile);
    QFETCH(int, hours);
    QFETCH(QList<int>, expected);
    ProfilePlanner::Inputs inputs = example(profile);
    inputs.eventHours = hours;
    const QList<TestCase> cases = planned(inputs);
    QCOMPARE(cases.size(), 62);
    const QList<int> all = seconds(cases);
    QCOMPARE(all.mid(0, 4) + all.mid(58), expected);
    QVERIFY(std::all_of(all.begin() + 3, all.begin() + 58, [&expected](int value) { return value == expected.at(3); }));
    QCOMPARE(cases.last().name, QString("Soak / Simultaneous NDI + Monitor / A / clip.mp4"));
    // The engine's own length: five seconds for start-up, but never beyond four hours.
    QCOMPARE(valueAfter(cases.last().args, "--seconds"), QString::number(std::min(expected.last() + 5, 14400)));
}

// The automation's smoke run: 8 s cases, one combination only, 12 s soaks, no sweep, no final
// soak; the Focused profile keeps its 120 s twins.
void ProfilePlannerTest::smokeRun()
{
    ProfilePlanner::Inputs inputs = example(Profile::Event);
    inputs.screens = { screen("A"), screen("B") };
    inputs.smoke = true;
    const QList<TestCase> cases = planned(inputs);
    QCOMPARE(names(cases), QStringList({ "Reference GPU / clip.mp4", "Monitor / A / clip.mp4", "Monitor / B / clip.mp4",
                                         "NDI / clip.mp4", "Simultaneous Monitor / A + Monitor / B / clip.mp4",
                                         "Soak / Monitor / A / clip.mp4", "Soak / Monitor / B / clip.mp4",
                                         "Soak / NDI / clip.mp4" }));
    QCOMPARE(seconds(cases), QList<int>({ 8, 8, 8, 8, 8, 12, 12, 12 }));

    inputs = example(Profile::Focused);
    inputs.smoke = true;
    inputs.legacyPacingOption = true;
    QCOMPARE(seconds(planned(inputs)), QList<int>({ 8, 8, 8, 120, 120, 8, 12, 12 }));
}

// A route case is a real-GUI case of the Custom planner's form, named after its route, with the
// route's records appended as compact JSON; only an NDI output has a receiver.
void ProfilePlannerTest::routeCaseArguments()
{
    ProfilePlanner::Inputs inputs = example(Profile::Focused);
    inputs.mediaFiles = { folder + "/a.png", clip };
    const QList<TestCase> cases = planned(inputs);
    QCOMPARE(cases.at(0).args, QStringList({ "--benchmark-media", folder, "--source-index", "1", "--duration-ms", "45000",
                                             "--output-raster", "1920x1080", "--gpu-present-only", "--gpu-video" }));
    QVERIFY(!cases.at(0).receiver);
    const TestCase& monitor = cases.at(1);
    QCOMPARE(monitor.args.mid(0, 22),
             EngineArguments::gui(clip, 120, 8, EngineArguments::GuiFormat::fromSoakData("1920:1080:25"), 3000));
    QCOMPARE(monitor.args.mid(22),
             QStringList({ "--output-config",
                           R"({"audioChannels":8,"embeddedAudio":false,"fps":"60.000","height":1080,"kind":"Monitor","monitorId":"A|maker|model","width":1920})" }));
    QVERIFY(!monitor.receiver);
    QVERIFY(!monitor.audio);
    const TestCase& ndi = cases.at(2);
    QVERIFY(ndi.receiver);
    QVERIFY(ndi.audio);
    const TestCase& both = cases.at(3);
    QCOMPARE(both.args.mid(22, 2).first(), QString("--output-config"));
    QCOMPARE(both.args.mid(24), QStringList({ "--extra-outputs", "[" + monitor.args.at(23) + "]" }));
    QCOMPARE(both.extraOutputs.size(), 1);
    // Soaks loop up to a minute of the medium, the other cases three seconds.
    inputs.form.mediaDurations = { { clip, 45000 } };
    const QList<TestCase> known = planned(inputs);
    QCOMPARE(known.at(1).loopRangeMs, 3000);
    QCOMPARE(known.at(4).loopRangeMs, 45000);
    QCOMPARE(valueAfter(known.at(4).args, "--loop-range-ms"), QString("45000"));
}

// The NDI routes of every profile play the soak format; the sweep keeps its own formats.
void ProfilePlannerTest::soakFormatOnNdiRoutes()
{
    ProfilePlanner::Inputs inputs = example(Profile::Development);
    inputs.soakFormat = "3840:2160:50";
    const QList<TestCase> cases = planned(inputs);
    const TestCase& ndi = cases.at(2);
    QCOMPARE(ndi.output.value("width").toInt(), 3840);
    QCOMPARE(ndi.output.value("height").toInt(), 2160);
    QCOMPARE(ndi.output.value("fps").toString(), QString("50"));
    QCOMPARE(valueAfter(ndi.args, "--fps"), QString("50"));
    QCOMPARE(cases.at(4).output.value("width").toInt(), 1280);
    QCOMPARE(cases.at(4).output.value("fps").toString(), QString("25"));
    inputs.soakFormat = "wide:tall:fast";
    const TestCase broken = planned(inputs).at(2);
    QCOMPARE(broken.output.value("width").toInt(), 0);
    QCOMPARE(broken.output.value("height").toInt(), 0);
    QCOMPARE(broken.output.value("fps").toString(), QString("fast"));
}

void ProfilePlannerTest::missingOutputs_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<bool>("largeMemory");
    QTest::addColumn<bool>("smoke");
    QTest::addColumn<QStringList>("kinds");
    QTest::newRow("development, 16 GiB") << Profile::Development << false << false
                                         << QStringList { "Blackmagic", "NDI 8K experimental" };
    QTest::newRow("development, 32 GiB") << Profile::Development << true << false << QStringList { "Blackmagic" };
    QTest::newRow("event smoke, 16 GiB") << Profile::Event << false << true << QStringList { "Blackmagic", "NDI 8K experimental" };
    QTest::newRow("focused, 16 GiB") << Profile::Focused << false << false
                                     << QStringList { "Blackmagic", "NDI 8K experimental", "Format sweep" };
    QTest::newRow("focused, 32 GiB") << Profile::Focused << true << false << QStringList { "Blackmagic", "Format sweep" };
}

void ProfilePlannerTest::missingOutputs()
{
    QFETCH(Profile, profile);
    QFETCH(bool, largeMemory);
    QFETCH(bool, smoke);
    QFETCH(QStringList, kinds);
    ProfilePlanner::Inputs inputs = example(profile);
    inputs.largeMemory = largeMemory;
    inputs.smoke = smoke;
    ProfilePlanner::Plan plan;
    QVERIFY(ProfilePlanner::plan(inputs, plan));
    QCOMPARE(::kinds(plan.unavailableOutputs), kinds);
}

// The chosen soak reference when it is still a reference video, else the first one; the Focused
// profile plays only that one.
void ProfilePlannerTest::referenceChoice()
{
    const QStringList media { folder + "/a.mov", folder + "/b.jpg", folder + "/c.mp4" };
    QCOMPARE(ProfilePlanner::referenceVideos(media), QStringList({ folder + "/a.mov", folder + "/c.mp4" }));
    ProfilePlanner::Inputs inputs = example(Profile::Focused);
    inputs.mediaFiles = media;
    inputs.referenceChoice = folder + "/c.mp4";
    QCOMPARE(planned(inputs).first().name, QString("Reference GPU / c.mp4"));
    QCOMPARE(valueAfter(planned(inputs).last().args, "--media"), folder + "/c.mp4");
    for (const QString& gone : { QString(folder + "/b.jpg"), QString("/elsewhere/c.mp4"), QString(folder + "/C.MP4") }) {
        inputs.referenceChoice = gone;
        QCOMPARE(planned(inputs).first().name, QString("Reference GPU / a.mov"));
    }
    // Development plays every reference video; the later cases play the soak reference.
    inputs.profile = Profile::Development;
    inputs.referenceChoice = folder + "/c.mp4";
    const QList<TestCase> cases = planned(inputs);
    QCOMPARE(names(cases).filter("Reference GPU / "), QStringList({ "Reference GPU / a.mov", "Reference GPU / c.mp4" }));
    QCOMPARE(valueAfter(cases.last().args, "--media"), folder + "/c.mp4");
}

void ProfilePlannerTest::noReferenceVideoKeepsEarlierPlan()
{
    ProfilePlanner::Inputs inputs = example(Profile::Event);
    inputs.mediaFiles = { folder + "/a.png", folder + "/b.jpeg" };
    ProfilePlanner::Plan plan;
    plan.unavailableOutputs = { QJsonObject { { "kind", "earlier" } } };
    QVERIFY(!ProfilePlanner::plan(inputs, plan));
    QVERIFY(plan.cases.isEmpty());
    QCOMPARE(::kinds(plan.unavailableOutputs), QStringList({ "earlier" }));
}

QTEST_GUILESS_MAIN(ProfilePlannerTest)
#include "profileplanner_test.moc"
