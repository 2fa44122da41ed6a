/*
 * Turns what the listener and the status poller collected into the counts and fault lines of one
 * time window. judge() places silences and steps on the monotonic clock through the recording's
 * clock, then sorts them by the show's own events: pauses, seeks, GOs and the stretches where the
 * clip must sound. What those events explain is left out or counted apart; the rest becomes gaps,
 * dropouts and clicks. The judge keeps no results between calls, so windows may be judged in any
 * order and may overlap.
 */
#include "soakjudge.h"

#include "pcmrecording.h"

#include <algorithm>

namespace {

// A silence of the clip or the chain longer than this is a break of the show (between runs,
// a post-wait); shorter ones inside their sound are gaps.
constexpr double BreakMs = 170;
// A silence covering this much of a stretch where the clip must sound is a dropout.
constexpr double DropoutMs = 100;
constexpr int FaultsListed = 12;

bool inside(qint64 ns, const QList<QPair<qint64, qint64>>& windows)
{
    return std::any_of(windows.begin(), windows.end(), [ns](const auto& w) { return ns >= w.first && ns <= w.second; });
}

qint64 overlapNs(qint64 from, qint64 to, qint64 a, qint64 b)
{
    // Stretches that do not meet give a negative difference, which becomes 0.
    return std::max<qint64>(0, std::min(to, b) - std::max(from, a));
}

// How much of [from, to] lies in a window and outside the pauses.
qint64 overlapOutsidePauses(qint64 from, qint64 to, const QPair<qint64, qint64>& window, const QList<QPair<qint64, qint64>>& pauses)
{
    // A silence from 2 to 8 s against a window from 3 to 9 s overlaps by 5 s; a pause from 4 to 5
    // s leaves 4 s. The pauses must not overlap each other, or their common part would be
    // subtracted twice.
    qint64 overlap = overlapNs(from, to, window.first, window.second);
    for (const auto& pause : pauses)
        overlap -= overlapNs(std::max(from, window.first), std::min(to, window.second), pause.first, pause.second);
    return std::max<qint64>(0, overlap);
}

bool overlapsAny(qint64 from, qint64 to, const QList<QPair<qint64, qint64>>& windows)
{
    return std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return overlapNs(from, to, w.first, w.second) > 0; });
}

}

QString SoakWindow::line(qint64 originNs) const
{
    // Sorted as a copy, so clipOnsetsMs keeps the order in which the onsets were found. With an
    // even count the median is the upper middle value.
    std::vector<double> onsets(clipOnsetsMs.begin(), clipOnsetsMs.end());
    std::sort(onsets.begin(), onsets.end());
    const QString onset = onsets.empty() ? QStringLiteral("-")
                                         : QStringLiteral("median %1 max %2").arg(onsets[onsets.size() / 2], 0, 'f', 0).arg(onsets.back(), 0, 'f', 0);
    return QStringLiteral("min %1-%2: loop gaps %3, clip/chain gaps %4 (longest %5 ms), clip dropouts %6 (longest %7 ms), "
                          "clicks %8 (worst %9x), at seeks %10, at pauses %11; clip GO to sound ms %12; polls %13, unanswered %14, "
                          "> 50 ms %15, max %16 ms, p99 %17 ms; RSS median %18 MB")
        .arg((fromNs - originNs) / 60000000000.0, 0, 'f', 0).arg((toNs - originNs) / 60000000000.0, 0, 'f', 0)
        .arg(loopGaps).arg(otherGaps).arg(longestGapMs, 0, 'f', 1).arg(clipDropouts).arg(longestDropoutMs, 0, 'f', 0)
        .arg(clicks).arg(worstClick, 0, 'f', 2).arg(clicksAtSeeks).arg(clicksAtPauses).arg(onset)
        .arg(polls).arg(unanswered).arg(pollsOver50Ms).arg(pollMaxMs, 0, 'f', 1).arg(pollP99Ms, 0, 'f', 1).arg(rssMb, 0, 'f', 1);
}

SoakWindow SoakJudge::judge(qint64 fromNs, qint64 toNs, const SinkListener::Findings& findings, const QList<StatusPoller::Sample>& polls) const
{
    SoakWindow window;
    window.fromNs = fromNs;
    window.toNs = toNs;
    // Silences go first and so take the first places in the limited fault list; clicks get what is
    // left.
    judgeSilences(window, findings);
    judgeSteps(window, findings);
    judgePolls(window, polls);
    return window;
}

void SoakJudge::judgeSilences(SoakWindow& window, const SinkListener::Findings& findings) const
{
    for (const SinkListener::Silence& silence : findings.silences) {
        const qint64 from = findings.clock.frameNs(silence.start);
        const qint64 to = findings.clock.frameNs(silence.end);
        // A silence belongs to the window it begins in, even if it ends in the next, so adjoining
        // windows do not count it twice.
        if (from < window.fromNs || from >= window.toNs)
            continue;
        const double lengthMs = (to - from) / 1e6;
        // The clip's GO sounds where the silence around it ends.
        if (silence.pair == events.clipPair) {
            for (qint64 go : events.clipGos) {
                // For a silence from 10.0 to 10.35 s and a GO at 10.1 s the onset is 250 ms. A GO
                // given while the clip's pair is already sounding falls in no silence and adds no
                // onset.
                if (go >= from && go < to)
                    window.clipOnsetsMs.append((to - go) / 1e6);
            }
            for (const auto& sounding : events.clipSounds) {
                // Tested before silences that touch a pause are skipped, so one that runs on well
                // past a pause still counts. Only the part outside the pauses is held against
                // DropoutMs, while the length reported is that of the whole silence. One of 120 ms
                // away from pauses and seeks counts both here and as a gap below.
                if (overlapOutsidePauses(from, to, sounding, events.pauses) / 1e6 >= DropoutMs) {
                    ++window.clipDropouts;
                    window.longestDropoutMs = std::max(window.longestDropoutMs, lengthMs);
                    note(window, from, QStringLiteral("clip silent for %1 ms").arg(lengthMs, 0, 'f', 1));
                }
            }
        }
        if (overlapsAny(from, to, events.pauses))
            continue;
        // The loop should sound without a break once started, so its silences count at any length.
        // On the other pairs the length decides: 40 ms is a gap, while the 200 ms post-wait
        // between the chain's cues is over BreakMs and passes.
        if (silence.pair == events.loopPair) {
            if (from < events.loopStartNs)
                continue;
            ++window.loopGaps;
        } else if (lengthMs < BreakMs && !(silence.pair == events.clipPair && overlapsAny(from, to, events.seeks))) {
            ++window.otherGaps;
        } else {
            continue;
        }
        window.longestGapMs = std::max(window.longestGapMs, lengthMs);
        note(window, from, QStringLiteral("gap of %1 ms on pair %2").arg(lengthMs, 0, 'f', 1).arg(silence.pair + 1));
    }
}

void SoakJudge::judgeSteps(SoakWindow& window, const SinkListener::Findings& findings) const
{
    for (const SinkListener::Step& step : findings.steps) {
        const qint64 at = findings.clock.frameNs(step.frame);
        if (at < window.fromNs || at >= window.toNs)
            continue;
        // Pauses are asked first, so a click lying in both a pause and a seek counts only for the
        // pause. A seek excuses clicks on the clip's pair alone, as the other tones play on
        // through it.
        if (inside(at, events.pauses)) {
            ++window.clicksAtPauses;
        } else if (step.pair == events.clipPair && inside(at, events.seeks)) {
            ++window.clicksAtSeeks;
        } else {
            ++window.clicks;
            window.worstClick = std::max(window.worstClick, step.factor);
            note(window, at, QStringLiteral("click %1x on pair %2").arg(step.factor, 0, 'f', 2).arg(step.pair + 1));
        }
    }
}

void SoakJudge::judgePolls(SoakWindow& window, const QList<StatusPoller::Sample>& polls) const
{
    std::vector<double> times;
    for (const StatusPoller::Sample& poll : polls) {
        if (poll.sentNs < window.fromNs || poll.sentNs >= window.toNs)
            continue;
        // Counted before the status is looked at, so polls includes the unanswered ones, whose
        // times stay out of the maximum and the percentile.
        ++window.polls;
        if (poll.status != 200) {
            ++window.unanswered;
            continue;
        }
        times.push_back(poll.ms());
        window.pollsOver50Ms += poll.ms() > 50 ? 1 : 0;
    }
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    window.pollMaxMs = times.back();
    // With 200 answers this is index 198, the second slowest; with 50 it is index 49, the slowest
    // itself.
    window.pollP99Ms = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
}

void SoakJudge::note(SoakWindow& window, qint64 ns, const QString& what) const
{
    // Only the listing stops at FaultsListed; the callers' counters go on, so the totals stay
    // complete.
    if (window.faults.size() < FaultsListed)
        window.faults.append(QStringLiteral("%1 s: %2").arg((ns - originNs) / 1e9, 0, 'f', 3).arg(what));
}
