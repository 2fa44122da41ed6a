// A long headless show on a null sink, as a show computer plays one through an evening: a
// crossfaded loop throughout, a 1080p25 clip with sound fired every 20 s and sought at once, a
// "Play Next" chain, two global pauses in every 20 s, the status asked for at 20 Hz. The sink's
// monitor is listened to sample by sample; every ten minutes (and at the end) it prints the gaps
// and clicks heard outside pauses, the clip's time from GO to sound, the status answers' times,
// the program's memory and how often the machine itself stopped (MachineStops), so that a gap the
// machine caused is told from one of the show or its sound server. Ends with a non-zero status
// when the show did not hold.
//
//   playback_soak --program PATH [--minutes 60] [--busy THREADS] [--window-minutes 10]
//
// Run it through bench/playback_soak.sh, which pins it to a set of cores.

#include "apiclient.h"
#include "busymachine.h"
#include "generatedmedia.h"
#include "machinestops.h"
#include "memorytrend.h"
#include "monotonicclock.h"
#include "privatesoundserver.h"
#include "showprogram.h"
#include "showsession.h"
#include "sinklistener.h"
#include "soakjudge.h"
#include "statuspoller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

constexpr double Peak = 0.25;
constexpr double ClipHz = 440, LoopHz = 660, ChainHz = 550;
constexpr qint64 CycleMs = 20000;
constexpr qint64 Ms = 1000000;

struct Options
{
    QString program;
    int minutes = 60;
    int busy = 0;
    int windowMinutes = 10;
};

Options options(const QStringList& arguments)
{
    Options o;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& key = arguments[i];
        const QString& value = arguments[i + 1];
        if (key == QLatin1String("--program"))
            o.program = value;
        else if (key == QLatin1String("--minutes"))
            o.minutes = value.toInt();
        else if (key == QLatin1String("--busy"))
            o.busy = value.toInt();
        else if (key == QLatin1String("--window-minutes"))
            o.windowMinutes = std::max(1, value.toInt());
    }
    return o;
}

void say(const QString& text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// A 1080p25 picture with a tone of a whole number of periods as its sound (PCM, so that its
// ends are the tone's own zero crossings).
QString clip(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("clip.mkv"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 { "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=10", "-f", "lavfi", "-i",
                   QStringLiteral("aevalsrc=%1*sin(2*PI*%2*t)|%1*sin(2*PI*%2*t):s=48000:d=10").arg(Peak).arg(ClipHz), "-c:v", "libx264",
                   "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", path });
    return ffmpeg.waitForFinished(300000) && ffmpeg.exitCode() == 0 ? path : QString();
}

QJsonObject onEight(int first, QJsonObject keys = {})
{
    keys.insert(QStringLiteral("audioDevice"), ShowSession::deviceOf(QString::fromLatin1(PrivateSoundServer::EightChannelSink)));
    keys.insert(QStringLiteral("audioChannelMap"), QJsonArray { first, first + 1 });
    return keys;
}

// The clip on sink channels 1 and 2, the loop on 3 and 4, the chain's three cues on 5 and 6.
QJsonArray cues(const QString& folder)
{
    const QString film = clip(folder);
    if (film.isEmpty())
        return {};
    const QString loop = GeneratedMedia::tone(folder, QStringLiteral("loop.wav"), LoopHz, 1, Peak);
    const QString link = GeneratedMedia::tone(folder, QStringLiteral("link.wav"), ChainHz, 3, Peak);
    const QJsonObject next { { "endAction", "Play Next" }, { "postWaitMs", 200 } };
    return { ShowSession::cue(film, 10000, onEight(1)),
             ShowSession::cue(loop, 1000, onEight(3, { { "endAction", "Loop" }, { "loopInfinite", true },
                                                       { "loopCrossfadeEnabled", true }, { "loopCrossfadeMs", 200 } })),
             ShowSession::cue(link, 3000, onEight(5, next)), ShowSession::cue(link, 3000, onEight(5, next)),
             ShowSession::cue(link, 3000, onEight(5)) };
}

bool writeProject(const QString& path, const QJsonArray& cueList)
{
    QJsonObject defaults = ShowSession::cue(QStringLiteral("none"), 0);
    for (const char* key : { "id", "name", "mediaPath", "inMs", "outMs", "markers", "durationMs" })
        defaults.remove(QLatin1String(key));
    const QJsonObject project { { "schemaVersion", 1 }, { "name", "Soak" }, { "outputs", QJsonArray() }, { "dmxPresets", QJsonArray() },
                                { "defaults", defaults }, { "cues", cueList } };
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(project).toJson()) > 0;
}

double rssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const QRegularExpressionMatch match = rss.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : 0;
}

// The machine's load averages over 1, 5 and 15 minutes.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2) : QString();
}

// The last dropout counts the program logged for its cards, summed over them.
QString cardCounts(const QString& log)
{
    const int at = log.lastIndexOf(QStringLiteral("Sound cards: "));
    if (at < 0)
        return QStringLiteral("underruns 0");
    qint64 underruns = 0, missing = 0, resyncs = 0;
    const QString line = log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at);
    static const QRegularExpression counts(QStringLiteral("underruns (\\d+), missing samples (\\d+), re-syncs (\\d+)"));
    for (auto it = counts.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        underruns += m.captured(1).toLongLong();
        missing += m.captured(2).toLongLong();
        resyncs += m.captured(3).toLongLong();
    }
    return QStringLiteral("underruns %1, missing samples %2, re-syncs %3").arg(underruns).arg(missing).arg(resyncs);
}

// The machine's own stops in [fromNs, toNs), counted per processor, with the first few placed
// on the soak's time like its faults.
QStringList machineStops(const MachineStops& machine, qint64 fromNs, qint64 toNs, qint64 originNs)
{
    if (!machine.measuring())
        return { QStringLiteral("machine stops not measured (no real-time priority)") };
    const std::vector<MachineStops::Stop> stops = machine.stops(fromNs, toNs);
    qint64 longestNs = 0;
    for (const MachineStops::Stop& stop : stops)
        longestNs = std::max(longestNs, stop.lengthNs);
    QStringList lines { QStringLiteral("processors stopped > %1 ms: %2 (longest %3 ms)")
                            .arg(MachineStops::StopNs / Ms).arg(stops.size()).arg(longestNs / 1e6, 0, 'f', 1) };
    for (size_t i = 0; i < std::min<size_t>(stops.size(), 8); ++i)
        lines << QStringLiteral("%1 s: processor %2 stopped %3 ms").arg((stops[i].atNs - originNs) / 1e9, 0, 'f', 3)
                     .arg(stops[i].processor).arg(stops[i].lengthNs / 1e6, 0, 'f', 1);
    return lines;
}

// Runs the show's commands on their schedule and keeps what the judge needs of them.
class SoakShow
{
public:
    SoakShow(const ApiClient& api, qint64 originNs) : api(api), originNs(originNs) { }

    void startLoop()
    {
        send(QJsonObject { { "action", "select" }, { "index", 1 } });
        events.loopStartNs = send(QJsonObject { { "action", "play" } }).answeredNs + 1000 * Ms;
    }

    // One cycle from `startNs`: the clip fired and sought at once, a pause while it plays, the
    // chain fired, a pause while it plays. `beside` runs while waiting for each command.
    void cycle(qint64 startNs, const std::function<void()>& beside)
    {
        at(startNs, beside);
        send(QJsonObject { { "action", "select" }, { "index", 0 } });
        const ApiClient::Answer go = send(QJsonObject { { "action", "play" } });
        const ApiClient::Answer seek = send(QJsonObject { { "action", "seek" }, { "positionMs", 3000 } });
        events.clipGos.append(go.answeredNs);
        events.seeks.append({ seek.sentNs - 50 * Ms, seek.answeredNs + 300 * Ms });
        pauseAt(startNs + 4000 * Ms, beside);
        // The sought run sounds from soon after its GO to its end (7 s and the pause later).
        events.clipSounds.append({ go.answeredNs + 1000 * Ms, go.answeredNs + 6500 * Ms });
        at(startNs + 8000 * Ms, beside);
        send(QJsonObject { { "action", "select" }, { "index", 2 } });
        send(QJsonObject { { "action", "play" } });
        pauseAt(startNs + 12000 * Ms, beside);
    }

    SoakEvents events;
    int failedCommands = 0;

private:
    void at(qint64 ns, const std::function<void()>& beside)
    {
        beside();
        MonotonicClock::sleepUntilNs(ns);
    }

    void pauseAt(qint64 ns, const std::function<void()>& beside)
    {
        at(ns, beside);
        const ApiClient::Answer pause = send(QJsonObject { { "action", "pause" } });
        at(ns + 1000 * Ms, beside);
        const ApiClient::Answer resume = send(QJsonObject { { "action", "resume" } });
        events.pauses.append({ pause.sentNs - 50 * Ms, resume.answeredNs + 500 * Ms });
    }

    ApiClient::Answer send(const QJsonObject& body)
    {
        const ApiClient::Answer answer = api.command(body, 5000);
        if (answer.status != 200) {
            ++failedCommands;
            say(QStringLiteral("%1 s: %2 answered %3").arg((answer.sentNs - originNs) / 1e9, 0, 'f', 3)
                    .arg(body.value(QStringLiteral("action")).toString()).arg(answer.status));
        }
        return answer;
    }

    ApiClient api;
    qint64 originNs;
};

int run(const Options& o)
{
    QTemporaryDir dir;
    const QJsonArray cueList = cues(dir.path());
    const QString project = dir.filePath(QStringLiteral("Soak.lumorin"));
    if (cueList.isEmpty() || !writeProject(project, cueList)) {
        say(QStringLiteral("the media or the project could not be made"));
        return 2;
    }
    PrivateSoundServer server;
    QString error;
    SinkListener listener({ { 0, ClipHz, Peak }, { 2, LoopHz, Peak }, { 4, ChainHz, Peak } }, 1.5);
    ShowProgram program;
    if (!server.start(&error) || !listener.start(server, QString::fromLatin1(PrivateSoundServer::EightChannelSink), &error)
        || !program.start(o.program, project, dir.filePath(QStringLiteral("home")), server.environment(), &error)) {
        say(error);
        return 2;
    }
    const ApiClient api(program.port(), program.token());
    StatusPoller poller(api, 50);
    poller.start();
    std::optional<BusyMachine> busy;
    if (o.busy > 0)
        busy.emplace(o.busy);
    const MachineStops machine;

    const qint64 originNs = MonotonicClock::nowNs();
    const qint64 endNs = originNs + qint64(o.minutes) * 60000 * Ms;
    const qint64 windowNs = qint64(o.windowMinutes) * 60000 * Ms;
    say(QStringLiteral("soak: %1 min, %2 busy threads, program %3 (pid %4)").arg(o.minutes).arg(o.busy).arg(o.program).arg(program.processId()));
    SoakShow show(api, originNs);
    show.startLoop();

    QList<SoakWindow> windows;
    MemoryTrend memory;
    qint64 nextWindowNs = originNs + windowNs;
    SoakJudge judge(show.events, originNs);
    // Between commands: memory every few seconds, and a window's report once its sound is in.
    const auto beside = [&] {
        memory.add(MonotonicClock::nowNs(), rssMb(program.processId()));
        if (MonotonicClock::nowNs() < nextWindowNs + 2000 * Ms || nextWindowNs > endNs)
            return;
        SoakWindow window = judge.judge(nextWindowNs - windowNs, nextWindowNs, listener.findings(), poller.samples());
        window.rssMb = memory.median(nextWindowNs - windowNs, nextWindowNs);
        say(window.line(originNs) + QStringLiteral("; ") + cardCounts(program.log()) + QStringLiteral("; load ") + loadAverage());
        for (const QString& fault : window.faults)
            say(QStringLiteral("    ") + fault);
        for (const QString& line : machineStops(machine, nextWindowNs - windowNs, nextWindowNs, originNs))
            say(QStringLiteral("    ") + line);
        windows.append(window);
        nextWindowNs += windowNs;
    };
    for (qint64 cycleNs = originNs + 2000 * Ms; cycleNs + CycleMs * Ms <= endNs; cycleNs += CycleMs * Ms) {
        if (!program.alive())
            break;
        show.cycle(cycleNs, beside);
    }
    MonotonicClock::sleepUntilNs(std::max(endNs, MonotonicClock::nowNs()) + 2500 * Ms);
    beside();
    poller.stop();
    busy.reset();
    const bool alive = program.alive();
    const QString counts = cardCounts(program.log());
    listener.stop();
    program.kill();

    // The whole run: faults, answers and memory after the first window.
    SoakWindow all = judge.judge(originNs, endNs, listener.findings(), poller.samples());
    all.rssMb = memory.median(originNs, endNs);
    const double firstRss = windows.size() > 1 ? windows.first().rssMb : 0;
    const double lastRss = windows.isEmpty() ? 0 : windows.last().rssMb;
    const double driftMbPerHour = windows.size() > 1 ? memory.slopeMbPerHour(originNs + windowNs) : 0;
    say(QStringLiteral("whole run: ") + all.line(originNs) + QStringLiteral("; ") + counts);
    say(machineStops(machine, originNs, endNs, originNs).first());
    say(QStringLiteral("RSS after the first window (medians): %1 MB to %2 MB, fitted %3 MB/h; program %4; commands failed %5; findings dropped %6")
            .arg(firstRss, 0, 'f', 1).arg(lastRss, 0, 'f', 1).arg(driftMbPerHour, 0, 'f', 1)
            .arg(alive ? QStringLiteral("running to the end") : QStringLiteral("ENDED EARLY")).arg(show.failedCommands)
            .arg(listener.findings().dropped));
    const bool held = alive && all.clean() && all.unanswered == 0 && all.pollMaxMs <= 50 && std::abs(driftMbPerHour) <= 10;
    say(held ? QStringLiteral("soak held") : QStringLiteral("soak did NOT hold"));
    return held ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Options o = options(app.arguments());
    if (o.program.isEmpty() || o.minutes <= 0) {
        say(QStringLiteral("usage: playback_soak --program PATH [--minutes 60] [--busy THREADS] [--window-minutes 10]"));
        return 2;
    }
    return run(o);
}
