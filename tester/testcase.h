#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One planned engine run of the tester: the sender engine's mode and options, and whether an NDI
// receiver engine runs beside it. The planners fill the run's case list; the run driver adds the
// report paths, the NDI source name and the audio fixture to a copy of `args` when it starts the
// case, so the planned list stays as the plan shows it.
struct TestCase
{
    QString name;
    // "decode", "ndi", "hardware" or "gui" (CaseKind); compared exactly, letter case included.
    QString kind;
    QStringList args;
    bool receiver = false;
    // The case carries embedded audio: the sender gets "--embedded-audio" and the receiver an
    // audio expectation.
    bool audio = false;
    // Length of the case; 0 or less: the tester's seconds-per-case field when the value is needed.
    int seconds = 0;
    // Loop range of a GUI case, also the length of its audio fixture.
    int loopRangeMs = 3000;
    // The output record the case drives and further ones driven at the same time; empty for the
    // quick comparison's cases.
    QJsonObject output;
    QJsonArray extraOutputs;
    // Value of LUMORIN_PRESENTATION_CLOCK for both engine processes of the case.
    QString presentationClock = QStringLiteral("cadence-slot");
};

namespace CaseKind {
inline const QString decode = QStringLiteral("decode");
inline const QString ndi = QStringLiteral("ndi");
inline const QString hardware = QStringLiteral("hardware");
inline const QString gui = QStringLiteral("gui");
}

namespace TestCases {

// Appends one case with the record's defaults. The decode, NDI and hardware modes play on the
// GPU only when told, so their lists get "--gpu-video" here; a GUI list already holds it. No
// validation: the planners own what they append.
void add(QList<TestCase>& cases, const QString& name, const QString& kind, QStringList args, bool receiver, bool audio);

// The case's length in seconds: its own when at least 1, otherwise the seconds-per-case field.
int seconds(const TestCase& testCase, int durationSeconds);

// The plan as the report stores it: one object per case, in order, without the argument lists.
QJsonArray plan(const QList<TestCase>& cases, int durationSeconds);

}
