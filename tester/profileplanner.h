#pragma once

#include "tester/benchmarkmatrix.h"
#include "tester/customplanner.h"
#include "tester/testcase.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The Development, Event and Focused validation profiles: reference videos played on every output
// route this machine has (the screens and the engine's output inventory), the format sweep, the
// routes that drive several outputs at once and the soaks, with lengths fixed per profile. The
// Focused profile plays one reference video and, with the legacy pacing controls, measures each
// NDI route a second time under the older pacing clock. Planning reads names only and cannot
// fail: without a reference video nothing is planned.
namespace ProfilePlanner {

enum class Profile { Development = 1, Event = 2, Focused = 3 };

struct Inputs
{
    Profile profile = Profile::Event;
    // Every medium the Custom planner found, in its order; the reference videos are the entries
    // that are not still images.
    QStringList mediaFiles;
    // The soak reference chosen in the form (full path); the first reference video when it is
    // not one of them.
    QString referenceChoice;
    // The NDI soak format as "width:height:fps".
    QString soakFormat;
    int eventHours = 2;
    // The automatic Event runs: short cases, no sweep, no final soak.
    bool smoke = false;
    // "--legacy-pacing-controls"; it counts in the Focused profile only.
    bool legacyPacingOption = false;
    // At least 24 GiB of memory: the 8K NDI format is tried.
    bool largeMemory = false;
    QJsonArray screens;
    QJsonObject inventory;
    // The media folder, the seconds-per-case field and the known media durations, as the GUI
    // cases of the Custom planner read them.
    PlanInputs form;
};

struct Plan
{
    QList<TestCase> cases;
    // What the machine lacks or the profile leaves out: {"kind", "reason"} (and "device").
    QJsonArray unavailableOutputs;
};

// The reference videos of a media list: the entries that are not still images, in order.
QStringList referenceVideos(const QStringList& mediaFiles);
// The choice when it is one of the reference videos (exact match), else the first one.
QString soakReference(const QStringList& references, const QString& choice);

// Plans the profile into `result`. False, with `result` untouched, when the media hold no
// reference video: the caller then has no case and keeps the missing outputs it showed before.
bool plan(const Inputs& inputs, Plan& result);

// Prefix of the twins measured with the older pacing clock.
inline const QString legacyTwinPrefix = QStringLiteral("Current cadence-slot / ");
inline const QString qualificationPrefix = QStringLiteral("Qualification soak / ");

}
