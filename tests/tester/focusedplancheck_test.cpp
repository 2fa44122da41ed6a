// The Focused plan check: the rules over planned and deliberately broken case lists, the report
// file and its exit codes, and the tester program's check mode where it must fail.

#include "tester/focusedplancheck.h"
#include "tester/profileplanner.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

using Breakage = std::function<void(QList<TestCase>&)>;

// One screen, an NDI runtime, one reference video: the Focused plan of 7 cases, 9 with the twins.
QList<TestCase> focusedPlan(bool legacy)
{
    // The second medium is there so that a row can point a case at another listed file. The pacing
    // option is what adds the two twins, so the flag given here must also be given to the judge.
    ProfilePlanner::Inputs inputs;
    inputs.profile = ProfilePlanner::Profile::Focused;
    inputs.mediaFiles = { "/m/clip.mp4", "/m/other.mov" };
    inputs.soakFormat = "1920:1080:25";
    inputs.screens = { QJsonObject { { "id", "A||" }, { "name", "A" }, { "width", 1920 }, { "height", 1080 }, { "refreshHz", 60 } } };
    inputs.inventory = { { "ndiRuntime", true } };
    inputs.legacyPacingOption = legacy;
    inputs.form.mediaFolder = "/m";
    ProfilePlanner::Plan plan;
    ProfilePlanner::plan(inputs, plan);
    return plan.cases;
}

// Gives the first case whose name starts with the prefix, compared case-sensitively: "Soak / "
// therefore does not find "Qualification soak / ". Callers use the result directly as an index, so
// the prefix must occur in the plan.
qsizetype indexOf(const QList<TestCase>& cases, const QString& prefix)
{
    for (qsizetype at = 0; at < cases.size(); ++at) {
        if (cases.at(at).name.startsWith(prefix))
            return at;
    }
    return -1;
}

void setMedium(TestCase& testCase, const QString& medium)
{
    // The medium is the entry right after --media. The option must be present: for a missing one
    // indexOf gives -1, and the entry written would be number 0.
    testCase.args[testCase.args.indexOf("--media") + 1] = medium;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which parses to an empty object, so the
    // comparisons that follow fail and no separate error is needed.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QTest columns and QFETCH pass values through Qt's meta type system, so the function type is
// declared to it here. The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Breakage)

class FocusedPlanCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void reportAndCodes_data();
    void reportAndCodes();
    void programFailsWhereItMust_data();
    void programFailsWhereItMust();
};

void FocusedPlanCheckTest::rules_data()
{
    // The candidates column is the number of twins the verdict must report. It is checked for
    // failing lists too, so counting may not stop at the first broken rule.
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<Breakage>("breakage");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<int>("candidates");
    const Breakage none = [](QList<TestCase>&) {};
    QTest::newRow("plan as planned") << false << none << true << 0;
    QTest::newRow("plan with twins") << true << none << true << 2;
    // An empty list breaks no rule about single cases, yet it must not pass.
    QTest::newRow("no case") << false << Breakage([](QList<TestCase>& cases) { cases.clear(); }) << false << 0;
    QTest::newRow("decode case of 60 s") << false << Breakage([](QList<TestCase>& cases) { cases[0].seconds = 60; }) << false
                                         << 0;
    QTest::newRow("soak of 900 s") << false << Breakage([](QList<TestCase>& cases) { cases[indexOf(cases, "Soak / ")].seconds = 900; })
                                   << false << 0;
    QTest::newRow("qualification soak of 300 s")
        << false << Breakage([](QList<TestCase>& cases) { cases[indexOf(cases, "Qualification soak / ")].seconds = 300; })
        << false << 0;
    // Just the first letter changes. The list then fails because the case no longer counts as a
    // soak and is held to the rules for route cases.
    QTest::newRow("lower-case soak prefix counts as a route case")
        << false << Breakage([](QList<TestCase>& cases) { cases[indexOf(cases, "Soak / ")].name.replace(0, 4, "soak"); })
        << false << 0;
    // Both files exist in the plan's inputs; what fails is that one case plays a different medium
    // from the rest.
    QTest::newRow("two media") << false << Breakage([](QList<TestCase>& cases) { setMedium(cases[1], "/m/other.mov"); }) << false
                               << 0;
    QTest::newRow("arrival clock without the option")
        << false << Breakage([](QList<TestCase>& cases) { cases[2].presentationClock = "arrival"; }) << false << 0;
    // With the option on, case 2 is the partner and the twin follows it at index 3. Changing the
    // partner's frame rate leaves the twin without a match, but both twins are still counted.
    QTest::newRow("twin whose partner is gone")
        << true << Breakage([](QList<TestCase>& cases) { cases[2].output.insert("fps", "30"); }) << false << 2;
    // The main output still matches here, so this row shows that the extra outputs are part of the
    // comparison as well.
    QTest::newRow("twin whose partner drives more outputs")
        << true << Breakage([](QList<TestCase>& cases) { cases[2].extraOutputs.append(QJsonObject { { "kind", "NDI" } }); })
        << false << 2;

    // Twin and partner are changed together so that they still match each other. Changing one
    // alone would repeat the row about the missing partner and not show that a twin belongs to an
    // NDI route.
    QTest::newRow("twin of a monitor route")
        << true << Breakage([](QList<TestCase>& cases) {
               cases[indexOf(cases, "Current cadence-slot / ")].output.insert("kind", "Monitor");
               cases[2].output.insert("kind", "Monitor");
           })
        << false << 2;
    // Removing both twins leaves 7 cases, the same number as a plan without the option. It fails
    // because the judge is told that the option is on and an NDI route then needs its twin.
    QTest::newRow("NDI without any twin")
        << true << Breakage([](QList<TestCase>& cases) {
               cases.removeIf([](const TestCase& testCase) { return testCase.name.startsWith("Current cadence-slot / "); });
           })
        << false << 0;
}

// Each broken list fails.
void FocusedPlanCheckTest::rules()
{
    QFETCH(bool, legacy);
    QFETCH(Breakage, breakage);
    QFETCH(bool, passed);
    QFETCH(int, candidates);
    QList<TestCase> cases = focusedPlan(legacy);
    // The rows reach cases by fixed index, so the planned size is confirmed before the breakage
    // touches the list. A planner change is then reported here and not as a strange verdict.
    QCOMPARE(cases.size(), legacy ? 9 : 7);
    breakage(cases);
    // The judge sees the changed list and the flag, not the original plan, so it must find the
    // damage from the cases alone.
    const FocusedPlanCheck::Verdict verdict = FocusedPlanCheck::judge(cases, legacy);
    QCOMPARE(verdict.passed, passed);
    QCOMPARE(verdict.candidateCases, candidates);
}

void FocusedPlanCheckTest::reportAndCodes_data()
{
    // Code 0 is a pass, 2 a failed check whose report is still written, and 3 a report that could
    // not be written. The last two rows have passed set to true and expect 3, so a missing report
    // outweighs a good verdict.
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("written");
    QTest::newRow("passed") << true << "plan.json" << 0 << true;
    QTest::newRow("failed rules still leave the report") << false << "plan.json" << 2 << true;
    QTest::newRow("no file named") << true << "" << 3 << false;
    QTest::newRow("folder missing") << true << "missing/plan.json" << 3 << false;
}

void FocusedPlanCheckTest::reportAndCodes()
{
    QFETCH(bool, passed);
    QFETCH(QString, file);
    QFETCH(int, code);
    QFETCH(bool, written);
    QTemporaryDir dir;
    // An empty name must reach write() as an empty path. Passed through filePath it would become
    // the path of the temporary folder itself.
    const QString path = file.isEmpty() ? QString() : dir.filePath(file);
    const QList<TestCase> cases = focusedPlan(true);
    // The verdict is filled in by hand, so both outcomes can be tried on the same good plan. As
    // write() gets just the path and the report, code 2 has to come from the report's passed
    // value.
    FocusedPlanCheck::Verdict verdict;
    verdict.passed = passed;
    verdict.candidateCases = 2;
    const QJsonObject report = FocusedPlanCheck::report(verdict, true, "Focused validation — selected media / current outputs",
                                                        TestCases::plan(cases, 8), { QJsonObject { { "kind", "Format sweep" } } });
    QCOMPARE(FocusedPlanCheck::write(path, report), code);
    // For the missing folder this also shows that write() does not create it.
    QCOMPARE(!path.isEmpty() && QFile::exists(path), written);
    if (!written)
        return;
    const QJsonObject read = QJsonDocument::fromJson(readAll(path)).object();
    // The keys come back sorted, so this fixes which keys the report has, not the order they were
    // inserted in.
    QCOMPARE(read.keys(), QStringList({ "candidateCases", "legacyPacingControls", "passed", "profile", "testPlan",
                                        "unavailableOutputs" }));
    QCOMPARE(read.value("passed").toBool(), passed);
    QCOMPARE(read.value("candidateCases").toInt(), 2);
    QCOMPARE(read.value("testPlan").toArray().size(), 9);
    // Index 3 is the first twin, right behind its partner at index 2.
    QCOMPARE(read.value("testPlan").toArray().at(3).toObject().value("presentationClock").toString(), QString("cadence-slot"));
    // A line break and four spaces before a key occur only in Qt's indented JSON form, so the
    // report stays readable for people.
    QVERIFY(readAll(path).contains("\n    \""));
}

void FocusedPlanCheckTest::programFailsWhereItMust_data()
{
    // Without a report name the program ends with 3 although a movie is there. With a name but no
    // movie it ends with 2 and the report must exist.
    QTest::addColumn<QStringList>("media");
    QTest::addColumn<bool>("reportNamed");
    QTest::addColumn<int>("code");
    QTest::newRow("no plan report named") << QStringList { "clip.mp4" } << false << 3;
    QTest::newRow("stills only: no case") << QStringList { "a.png", "b.jpg" } << true << 2;
    QTest::newRow("empty folder") << QStringList() << true << 2;
}

// The tester program in its check mode, with the engine beside it: the exit code, and the report
// saying why when one was named.
void FocusedPlanCheckTest::programFailsWhereItMust()
{
    QFETCH(QStringList, media);
    QFETCH(bool, reportNamed);
    QFETCH(int, code);
    QTemporaryDir dir;
    // The folder is made even when no files follow, so the last row tests an empty folder and not
    // a missing one.
    QDir(dir.path()).mkpath("media");
    // Opening for writing creates an empty file, and the temporary QFile closes it at once. These
    // rows need the names, not playable content.
    for (const QString& name : media)
        QVERIFY(QFile(dir.filePath("media/" + name)).open(QIODevice::WriteOnly));
    const QString report = dir.filePath("plan.json");
    QStringList arguments { "--focused-plan-self-test", "--media-folder", dir.filePath("media") };
    if (reportNamed)
        arguments << "--plan-report" << report;
    QProcess tester;
    // The program's error output goes straight to the test's own, where it helps to explain a
    // failed row.
    tester.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tester.start(LUMORIN_TESTER, arguments);
    // This is also false when the program could not be started, so a wrong path fails here.
    QVERIFY(tester.waitForFinished(120000));
    // Checked before the code, because an exit code means nothing after a crash.
    QCOMPARE(tester.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tester.exitCode(), code);
    QCOMPARE(QFile::exists(report), reportNamed);
    if (reportNamed) {
        const QJsonObject read = QJsonDocument::fromJson(readAll(report)).object();
        QCOMPARE(read.value("passed").toBool(), false);
        QVERIFY(read.value("testPlan").toArray().isEmpty());
        // Missing keys would also read as false and as an empty array, so this text is what proves
        // that a real report was parsed.
        QCOMPARE(read.value("profile").toString(), QString("Focused validation — selected media / current outputs"));
    }
}

QTEST_GUILESS_MAIN(FocusedPlanCheckTest)
#include "focusedplancheck_test.moc"
