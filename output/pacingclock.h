#pragma once

#include <QString>
#include <QtGlobal>

// A frame period as an exact fraction of a second (1001/30000 for 29.97 frames per second).
struct FramePeriod
{
    qint64 numerator = 1;    // seconds per frame = numerator / denominator
    qint64 denominator = 25;

    // The period of a decimal frame-rate text ("25", "29.97"), taken exactly as written; texts
    // in other number forms fall back to the nearest nanosecond. Invalid when not a finite
    // positive number.
    static FramePeriod fromRateText(const QString& text);
    // time scale / frame duration frames per second, as display modes give it.
    static FramePeriod fromTimeScale(qint64 frameDuration, qint64 timeScale);

    bool isValid() const { return numerator > 0 && denominator > 0; }
    double framesPerSecond() const { return double(denominator) / double(numerator); }
    // Nanoseconds from the origin to frame n, truncated; exact for any n, so deadlines never
    // accumulate rounding.
    qint64 nanosecondsAt(qint64 n) const;
    // The frame index of the last deadline at or before `nanoseconds` from the origin.
    qint64 framesWithin(qint64 nanoseconds) const;
};

// The deadlines of a paced output: deadline n = origin + n x period on the monotonic clock, in
// nanoseconds. Advancing never adds a rounded period to the previous deadline; a rebase starts a
// new origin, which only the legacy and tolerance rules do.
class PacingClock
{
public:
    PacingClock() = default;
    explicit PacingClock(FramePeriod period) : period(period) {}

    void start(qint64 originNs);
    qint64 deadline() const { return origin + period.nanosecondsAt(index); }
    qint64 frameIndex() const { return index; }
    qint64 originNs() const { return origin; }
    const FramePeriod& framePeriod() const { return period; }

    // The next deadline on the grid; after a stall of more than a period it skips whole periods
    // so that it lies at most one period before `nowNs`, still on the original grid.
    void advanceBoundedPhase(qint64 nowNs);
    // The next deadline, or `nowNs` when that has passed already (drifts after late frames).
    void advanceLegacy(qint64 nowNs);
    // The next deadline while the lateness stays within `toleranceNs`, else a new origin now.
    void advanceWithTolerance(qint64 nowNs, qint64 toleranceNs);

private:
    FramePeriod period;
    qint64 origin = 0;
    qint64 index = 0;
};
