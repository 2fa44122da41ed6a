#pragma once

#include <QString>
#include <QStringList>

// The tester's command line. Options match exactly, letter case included, anywhere among the
// arguments; an option's value is the argument right after it, whatever it looks like.
struct TesterOptions
{
    bool policySelfTest = false;
    bool focusedPlanSelfTest = false;
    bool selfTest = false;
    bool guiSelfTest = false;
    bool eventSelfTest = false;
    bool eventCancelSelfTest = false;
    bool legacyPacingControls = false;
    // "--render-check": the report field shows a fixed text so the picture holds no user's path;
    // only with a path after it is the window's picture saved there.
    bool renderCheck = false;
    QString renderCheckPath;
    QString planReport;
    // Values of the automatic run's folder options; a missing value leaves the field as it is.
    QString reportRoot;
    bool hasReportRoot = false;
    QString mediaFolder;
    bool hasMediaFolder = false;

    static TesterOptions parse(const QStringList& arguments);

    // A run that starts by itself and ends the program with a verdict.
    bool automation() const;
    bool eventAutomation() const;
};
