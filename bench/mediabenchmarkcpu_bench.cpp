// The media benchmark's processor figures beside an independent decoder's: the show program's
// --benchmark-media (decode only, no preview) and `ffmpeg -re` decode the same 1080p25 clip at
// the same time, so both meet the same machine. Prints each one's processor time per played
// second and per frame and the ratio of the two; the program's own figure comes from its report
// (cpuPercentOfMachine), ffmpeg's from its own account of what the system charged it. There is
// no goal: the ratio says what the program's playback path costs over a bare decoder. The
// media benchmark's cadence test says the same for the screen-judged runs with a preview.
//
// A plain program: `mediabenchmarkcpu_bench [seconds]` (default 8 measured seconds).
#include "cpusidebyside.h"
#include "referencedecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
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
    ReferenceDecoder decoder;
    decoder.start(clip, seconds);
    const ReferenceDecoder::Figures decoded = decoder.finish(seconds * 1000 + 60000);
    if (!program.waitForFinished(seconds * 1000 + 60000) || program.exitCode() != 0) {
        std::fprintf(stderr, "the benchmark mode failed (exit %d)\n", program.exitCode());
        return 1;
    }
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QJsonObject result = QJsonDocument::fromJson(file.readAll()).object();
    const CpuSideBySide sides = CpuSideBySide::of(result, decoded);
    std::printf("1080p25, %d s measured, %d logical processors\n%s\n", seconds,
                result.value(QStringLiteral("logicalProcessors")).toInt(), qPrintable(sides.text()));
    return sides.complete() ? 0 : 1;
}
