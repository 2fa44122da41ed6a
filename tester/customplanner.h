#pragma once

#include "tester/enginearguments.h"
#include "tester/testcase.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The seven test switches of the tester's form.
struct TestSwitches
{
    bool ndi = true;
    bool multiEngine = false;
    bool composition = false;
    bool blackmagic = false;
    bool cpuReadback = true;
    bool effects = true;
    bool realGui = true;
};

// What the planners read from the form at planning time.
struct PlanInputs
{
    QString mediaFolder;
    int durationSeconds = 8;
    TestSwitches switches;
    // The automatic quick runs: keep only the first case, or plan only the real-GUI case.
    bool selfTest = false;
    bool guiSelfTest = false;
    // Raster and rate of GUI cases, and the media durations known from fingerprinting (path to ms).
    EngineArguments::GuiFormat guiFormat = EngineArguments::GuiFormat::custom();
    QHash<QString, qint64> mediaDurations;
};

// The quick comparison ("Custom" profile): decode cases per medium, the effect, engine-count and
// raster variants on the first medium, the real-GUI case and the NDI and Blackmagic output cases,
// in a fixed order. Planning cannot fail: a folder that is missing yields no media.
namespace CustomPlanner {

// Every visual medium below the folder, subfolders included, hidden files left out, sorted
// without regard to letter case. Each path is the folder text joined with the path below it.
// Nothing is opened; the whole tree is walked on every call.
QStringList findMedia(const QString& mediaFolder);

// Appends one real-GUI case for the medium. `seconds` is kept on the case as given (0 or less:
// the seconds-per-case field); a soak is named as such and may loop up to 60 s of the medium.
void addGuiCase(QList<TestCase>& cases, const QString& medium, int seconds, bool soak, const PlanInputs& inputs);

// The quick comparison's cases over the media found by findMedia.
QList<TestCase> plan(const QStringList& mediaFiles, const PlanInputs& inputs);

}
