// GO to first sound on the sound card: the built show program, headless on a private
// PulseAudio server, gets "play" over its HTTP API and the null sink's monitor is recorded;
// the time from sending the command to the first recorded sample of the cue is what an
// operator's GO costs in front of an audience. The same harness as the audience test.
//
// Five ways a GO comes: the cue armed half a second ahead; the cue selected right before its
// GO (as a controller or a quick operator does); the same while four other cues play; the same
// for a cue fired before, after another cue's GO moved the armed cue past its neighbours; and
// eight GOs 125 ms apart, each firing the cue the one before armed (the first armed a second
// ahead). Beside them, the decoder's own time to the first audio of the same file in the same
// run: `ffmpeg` started on it until its first decoded bytes arrive, and, for what of that is only
// the process starting, `ffmpeg -version`.
//
// A plain program: shows with a GO every 2 s (or a burst of eight every 2.5 s), so Google
// Benchmark's iteration model fits badly. It prints median and 95th percentile over the GOs.
#include "generatedmedia.h"
#include "monotonicclock.h"
#include "privatesoundserver.h"
#include "showsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int Cycles = 20;     // measured cycles of one GO each
constexpr int CycleMs = 2000;  // 1 s of tone, then a stop and silence before the next GO
constexpr int Bursts = 4;      // measured bursts of eight GOs
constexpr int BurstGos = 8;
constexpr int BurstEveryMs = 125;
constexpr int BurstArmedMs = 1000;
constexpr int BurstCycleMs = 2500;
constexpr int AnchorRuns = 20;

enum class Kind { Armed, Selected, SelectedBesideFour, FiredAgain, EightApart };

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[size_t(double(values.size() - 1) * p)];
}

// A GO the recording found no sound for within its cycle: which one, and where it fell against
// the recording's start, so a GO before the first recorded sound is told apart from a lost one.
void reportSilentGo(size_t number, qint64 sentNs, double sinceRecordingMs)
{
    if (sentNs == 0)
        std::fprintf(stderr, "golatency: GO %zu was refused\n", number);
    else
        std::fprintf(stderr, "golatency: GO %zu, %.1f ms after the recording began, found no sound\n", number,
                     sinceRecordingMs);
}

void printFigures(const char* label, const std::vector<double>& values, size_t expected)
{
    std::printf("%s, over %zu of %zu: median %.1f ms, p95 %.1f ms\n", label, values.size(), expected,
                values.empty() ? 0.0 : percentile(values, 0.5), values.empty() ? 0.0 : percentile(values, 0.95));
}

// The measured sound: 1 s of 660 Hz, made anew in each show's folder.
QString makeTone(const QString& folder)
{
    return GeneratedMedia::tone(folder, QStringLiteral("tone.wav"), 660, 1, 0.25);
}

QJsonObject select(int index)
{
    return { { "action", "select" }, { "index", index } };
}

QJsonObject onEight(int first)
{
    return { { "audioDevice", ShowSession::deviceOf(QString::fromLatin1(PrivateSoundServer::EightChannelSink)) },
             { "audioChannelMap", QJsonArray { first, first + 1 } } };
}

// The show of a kind: the measured cue is the last one; four long tones on channels 3 to 8 play
// beside it where the kind wants them.
QJsonArray cuesOf(Kind kind, ShowSession& session)
{
    const QString tone = makeTone(session.folder());
    if (kind == Kind::EightApart) {
        const QString shortTone = GeneratedMedia::tone(session.folder(), QStringLiteral("short.wav"), 660, 0.06, 0.25);
        QJsonArray cues;
        for (int i = 0; i < BurstGos; ++i)
            cues.append(ShowSession::cue(shortTone, 60));
        return cues;
    }
    if (kind == Kind::FiredAgain) {
        // Fired on channels 3 and 4 between two GOs of the measured cue.
        const QString other = GeneratedMedia::tone(session.folder(), QStringLiteral("other.wav"), 440, 0.2, 0.1);
        return { ShowSession::cue(tone, 1000, onEight(1)), ShowSession::cue(other, 200, onEight(3)),
                 ShowSession::cue(other, 200, onEight(3)) };
    }
    if (kind != Kind::SelectedBesideFour)
        return { ShowSession::cue(tone, 1000) };
    QJsonArray cues;
    const int seconds = Cycles * CycleMs / 1000 + 10;
    const QList<QPair<int, int>> backgrounds { { 440, 3 }, { 550, 5 }, { 770, 7 }, { 880, 7 } };
    for (const auto& [hz, channel] : backgrounds) {
        const QString name = QStringLiteral("beside%1.wav").arg(hz);
        cues.append(ShowSession::cue(GeneratedMedia::tone(session.folder(), name, hz, seconds, 0.1), seconds * 1000, onEight(channel)));
    }
    cues.append(ShowSession::cue(tone, 1000, onEight(1)));
    return cues;
}

// One cycle's GOs from `startNs` on; the sent times of the measured ones go to `goNs` (0 for a
// refused GO).
void runCycle(Kind kind, ShowSession& session, qint64 startNs, bool measured, std::vector<qint64>& goNs)
{
    const auto go = [&](qint64 atNs) {
        MonotonicClock::sleepUntilNs(atNs);
        const ApiClient::Answer answer = session.command({ { "action", "play" } });
        if (measured)
            goNs.push_back(answer.status == 200 ? answer.sentNs : 0);
    };
    switch (kind) {
    case Kind::Armed:
        go(startNs);
        MonotonicClock::sleepUntilNs(startNs + 1500 * 1000000LL);
        session.command({ { "action", "stop" } });
        session.command(select(0));
        break;
    case Kind::Selected:
        MonotonicClock::sleepUntilNs(startNs);
        session.command(select(0));
        go(startNs);
        MonotonicClock::sleepUntilNs(startNs + 1500 * 1000000LL);
        session.command({ { "action", "stop" } });
        break;
    case Kind::SelectedBesideFour:
        MonotonicClock::sleepUntilNs(startNs);
        session.command(select(4));
        go(startNs);
        break;
    case Kind::FiredAgain:
        // The measured cue's run is over before the other cue's GO arms the cue after that one.
        MonotonicClock::sleepUntilNs(startNs);
        session.command(select(0));
        go(startNs);
        MonotonicClock::sleepUntilNs(startNs + 1200 * 1000000LL);
        session.command(select(1));
        session.command({ { "action", "play" } });
        break;
    case Kind::EightApart:
        // The first cue is armed a second ahead: the burst is what is measured, not a cold start.
        MonotonicClock::sleepUntilNs(startNs);
        session.command(select(0));
        for (int i = 0; i < BurstGos; ++i)
            go(startNs + (BurstArmedMs + qint64(i) * BurstEveryMs) * 1000000);
        break;
    }
}

// One show run of a kind. Its first cycle is not measured: the show's first GO finds its cue
// armed since the project opened, whichever way the run selects it afterwards. False when a GO
// found no sound.
bool measure(const char* label, Kind kind)
{
    ShowSession session;
    const QJsonArray cues = cuesOf(kind, session);
    const bool eight = kind == Kind::SelectedBesideFour || kind == Kind::FiredAgain;
    const QList<int> analysed = eight ? QList<int> { 0, 1 } : QList<int> {};
    const char* sink = eight ? PrivateSoundServer::EightChannelSink : PrivateSoundServer::StereoSink;
    QString error;
    if (!session.open(QStringLiteral(LUMORIN_PROGRAM), cues, QString::fromLatin1(sink), eight ? 8 : 2, &error)) {
        std::fprintf(stderr, "golatency: %s\n", qPrintable(error));
        return false;
    }
    const bool burst = kind == Kind::EightApart;
    const int cycles = burst ? Bursts : Cycles;
    const qint64 cycleNs = qint64(burst ? BurstCycleMs : CycleMs) * 1000000;
    const qint64 startNs = MonotonicClock::nowNs() + 1000000000LL;
    std::vector<qint64> goNs;
    if (kind == Kind::Armed)
        session.command(select(0));
    if (kind == Kind::SelectedBesideFour) {
        session.command(select(0));
        for (int i = 0; i < 4; ++i)
            session.command({ { "action", "play" } });
    }
    for (int i = 0; i <= cycles; ++i)
        runCycle(kind, session, startNs + qint64(i) * cycleNs, i > 0, goNs);
    MonotonicClock::sleepUntilNs(startNs + qint64(cycles + 1) * cycleNs);
    session.finish();
    if (session.takes().isEmpty()) {
        std::fprintf(stderr, "golatency: nothing recorded\n");
        return false;
    }
    const ShowSession::Take& take = session.takes().first();
    std::vector<double> onsets;
    for (const auto& range : take.recording.only(analysed).segments(-60, 30))
        onsets.push_back(MonotonicClock::msBetween(0, take.frameNs(range.start)));
    const double withinMs = burst ? BurstEveryMs : CycleMs;
    std::vector<double> latencies;
    for (size_t i = 0; i < goNs.size(); ++i) {
        const qint64 go = goNs[i];
        const double goMs = MonotonicClock::msBetween(0, go);
        const auto first = std::find_if(onsets.begin(), onsets.end(), [&](double onset) { return onset >= goMs; });
        if (go != 0 && first != onsets.end() && *first - goMs < withinMs)
            latencies.push_back(*first - goMs);
        else
            reportSilentGo(i + 1, go, goMs - MonotonicClock::msBetween(0, take.frameNs(0)));
    }
    // In GO order: a trend over the run shows the sound drifting against the clock it was put on.
    std::string each;
    for (double latency : latencies)
        each += QStringLiteral(" %1").arg(latency, 0, 'f', 1).toStdString();
    std::printf("each GO (ms):%s\n", each.c_str());
    printFigures(qPrintable(QStringLiteral("GO to first sound on the sink, %1").arg(QLatin1String(label))), latencies,
                 goNs.size());
    return latencies.size() == goNs.size();
}

// From starting `ffmpeg` with `arguments` until its first bytes on standard output; negative when
// it gave none.
double firstOutputMs(const QStringList& arguments)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("ffmpeg"), arguments);
    if (!process.waitForReadyRead(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    process.waitForFinished(5000);
    return ms;
}

// The decoder's own time to the first audio of `file`, and ffmpeg's start alone.
bool measureAnchor(const QString& file)
{
    std::vector<double> firstAudio;
    std::vector<double> started;
    for (int i = 0; i < AnchorRuns; ++i) {
        const double audio = firstOutputMs({ "-nostdin", "-v", "error", "-i", file, "-frames:a", "1", "-f", "s16le", "-" });
        const double start = firstOutputMs({ "-version" });
        if (audio >= 0)
            firstAudio.push_back(audio);
        if (start >= 0)
            started.push_back(start);
    }
    printFigures("ffmpeg decoding the same file to its first audio", firstAudio, AnchorRuns);
    printFigures("ffmpeg starting alone (-version)", started, AnchorRuns);
    return firstAudio.size() == size_t(AnchorRuns);
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    const QString tone = makeTone(folder.path());
    if (tone.isEmpty()) {
        std::fprintf(stderr, "golatency: the tone could not be made\n");
        return 2;
    }
    const bool anchor = measureAnchor(tone);
    const bool armed = measure("armed 0.5 s ahead", Kind::Armed);
    const bool selected = measure("selected right before the GO", Kind::Selected);
    const bool beside = measure("selected right before the GO while 4 cues play", Kind::SelectedBesideFour);
    const bool again = measure("selected right before the GO, fired before and passed by another GO", Kind::FiredAgain);
    const bool apart = measure("8 GOs 125 ms apart", Kind::EightApart);
    return anchor && armed && selected && beside && again && apart ? 0 : 2;
}
