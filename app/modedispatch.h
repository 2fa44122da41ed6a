#pragma once

#include "app/commandline.h"

#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class Engine;

// One row of the fixed mode order. Stage A rows run before the GPU policy and the look are
// applied, B after them, C once the run's settings and video properties exist, D once the
// show run's Engine and Api exist, E only in a run without --headless after that.
struct ModeRow
{
    char stage = 'A';
    QString option;
    std::function<int(const CommandLine&)> run;
    // Stage D and E modes that work on the show run's Engine take it here instead of `run`.
    std::function<int(const CommandLine&, Engine&)> showRun;
    // The GUI output run needs a running event loop: its mode starts from a zero-delay timer
    // and the loop's result is the exit code.
    bool insideEventLoop = false;
};

// Exit code of a mode whose subsystem this build does not contain yet. It never reads as a pass.
inline constexpr int ModeNotAvailable = 254;
int modeNotAvailable(const QString& option);

// Values the dispatch hands to the media benchmark, with its defaults applied.
struct MediaBenchmarkSettings
{
    QString media;
    QString reportPath;
    int players = 1;
    bool linked = false;
    int sourceIndex = 0;
    int durationMs = 8000;
    QSize raster;
    bool repeatSource = false;
    bool previewEnabled = true;
    QSize previewSize;
    bool renderOutput = true;

    static MediaBenchmarkSettings fromCommandLine(const CommandLine& commandLine);
};

// Values the dispatch hands to the codec check.
struct CodecCheckSettings
{
    QString fixtureFolder;
    QString reportPath;
    bool alphaRequired = false;

    static CodecCheckSettings fromCommandLine(const CommandLine& commandLine);
};

class ModeDispatch
{
public:
    explicit ModeDispatch(QList<ModeRow> rows);

    // The first row of the stage whose option is present, or none.
    const ModeRow* match(char stage, const CommandLine& commandLine) const;
    // Runs the matching row of the stage; no value when no row matched.
    std::optional<int> run(char stage, const CommandLine& commandLine) const;
    // The same for the stages after the show run's Engine exists.
    std::optional<int> run(char stage, const CommandLine& commandLine, Engine& engine) const;

    const QList<ModeRow>& rows() const { return table; }

private:
    QList<ModeRow> table;
};

// The program's thirty-eight modes in their fixed order.
QList<ModeRow> defaultModeTable();
