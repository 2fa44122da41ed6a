/*
 * Judges a plan, packs the verdict and the plan into one JSON object and saves it. judge() takes
 * the cases in one pass for lengths, media and twins, then checks the clocks over the whole list,
 * as that rule needs the number of twins found. Soaks and twins are told by their name prefix, so
 * the checks depend on how ProfilePlanner names its cases. write() takes the verdict from the
 * "passed" field that report() put there.
 */
#include "tester/focusedplancheck.h"

#include "tester/profileplanner.h"

#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace FocusedPlanCheck {

namespace {

const QString arrivalClock = QStringLiteral("arrival");
const QString cadenceSlotClock = QStringLiteral("cadence-slot");

bool isNdi(const TestCase& testCase)
{
    return testCase.output.value(QStringLiteral("kind")).toString() == QStringLiteral("NDI");
}

// The Focused profile's lengths: 45 s for the reference decode case, 900 s for the
// qualification soak, 300 s for a soak, 120 s for every other case.
int expectedSeconds(const TestCase& testCase)
{
    // The first match decides: the kind goes before the name, and the qualification prefix before
    // the plain soak one.
    if (testCase.kind == CaseKind::decode)
        return 45;
    if (testCase.name.startsWith(ProfilePlanner::qualificationPrefix))
        return 900;
    if (testCase.name.startsWith(QStringLiteral("Soak / ")))
        return 300;
    return 120;
}

// The medium a real-GUI case plays; none for the other kinds.
bool mediumOf(const TestCase& testCase, QString& medium)
{
    const qsizetype at = testCase.args.indexOf(QStringLiteral("--media"));
    if (at < 0 || at + 1 >= testCase.args.size())
        return false;
    medium = testCase.args.at(at + 1);
    return true;
}

bool hasArrivalTwin(const QList<TestCase>& cases, const TestCase& candidate)
{
    // Name and kind are not compared. A 120 s twin is matched by the 120 s route case with equal
    // output JSON, not by the 300 s soak of the same route.
    return std::any_of(cases.cbegin(), cases.cend(), [&candidate](const TestCase& other) {
        return other.presentationClock == arrivalClock && other.output == candidate.output
            && other.extraOutputs == candidate.extraOutputs && other.seconds == candidate.seconds;
    });
}

bool clocksKept(const QList<TestCase>& cases, bool legacyPacingControls, int candidates)
{
    if (!legacyPacingControls) {
        return std::all_of(cases.cbegin(), cases.cend(),
                           [](const TestCase& testCase) { return testCase.presentationClock == cadenceSlotClock; });
    }
    // An NDI output without a twin would leave the older clock unmeasured.
    return candidates > 0 || std::none_of(cases.cbegin(), cases.cend(), isNdi);
}

} // namespace

Verdict judge(const QList<TestCase>& cases, bool legacyPacingControls)
{
    Verdict verdict;
    // An empty plan fails. Later rules can only turn this to false, and the loop still runs to the
    // end so that candidateCases is complete.
    bool passed = !cases.isEmpty();
    QSet<QString> media;
    for (const TestCase& testCase : cases) {
        passed = passed && testCase.seconds == expectedSeconds(testCase);
        QString medium;
        if (mediumOf(testCase, medium))
            media.insert(medium);
        if (!testCase.name.startsWith(ProfilePlanner::legacyTwinPrefix))
            continue;
        ++verdict.candidateCases;
        passed = passed && hasArrivalTwin(cases, testCase) && isNdi(testCase);
    }
    passed = passed && clocksKept(cases, legacyPacingControls, verdict.candidateCases);
    // The set keeps equal paths once, so one medium in many cases gives 1; no medium at all gives
    // 0 and fails.
    verdict.passed = passed && media.size() == 1;
    return verdict;
}

QJsonObject report(const Verdict& verdict, bool legacyPacingControls, const QString& profile, const QJsonArray& testPlan,
                   const QJsonArray& unavailableOutputs)
{
    return { { QStringLiteral("legacyPacingControls"), legacyPacingControls },
             { QStringLiteral("passed"), verdict.passed },
             { QStringLiteral("candidateCases"), verdict.candidateCases },
             { QStringLiteral("profile"), profile },
             { QStringLiteral("testPlan"), testPlan },
             { QStringLiteral("unavailableOutputs"), unavailableOutputs } };
}

int write(const QString& path, const QJsonObject& report)
{
    // An empty name names no file; the save file would otherwise open one it can never commit.
    if (path.isEmpty())
        return 3;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 3;
    const QByteArray bytes = QJsonDocument(report).toJson(QJsonDocument::Indented);
    // After a short write commit() is skipped and the save file drops its temporary file, leaving
    // an older report at the path as it was.
    const bool written = file.write(bytes) == bytes.size();
    const bool committed = written && file.commit();
    return report.value(QStringLiteral("passed")).toBool() && committed ? 0 : 2;
}

}
