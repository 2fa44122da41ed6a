#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment an engine process runs in: the tester's own without the variables that tune
// playback, tracing and the graphics back end (a leftover one would change what is measured),
// plus the few each case sets itself.
namespace EngineEnvironment {

struct Case
{
    QString tempFolder; // crash reports of the engines land here
    QString presentationClock;
    bool traceFrames = false; // the Focused validation profile traces every frame
    QString measurementEvent; // GUI cases with a receiver only; empty: the variable is removed
};

// `system` without the tuning variables.
QProcessEnvironment base(const QProcessEnvironment& system);

// Sets every per-case variable anew, so nothing of the previous case stays.
void applyCase(QProcessEnvironment& environment, const Case& facts);

// The removed variables, for tests.
const QStringList& tuningVariables();

}
