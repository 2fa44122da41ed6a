/*
 * Reduces an automatic run's outcome to its exit code, reading a stop request as required for the
 * cancel check and as a failure otherwise.
 */
#include "tester/automationverdict.h"

#include <algorithm>

namespace AutomationVerdict {

int code(const Outcome& outcome, bool cancelCheck)
{
    const qsizetype finished = outcome.states.size();
    // A plain run with nothing planned and nothing finished would otherwise pass, since all_of
    // holds for an empty list.
    if (!outcome.zipWritten || finished == 0)
        return NotMet;
    if (cancelCheck)
        return outcome.stopRequested && outcome.stopReason.isEmpty() && finished < outcome.plannedCases ? Met : NotMet;
    const bool allMeasured = std::all_of(outcome.states.begin(), outcome.states.end(),
                                         [](const QString& state) { return state == QLatin1String("Measured"); });
    return !outcome.stopRequested && finished == outcome.plannedCases && allMeasured ? Met : NotMet;
}

}
