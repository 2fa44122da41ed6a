// What the audience hears: shows played by the built program, headless on a private PulseAudio
// server, driven over the HTTP API as a controller drives them, with the sink's monitor recorded
// and analysed sample by sample. One table of scenarios; each row is a project, its commands
// with their times, and the timeline and properties the recording must have. Every scenario
// prints what it measured next to what it expected, then fails on any mismatch.
#include "generatedmedia.h"
#include "monotonicclock.h"
#include "pcmrecording.h"
#include "privatesoundserver.h"
#include "showsession.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr double ThresholdDb = -60;  // a sample above this is sound
constexpr double SplitMs = 30;       // silences longer than this separate sounds
constexpr double Peak = 0.25;        // peak of the generated tones
const double ToneDb = PcmRecording::toDb(Peak / std::sqrt(2.0)); // their RMS, -15.05 dBFS
constexpr int PreRollMs = 1000;      // status answers before GO: the API's usual time
constexpr int Immediately = -1;      // a command sent right after the previous one's answer

QString tone(const QString& folder, double seconds, const QString& name = QStringLiteral("tone.wav"))
{
    return GeneratedMedia::tone(folder, name, 660, seconds, Peak);
}

QJsonObject audioTrack(const QString& file, qint64 durationMs, const QJsonObject& extra = {})
{
    QJsonObject track { { "id", QUuid::createUuid().toString() },
                        { "kind", "audio" }, { "mediaPath", QFileInfo(file).fileName() }, { "offsetMs", 0 },
                        { "durationMs", durationMs }, { "settings", QJsonObject() } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        track.insert(it.key(), it.value());
    return track;
}

struct Command
{
    int atMs; // after GO (the first command), or Immediately
    QJsonObject body;
    int serverDownMs = 0; // > 0: end the sound server for this long instead of sending a command
};

QList<Command> cmd(std::initializer_list<std::pair<int, QJsonObject>> list)
{
    QList<Command> commands;
    for (const auto& [at, body] : list)
        commands.append({ at, body });
    return commands;
}

const QJsonObject Play { { "action", "play" } };
const QJsonObject Stop { { "action", "stop" } };
const QJsonObject SelectFirst { { "action", "select" }, { "index", 0 } };

// A sound the recording must hold: start relative to the first sound heard, and its length.
struct Sound
{
    double startMs;
    double lengthMs;
    double startToleranceMs;
    double lengthToleranceMs = 20;
};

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
    double commandMs(int index) const { return msAt(session.commands()[index].answer.sentNs); }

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

QString ms(double value)
{
    return std::isnan(value) ? QStringLiteral("none") : QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

QString db(double value)
{
    return QString::number(value, 'f', 2) + QStringLiteral(" dB");
}

// --- criteria -------------------------------------------------------------------------------

// Level over a stretch relative to the first sound.
Criterion levelAt(double fromMs, double toMs, double expectedDb, double toleranceDb)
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
Criterion seamless(double clickFactor, bool continuous = false)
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
            louder += int(pcm.louderThan(PcmRecording::toDb(Peak) + 1.0, 10).size());
            const QList<double> levels = pcm.levels(50);
            for (int i = 1; i + 1 < levels.size(); ++i) {
                const double off = std::abs(levels[i] - ToneDb);
                worstLevel = std::max(worstLevel, off);
                unsteady += off > 1.0 ? 1 : 0;
            }
        }
        return { { "gaps > 1 ms", QStringLiteral("%1 (longest %2)").arg(gaps).arg(ms(longestGap)), "0", gaps == 0 },
                 { QStringLiteral("jumps > %1 x own step %2").arg(clickFactor).arg(ownStep, 0, 'f', 4),
                   QStringLiteral("%1 (first at %2, largest %3)").arg(clicks).arg(ms(firstClickMs)).arg(worstStep, 0, 'f', 4), "0", clicks == 0 },
                 { "10 ms stretches louder than one source (+1 dB)", QString::number(louder), "0", louder == 0 },
                 { "50 ms levels off the tone's level by > 1 dB", QStringLiteral("%1 (worst %2)").arg(unsteady).arg(db(worstLevel)), "0",
                   unsteady == 0 } };
    };
}

// Sound only on the given sink channels, at the tone's level.
Criterion onlyOn(QList<int> channels)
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
Criterion sameLevel(int a, int b, double toleranceDb)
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

// Every sound stays below a peak: nothing from before a seek point (which is louder) is heard.
Criterion peakBelow(double peakDb)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        QList<Verdict> verdicts;
        for (int i = 0; i < o.heard.size(); ++i) {
            const PcmRecording pcm = o.of(o.heard[i]);
            const auto loud = pcm.louderThan(peakDb, 1);
            verdicts.append({ QStringLiteral("sound %1: ms above %2").arg(i + 1).arg(db(peakDb)),
                              loud.isEmpty() ? QStringLiteral("none") : QStringLiteral("%1 from %2").arg(ms(loud.first().lengthMs())).arg(ms(o.heard[i].startMs + loud.first().startMs())),
                              "none", loud.isEmpty() });
        }
        return verdicts;
    };
}

// The sound playing when command `index` was sent ends within `withinMs` of its answer.
Criterion stopsSound(int index, double withinMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        const double sent = o.commandMs(index);
        const double answered = o.msAt(o.session.commands()[index].answer.answeredNs);
        double end = qQNaN();
        for (const Heard& sound : o.heard) {
            if (sound.startMs < answered)
                end = sound.endMs;
        }
        // Sound up to the moment the stop was sent, and silence soon after its answer.
        return { { "sound ends, after the stop's answer", ms(end - answered),
                   QStringLiteral("%1 .. %2").arg(ms(sent - answered)).arg(ms(withinMs)),
                   !std::isnan(end) && end >= sent && end - answered <= withinMs } };
    };
}

// The API answers status polls around an event (command `index`, or with index < 0 the end of
// the first sound) within its usual time plus a margin for a loaded machine, and every command
// gets its answer as quickly.
Criterion responsive(int index, double windowMs, double marginMs = 100)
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
                   QStringLiteral("<= %1").arg(ms(limit)), seen > 0 && missing == 0 && worst <= limit } };
    };
}

// The program is still running at the end and answered every status poll within maxMs.
Criterion survives(double maxMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        double worst = 0;
        int missing = 0;
        const auto polls = o.session.polls();
        for (const auto& poll : polls) {
            missing += poll.status == 200 ? 0 : 1;
            worst = std::max(worst, poll.ms());
        }
        return { { "program running at the end", o.session.survived() ? QStringLiteral("yes") : o.session.exitNote(), "yes", o.session.survived() },
                 { "status polls unanswered", QStringLiteral("%1 of %2").arg(missing).arg(polls.size()), "0", missing == 0 },
                 { "slowest status answer", ms(worst), QStringLiteral("<= %1").arg(ms(maxMs)), worst <= maxMs } };
    };
}

// After the sound server came back, sound returns within `withinMs` and lasts to the cue's
// scheduled end (`lengthMs` after the first sound).
Criterion soundReturns(double withinMs, double lengthMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        if (o.session.takes().size() < 2)
            return { { "recording after the restart", "none", "a second take", false } };
        const double back = o.msAt(o.session.takes()[1].originNs);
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

// A still's run, read from the status: from the first answer that reports it playing to the
// first that reports it stopped, against the origin its positions give.
Criterion stillLasts(double durationMs, double toleranceMs)
{
    return [=](const Outcome& o) -> QList<Verdict> {
        double origin = qQNaN(), lastPlaying = qQNaN(), stopped = qQNaN(), lastPosition = -1;
        for (const auto& poll : o.session.polls()) {
            const double mid = (o.msAt(poll.sentNs) + o.msAt(poll.answeredNs)) / 2;
            if (mid < 0 || poll.status != 200)
                continue;
            if (poll.state == QLatin1String("playing")) {
                if (poll.positionMs > 0)
                    origin = std::isnan(origin) ? mid - poll.positionMs : std::min(origin, mid - poll.positionMs);
                lastPlaying = mid;
                lastPosition = poll.positionMs;
            } else if (!std::isnan(lastPlaying) && std::isnan(stopped)) {
                stopped = mid;
            }
        }
        const double end = (lastPlaying + stopped) / 2;
        const double measured = end - origin;
        return { { "still shown for", ms(measured), QStringLiteral("%1 ± %2").arg(ms(durationMs)).arg(ms(toleranceMs)),
                   !std::isnan(measured) && std::abs(measured - durationMs) <= toleranceMs },
                 { "last position reported", ms(double(lastPosition)), QStringLiteral("<= %1").arg(ms(durationMs + toleranceMs)),
                   lastPosition >= 0 && lastPosition <= durationMs + toleranceMs } };
    };
}

// --- the scenarios ---------------------------------------------------------------------------

struct Scenario
{
    const char* name;
    const char* sink;
    int channels;
    QList<int> analysed; // sink channels the sounds are found on; empty: all
    std::function<QJsonArray(const QString& folder)> cues;
    QList<Command> commands;
    int runMs;           // recording after GO
    QList<Sound> sounds; // the expected timeline
    QList<Criterion> criteria;
};

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> table {
        { "plain cue", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 2), 2000) }; },
          cmd({ { 0, Play } }), 3500, { { 0, 2000, 0 } },
          { levelAt(100, 1900, ToneDb, 0.5), seamless(1.5) } },

        { "routed cue on sink channels 3 and 4", PrivateSoundServer::EightChannelSink, 8, { 2, 3 },
          [](const QString& f) {
              return QJsonArray { ShowSession::cue(tone(f, 2), 2000,
                                                   { { "audioChannelMap", QJsonArray { 3, 4 } },
                                                     { "audioDevice", ShowSession::deviceOf(PrivateSoundServer::EightChannelSink) } }) };
          },
          cmd({ { 0, Play } }), 3500, { { 0, 2000, 0 } },
          { onlyOn({ 2, 3 }), seamless(1.5) } },

        { "track cue against the plain cue", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              const QString file = tone(f, 2);
              return QJsonArray { ShowSession::cue(file, 2000),
                                  ShowSession::cue(file, 2000, { { "mediaTracks", QJsonArray { audioTrack(file, 2000) } } }) };
          },
          cmd({ { 0, Play }, { 3000, Play } }), 6000, { { 0, 2000, 0 }, { 3000, 2000, 500 } },
          { sameLevel(0, 1, 0.1), seamless(1.5) } },

        { "sound server ended and restarted mid-cue", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 8), 8000) }; },
          { { 0, Play }, { 2000, {}, 500 } }, 10000, {},
          { survives(1000), soundReturns(2000, 8000) } },

        { "loop, four passes", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              return QJsonArray { ShowSession::cue(tone(f, 1), 1000, { { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", 4 } }) };
          },
          cmd({ { 0, Play } }), 5500, { { 0, 4000, 0 } },
          { seamless(1.5, true) } },

        { "loop, four passes crossfaded by 200 ms", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              return QJsonArray { ShowSession::cue(tone(f, 1), 1000,
                                                   { { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", 4 },
                                                     { "loopCrossfadeEnabled", true }, { "loopCrossfadeMs", 200 } }) };
          },
          cmd({ { 0, Play } }), 5000, { { 0, 3400, 0 } },
          { seamless(1.5, true) } },

        { "Play Next chain with waits", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              const QString file = tone(f, 1);
              return QJsonArray { ShowSession::cue(file, 1000, { { "endAction", "Play Next" }, { "postWaitMs", 500 } }),
                                  ShowSession::cue(file, 1000, { { "endAction", "Play Next" }, { "preWaitMs", 300 }, { "postWaitMs", 200 } }),
                                  ShowSession::cue(file, 1000, { { "endAction", "Play Next" }, { "preWaitMs", 400 }, { "postWaitMs", 100 } }),
                                  ShowSession::cue(file, 1000, { { "preWaitMs", 250 } }) };
          },
          cmd({ { 0, Play } }), 7000, { { 0, 1000, 0 }, { 1800, 1000, 10 }, { 3400, 1000, 10 }, { 4750, 1000, 10 } },
          { seamless(1.5) } },

        { "gain and master level", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 4), 4000, { { "gainDb", -6 } }) }; },
          cmd({ { 0, Play }, { 1500, { { "action", "master" }, { "db", -12 } } } }), 5500, { { 0, 4000, 0 } },
          { levelAt(100, 1200, ToneDb - 6, 0.5), levelAt(2200, 3900, ToneDb - 18, 0.5) } },

        { "track fade envelope", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              const QString file = tone(f, 3);
              const QJsonArray markers { QJsonObject { { "positionMs", 2000 }, { "db", -20 } } };
              return QJsonArray { ShowSession::cue(file, 3000, { { "mediaTracks", QJsonArray { audioTrack(file, 3000, { { "gainMarkers", markers } }) } } }) };
          },
          cmd({ { 0, Play } }), 4500, { { 0, 3000, 0 } },
          { levelAt(450, 550, ToneDb - 5, 1), levelAt(950, 1050, ToneDb - 10, 1), levelAt(1450, 1550, ToneDb - 15, 1),
            levelAt(2200, 2900, ToneDb - 20, 1) } },

        { "seek at once after play, four times", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              // Loud until 4 s, quiet after: a seek to 4 s that lands plays only the quiet 2 s.
              return QJsonArray { ShowSession::cue(GeneratedMedia::steppedTone(f, QStringLiteral("stepped.wav"), 660, 6, 4, 0.5, Peak), 6000) };
          },
          [] {
              QList<Command> commands;
              const QJsonObject seek { { "action", "seek" }, { "positionMs", 4000 } };
              for (int i = 0; i < 4; ++i)
                  commands << Command { i * 3500, SelectFirst } << Command { Immediately, Play } << Command { Immediately, seek }
                           << Command { i * 3500 + 3000, Stop };
              return commands;
          }(),
          14000, { { 0, 2000, 0, 40 }, { 3500, 2000, 300, 40 }, { 7000, 2000, 300, 40 }, { 10500, 2000, 300, 40 } },
          { peakBelow(PcmRecording::toDb(Peak) + 1) } },

        { "still's duration", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              const QString file = GeneratedMedia::still(f, QStringLiteral("still.png"));
              const QJsonObject track { { "id", "{5d1e7a3c-2b4f-4e8a-9c6d-7f0a1b2c3d4e}" }, { "kind", "video" }, { "mediaPath", "still.png" },
                                        { "imageDurationMs", 2000 }, { "settings", QJsonObject() } };
              return QJsonArray { ShowSession::cue(file, 2000, { { "imageDurationMs", 2000 }, { "mediaTracks", QJsonArray { track } } }) };
          },
          cmd({ { 0, Play } }), 3500, {},
          { stillLasts(2000, 40) } },

        { "stop in mid-cue", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 6), 6000) }; },
          cmd({ { 0, Play }, { 2000, Stop } }), 4000, {},
          { stopsSound(1, 200), responsive(1, 1500) } },

        { "stop at the end", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 2), 2000) }; },
          cmd({ { 0, Play } }), 4000, { { 0, 2000, 0 } },
          { responsive(-1, 1000) } },
    };
    return table;
}

// --- running one scenario ----------------------------------------------------------------------

void sendCommands(ShowSession& session, const QList<Command>& commands, qint64 goNs, QStringList& problems)
{
    for (const Command& command : commands) {
        if (command.atMs >= 0)
            MonotonicClock::sleepUntilNs(goNs + qint64(command.atMs) * 1000000);
        if (command.serverDownMs > 0) {
            QString error;
            if (!session.restartServer(command.serverDownMs, &error))
                problems << error;
            continue;
        }
        const ApiClient::Answer answer = session.command(command.body);
        if (answer.status != 200)
            problems << QStringLiteral("%1 answered %2 %3").arg(command.body.value("action").toString()).arg(answer.status)
                            .arg(answer.body.value("error").toString());
    }
}

QList<Heard> findSounds(const ShowSession& session, const QList<int>& channels, qint64 goNs)
{
    QList<Heard> heard;
    for (int take = 0; take < session.takes().size(); ++take) {
        const ShowSession::Take& recorded = session.takes()[take];
        const PcmRecording pcm = recorded.recording.only(channels);
        const double originMs = MonotonicClock::msBetween(goNs, recorded.originNs);
        for (const auto& range : pcm.segments(ThresholdDb, SplitMs))
            heard.append({ take, range, originMs + range.startMs(), originMs + range.endMs() });
    }
    return heard;
}

QList<Verdict> timeline(const Outcome& o, const QList<Sound>& expected)
{
    QList<Verdict> verdicts;
    if (expected.isEmpty())
        return verdicts;
    verdicts.append({ "sounds heard", QString::number(o.heard.size()), QString::number(expected.size()), o.heard.size() == expected.size() });
    verdicts.append({ "first sound after GO", ms(o.onsetMs()), "<= 2000 ms", o.onsetMs() <= 2000 });
    for (int i = 0; i < std::min(o.heard.size(), expected.size()); ++i) {
        const double start = o.heard[i].startMs - o.onsetMs();
        const double length = o.heard[i].endMs - o.heard[i].startMs;
        if (i > 0)
            verdicts.append({ QStringLiteral("sound %1 starts").arg(i + 1), ms(start),
                              QStringLiteral("%1 ± %2").arg(ms(expected[i].startMs)).arg(ms(expected[i].startToleranceMs)),
                              std::abs(start - expected[i].startMs) <= expected[i].startToleranceMs });
        verdicts.append({ QStringLiteral("sound %1 lasts").arg(i + 1), ms(length),
                          QStringLiteral("%1 ± %2").arg(ms(expected[i].lengthMs)).arg(ms(expected[i].lengthToleranceMs)),
                          std::abs(length - expected[i].lengthMs) <= expected[i].lengthToleranceMs });
    }
    return verdicts;
}

} // namespace

class AudienceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scenario_data()
    {
        QTest::addColumn<int>("row");
        for (size_t i = 0; i < scenarios().size(); ++i)
            QTest::newRow(scenarios()[i].name) << int(i);
    }

    void scenario()
    {
        QFETCH(int, row);
        const Scenario& s = scenarios()[size_t(row)];
        ShowSession session;
        const QJsonArray cues = s.cues(session.folder());
        QString error;
        QVERIFY2(!cues.isEmpty(), "media could not be made");
        QVERIFY2(session.open(QStringLiteral(LUMORIN_PROGRAM), cues, QString::fromLatin1(s.sink), s.channels, &error), qPrintable(error));

        QStringList problems;
        const qint64 goNs = MonotonicClock::nowNs() + qint64(PreRollMs) * 1000000;
        sendCommands(session, s.commands, goNs, problems);
        MonotonicClock::sleepUntilNs(goNs + qint64(s.runMs) * 1000000);
        session.finish();

        Outcome outcome { session, s.analysed, goNs, {} };
        if (!session.commands().isEmpty())
            outcome.goNs = session.commands().first().answer.sentNs;
        outcome.heard = findSounds(session, s.analysed, outcome.goNs);

        QList<Verdict> verdicts = timeline(outcome, s.sounds);
        for (const Criterion& criterion : s.criteria)
            verdicts += criterion(outcome);
        for (const QString& problem : problems)
            verdicts.append({ "command", problem, "answered 200", false });

        QStringList failed;
        qInfo().noquote() << QStringLiteral("== %1").arg(QLatin1String(s.name));
        for (const Verdict& v : verdicts) {
            qInfo().noquote() << QStringLiteral("  %1 %2: measured %3, expected %4").arg(QLatin1String(v.ok ? "ok  " : "FAIL"), v.what, v.measured, v.expected);
            if (!v.ok)
                failed << v.what;
        }
        QStringList heard;
        for (const Heard& h : outcome.heard)
            heard << QStringLiteral("[%1 .. %2]").arg(h.startMs, 0, 'f', 1).arg(h.endMs, 0, 'f', 1);
        qInfo().noquote() << QStringLiteral("  sounds after GO (ms): %1").arg(heard.join(QLatin1Char(' ')));
        if (!failed.isEmpty())
            qInfo().noquote() << QStringLiteral("  program log (end):\n%1").arg(session.programLog().right(1500));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral("; "))));
    }
};

QTEST_GUILESS_MAIN(AudienceTest)
#include "audience_test.moc"
