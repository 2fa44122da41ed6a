// Decoded frames to an NDI output in a window run of the show program, on the GPU video path and
// on the processor path, beside ffmpeg producing the same frames:
// - CPU time per frame of the clip: the program's whole process while it plays a 1080p50 clip
//   to an NDI output (stand-in runtime) with its window open, against ffmpeg decoding the clip
//   and converting every picture to the 1080p BGRA an NDI sender takes.
// - the program's resident memory over the window (goal: flat within 20 MB), and its API: status
//   polled at 20 Hz throughout (goal: every poll answered within 50 ms).
// Runs on the test script's X display; the seconds of the window are LUMORIN_FRAMEPATH_SECONDS
// (60 unless set).
//
// A plain program: each run is a process of its own that is watched from here.
#include "apiclient.h"
#include "statuspoller.h"

#include "engine/engine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// The clip's frame rate, its keyframe interval and both per-frame divisors come from this value.
// The project's "fps" in writeProject is a separate literal "50", so the two have to change
// together.
constexpr int ClipRate = 50;
// Used in milliseconds for the sleep and divided by 1000 for the clip's length, where anything
// below a whole second is dropped; keep it a multiple of 1000.
constexpr int WarmUpMs = 5000;
constexpr QByteArrayView Token = "framepath";

// An unset, non-numeric, zero or negative value gives 60, so the later division by frames never
// has a zero divisor.
int windowSeconds()
{
    bool given = false;
    const int seconds = qEnvironmentVariableIntValue("LUMORIN_FRAMEPATH_SECONDS", &given);
    return given && seconds > 0 ? seconds : 60;
}

// Blocks until ffmpeg has written the clip, for at most ten minutes. A missing ffmpeg, a timeout
// or a non-zero exit code all come back as an empty string, which is what main checks.
QString makeClip(const QDir& dir, int seconds)
{
    const QString path = dir.filePath(QStringLiteral("clip1080p50.mp4"));
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  { "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(ClipRate).arg(seconds), "-c:v",
                    "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", QString::number(ClipRate), path });
    return process.waitForFinished(600000) && process.exitCode() == 0 ? path : QString();
}

// ffmpeg's own account of its processor time ("bench: utime=…s stime=…s rtime=…s").
bool ffmpegSeconds(const QStringList& arguments, double* cpu, double* wall)
{
    QProcess process;
    // The log level is left at its default because ffmpeg prints its benchmark line as
    // information; "-loglevel error", as makeClip uses, would suppress it and the match below
    // would fail.
    process.start(QStringLiteral("ffmpeg"), QStringList { "-hide_banner", "-nostats", "-benchmark" } + arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return false;
    const QString log = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s")).match(log);
    if (!match.hasMatch())
        return false;
    *cpu = match.captured(1).toDouble() + match.captured(2).toDouble();
    *wall = match.captured(3).toDouble();
    return true;
}

// Port 0 makes the system pick an unused port. The probe closes on return, which frees the number
// for the program to listen on; 0 means that listening failed.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QString writeProject(const QDir& dir, const QString& clip, const QString& ndiName)
{
    // Supplies the default cue fields, so the cue below overrides just what this run needs. Engine
    // is built in this process, after main has created the application object.
    const Engine probe;
    QJsonObject cue = probe.defaults;
    cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    cue.insert(QStringLiteral("name"), QStringLiteral("clip"));
    cue.insert(QStringLiteral("mediaPath"), clip);
    // Has to equal the "id" of the output below, since that is how the cue is tied to the NDI
    // output.
    cue.insert(QStringLiteral("outputId"), QStringLiteral("ndi"));
    const QJsonObject output { { "id", "ndi" },    { "kind", "NDI" },     { "name", "NDI" }, { "target", ndiName },
                               { "width", 1920 }, { "height", 1080 }, { "fps", "50" } };
    const QJsonObject project { { "schemaVersion", 1 },         { "name", "Frame path" },
                                { "outputs", QJsonArray { output } }, { "dmxPresets", QJsonArray() },
                                { "defaults", probe.defaults }, { "cues", QJsonArray { cue } } };
    const QString path = dir.filePath(QStringLiteral("FramePath.lumorin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(project).toJson()) < 0)
        return {};
    return path;
}

// Resident memory (kB) and processor time (s) of a running process, from /proc.
struct ProcessSample
{
    // -1 stays in place when the /proc file can't be opened or the entry isn't found, so a failed
    // reading differs from a real zero.
    qint64 residentKb = -1;
    double cpuSeconds = -1;
};

// Both figures are as of now, and the processor time is the total since the process started; a
// caller needs two samples and their difference to get the cost of a period.
ProcessSample sampleOf(qint64 pid)
{
    ProcessSample sample;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                sample.residentKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // Fields after the command name, which ends with the last ')': utime and stime are 14 and 15.
        const QByteArray text = stat.readAll();
        // The name may itself contain spaces or brackets, so counting starts after the last ')'
        // and the space behind it. Index 0 is then field 3 of the line, which puts fields 14 and
        // 15 at indexes 11 and 12.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            sample.cpuSeconds = double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    return sample;
}

// Takes the value at index size * share of the sorted copy, capped at the last one. With 10
// values, 0.5 gives index 5, the sixth smallest, and 0.99 gives 9.9, cut to index 9, the largest.
// An empty list gives -1.
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * share))];
}

// A run that never played returns these defaults apart from any value set earlier: ok stays false,
// which makes main return 1, and cpuMsPerFrame stays -1.
struct WindowRun
{
    bool ok = false;
    double cpuMsPerFrame = -1;
    qint64 residentStartKb = 0;
    qint64 residentMaxKb = 0;
    qint64 residentEndKb = 0;
    int polls = 0;
    int unanswered = 0;
    int over50 = 0;
    double p50 = 0;
    double p99 = 0;
    double slowest = 0;
};

// Gives the program a temporary home with its own project and settings, starts it, waits for its
// API, plays the cue, and then samples the process from outside while the poller keeps asking for
// status.
WindowRun runWindow(const QString& program, const QString& clip, const QString& standIn, bool gpu, int seconds)
{
    WindowRun result;
    QTemporaryDir home;
    // The process id and the path's name keep the NDI source distinct from that of the other run
    // and of a second benchmark running at the same time.
    const QString ndiName = QStringLiteral("Frame path %1 %2").arg(QCoreApplication::applicationPid()).arg(gpu ? "gpu" : "cpu");
    const QString project = writeProject(QDir(home.path()), clip, ndiName);
    {
        // The inner scope matters: QSettings writes its file at the latest when destroyed, and the
        // API setting has to be on disk before the program starts.
        QSettings settings(home.filePath(QStringLiteral("config/Trevask/Lumorin.conf")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("apiEnabled"), true);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    // main has put "offscreen" into this process's environment, and the copy above inherits it.
    // Without this override the program would open no window on the X display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("NDI_RUNTIME_DIR_V6"), standIn);
    const quint16 port = freePort();
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(home.filePath(QStringLiteral("program.log")));
    process.setStandardErrorFile(home.filePath(QStringLiteral("program.log")));
    QStringList arguments { "--project", project, "--port", QString::number(port), "--token", Token.toByteArray() };
    if (!gpu)
        arguments << QStringLiteral("--cpu-video");
    process.start(program, arguments);
    process.waitForStarted(30000);
    const ApiClient client(port, Token.toByteArray());
    QElapsedTimer waited;
    waited.start();
    // Asks again every 100 ms until the API answers 200, for about a minute at most. The outcome
    // isn't kept: if the API never came up, the select command below fails and the run ends there.
    while (client.status(1000).status != 200 && waited.elapsed() < 60000 && process.state() == QProcess::Running)
        QThread::msleep(100);
    // The && keeps the order: play is sent once select has been answered with 200, so it can't
    // start without the cue selected.
    const bool played = client.command({ { "action", "select" }, { "index", 0 } }, 5000).status == 200
        && client.command({ { "action", "play" } }, 5000).status == 200;
    if (!played) {
        QFile log(home.filePath(QStringLiteral("program.log")));
        log.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "%s run did not play; log:\n%s\n", gpu ? "GPU" : "CPU", log.readAll().right(3000).constData());
        process.kill();
        process.waitForFinished(10000);
        return result;
    }
    // Keeps start-up and the first moments of playback out of the figures; the first sample below
    // is the baseline for both memory and processor time.
    QThread::msleep(WarmUpMs);
    StatusPoller poller(client, 50);
    poller.start();
    const ProcessSample first = sampleOf(process.processId());
    result.residentStartKb = result.residentMaxKb = first.residentKb;
    ProcessSample last = first;
    // Memory is read once a second, so a rise that has gone again by the end of the window still
    // shows in residentMaxKb.
    for (int second = 0; second < seconds && process.state() == QProcess::Running; ++second) {
        QThread::msleep(1000);
        last = sampleOf(process.processId());
        result.residentMaxKb = std::max(result.residentMaxKb, last.residentKb);
    }
    poller.stop();
    result.residentEndKb = last.residentKb;
    // Divides by the frames the clip shows in the window, whether or not the program sent each
    // one. Over 60 s that is 50 * 60 = 3000 frames, so 30 s of processor time gives 10 ms per
    // frame.
    result.cpuMsPerFrame = (last.cpuSeconds - first.cpuSeconds) * 1000.0 / double(ClipRate * seconds);
    std::vector<double> answers;
    for (const StatusPoller::Sample& sample : poller.samples()) {
        ++result.polls;
        // Any status other than 200 counts as unanswered and stays out of the percentiles, so p50,
        // p99 and the maximum describe successful polls alone.
        if (sample.status != 200) {
            ++result.unanswered;
            continue;
        }
        answers.push_back(sample.ms());
        // The comparison adds 1 or 0; an answer at exactly 50 ms is within the goal.
        result.over50 += sample.ms() > 50.0;
    }
    result.p50 = percentile(answers, 0.5);
    result.p99 = percentile(answers, 0.99);
    result.slowest = answers.empty() ? -1 : *std::max_element(answers.begin(), answers.end());
    result.ok = process.state() == QProcess::Running;
    process.kill();
    // Waits for the process to be gone before the temporary home is deleted and the next run
    // begins.
    process.waitForFinished(10000);
    return result;
}

// Growth is taken in kB before rounding, so it can differ from the two figures beside it: 102300
// to 102500 kB prints as 99 -> 100 MB with growth +0.
void printRun(const char* name, const WindowRun& run)
{
    std::printf("%-34s %8.2f ms/frame | RSS %lld -> %lld MB (max %lld, growth %+lld) | status %d polls, %d unanswered, "
                "%d over 50 ms, p50 %.1f p99 %.1f max %.1f ms%s\n",
                name, run.cpuMsPerFrame, run.residentStartKb / 1024, run.residentEndKb / 1024, run.residentMaxKb / 1024,
                (run.residentEndKb - run.residentStartKb) / 1024, run.polls, run.unanswered, run.over50, run.p50, run.p99,
                run.slowest, run.ok ? "" : " (the program ended early)");
}

} // namespace

int main(int argc, char** argv)
{
    // This process only makes the project; its engine needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin in this constructor, so the variable has to be set before it.
    QApplication application(argc, argv);
    const int seconds = windowSeconds();
    QTemporaryDir folder;
    // The clip covers the warm-up and the window.
    const QString clip = makeClip(QDir(folder.path()), seconds + WarmUpMs / 1000 + 10);
    if (clip.isEmpty()) {
        std::fprintf(stderr, "could not make the clip with ffmpeg\n");
        return 1;
    }
    // Repeats the length given to makeClip, 3750 frames by default, because ffmpeg works through
    // the whole clip and not just the window.
    const double frames = double(ClipRate * (seconds + WarmUpMs / 1000 + 10));
    double decodeCpu = 0, decodeWall = 0, convertCpu = 0, convertWall = 0;
    // The null output discards the pictures, which leaves decoding as the cost; the second call
    // adds the BGRA conversion, so the difference between them is the conversion.
    const bool decoded = ffmpegSeconds({ "-i", clip, "-f", "null", "-" }, &decodeCpu, &decodeWall);
    const bool converted
        = ffmpegSeconds({ "-i", clip, "-vf", "format=bgra", "-f", "null", "-" }, &convertCpu, &convertWall);
    if (!decoded || !converted) {
        std::fprintf(stderr, "ffmpeg did not run its benchmark\n");
        return 1;
    }
    std::printf("1080p50 clip, %d s window after %d s warm-up, CPU time per frame of the clip (all threads):\n", seconds,
                WarmUpMs / 1000);
    std::printf("%-34s %8.2f ms/frame (%.1f s wall for %.0f frames)\n", "ffmpeg decode", decodeCpu * 1000.0 / frames,
                decodeWall, frames);
    std::printf("%-34s %8.2f ms/frame (%.1f s wall for %.0f frames)\n", "ffmpeg decode + BGRA 1080p", convertCpu * 1000.0 / frames,
                convertWall, frames);
    // The runs follow one another, so the two video paths don't compete for the processor.
    const WindowRun gpu = runWindow(QStringLiteral(LUMORIN_PROGRAM), clip, QStringLiteral(LUMORIN_NDI_STANDIN), true, seconds);
    printRun("window run, GPU video -> NDI", gpu);
    const WindowRun cpu = runWindow(QStringLiteral(LUMORIN_PROGRAM), clip, QStringLiteral(LUMORIN_NDI_STANDIN), false, seconds);
    printRun("window run, CPU video -> NDI", cpu);
    // The exit code depends on the two ok flags alone; memory growth and answer times are printed
    // for the reader and not checked against their goals.
    return gpu.ok && cpu.ok ? 0 : 1;
}
