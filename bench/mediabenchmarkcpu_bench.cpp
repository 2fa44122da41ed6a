// The media benchmark's processor figures beside an independent decoder's: the show program's
// --benchmark-media (decode only, no preview) and `ffmpeg -re` decode the same 1080p25 clip at
// the same time, so both meet the same machine. Prints each one's processor time per played
// second and per frame and the ratio of the two; the program's own figure comes from its report
// (cpuPercentOfMachine), ffmpeg's from the system's account of its process. There is no goal:
// the ratio says what the program's playback path costs over a bare decoder.
//
// A plain program: `mediabenchmarkcpu_bench [seconds]` (default 8 measured seconds).
#include "platform/system/processresources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

constexpr int Rate = 25;

QString makeClip(const QDir& dir, int seconds)
{
    const QString path = dir.filePath(QStringLiteral("media/clip1080p25.mp4"));
    dir.mkpath(QStringLiteral("media"));
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  { "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(Rate).arg(seconds), "-c:v", "libx264",
                    "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", QString::number(Rate), path });
    return process.waitForFinished(300000) && process.exitCode() == 0 ? path : QString();
}

struct DecoderRun
{
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

// ffmpeg decoding at the clip's own rate into nothing; its processor time read from the system
// until it ends (its last reading stands for the whole run).
DecoderRun runDecoder(const QString& clip)
{
    QProcess decoder;
    decoder.start(QStringLiteral("ffmpeg"), { "-loglevel", "error", "-re", "-i", clip, "-f", "null", "-" });
    DecoderRun run;
    if (!decoder.waitForStarted())
        return run;
    QElapsedTimer wall;
    wall.start();
    const ProcessResources resources(QStringLiteral("/proc"), QString::number(decoder.processId()));
    while (!decoder.waitForFinished(50)) {
        const qint64 cpuNs = resources.sample().cpuTimeNs;
        if (cpuNs > 0)
            run.cpuSeconds = double(cpuNs) / 1e9;
    }
    run.wallSeconds = double(wall.elapsed()) / 1000.0;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 8;
    QTemporaryDir work;
    const QString clip = makeClip(QDir(work.path()), seconds + 4);
    if (clip.isEmpty()) {
        std::fprintf(stderr, "could not make the clip with ffmpeg\n");
        return 1;
    }
    const QString report = work.filePath(QStringLiteral("benchmark.json"));
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(LUMORIN_PROGRAM),
                  { "--benchmark-media", QFileInfo(clip).absolutePath(), "--benchmark-report", report, "--duration-ms",
                    QString::number(seconds * 1000), "--decode-only", "--no-preview", "--silent-local-audio" });
    const DecoderRun decoder = runDecoder(clip);
    if (!program.waitForFinished(seconds * 1000 + 60000) || program.exitCode() != 0) {
        std::fprintf(stderr, "the benchmark mode failed (exit %d)\n", program.exitCode());
        return 1;
    }
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QJsonObject result = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject stream = result.value(QStringLiteral("streams")).toArray().at(0).toObject();
    const double elapsed = result.value(QStringLiteral("elapsedMs")).toDouble() / 1000.0;
    const double programCpu = result.value(QStringLiteral("cpuPercentOfMachine")).toDouble() / 100.0
        * result.value(QStringLiteral("logicalProcessors")).toDouble() * elapsed;
    const double programFrames = double(stream.value(QStringLiteral("decodedFrames")).toInteger());
    const double decoderFrames = decoder.wallSeconds * Rate;
    std::printf("1080p25, %d s measured, %d logical processors\n", seconds, result.value(QStringLiteral("logicalProcessors")).toInt());
    std::printf("program  (--benchmark-media): %.2f cpu-s over %.2f s = %5.1f %% of a core, %.2f cpu-ms per frame (%.0f frames)\n",
                programCpu, elapsed, programCpu / elapsed * 100.0, programCpu * 1000.0 / std::max(1.0, programFrames), programFrames);
    std::printf("decoder  (ffmpeg -re)       : %.2f cpu-s over %.2f s = %5.1f %% of a core, %.2f cpu-ms per frame (%.0f frames)\n",
                decoder.cpuSeconds, decoder.wallSeconds, decoder.cpuSeconds / decoder.wallSeconds * 100.0,
                decoder.cpuSeconds * 1000.0 / std::max(1.0, decoderFrames), decoderFrames);
    std::printf("ratio program/decoder: %.2f per played second, %.2f per frame\n",
                (programCpu / elapsed) / std::max(1e-9, decoder.cpuSeconds / decoder.wallSeconds),
                (programCpu / std::max(1.0, programFrames)) / std::max(1e-9, decoder.cpuSeconds / std::max(1.0, decoderFrames)));
    return 0;
}
