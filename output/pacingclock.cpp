/*
 * Computes frame deadlines from an origin and a frame index, with the period held as a reduced
 * fraction so that rounding never adds up. Each advance rule first steps the index, then compares
 * the new deadline with the present; they differ in whether a late clock skips along its grid or
 * starts a new one.
 */
#include "output/pacingclock.h"

#include <QRegularExpression>

#include <cmath>

namespace {

constexpr qint64 NanosecondsPerSecond = 1000000000;

qint64 greatestCommonDivisor(qint64 a, qint64 b)
{
    while (b != 0) {
        const qint64 rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

FramePeriod reduced(qint64 numerator, qint64 denominator)
{
    const qint64 divisor = greatestCommonDivisor(numerator, denominator);
    return divisor > 0 ? FramePeriod{numerator / divisor, denominator / divisor} : FramePeriod{0, 0};
}

} // namespace

FramePeriod FramePeriod::fromRateText(const QString& text)
{
    // Nine digits on each side keep the scaled rate below 10^18, which fits in 64 bits.
    static const QRegularExpression decimal(QStringLiteral("^\\s*(\\d{1,9})(?:\\.(\\d{1,9}))?\\s*$"));
    const QRegularExpressionMatch match = decimal.match(text);
    if (match.hasMatch()) {
        const QString fraction = match.captured(2);
        qint64 scale = 1;
        for (int i = 0; i < fraction.size(); ++i)
            scale *= 10;
        // "29.97" gives scale 100 and rate 2997, hence a period of 100/2997 s.
        const qint64 rate = match.captured(1).toLongLong() * scale + (fraction.isEmpty() ? 0 : fraction.toLongLong());
        return rate > 0 ? reduced(scale, rate) : FramePeriod{0, 0};
    }
    bool ok = false;
    const double rate = text.toDouble(&ok);
    if (!ok || !std::isfinite(rate) || rate <= 0)
        return {0, 0};
    // Reached by forms such as "2.5e1", which gives 40000000 ns and reduces to 1/25. Rates above
    // two billion round to zero and are invalid.
    const qint64 nanoseconds = std::llround(1e9 / rate);
    return nanoseconds > 0 ? reduced(nanoseconds, NanosecondsPerSecond) : FramePeriod{0, 0};
}

FramePeriod FramePeriod::fromTimeScale(qint64 frameDuration, qint64 timeScale)
{
    if (frameDuration <= 0 || timeScale <= 0)
        return {0, 0};
    return reduced(frameDuration, timeScale);
}

qint64 FramePeriod::nanosecondsAt(qint64 n) const
{
    if (!isValid())
        return 0;
    // In 64 bits the product would overflow after about 9.2 million frames with a numerator of
    // 1001, some 85 hours at 29.97 frames per second.
    return qint64(__int128(n) * numerator * NanosecondsPerSecond / denominator);
}

qint64 FramePeriod::framesWithin(qint64 nanoseconds) const
{
    if (!isValid() || nanoseconds < 0)
        return 0;
    return qint64(__int128(nanoseconds) * denominator / (__int128(numerator) * NanosecondsPerSecond));
}

void PacingClock::start(qint64 originNs)
{
    origin = originNs;
    index = 0;
}

void PacingClock::advanceBoundedPhase(qint64 nowNs)
{
    ++index;
    const qint64 periodNs = qMax<qint64>(1, period.nanosecondsAt(1));
    const qint64 lateness = nowNs - deadline();
    if (lateness > periodNs) {
        // Whole periods only, and never onto or past the present: the grid stays the grid.
        const qint64 latenessUs = lateness / 1000;
        // At 25 frames per second with the deadline at 40 ms and the present at 130 ms, two
        // periods are skipped and the deadline becomes 120 ms. At exactly 120 ms, the microsecond
        // taken off makes it skip one, to 80 ms, instead of landing on the present.
        const qint64 skipped = period.framesWithin(qMax<qint64>(0, latenessUs - 1) * 1000);
        index += skipped;
    }
}

void PacingClock::advanceLegacy(qint64 nowNs)
{
    ++index;
    if (deadline() < nowNs)
        start(nowNs);
}

void PacingClock::advanceWithTolerance(qint64 nowNs, qint64 toleranceNs)
{
    ++index;
    // Lateness equal to the tolerance still keeps the grid; beyond it, the present becomes frame
    // 0.
    if (nowNs - deadline() > toleranceNs)
        start(nowNs);
}
