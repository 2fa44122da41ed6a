/*
 * Creates case records and turns a list of them into the JSON plan. add() sets the fields it has
 * arguments for and leaves the others at the struct's defaults, so a different length, output or
 * clock has to be set on the appended entry. plan() takes each length from seconds().
 */
#include "tester/testcase.h"

namespace TestCases {

void add(QList<TestCase>& cases, const QString& name, const QString& kind, QStringList args, bool receiver, bool audio)
{
    // The list was passed by value, so the caller's own arguments stay without the flag.
    if (kind == CaseKind::decode || kind == CaseKind::ndi || kind == CaseKind::hardware)
        args << QStringLiteral("--gpu-video");
    TestCase testCase;
    testCase.name = name;
    testCase.kind = kind;
    testCase.args = std::move(args);
    testCase.receiver = receiver;
    testCase.audio = audio;
    cases.append(std::move(testCase));
}

int seconds(const TestCase& testCase, int durationSeconds)
{
    // With a field of 30, a case length of 0 gives 30 and a length of 5 stays 5.
    return testCase.seconds >= 1 ? testCase.seconds : durationSeconds;
}

QJsonArray plan(const QList<TestCase>& cases, int durationSeconds)
{
    QJsonArray plan;
    for (const TestCase& testCase : cases) {
        plan.append(QJsonObject {
            { QStringLiteral("name"), testCase.name },
            { QStringLiteral("kind"), testCase.kind },
            { QStringLiteral("presentationClock"), testCase.presentationClock },
            { QStringLiteral("output"), testCase.output },
            { QStringLiteral("extraOutputs"), testCase.extraOutputs },
            { QStringLiteral("seconds"), seconds(testCase, durationSeconds) },
            // Only a GUI case loops; the others have no loop range to show.
            { QStringLiteral("loopRangeMs"), testCase.kind == CaseKind::gui ? testCase.loopRangeMs : 0 },
            { QStringLiteral("receiver"), testCase.receiver },
        });
    }
    return plan;
}

}
