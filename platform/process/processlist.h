#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Questions about the other processes of the machine.
namespace ProcessList {

struct Process
{
    QStringList arguments; // program first; empty when unreadable
    QString home;          // the process's HOME; empty when unreadable
    bool sameUser = false; // runs under this process's user
};

// Every process other than this one whose executable has the given file name, compared
// case-insensitively, that still runs (an ended one not yet reaped is left out). Empty when the
// process list cannot be read.
QList<Process> otherProcessesNamed(const QString& executableFileName);

}
