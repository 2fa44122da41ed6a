/*
 * Chooses a mode from a table of rows by stage and option and runs it, and reads the benchmark's
 * and codec check's options into plain settings. Both run() overloads rely on match(); the one
 * with an Engine prefers a row's showRun and otherwise hands over to the plain one. An empty
 * result tells the caller to carry on with start-up, while a value ends the program with that
 * result.
 */
#include "app/modedispatch.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <utility>

int modeNotAvailable(const QString& option)
{
    std::fprintf(stderr, "mode %s is not available in this build\n", qPrintable(option));
    std::fflush(stderr);
    return ModeNotAvailable;
}

MediaBenchmarkSettings MediaBenchmarkSettings::fromCommandLine(const CommandLine& commandLine)
{
    MediaBenchmarkSettings settings;
    settings.media = commandLine.value(QStringLiteral("--benchmark-media"), QString());
    settings.reportPath = commandLine.value(QStringLiteral("--benchmark-report"), QStringLiteral("build/benchmark.json"));
    // The default applies only to a missing value: no "--players" gives 1, "--players 4" gives 4,
    // but "--players four" gives 0.
    settings.players = commandLine.number(QStringLiteral("--players"), QStringLiteral("1"));
    settings.linked = commandLine.has(QStringLiteral("--linked"));
    settings.sourceIndex = commandLine.number(QStringLiteral("--source-index"), QStringLiteral("0"));
    settings.durationMs = commandLine.number(QStringLiteral("--duration-ms"), QStringLiteral("8000"));
    settings.raster = CommandLine::toRaster(commandLine.value(QStringLiteral("--output-raster"), QStringLiteral("1920x1080")));
    settings.repeatSource = commandLine.has(QStringLiteral("--repeat-source"));
    settings.previewEnabled = !commandLine.has(QStringLiteral("--no-preview"));
    settings.previewSize = commandLine.has(QStringLiteral("--compact-preview")) ? QSize(284, 160) : QSize(-1, -1);
    settings.renderOutput = !commandLine.has(QStringLiteral("--decode-only"));
    return settings;
}

CodecCheckSettings CodecCheckSettings::fromCommandLine(const CommandLine& commandLine)
{
    CodecCheckSettings settings;
    // The option that selects the mode also carries the folder; as the last argument it leaves the
    // default folder in place.
    settings.fixtureFolder = commandLine.value(QStringLiteral("--codec-self-test"), QStringLiteral("cache/codec-fixtures"));
    settings.reportPath = commandLine.value(QStringLiteral("--codec-report"), QStringLiteral("build/codec-report.json"));
    return settings;
}

ModeDispatch::ModeDispatch(QList<ModeRow> rows)
    : table(std::move(rows))
{
}

const ModeRow* ModeDispatch::match(char stage, const CommandLine& commandLine) const
{
    for (const ModeRow& row : table) {
        // Table order decides, not the order on the command line: with two options of one stage
        // present, the upper row wins.
        if (row.stage == stage && commandLine.has(row.option))
            return &row;
    }
    return nullptr;
}

std::optional<int> ModeDispatch::run(char stage, const CommandLine& commandLine, Engine& engine) const
{
    const ModeRow* row = match(stage, commandLine);
    if (row && row->showRun)
        return row->showRun(commandLine, engine);
    // Also covers the case without a match, where the plain overload finds no row either and
    // returns no value.
    return run(stage, commandLine);
}

std::optional<int> ModeDispatch::run(char stage, const CommandLine& commandLine) const
{
    const ModeRow* row = match(stage, commandLine);
    if (!row)
        return std::nullopt;
    if (!row->insideEventLoop)
        return row->run(commandLine);
    // exit() has no effect before the loop runs, so the mode is started from inside it. Capturing
    // commandLine by reference works because exec() below keeps this call, and with it the
    // caller's object, alive until the loop ends.
    QTimer::singleShot(0, QCoreApplication::instance(), [row, &commandLine] {
        QCoreApplication::exit(row->run(commandLine));
    });
    return QCoreApplication::exec();
}
