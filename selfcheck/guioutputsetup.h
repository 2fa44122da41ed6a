#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class CommandLine;
class Engine;

// What the GUI output run reads from its command line and how it turns that into a one-cue show
// routed to "test-output" (and to up to 15 further outputs, each with a copy of the cue). Every
// check here happens before any window exists; a failing one names its exit code and leaves no
// file behind.
class GuiOutputSetup
{
public:
    static constexpr int MaximumExtraOutputs = 15;

    // Exit codes of the set-up steps.
    enum Failure {
        MissingMedia = 195,
        NoBlackmagicDevice = 196,
        NoBlackmagicMode = 197,
        NotOneCue = 198,
        VideoLayoutFileUnreadable = 216,
        BadOutputConfig = 217,
        MonitorNotFound = 218,
        TooManyExtraOutputs = 219,
    };

    explicit GuiOutputSetup(const CommandLine& commandLine);

    // Reads and checks the options and builds the primary output record; 0 or a failure code.
    int readOptions();
    // Fills the engine's document: the cue, its outputs and levels; 0 or a failure code.
    int buildShow(Engine& engine) const;

    bool continuous = false;
    int seconds = 12;
    QString media;
    QString reportPath;
    QString progressPath() const { return reportPath + QStringLiteral(".progress"); }
    // The primary output record as the run built it, its id always "test-output".
    QJsonObject output;
    int extraOutputCount = 0;
    bool effectsTab = false;
    bool embeddedAudio() const;
    bool isMonitor() const;
    // The measured time: 6.5 s in the scripted form, the seconds asked for in the continuous one.
    int measurementMs() const { return continuous ? seconds * 1000 : 6500; }

private:
    QJsonObject builtInOutput() const;
    int chooseBlackmagicMode();
    QJsonObject editedCue(const Engine& engine) const;
    int addExtraOutputs(Engine& engine, QJsonArray& outputs) const;

    const CommandLine& line;
    QJsonArray extraOutputs;
};
