#include "platform/audio/playtimereports.h"

#include <cstdlib>

namespace SoundCard {

PlayTimeReports::PlayTimeReports(int rate)
    : rate(rate)
{
}

bool PlayTimeReports::offer(const Report& report)
{
    if (!taken || agree(report, current) || (holding && agree(report, held))) {
        current = report;
        taken = true;
        holding = false;
        return false;
    }
    held = report;
    holding = true;
    return true;
}

// Counted from the report's own read frame, so that the frame numbers of a stream that has run
// for days stay far from overflowing.
qint64 PlayTimeReports::playNs(const Report& report, qint64 frame) const
{
    return report.steadyNs + report.latencyNs + (frame - report.readFrame) * 1000000000 / rate;
}

bool PlayTimeReports::agree(const Report& a, const Report& b) const
{
    return std::llabs(playNs(a, a.readFrame) - playNs(b, a.readFrame)) <= AgreementNs;
}

}
