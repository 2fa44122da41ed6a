#pragma once

#include <QString>
#include <QStringList>

// The exit code of an automatic run, decided once its report ZIP has been written or has failed.
namespace AutomationVerdict {

enum Code { Met = 0, NotMet = 1, InputsLocked = 2 };

struct Outcome
{
    bool zipWritten = false;
    bool stopRequested = false; // by the user, the cancel check or a memory guard
    QString stopReason; // the memory guard's reason, empty otherwise
    int plannedCases = 0;
    QStringList states; // of the finished cases, in order
};

// A plain run is met when the ZIP exists, nothing stopped it and every planned case finished
// exactly "Measured". The cancel check is met when the ZIP exists, the run was stopped by the
// check (not by a memory guard) and it finished some but not all of its cases.
int code(const Outcome& outcome, bool cancelCheck);

}
