#pragma once

#include "tester/benchmarkrun.h"
#include "tester/testcase.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Judging one finished case: its state text from the stop, the guard reason, the engines' exits
// and reports, and the issues the evaluation rules and the case's own checks find; the case's
// table row and result record; and the engines' files taken into the report folder. The state
// text is what the table, the page and the automatic run's verdict see.
namespace CaseCompletion {

struct Reports
{
    QJsonObject send; // the final report, or the last progress record when there is none
    QJsonObject receive;
};

// What the run knew when the case ended.
struct RunFacts
{
    bool stopRequested = false;
    bool customProfile = true;
    int caseSeconds = 0; // the case's own, or the seconds-per-case field
    qint64 elapsedMs = 0; // case time at completion
    int logicalProcessors = 1;
};

// The reports the engines left in the case's temporary folder; unreadable or non-object files
// read as empty objects.
Reports readReports(const QString& tempFolder);

QString state(const BenchmarkRun::CaseEnd& end, const Reports& reports, const RunFacts& run);

// The table's Video fps, Audio and Peak RAM cells.
QStringList rowCells(const BenchmarkRun::CaseEnd& end, const Reports& reports);

QJsonObject record(const BenchmarkRun::CaseEnd& end, const Reports& reports, const QString& state, const RunFacts& run);

// Copies the engines' files (reports, crash reports) into the case folder. Only regular files:
// a link or a device an engine left behind is not followed into the report. The audio fixture
// stays out, and so do progress files once a final report exists.
void collectFiles(const QString& tempFolder, const QString& caseFolder);

// The quick comparison measures a 4K source once over NDI as well: the case to add after a
// decode case of a single 4K stream, when NDI tests are on and no follow-up was added yet.
std::optional<TestCase> followUp(const BenchmarkRun::CaseEnd& end, const Reports& reports, const QStringList& mediaFiles,
                                 int durationSeconds);

}
