#pragma once

#include "tester/testcase.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The rules a Focused validation plan must keep before anyone spends a day running it: every case
// has its profile's length, one medium plays throughout, and each twin measured with the older
// pacing clock is an NDI case with a partner of the same outputs and length on the arrival clock.
// The plan and the verdict go into a report file for the one who reviews the plan.
namespace FocusedPlanCheck {

struct Verdict
{
    bool passed = false;
    // The cases named as legacy pacing twins.
    int candidateCases = 0;
};

// Judges the planned cases; `legacyPacingControls` is whether the option was given.
Verdict judge(const QList<TestCase>& cases, bool legacyPacingControls);

// {"legacyPacingControls", "passed", "candidateCases", "profile", "testPlan", "unavailableOutputs"}.
QJsonObject report(const Verdict& verdict, bool legacyPacingControls, const QString& profile, const QJsonArray& testPlan,
                   const QJsonArray& unavailableOutputs);

// Writes the report as indented JSON through an atomic save file. 0 when the verdict passed and
// the whole file was written and committed; 2 when the verdict failed or the write did; 3 when
// the file cannot be opened (also for an empty path).
int write(const QString& path, const QJsonObject& report);

}
