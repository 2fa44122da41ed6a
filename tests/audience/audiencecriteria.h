#pragma once

// What the audience test asks of a scenario's outcome: each criterion reads the recording (on
// the GO time line), the commands and the status polls, and gives verdicts that state what it
// measured next to what it expected.

#include "monotonicclock.h"
#include "pcmrecording.h"
#include "showsession.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace Audience {

constexpr double ThresholdDb = -60;  // a sample above this is sound
constexpr double SplitMs = 30;       // silences longer than this separate sounds
constexpr double Peak = 0.25;        // peak of the generated tones
// How early the recording may place a frame: the null sink renders a block ahead of the time it
// plays it, and on a loaded machine the recording clock takes such an early block for its time.
constexpr double SinkBlockMs = 10;
inline const double ToneDb = PcmRecording::toDb(Peak / std::sqrt(2.0)); // their RMS, -15.05 dBFS
// The rise of an equal-power crossfade between two passes of one tone in phase: 20 log10(sqrt 2).
inline const double EqualPowerCoherentBoostDb = PcmRecording::toDb(std::sqrt(2.0));

// One line of a scenario's report.
struct Verdict
{
    QString what;
    QString measured;
    QString expected;
    bool ok;
};

// A recorded sound on the GO time line.
struct Heard
{
    int take;
    PcmRecording::Range frames;
    double startMs; // after GO
    double endMs;
};

// Everything one scenario produced, read on the GO time line (ms after the first command).
struct Outcome
{
    const ShowSession& session;
    QList<int> channels; // sink channels the sound is analysed on; empty: all
    qint64 goNs = 0;
    QList<Heard> heard;

    double msAt(qint64 ns) const { return MonotonicClock::msBetween(goNs, ns); }
    PcmRecording take(int index) const { return session.takes()[index].recording.only(channels); }
    PcmRecording of(const Heard& sound) const { return take(sound.take).slice(sound.frames.start, sound.frames.end); }
    double onsetMs() const { return heard.isEmpty() ? qQNaN() : heard.first().startMs; }
    // When command `index` was sent and when its answer came; not a number for a command the
    // session never sent (a run cut short): no verdict on it may pass.
    double commandMs(int index) const { return hasCommand(index) ? msAt(session.commands()[index].answer.sentNs) : qQNaN(); }
    double answeredMs(int index) const
    {
        return hasCommand(index) ? msAt(session.commands()[index].answer.answeredNs) : qQNaN();
    }
    bool hasCommand(int index) const { return index >= 0 && index < session.commands().size(); }

    // Answer times of the status polls before GO: what the API usually takes.
    double usualAnswerMs() const
    {
        std::vector<double> times;
        for (const auto& poll : session.polls()) {
            if (poll.sentNs < goNs && poll.status == 200)
                times.push_back(poll.ms());
        }
        if (times.empty())
            return qQNaN();
        std::sort(times.begin(), times.end());
        return times[size_t(double(times.size() - 1) * 0.95)];
    }
};

using Criterion = std::function<QList<Verdict>(const Outcome&)>;

inline QString ms(double value)
{
    return std::isnan(value) ? QStringLiteral("none") : QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

inline QString db(double value)
{
    return QString::number(value, 'f', 2) + QStringLiteral(" dB");
}

// --- criteria -------------------------------------------------------------------------------

// Level over a stretch relative to the first sound.
inline Criterion levelAt(double fromMs, double toMs, double expectedDb, double toleranceDb)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        if (o.heard.isEmpty())
            return { { QStringLiteral("level %1..%2 ms").arg(fromMs).arg(toMs), "no sound", db(expectedDb), false } };
        const Heard& first = o.heard.first();
        const PcmRecording take = o.take(first.take);
        const double level = take.rmsDb(take.msRange(first.frames.startMs() + fromMs, first.frames.startMs() + toMs));
        return { { QStringLiteral("level %1..%2 ms").arg(fromMs).arg(toMs), db(level),
                   db(expectedDb) + QStringLiteral(" ± ") + QString::number(toleranceDb), std::abs(level - expectedDb) <= toleranceDb } };
    };
}

// No silent gap over 1 ms, no step beyond factor x the tone's own largest step (taken 100..300 ms
// into the first sound), nothing louder than one source, and a steady level, in every sound.
// `continuous`: everything from the first sound to the last is meant to be one sound (a loop),
// so the silences between the sounds heard are gaps as well.
// `boostDb`: how far above the tone's level the sound may rise where passes overlap on purpose.
// Loop crossfades are equal-power, so two passes of one tone in phase sum to at most
// sin + cos = sqrt(2) of its amplitude (+3.01 dB) in the middle of the crossfade.
inline Criterion seamless(double clickFactor, bool continuous = false, double boostDb = 0.0)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        if (o.heard.isEmpty())
            return { { "seamless", "no sound", "sound", false } };
        const PcmRecording first = o.of(o.heard.first());
        const double ownStep = first.largestStep(first.msRange(100, 300));
        int gaps = 0, clicks = 0, louder = 0, unsteady = 0;
        double longestGap = 0, firstClickMs = qQNaN(), worstStep = 0, worstLevel = 0;
        for (int i = 0; i < o.heard.size(); ++i) {
            const Heard& sound = o.heard[i];
            if (continuous && i > 0 && o.heard[i - 1].take == sound.take) {
                ++gaps;
                longestGap = std::max(longestGap, sound.startMs - o.heard[i - 1].endMs);
            }
            const PcmRecording pcm = o.of(sound);
            for (const auto& gap : pcm.gaps(ThresholdDb, 1.0, SplitMs)) {
                ++gaps;
                longestGap = std::max(longestGap, gap.lengthMs());
            }
            for (const auto& click : pcm.clicks(ownStep, clickFactor)) {
                if (!clicks)
                    firstClickMs = sound.startMs + click.frame * 1000.0 / PcmRecording::Rate;
                ++clicks;
                worstStep = std::max(worstStep, click.step);
            }
            louder += int(pcm.louderThan(PcmRecording::toDb(Peak) + boostDb + 1.0, 10).size());
            const QList<double> levels = pcm.levels(50);
            for (int i = 1; i + 1 < levels.size(); ++i) {
                const double above = levels[i] - ToneDb;
                const double off = above > 0 ? std::max(0.0, above - boostDb) : -above;
                worstLevel = std::max(worstLevel, off);
                unsteady += off > 1.0 ? 1 : 0;
            }
        }
        return { { "gaps > 1 ms", QStringLiteral("%1 (longest %2)").arg(gaps).arg(ms(longestGap)), "0", gaps == 0 },
                 { QStringLiteral("jumps > %1 x own step %2").arg(clickFactor).arg(ownStep, 0, 'f', 4),
                   QStringLiteral("%1 (first at %2, largest %3)").arg(clicks).arg(ms(firstClickMs)).arg(worstStep, 0, 'f', 4), "0", clicks == 0 },
                 { QStringLiteral("10 ms stretches louder than one source (+%1 dB)").arg(boostDb + 1.0, 0, 'f', 2), QString::number(louder), "0", louder == 0 },
                 { QStringLiteral("50 ms levels off the tone's level (+%1 dB allowed) by > 1 dB").arg(boostDb, 0, 'f', 2), QStringLiteral("%1 (worst %2)").arg(unsteady).arg(db(worstLevel)), "0",
                   unsteady == 0 } };
    };
}

// The last line in which the program logged its cards' counts: those of the whole take.
inline QString lastSoundCardsLine(const Outcome& o)
{
    const QString log = o.session.programLog();
    const int at = log.lastIndexOf(QStringLiteral("Sound cards: "));
    return at < 0 ? QString() : log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at);
}

// The sound cards never ran dry: the program logs each card's underruns whenever they grow, and
// the last line it logged holds the counts of the whole take. Missing samples (audio a source
// lacked at its time) are shown beside them.
inline Criterion cardsKeptFed()
{
    return [](const Outcome& o) -> QList<Verdict> {
        const QString line = lastSoundCardsLine(o);
        static const QRegularExpression counts(QStringLiteral("underruns (\\d+), missing samples (\\d+)"));
        qint64 underruns = 0, missing = 0;
        for (auto it = counts.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            underruns += match.captured(1).toLongLong();
            missing += match.captured(2).toLongLong();
        }
        return { { "sound card underruns", QStringLiteral("%1 (missing samples %2)").arg(underruns).arg(missing), "0", underruns == 0 } };
    };
}

// A card of the take ran dry and keeps at least `atLeastMs` queued from then on (the program
// logs each card's queue beside its underruns): a row about such a card holds only if it did.
inline Criterion cardQueueGrew(int atLeastMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        static const QRegularExpression queue(QStringLiteral("queue (\\d+) ms"));
        int longest = 0;
        for (auto it = queue.globalMatch(lastSoundCardsLine(o)); it.hasNext();)
            longest = std::max(longest, it.next().captured(1).toInt());
        return { { "longest card queue", QStringLiteral("%1 ms").arg(longest), QStringLiteral(">= %1 ms").arg(atLeastMs),
                   longest >= atLeastMs } };
    };
}

// No picture had to be sought to follow its sound: the program logs each such seek, which the
// audience sees as a jump and which can break the sound.
inline Criterion pictureFollowedSound()
{
    return [](const Outcome& o) -> QList<Verdict> {
        const QStringList lines = o.session.programLog().split(QLatin1Char('\n'));
        const qsizetype seeks = std::count_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.contains(QStringLiteral("sought to")) && line.contains(QStringLiteral("to follow its sound"));
        });
        return { { "pictures sought to follow their sound", QString::number(seeks), "0", seeks == 0 } };
    };
}

// Sound only on the given sink channels, at the tone's level.
inline Criterion onlyOn(QList<int> channels)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        if (o.session.takes().isEmpty() || o.heard.isEmpty())
            return { { "channels", "no recording", "sound", false } };
        const PcmRecording all = o.session.takes()[0].recording;
        const Heard& first = o.heard.first();
        const auto range = all.msRange(first.frames.startMs() + 100, first.frames.endMs() - 100);
        QList<Verdict> verdicts;
        for (int channel = 0; channel < all.channels(); ++channel) {
            const double level = all.rmsDb(range, channel);
            const bool wanted = channels.contains(channel);
            verdicts.append({ QStringLiteral("sink channel %1").arg(channel + 1), db(level),
                              wanted ? db(ToneDb) + QStringLiteral(" ± 0.5") : QStringLiteral("silence (< -90 dB)"),
                              wanted ? std::abs(level - ToneDb) <= 0.5 : level < -90 });
        }
        return verdicts;
    };
}

// Two sounds at the same level (RMS of each without its first and last 100 ms).
inline Criterion sameLevel(int a, int b, double toleranceDb)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        if (o.heard.size() <= std::max(a, b))
            return { { "same level", "too few sounds", "two sounds", false } };
        auto level = [&](int index) {
            const PcmRecording pcm = o.of(o.heard[index]);
            return pcm.rmsDb(pcm.msRange(100, pcm.frames() * 1000.0 / PcmRecording::Rate - 100));
        };
        const double difference = level(b) - level(a);
        return { { QStringLiteral("level of sound %1 against sound %2").arg(b + 1).arg(a + 1), db(difference),
                   QStringLiteral("0 ± %1 dB").arg(toleranceDb), std::abs(difference) <= toleranceDb } };
    };
}

// Nothing from before a seek point (which is louder) is heard once the seek has answered: sound
// i's loud stretch, if the GO already sounded before its seek arrived, ends within `graceMs` of
// the answer to command seekCommands[i]. A card that sounds a GO within milliseconds cannot take
// back what it already played; what it still holds queued it rewrites.
inline Criterion oldPositionEndsWithSeek(double peakDb, const QList<int>& seekCommands, double graceMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        QList<Verdict> verdicts;
        for (int i = 0; i < o.heard.size(); ++i) {
            const auto loud = o.of(o.heard[i]).louderThan(peakDb, 1);
            const double loudEnd = loud.isEmpty() ? qQNaN() : o.heard[i].startMs + loud.last().endMs();
            const double deadline = i < seekCommands.size() ? o.answeredMs(seekCommands[i]) + graceMs : qQNaN();
            verdicts.append({ QStringLiteral("sound %1: louder than %2 until").arg(i + 1).arg(db(peakDb)), ms(loudEnd),
                              QStringLiteral("none, or by %1").arg(ms(deadline)), loud.isEmpty() || loudEnd <= deadline });
        }
        return verdicts;
    };
}

// Sound i starts no later than `withinMs` after the answer to command seekCommands[i]: a seek
// that lands sounds from its new position as soon as a fresh start would, not moved back by
// the jump.
inline Criterion soundFollowsSeek(const QList<int>& seekCommands, double withinMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        QList<Verdict> verdicts;
        for (int i = 0; i < seekCommands.size(); ++i) {
            const double answered = o.answeredMs(seekCommands[i]);
            const double start = i < o.heard.size() ? o.heard[i].startMs - answered : qQNaN();
            verdicts.append({ QStringLiteral("sound %1 starts after the seek's answer").arg(i + 1), ms(start),
                              QStringLiteral("<= %1").arg(ms(withinMs)), !std::isnan(start) && start <= withinMs });
        }
        return verdicts;
    };
}

// The sound playing when command `index` was sent ends within `withinMs` of its answer.
inline Criterion stopsSound(int index, double withinMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        const double sent = o.commandMs(index);
        const double answered = o.answeredMs(index);
        double end = qQNaN();
        for (const Heard& sound : o.heard) {
            if (sound.startMs < answered)
                end = sound.endMs;
        }
        // Sound up to the moment the stop was sent, and silence soon after its answer.
        const double earliest = sent - SinkBlockMs;
        return { { "sound ends, after the stop's answer", ms(end - answered),
                   QStringLiteral("%1 .. %2").arg(ms(earliest - answered)).arg(ms(withinMs)),
                   !std::isnan(end) && end >= earliest && end - answered <= withinMs } };
    };
}

// The API answers status polls around an event (command `index`, or with index < 0 the end of
// the first sound) within its usual time plus a margin for a loaded machine, and every command
// gets its answer as quickly.
inline Criterion responsive(int index, double windowMs, double marginMs = 100)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        const double usual = o.usualAnswerMs();
        const double at = index >= 0 ? o.commandMs(index) : (o.heard.isEmpty() ? qQNaN() : o.heard.first().endMs);
        double worst = 0;
        int missing = 0, seen = 0;
        for (const auto& poll : o.session.polls()) {
            const double sent = o.msAt(poll.sentNs);
            if (sent < at - 100 || sent > at + windowMs)
                continue;
            ++seen;
            missing += poll.status == 200 ? 0 : 1;
            worst = std::max(worst, poll.ms());
        }
        for (const auto& command : o.session.commands())
            worst = std::max(worst, command.answer.ms());
        const double limit = usual + marginMs;
        return { { QStringLiteral("slowest API answer around %1").arg(index >= 0 ? QStringLiteral("command %1").arg(index + 1) : QStringLiteral("the end")),
                   QStringLiteral("%1 (%2 polls, %3 unanswered; usual %4)").arg(ms(worst)).arg(seen).arg(missing).arg(ms(usual)),
                   QStringLiteral("<= %1").arg(ms(limit)), !std::isnan(at) && seen > 0 && missing == 0 && worst <= limit } };
    };
}

// The program is still running at the end and answered every status poll within maxMs. Asked
// of every scenario.
inline Criterion survives(double maxMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        double worst = 0, worstAt = qQNaN(), firstMissing = qQNaN();
        int missing = 0;
        const auto polls = o.session.polls();
        for (const auto& poll : polls) {
            if (poll.status != 200 && !missing++)
                firstMissing = o.msAt(poll.sentNs);
            if (poll.ms() > worst) {
                worst = poll.ms();
                worstAt = o.msAt(poll.sentNs);
            }
        }
        return { { "program running at the end", o.session.survived() ? QStringLiteral("yes") : o.session.exitNote(), "yes", o.session.survived() },
                 { "status polls unanswered", QStringLiteral("%1 of %2 (first sent at %3 after GO)").arg(missing).arg(polls.size()).arg(ms(firstMissing)),
                   "0", missing == 0 },
                 { "slowest status answer", QStringLiteral("%1 (sent at %2 after GO)").arg(ms(worst)).arg(ms(worstAt)),
                   QStringLiteral("<= %1").arg(ms(maxMs)), worst <= maxMs } };
    };
}

// After the sound server came back, sound returns within `withinMs` and lasts to the cue's
// scheduled end (`lengthMs` after the first sound).
inline Criterion soundReturns(double withinMs, double lengthMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        if (o.session.takes().size() < 2)
            return { { "recording after the restart", "none", "a second take", false } };
        const double back = o.msAt(o.session.takes()[1].frameNs(0));
        double returned = qQNaN(), end = qQNaN();
        for (const Heard& sound : o.heard) {
            if (sound.take != 1)
                continue;
            if (std::isnan(returned))
                returned = sound.startMs;
            end = sound.endMs;
        }
        const double scheduledEnd = o.onsetMs() + lengthMs;
        return { { "sound again after the server is back", ms(returned - back), QStringLiteral("<= %1").arg(ms(withinMs)),
                   !std::isnan(returned) && returned - back <= withinMs },
                 { "sound lasts to the scheduled end", ms(end), QStringLiteral("%1 ± 300 ms").arg(ms(scheduledEnd)),
                   !std::isnan(end) && std::abs(end - scheduledEnd) <= 300 } };
    };
}

// After the program was held (ShowSession::holdProgram), sound returns within `withinMs` of
// its going on and plays on without a gap, still on its schedule: what fell into the hold is lost,
// the rest ends `lengthMs` after the first sound, within `toleranceMs`, in time with its picture
// and the other cues.
inline Criterion soundResumes(double withinMs, double lengthMs, double toleranceMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        if (o.session.holds().isEmpty())
            return { { "program held", "never", "once", false } };
        const double backMs = o.msAt(o.session.holds().first().second);
        int after = 0;
        double returned = qQNaN();
        for (const Heard& sound : o.heard) {
            if (sound.endMs <= backMs)
                continue;
            if (!after++)
                returned = std::max(sound.startMs, backMs);
        }
        const double end = o.heard.isEmpty() ? qQNaN() : o.heard.last().endMs - o.onsetMs();
        return { { "sound again after the program goes on", ms(returned - backMs), QStringLiteral("<= %1").arg(ms(withinMs)),
                   !std::isnan(returned) && returned - backMs <= withinMs },
                 { "sounds from then on", QString::number(after), "1", after == 1 },
                 { "sound ends after the first began", ms(end), QStringLiteral("%1 ± %2").arg(ms(lengthMs)).arg(ms(toleranceMs)),
                   !std::isnan(end) && std::abs(end - lengthMs) <= toleranceMs } };
    };
}

// Overlapping runs of one cue, whatever they do, keep the analysed channels sounding from the
// first sound on for at least `lengthMs`: silences of the machine (a card run dry for a block or
// two) stay below `longestSilenceMs`, and the sound is one, lasting that long. A run that takes
// the others' sound with it leaves seconds of silence.
inline Criterion soundsThroughout(double lengthMs, double longestSilenceMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        if (o.heard.isEmpty())
            return { { "sound throughout", "no sound", "sound", false } };
        const int index = o.heard.first().take;
        const PcmRecording take = o.take(index);
        const QList<PcmRecording::Range> sounds = take.segments(ThresholdDb, longestSilenceMs);
        double longest = 0, longestAt = qQNaN();
        for (const PcmRecording::Range& gap : take.gaps(ThresholdDb, 1.0, 1e9)) {
            if (gap.lengthMs() > longest) {
                longest = gap.lengthMs();
                longestAt = o.msAt(o.session.takes()[index].frameNs(gap.start));
            }
        }
        const double length = sounds.isEmpty() ? 0 : sounds.first().lengthMs();
        return { { QStringLiteral("sounds separated by more than %1 of silence").arg(ms(longestSilenceMs)), QString::number(sounds.size()), "1",
                   sounds.size() == 1 },
                 { "longest silence inside the sound", QStringLiteral("%1 (at %2 after GO)").arg(ms(longest)).arg(ms(longestAt)),
                   QStringLiteral("< %1").arg(ms(longestSilenceMs)), longest < longestSilenceMs },
                 { "first sound lasts", ms(length), QStringLiteral(">= %1").arg(ms(lengthMs)), length >= lengthMs } };
    };
}

// Runs of one film whose sound is white noise of peak `peak` add up in power, 3 dB for each
// doubling: somewhere in the recording `runs` of them sound together for half a second, at one
// run's level + 10 log10(runs) within 1 dB. A run that stays silent while the status has it
// playing never lets the level get there.
inline Criterion heardTogether(double peak, int runs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        if (o.heard.isEmpty())
            return { { "runs heard together", "no sound", "sound", false } };
        const PcmRecording take = o.take(o.heard.first().take);
        const double oneRunDb = PcmRecording::toDb(peak / std::sqrt(3.0));
        double loudest = -200;
        for (const double level : take.levels(500))
            loudest = std::max(loudest, level - oneRunDb);
        const double expected = 10.0 * std::log10(double(runs));
        return { { QStringLiteral("loudest 500 ms above one run's level"), db(loudest),
                   QStringLiteral("%1 runs together: %2 ± 1 dB").arg(runs).arg(db(expected)), std::abs(loudest - expected) <= 1.0 } };
    };
}

// Every GO from command `fromCommand` on sounds soon after it was sent: for each "play" command,
// the first sound that begins after it (less the sink's early block) counts. The median and the
// slowest are judged; each GO is listed in order, so a GO that waited on the one before it shows
// as a rising row.
inline Criterion gosSoundWithin(double medianMs, double slowestMs, int fromCommand = 0)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        std::vector<double> latencies;
        QStringList each;
        int unheard = 0;
        for (int i = fromCommand; i < o.session.commands().size(); ++i) {
            if (o.session.commands()[i].body.value(QStringLiteral("action")).toString() != QLatin1String("play"))
                continue;
            const double sent = o.commandMs(i);
            const auto first = std::find_if(o.heard.begin(), o.heard.end(),
                                            [sent](const Heard& sound) { return sound.startMs >= sent - SinkBlockMs; });
            if (first == o.heard.end()) {
                ++unheard;
                each << QStringLiteral("none");
                continue;
            }
            latencies.push_back(first->startMs - sent);
            each << QString::number(latencies.back(), 'f', 1);
        }
        std::vector<double> sorted = latencies;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted.empty() ? qQNaN() : sorted[sorted.size() / 2];
        const double slowest = sorted.empty() ? qQNaN() : sorted.back();
        return { { QStringLiteral("GO to sound, each"), each.join(QStringLiteral(" ")), QStringLiteral("every GO heard"), unheard == 0 && !sorted.empty() },
                 { QStringLiteral("GO to sound, median"), ms(median), QStringLiteral("<= %1").arg(ms(medianMs)), median <= medianMs },
                 { QStringLiteral("GO to sound, slowest"), ms(slowest), QStringLiteral("<= %1").arg(ms(slowestMs)), slowest <= slowestMs } };
    };
}

// Where the sound stops: the end of the last sound heard, after the first one began.
inline Criterion lastSoundEnds(double lengthMs, double toleranceMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        const double end = o.heard.isEmpty() ? qQNaN() : o.heard.last().endMs - o.onsetMs();
        return { { "last sound ends after the first began", ms(end), QStringLiteral("%1 ± %2").arg(ms(lengthMs)).arg(ms(toleranceMs)),
                   !std::isnan(end) && std::abs(end - lengthMs) <= toleranceMs } };
    };
}

// A still's run, read from the status: its clock origin is what the positions say (the earliest
// answer time minus the position it reported), its end the moment between the last answer whose
// position still advanced and the next one. While the status says "playing", the position never
// goes back.
inline Criterion stillLasts(double durationMs, double toleranceMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        double origin = qQNaN(), end = qQNaN(), previousMid = qQNaN();
        qint64 largest = -1;
        int backwards = 0;
        bool advancing = true;
        for (const auto& poll : o.session.polls()) {
            const double mid = (o.msAt(poll.sentNs) + o.msAt(poll.answeredNs)) / 2;
            if (mid < 0 || poll.status != 200)
                continue;
            const bool playing = poll.state == QLatin1String("playing");
            if (playing && poll.positionMs > 0 && poll.positionMs >= largest && advancing) {
                origin = std::isnan(origin) ? mid - poll.positionMs : std::min(origin, mid - poll.positionMs);
                largest = poll.positionMs;
            } else if (largest > 0 && advancing) {
                advancing = false;
                end = (previousMid + mid) / 2;
            }
            if (playing && largest > 0 && poll.positionMs < largest)
                ++backwards;
            previousMid = mid;
        }
        const double measured = end - origin;
        return { { "still shown for", ms(measured), QStringLiteral("%1 ± %2").arg(ms(durationMs)).arg(ms(toleranceMs)),
                   !std::isnan(measured) && std::abs(measured - durationMs) <= toleranceMs },
                 // At most the length: how near the end the last poll came is the poller's luck on a
                 // busy machine; an early end shows in the time shown above.
                 { "largest position reported", ms(double(largest)), QStringLiteral("at most %1 + %2").arg(ms(durationMs)).arg(ms(toleranceMs)),
                   largest > 0 && double(largest) <= durationMs + toleranceMs },
                 { "answers saying playing at an earlier position", QString::number(backwards), "0", backwards == 0 } };
    };
}

// --- pause, resume and seek ---

// How much of a tone sounds over sounds [first, first + count): their energy over the tone's own
// power (taken 100..300 ms into the first sound heard), as a length. A pause's fades lose or
// double nothing when the squares of their gains add up to one, so a tone paused and resumed
// sums to its own length.
inline Criterion heardLength(int first, int count, double lengthMs, double toleranceMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        const QString what = QStringLiteral("energy of sounds %1..%2 as a length").arg(first + 1).arg(first + count);
        if (o.heard.size() < first + count)
            return { { what, "too few sounds", ms(lengthMs), false } };
        const PcmRecording reference = o.of(o.heard.first());
        const double tonePower = std::pow(PcmRecording::toLinear(reference.rmsDb(reference.msRange(100, 300))), 2);
        double heardMs = 0;
        for (int i = first; i < first + count; ++i) {
            const PcmRecording pcm = o.of(o.heard[i]);
            const double power = std::pow(PcmRecording::toLinear(pcm.rmsDb(pcm.msRange(0, 1e9))), 2);
            heardMs += pcm.frames() * 1000.0 / PcmRecording::Rate * power / tonePower;
        }
        return { { what, ms(heardMs), QStringLiteral("%1 ± %2").arg(ms(lengthMs)).arg(ms(toleranceMs)),
                   std::abs(heardMs - lengthMs) <= toleranceMs } };
    };
}

// A crossfade of one tone's passes that a seek moved: no gap, no click, and never louder than
// its equal-power sum allows (`boostDb`). Its 50 ms levels are not judged: the moved pass meets
// the other at whatever phase the seek left it, and two passes of a tone out of phase sum lower.
inline Criterion soughtCrossfade(double clickFactor, double boostDb)
{
    const Criterion all = seamless(clickFactor, true, boostDb);
    return [=](const Outcome& o) -> QList<Verdict> {
        QList<Verdict> verdicts = all(o);
        // seamless() ends with the verdict on the 50 ms levels.
        if (verdicts.size() == 4)
            verdicts.removeLast();
        return verdicts;
    };
}

// The recording of the analysed channels from 20 ms before the answer to command `seekCommand`
// to `spanMs` after it, read from the recording itself, before it is split into sounds, so that
// a hole at the seek is measured however long it is. Empty without sound or such a command.
inline PcmRecording aroundSeek(const Outcome& o, int seekCommand, double spanMs)
{
    if (o.heard.isEmpty() || !o.hasCommand(seekCommand) || o.session.takes().isEmpty())
        return {};
    const ShowSession::Take& recorded = o.session.takes()[o.heard.first().take];
    const PcmRecording pcm = o.take(o.heard.first().take);
    // The recording's frame at a time on the GO time line: its clock only ever advances.
    const auto frameAt = [&](double atMs) {
        qint64 low = 0, high = pcm.frames();
        while (low < high) {
            const qint64 middle = (low + high) / 2;
            if (o.msAt(recorded.frameNs(middle)) < atMs)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };
    const double answered = o.answeredMs(seekCommand);
    return pcm.slice(frameAt(answered - 20), frameAt(answered + spanMs));
}

// Where a seek (command `seekCommand`) joins its old position to its new one, in the sound that
// plays when it is sent: within `spanMs` after its answer, no silence longer than 1 ms and no
// step beyond `clickFactor` x the signal's own (taken 100..300 ms into the first sound heard).
inline Criterion seekJoins(int seekCommand, double clickFactor, double spanMs = 300)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        const PcmRecording around = aroundSeek(o, seekCommand, spanMs);
        if (around.frames() == 0)
            return { { "seek joins", "no sound or no seek", "sound", false } };
        const PcmRecording reference = o.of(o.heard.first());
        const double ownStep = reference.largestStep(reference.msRange(100, 300));
        double silence = 0;
        for (const PcmRecording::Range& gap : around.gaps(ThresholdDb, 0.0, 1e9))
            silence = std::max(silence, gap.lengthMs());
        const double step = around.largestStep({ 0, around.frames() }) / ownStep;
        return { { "silence at the seek", ms(silence), "<= 1.0 ms", silence <= 1.0 },
                 { "largest step at the seek", QStringLiteral("%1 x own").arg(step, 0, 'f', 2),
                   QStringLiteral("<= %1 x own").arg(clickFactor), step <= clickFactor } };
    };
}

// A seek (command `seekCommand`) into a loop's crossfade of one tone with itself keeps the level
// where its new position takes over. The take-over is where the level, 10 ms at a time, first
// leaves the old position's (the tone's own, within 1 dB) after the answer; past the splice of
// the two (20 ms on), the next `afterMs` must sound within `toleranceDb` of what the two passes'
// equal-power sum can be: from the tone's own level (one pass alone at full level) to `boostDb`
// above it (two passes in phase in the middle of the crossfade). A pass that comes in late
// leaves the other fading out alone meanwhile, several dB below.
inline Criterion seekKeepsLevel(int seekCommand, double boostDb, double toleranceDb, double afterMs = 50)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        const QString what = QStringLiteral("level over %1 ms after the seek's take-over off %2 .. %3")
                                 .arg(afterMs).arg(db(ToneDb), db(ToneDb + boostDb));
        constexpr double WindowMs = 10;
        constexpr double SpliceMs = 20;
        const PcmRecording around = aroundSeek(o, seekCommand, 500);
        const QList<double> levels = around.levels(WindowMs);
        // The recording begins 20 ms before the answer: two windows of the old position.
        qsizetype takeOver = 2;
        while (takeOver < levels.size() && std::abs(levels[takeOver] - ToneDb) <= 1.0)
            ++takeOver;
        const qsizetype from = takeOver + qsizetype(SpliceMs / WindowMs);
        const qsizetype to = from + qsizetype(afterMs / WindowMs);
        if (to > levels.size())
            return { { what, "no take-over found", QStringLiteral("< %1 dB").arg(toleranceDb), false } };
        double worst = 0;
        for (qsizetype i = from; i < to; ++i)
            worst = std::max({ worst, ToneDb - levels[i], levels[i] - ToneDb - boostDb });
        return { { what, QStringLiteral("by %1 (take-over %2 after the answer)").arg(db(worst), ms(double(takeOver - 2) * WindowMs)),
                   QStringLiteral("< %1 dB").arg(toleranceDb), worst < toleranceDb } };
    };
}

// Each pause (command pauses[i]) ends the sound that plays when it is sent, no earlier than
// that and within `withinMs` of its answer; each resume (resumes[i]) brings sound back within
// `withinMs` of its answer. The card sounds on for what it cannot take back, then fades.
inline Criterion pauseEdges(const QList<int>& pauses, const QList<int>& resumes, double withinMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        QList<Verdict> verdicts;
        for (int index : pauses) {
            const double sent = o.commandMs(index);
            double end = qQNaN();
            for (const Heard& sound : o.heard) {
                if (sound.startMs < sent)
                    end = sound.endMs;
            }
            const double after = end - o.answeredMs(index);
            verdicts.append({ QStringLiteral("sound ends after pause %1's answer").arg(index + 1), ms(after),
                              QStringLiteral("%1 .. %2").arg(ms(sent - SinkBlockMs - o.answeredMs(index))).arg(ms(withinMs)),
                              !std::isnan(end) && end >= sent - SinkBlockMs && after <= withinMs });
        }
        for (int index : resumes) {
            const double sent = o.commandMs(index);
            const auto next = std::find_if(o.heard.begin(), o.heard.end(),
                                           [sent](const Heard& sound) { return sound.startMs >= sent - SinkBlockMs; });
            const double after = next == o.heard.end() ? qQNaN() : next->startMs - o.answeredMs(index);
            verdicts.append({ QStringLiteral("sound back after resume %1's answer").arg(index + 1), ms(after),
                              QStringLiteral("<= %1").arg(ms(withinMs)), !std::isnan(after) && after <= withinMs });
        }
        return verdicts;
    };
}

}
