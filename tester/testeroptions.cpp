/*
 * Turns the argument list into a TesterOptions record. parse() finds flags by exact search and
 * fetches values through valueAfter(), which leaves its target alone when there is no value; the
 * two predicates then combine the parsed flags. Unknown arguments are ignored.
 */
#include "tester/testeroptions.h"

namespace {

// The argument after the first exact occurrence of the option; false when the option is absent
// or last.
bool valueAfter(const QStringList& arguments, const QString& option, QString& value)
{
    const qsizetype at = arguments.indexOf(option);
    // With the option last of 4 arguments, at is 3 and at + 1 equals the size, so there is no
    // value to read.
    if (at < 0 || at + 1 >= arguments.size())
        return false;
    value = arguments.at(at + 1);
    return true;
}

} // namespace

TesterOptions TesterOptions::parse(const QStringList& arguments)
{
    TesterOptions options;
    const auto has = [&arguments](const char* option) { return arguments.contains(QLatin1String(option)); };
    options.policySelfTest = has("--policy-self-test");
    options.focusedPlanSelfTest = has("--focused-plan-self-test");
    options.selfTest = has("--self-test");
    options.guiSelfTest = has("--gui-self-test");
    options.eventSelfTest = has("--event-self-test");
    options.eventCancelSelfTest = has("--event-cancel-self-test");
    options.legacyPacingControls = has("--legacy-pacing-controls");
    options.renderCheck = has("--render-check");
    // The result is dropped for these two paths, so a missing value leaves them empty; the folder
    // options below keep it in their has fields.
    valueAfter(arguments, QStringLiteral("--render-check"), options.renderCheckPath);
    valueAfter(arguments, QStringLiteral("--plan-report"), options.planReport);
    options.hasReportRoot = valueAfter(arguments, QStringLiteral("--report-root"), options.reportRoot);
    options.hasMediaFolder = valueAfter(arguments, QStringLiteral("--media-folder"), options.mediaFolder);
    return options;
}

bool TesterOptions::automation() const
{
    return selfTest || guiSelfTest || eventAutomation();
}

bool TesterOptions::eventAutomation() const
{
    return eventSelfTest || eventCancelSelfTest;
}
