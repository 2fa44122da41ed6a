#pragma once

// What a stretch of a playback soak amounts to, as the audience would judge it: silences and
// clicks of the listened pairs placed on the monotonic clock and sorted into faults (a gap or a
// click where the show should sound on without a break) and the expected breaks around pauses
// and seeks; with the status answers' times, the program's memory and the sound cards' dropout
// counts of the same stretch.

#include "sinklistener.h"
#include "statuspoller.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

struct SoakEvents
{
    // Pairs of the listener, as the show plays them.
    int clipPair = 0;
    int loopPair = 1;
    int chainPair = 2;
    qint64 loopStartNs = 0;
    // From a pause's sending to a little after its resume's answer: everything may stop.
    QList<QPair<qint64, qint64>> pauses;
    // Around each seek of the clip: its run leaves one position for another there.
    QList<QPair<qint64, qint64>> seeks;
    // Stretches in which the clip's sought run must sound.
    QList<QPair<qint64, qint64>> clipSounds;
    // The clip's GOs, when they were answered.
    QList<qint64> clipGos;
};

struct SoakWindow
{
    qint64 fromNs = 0;
    qint64 toNs = 0;
    int loopGaps = 0;
    int otherGaps = 0;
    double longestGapMs = 0;
    int clipDropouts = 0;
    double longestDropoutMs = 0;
    int clicks = 0;
    double worstClick = 0;
    int clicksAtSeeks = 0;
    int clicksAtPauses = 0;
    QList<double> clipOnsetsMs;
    int polls = 0;
    int unanswered = 0;
    int pollsOver50Ms = 0;
    double pollMaxMs = 0;
    double pollP99Ms = 0;
    double rssMb = 0;
    QStringList faults; // the first few, with their time from the start

    bool clean() const { return loopGaps + otherGaps + clipDropouts + clicks == 0; }
    QString line(qint64 originNs) const;
};

class SoakJudge
{
public:
    SoakJudge(const SoakEvents& events, qint64 originNs) : events(events), originNs(originNs) { }

    SoakWindow judge(qint64 fromNs, qint64 toNs, const SinkListener::Findings& findings, const QList<StatusPoller::Sample>& polls) const;

private:
    void judgeSilences(SoakWindow& window, const SinkListener::Findings& findings) const;
    void judgeSteps(SoakWindow& window, const SinkListener::Findings& findings) const;
    void judgePolls(SoakWindow& window, const QList<StatusPoller::Sample>& polls) const;
    void note(SoakWindow& window, qint64 ns, const QString& what) const;

    const SoakEvents& events;
    qint64 originNs;
};
