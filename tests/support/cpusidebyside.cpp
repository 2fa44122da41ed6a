/*
 * Turns a benchmark report and a decoder's figures into processor seconds, wall seconds and
 * frames, then derives comparable costs from them. The derived figures all go through one guarded
 * division that gives 0 for a missing divisor, and complete() relies on that 0 to reject a side
 * that measured nothing.
 */
#include "cpusidebyside.h"

#include <QJsonArray>

#include <cmath>

namespace {

double quotient(double over, double under)
{
    return under > 0 ? over / under : 0.0;
}

}

// A key missing from the report reads as 0. For example, 25 % of 8 processors over 10000 ms gives
// 0.25 * 8 * 10 = 20 cpu-s.
CpuSideBySide CpuSideBySide::of(const QJsonObject& benchmarkReport, const ReferenceDecoder::Figures& decoder)
{
    CpuSideBySide sides;
    sides.programSeconds = benchmarkReport.value(QStringLiteral("elapsedMs")).toDouble() / 1000.0;
    // The report gives the share of all the machine's processors; times their number and the
    // measured time it is the processor time itself.
    sides.programCpuSeconds = benchmarkReport.value(QStringLiteral("cpuPercentOfMachine")).toDouble() / 100.0
        * benchmarkReport.value(QStringLiteral("logicalProcessors")).toDouble() * sides.programSeconds;
    for (const QJsonValue& stream : benchmarkReport.value(QStringLiteral("streams")).toArray())
        sides.programFrames += stream.toObject().value(QStringLiteral("decodedFrames")).toInteger();
    sides.decoder = decoder;
    return sides;
}

// Counts against one core, so several busy threads exceed 100: 20 cpu-s over 10 s is 200 %.
double CpuSideBySide::programCorePercent() const
{
    return quotient(programCpuSeconds, programSeconds) * 100.0;
}

double CpuSideBySide::decoderCorePercent() const
{
    return quotient(decoder.cpuSeconds, decoder.wallSeconds) * 100.0;
}

double CpuSideBySide::ratioPerSecond() const
{
    return quotient(programCorePercent(), decoderCorePercent());
}

// With 20 cpu-s for 500 frames against 5 cpu-s for 250, this is 40 ms over 20 ms, or 2. Over 10 s
// each, ratioPerSecond() gives 200 % over 50 %, or 4: the two part when the frame counts differ.
double CpuSideBySide::ratioPerFrame() const
{
    return quotient(quotient(programCpuSeconds, double(programFrames)), quotient(decoder.cpuSeconds, double(decoder.frames)));
}

bool CpuSideBySide::complete() const
{
    return decoder.finished && programFrames > 0 && decoder.frames > 0 && std::isfinite(ratioPerSecond())
        && std::isfinite(ratioPerFrame()) && ratioPerSecond() > 0 && ratioPerFrame() > 0;
}

QString CpuSideBySide::text() const
{
    // Each arg() fills the lowest-numbered marker left, so the calls must keep the order of the
    // markers.
    return QStringLiteral("processor, program (--benchmark-media): %1 cpu-s over %2 s = %3 % of a core, %4 cpu-ms per frame "
                          "(%5 frames counted); decoder (ffmpeg -re): %6 cpu-s over %7 s = %8 % of a core, %9 cpu-ms per frame "
                          "(%10 frames); ratio program/decoder %11 per played second, %12 per frame")
        .arg(programCpuSeconds, 0, 'f', 2)
        .arg(programSeconds, 0, 'f', 2)
        .arg(programCorePercent(), 0, 'f', 1)
        .arg(quotient(programCpuSeconds * 1000.0, double(programFrames)), 0, 'f', 2)
        .arg(programFrames)
        .arg(decoder.cpuSeconds, 0, 'f', 2)
        .arg(decoder.wallSeconds, 0, 'f', 2)
        .arg(decoderCorePercent(), 0, 'f', 1)
        .arg(quotient(decoder.cpuSeconds * 1000.0, double(decoder.frames)), 0, 'f', 2)
        .arg(decoder.frames)
        .arg(ratioPerSecond(), 0, 'f', 2)
        .arg(ratioPerFrame(), 0, 'f', 2);
}
