/*
 * Holds the arithmetic behind long runs, each rule working from its arguments alone. The plan
 * pairs a warm-up with a measured step for every case and closes with one long step on a chosen
 * case. The memory rule averages an early and a final window of the samples and compares the two
 * means, and the abort rule goes by the wording of the reason. The self-test checks them against
 * fixed figures.
 */
#include "tester/benchmarkevent.h"

#include <algorithm>

namespace BenchmarkEvent {

namespace {

constexpr qint64 BaselineFromMs = 60000;
constexpr qint64 BaselineUntilMs = 119999;
constexpr qint64 FinalWindowMs = 60000;
constexpr qint64 ShortestAssessedMs = 600000;
constexpr double ReviewGrowthMiB = 256.0;
constexpr double ReviewGrowthShare = 0.2;

// value() needs at least one added sample, as it divides by the count; the memory rule checks both
// counts before calling it.
struct Mean
{
    double sum = 0;
    int count = 0;
    void add(double value) { sum += value, ++count; }
    double value() const { return sum / count; }
};

QJsonObject unavailable(bool withReason)
{
    QJsonObject result{ { QStringLiteral("available"), false }, { QStringLiteral("review"), false } };
    if (withReason)
        result.insert(QStringLiteral("reason"), QStringLiteral("At least ten minutes and post-warmup samples required"));
    return result;
}

// Outside the event profile the hours are ignored. Otherwise they are held between one and four: 0
// gives 3600 s, 3 gives 10800 s and 9 gives 14400 s.
int finalSoakSeconds(bool eventProfile, int soakHours)
{
    if (!eventProfile)
        return 900;
    if (soakHours < 2)
        return 3600;
    return std::min(soakHours, 4) * 3600;
}

// Each step adds one second, a measured one five more. The self-test's plan comes to 3 * (121 +
// 906) + 7206 = 10287.
int estimatedSeconds(const QList<Step>& steps)
{
    int total = 0;
    for (const Step& step : steps)
        total += step.seconds + 1 + (step.measured ? 5 : 0);
    return total;
}

bool lastStepHas(const QList<Step>& steps, int seconds)
{
    return !steps.isEmpty() && steps.last().seconds == seconds;
}

// Samples run from 0 to 720 s in steps of 5 s and jump from 500 to 900 MiB at 600 s. The means are
// therefore 500 and 900, and a growth of 400 exceeds both limits.
QJsonArray growingSamples()
{
    QJsonArray samples;
    for (int i = 0; i < 145; ++i) {
        samples.append(QJsonObject{ { QStringLiteral("elapsedMs"), i * 5000 },
                                    { QStringLiteral("senderPrivateMiB"), i < 120 ? 500.0 : 900.0 } });
    }
    return samples;
}

}

bool haltRunFor(const QString& abortReason)
{
    // The reason's opening words are the signal, so rewording them where the guard writes them
    // would let the run carry on.
    return abortReason.startsWith(QStringLiteral("Memory guard:"), Qt::CaseSensitive);
}

QJsonObject memoryAssessment(const QJsonArray& samples)
{
    if (samples.size() <= 2)
        return unavailable(false);
    // The last sample stands for the whole length, so the samples have to be in time order.
    const qint64 length = samples.last().toObject().value(QStringLiteral("elapsedMs")).toInteger(0);
    Mean baseline;
    Mean final;
    for (const QJsonValue& value : samples) {
        const QJsonObject sample = value.toObject();
        // A sample without the sender's figure is left out, since counting it as 0 would pull a
        // mean down. A missing receiver figure does add 0.
        if (!sample.contains(QStringLiteral("senderPrivateMiB")))
            continue;
        const double combined = sample.value(QStringLiteral("senderPrivateMiB")).toDouble(0)
            + sample.value(QStringLiteral("receiverPrivateMiB")).toDouble(0);
        const qint64 elapsed = sample.value(QStringLiteral("elapsedMs")).toInteger(0);
        if (elapsed >= BaselineFromMs && elapsed <= BaselineUntilMs)
            baseline.add(combined);
        if (elapsed >= length - FinalWindowMs)
            final.add(combined);
    }
    if (baseline.count == 0 || final.count == 0 || length < ShortestAssessedMs)
        return unavailable(true);
    // Growth must pass both limits: from 2000 MiB, 300 more exceeds 256 but not the 20 % share of
    // 400, so no review is asked for.
    const double growth = final.value() - baseline.value();
    return QJsonObject{
        { QStringLiteral("available"), true },
        { QStringLiteral("review"), growth > ReviewGrowthMiB && growth > ReviewGrowthShare * baseline.value() },
        { QStringLiteral("baselinePrivateMiB"), baseline.value() },
        { QStringLiteral("finalPrivateMiB"), final.value() },
        { QStringLiteral("growthMiB"), growth },
        { QStringLiteral("scope"),
          QStringLiteral("Combined process private memory: mean 60–120 s vs final minute; review flag, not leak proof") },
    };
}

QList<Step> plan(int caseCount, int longCaseIndex, bool eventProfile, int soakHours, bool quick)
{
    QList<Step> steps;
    // Also covers a plan without cases, as no index is then valid.
    if (longCaseIndex < 0 || longCaseIndex >= caseCount)
        return steps;
    // `quick` wins over the profile, here and for the closing step, where it also overrides the
    // soak hours.
    const int warmUp = quick ? 8 : (eventProfile ? 120 : 60);
    const int measured = quick ? 8 : (eventProfile ? 900 : 300);
    for (int i = 0; i < caseCount; ++i) {
        steps.append({ i, warmUp, false, false });
        steps.append({ i, measured, true, false });
    }
    steps.append({ longCaseIndex, quick ? 12 : finalSoakSeconds(eventProfile, soakHours), true, true });
    return steps;
}

int selfTest()
{
    QList<Step> reference;
    for (int i = 0; i < 3; ++i)
        reference << Step{ i, 120, false, false } << Step{ i, 900, true, false };
    reference << Step{ 1, 7200, true, true };
    if (reference.size() != 7 || reference.last().caseIndex != 1 || reference.last().seconds != 7200
        || estimatedSeconds(reference) != 10287)
        return 21;
    if (!haltRunFor(QStringLiteral("Memory guard: insufficient system reserve")) || haltRunFor(QStringLiteral("Timeout"))
        || haltRunFor(QString()))
        return 27;
    if (!plan(0, 0, true, 2, false).isEmpty() || !plan(2, 2, true, 2, false).isEmpty())
        return 22;
    const QList<Step> development = plan(1, 0, false, 2, false);
    if (development.size() != 3 || development[0].seconds != 60 || development[1].seconds != 300
        || development[2].seconds != 900)
        return 23;
    if (!lastStepHas(plan(1, 0, true, 4, false), 14400) || !lastStepHas(plan(1, 0, true, 2, true), 12))
        return 24;
    if (!memoryAssessment(growingSamples()).value(QStringLiteral("review")).toBool())
        return 25;
    // The default of true makes a missing key fail this check too.
    if (memoryAssessment({}).value(QStringLiteral("available")).toBool(true))
        return 26;
    return 0;
}

}
