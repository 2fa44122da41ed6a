/*
 * Runs ffmpeg as a child process and reads its frame count and times out of what it printed on
 * standard error. start() launches it and finish() waits for it, so the two are called in that
 * order. A run that yields no complete set of figures gives back a default Figures, with finished
 * false.
 */
#include "referencedecoder.h"

#include <QRegularExpression>

void ReferenceDecoder::start(const QString& file, int seconds)
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral("ffmpeg"), { "-hide_banner", "-nostdin", "-nostats", "-benchmark", "-re", "-i", file, "-t",
                                              QString::number(seconds), "-f", "null", "-" });
}

ReferenceDecoder::Figures ReferenceDecoder::finish(int deadlineMs)
{
    Figures figures;
    if (!process.waitForFinished(deadlineMs)) {
        // The second wait lets the killed process be collected before finish() returns.
        process.kill();
        process.waitForFinished(5000);
        return figures;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return figures;
    // Its last progress line counts the frames it decoded; the benchmark line is its own
    // account of user and system time and of the time it ran.
    const QString said = QString::fromUtf8(process.readAllStandardError());
    static const QRegularExpression framesLine(QStringLiteral("frame=\\s*(\\d+)"));
    static const QRegularExpression benchLine(QStringLiteral("bench: utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s"));
    QRegularExpressionMatch frames;
    // The loop keeps the last match: "frame= 25" followed by "frame= 250" gives 250.
    for (QRegularExpressionMatchIterator it = framesLine.globalMatch(said); it.hasNext();)
        frames = it.next();
    const QRegularExpressionMatch bench = benchLine.match(said);
    if (!frames.hasMatch() || !bench.hasMatch())
        return figures;
    figures.frames = frames.captured(1).toLongLong();
    // User plus system time: utime=1.5s and stime=0.25s give 1.75.
    figures.cpuSeconds = bench.captured(1).toDouble() + bench.captured(2).toDouble();
    figures.wallSeconds = bench.captured(3).toDouble();
    figures.finished = true;
    return figures;
}
