/*
 * Turns the raw counters of a benchmark run into JSON and stores the result. While the run lasts,
 * short progress records are made from the live players; at its end each player gives one stream
 * record, and the report joins these with the figures of the whole process. The verdict on smooth
 * playback is formed per stream and read back from those records for the whole run. Rates of a
 * stream count from its own first frame, while processor and GPU shares count from the start
 * sample. The functions keep no state between calls.
 */
#include "selfcheck/mediabenchmarkreport.h"

#include "engine/engine.h"
#include "measure/privatereportfile.h"
#include "video/videocanvas.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMediaFormat>
#include <QMediaMetaData>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

double mebibytes(quint64 bytes)
{
    return double(bytes) / double(1 << 20);
}

// Never less than one, so the share below can be divided by it.
int logicalProcessors()
{
    return std::max(1, QThread::idealThreadCount());
}

// Share of the whole machine's processors the process used since the start sample.
double cpuPercent(const ResourceSample& start, const ResourceSample& now, qint64 elapsedMs)
{
    // Processor time over wall time, spread over all processors: 4 s of processor time in 2000 ms
    // keeps two processors busy, which on a machine with eight is 25 percent. At least 1 ms is
    // assumed so the division stays defined.
    return double(now.cpuTimeNs - start.cpuTimeNs) / (double(std::max<qint64>(1, elapsedMs)) * 1e6) / logicalProcessors() * 100.0;
}

// The percentile needs at least one value; a player without any gap yet reports 0.
double gapPercentile(const QList<double>& gaps, double fraction)
{
    return gaps.isEmpty() ? 0.0 : MediaBenchmarkReport::percentile(gaps, fraction);
}

QString videoCodec(const Engine& engine)
{
    // Empty as long as the media player's metadata names no video codec.
    const QVariant codec = engine.player.metaData().value(QMediaMetaData::VideoCodec);
    return codec.isValid() ? QMediaFormat::videoCodecName(codec.value<QMediaFormat::VideoCodec>()) : QString();
}

QJsonObject gpuSelection()
{
    // Taken from an application property; if it was not set, the result is an empty object.
    return QCoreApplication::instance()->property("gpuSelection").toJsonObject();
}

QString scope(const BenchPlayerSetup& setup)
{
    // The order decides: a present-only run also uses the GPU path, so it must be recognised first
    // or it would be described as reading its output back.
    if (setup.presentOnly)
        return QStringLiteral("GPU composition without CPU output readback; not physical presentation certification");
    if (!setup.renderOutput)
        return QStringLiteral("Decode callbacks only; no output raster or physical presentation certification");
    if (setup.gpuPath)
        return QStringLiteral("GPU composition and output-size CPU readback; no physical presentation certification");
    return QStringLiteral("In-process engines and full CPU output-raster rendering; not physical monitor/GPU presentation certification");
}

// What the system said of the process's GPU use over the run; where it says nothing (a software
// renderer, a driver without usage statistics) the figures are recorded as unavailable.
QJsonObject gpuUsage(const MediaBenchmarkFigures& figures, const ResourceSample& end, qint64 elapsedMs)
{
    // The busy share is a difference between two samples, so both must carry GPU figures.
    if (!figures.start.gpuReported || !end.gpuReported)
        return { { "available", false } };
    // Unlike the processor share this is not divided by a processor count: 500 ms busy in 2000 ms
    // is 25 percent.
    const double busy = double(end.gpuBusyNs - figures.start.gpuBusyNs) / (double(std::max<qint64>(1, elapsedMs)) * 1e6) * 100.0;
    return { { "available", true }, { "busyPercent", busy }, { "peakResidentMiB", mebibytes(figures.peakGpuResidentBytes) } };
}

bool smooth(const BenchPlayerFigures& counted, double outputFps, double gapP95Ms)
{
    // At 25 frames per second the output must reach 24.75, and the 95th percentile of its gaps may
    // be at most 1.5 × 40 = 60 ms. The test for a positive nominal rate stands before the division
    // by it. A single frame without a known timestamp is enough to fail the stream.
    return counted.decodedFrames > 0 && counted.nominalFps > 0 && outputFps >= 0.99 * counted.nominalFps
        && 1.5 * (1000.0 / counted.nominalFps) >= gapP95Ms && counted.cadence.unknownPts == 0;
}

} // namespace

void MediaBenchmarkFigures::raisePeaks(const ResourceSample& sample)
{
    // Called on each sampler tick, so a peak that comes and goes between two ticks is not
    // recorded.
    peakWorkingBytes = std::max(peakWorkingBytes, sample.workingSetBytes);
    peakPrivateBytes = std::max(peakPrivateBytes, sample.privateBytes);
    peakGpuResidentBytes = std::max(peakGpuResidentBytes, sample.gpuResidentBytes);
}

namespace MediaBenchmarkReport {

double percentile(QList<double> values, double fraction)
{
    // The list was passed by value, so sorting leaves the caller's gaps in the order they were
    // measured.
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    // Nearest rank, without interpolation. For 10 values and 0.95, ceil(9.5) - 1 gives index 9,
    // the largest; for 30 values ceil(28.5) - 1 gives index 28, the second largest. A fraction of
    // 1.0 gives the maximum.
    const qsizetype index = std::min<qsizetype>(qsizetype(std::ceil(double(n) * fraction)) - 1, n - 1);
    // A fraction of 0 would give index -1 and is lifted to the smallest value. An empty list has
    // no valid index at all, so callers must rule it out.
    return values.at(std::max<qsizetype>(0, index));
}

QJsonObject memorySample(const ResourceSample& sample, qint64 nowMs)
{
    // The time counts from the start of the run, start-up included, not from the start of the
    // measurement.
    return { { "elapsedMs", nowMs },
             { "availableSystemMiB", mebibytes(sample.availablePhysicalBytes) },
             { "workingMiB", mebibytes(sample.workingSetBytes) },
             { "privateMiB", mebibytes(sample.privateBytes) } };
}

QJsonObject progress(const MediaBenchmarkFigures& figures, const std::vector<std::unique_ptr<BenchPlayer>>& players,
                     qint64 nowMs, const ResourceSample& now)
{
    QJsonArray streams;
    for (const auto& player : players) {
        const BenchPlayerFigures& counted = player->figures();
        // A player that began at 1000 ms and has rendered 250 times by 11000 ms shows 25 per
        // second. Before its first frame the rate is 0, and the divisor is never below 1 ms.
        const double outputFps = counted.firstFrameMs >= 0
            ? double(counted.outputRenders) * 1000.0 / double(std::max<qint64>(1, nowMs - counted.firstFrameMs))
            : 0.0;
        // Just the file name goes into the record, not the folder it lies in.
        streams.append(QJsonObject { { "file", QFileInfo(player->mediaPath()).fileName() },
                                     { "width", counted.frameSize.width() },
                                     { "height", counted.frameSize.height() },
                                     { "nominalFps", counted.nominalFps },
                                     { "codec", videoCodec(player->engine()) },
                                     { "hasAudio", player->engine().player.hasAudio() },
                                     { "decodedFrames", counted.decodedFrames },
                                     { "droppedFrames", counted.droppedFrames },
                                     { "replacedFrames", qint64(player->preview().replacedFrames()) },
                                     { "positionMs", player->engine().player.position() },
                                     { "outputRenders", counted.outputRenders },
                                     { "outputFps", outputFps },
                                     { "gapP95Ms", gapPercentile(counted.outputGaps, 0.95) } });
    }
    // The smooth flag is fixed at false here, because the verdict is formed only from the final
    // stream records.
    return { { "gpuSelection", gpuSelection() },
             { "gpuPresentOnly", figures.setup.presentOnly },
             { "videoLayout", figures.setup.layout },
             { "players", figures.players },
             { "linked", figures.linked },
             { "rasterWidth", figures.setup.raster.width() },
             { "rasterHeight", figures.setup.raster.height() },
             { "elapsedMs", nowMs },
             { "cpuPercentOfMachine", cpuPercent(figures.start, now, nowMs) },
             { "peakPrivateMiB", mebibytes(figures.peakPrivateBytes) },
             { "smoothHeuristic", false },
             { "streams", streams } };
}

QJsonObject stream(const BenchPlayer& player, qint64 elapsedMs)
{
    const BenchPlayerFigures& counted = player.figures();
    const BenchmarkFrames& cadence = counted.cadence;
    // Without a first frame a thousandth of a second stands in, which keeps the divisions defined.
    // The interarrival rate below uses another span, from the first to the last counted frame, and
    // one interval fewer than frames: 101 frames over 4000 ms make 100 intervals and 25 per
    // second.
    const double seconds = counted.firstFrameMs >= 0 ? std::max(0.001, double(elapsedMs - counted.firstFrameMs) / 1000.0) : 0.001;
    const double outputFps = double(counted.outputRenders) / seconds;
    const double gapP95Ms = gapPercentile(counted.outputGaps, 0.95);
    // The cadence of the frames that were seen, not of every frame the handler was given.
    const double interarrivalFps = counted.decodedFrames >= 2 && counted.firstCountedMs < counted.lastCountedMs
        ? double(counted.decodedFrames - 1) * 1000.0 / double(counted.lastCountedMs - counted.firstCountedMs)
        : 0.0;
    const VideoCanvas& preview = player.preview();
    // Preview and output raster each count their own conversions. The output canvas may be null,
    // and then the preview's count stands alone.
    quint64 conversions = preview.compositor().imageConversions;
    if (const VideoCanvas* output = player.outputCanvas())
        conversions += output->compositor().imageConversions;
    // The unsigned counters are cast because a JSON value has no constructor for unsigned 64-bit
    // integers. The largest gap comes from the same percentile function with a fraction of 1.0.
    return { { "file", QFileInfo(player.mediaPath()).fileName() },
             { "width", counted.frameSize.width() },
             { "height", counted.frameSize.height() },
             { "nominalFps", counted.nominalFps },
             { "codec", videoCodec(player.engine()) },
             { "hasAudio", player.engine().player.hasAudio() },
             { "textureBackedFrames", counted.textureBackedFrames },
             { "memoryBackedFrames", counted.memoryBackedFrames },
             { "gpuOutput", preview.compositor().outputStatistics() },
             { "cpuSourceImageConversions", qint64(conversions) },
             { "previewPaints", qint64(preview.previewPaints) },
             { "frameCallbacks", cadence.frames },
             { "repeatedPts", cadence.duplicates },
             { "unknownPts", cadence.unknownPts },
             { "timestampDiscontinuities", cadence.discontinuities },
             { "durationMs", player.engine().player.duration() },
             { "decodedFrames", counted.decodedFrames },
             { "droppedFrames", counted.droppedFrames },
             { "replacedFrames", qint64(preview.replacedFrames()) },
             { "outputRenders", counted.outputRenders },
             { "decodedFps", double(counted.decodedFrames) / seconds },
             { "interarrivalFps", interarrivalFps },
             { "outputFps", outputFps },
             { "firstFrameMs", counted.firstFrameMs },
             { "gapP95Ms", gapP95Ms },
             { "gapMaxMs", gapPercentile(counted.outputGaps, 1.0) },
             { "loops", counted.loops },
             { "smoothHeuristic", smooth(counted, outputFps, gapP95Ms) },
             { "error", player.error() } };
}

QJsonObject report(const MediaBenchmarkFigures& figures, const QJsonArray& streams, qint64 elapsedMs,
                   const ResourceSample& end)
{
    const BenchPlayerSetup& setup = figures.setup;
    // An abort rules out a smooth run from the outset. This also covers a run that stopped before
    // any player was kept: its stream list is empty, and the loop alone would leave the flag true.
    bool smoothRun = figures.abort.isEmpty();
    for (const QJsonValue& value : streams)
        smoothRun = smoothRun && value.toObject().value(QStringLiteral("smoothHeuristic")).toBool();
    // A run that never began measuring keeps a negative measurement start. The elapsed time and
    // the processor share cover the whole run including start-up, so they span more than the
    // requested duration. The readback flag needs both a rendered output and a run that is not
    // present-only.
    return { { "version", QStringLiteral("0.1.28") },
             { "requestedDurationMs", figures.durationMs },
             { "measurementStartMs", figures.measurementStartMs },
             { "assessment", QStringLiteral("Measurement only; no automatic show approval") },
             { "decoderAdapter", QStringLiteral("Not exposed by Qt; GPU inventory does not identify the active decoder") },
             { "players", figures.players },
             { "linked", figures.linked },
             { "repeatSource", figures.repeatSource },
             { "rasterWidth", setup.raster.width() },
             { "rasterHeight", setup.raster.height() },
             { "elapsedMs", elapsedMs },
             { "cpuPercentOfMachine", elapsedMs > 0 ? cpuPercent(figures.start, end, elapsedMs) : 0.0 },
             { "logicalProcessors", QThread::idealThreadCount() },
             { "peakWorkingMiB", mebibytes(figures.peakWorkingBytes) },
             { "peakPrivateMiB", mebibytes(figures.peakPrivateBytes) },
             { "systemMemoryMiB", mebibytes(figures.start.totalPhysicalBytes) },
             { "abort", figures.abort },
             { "smoothHeuristic", smoothRun },
             { "localAudioOutput", !setup.silentLocalAudio },
             { "previewEnabled", setup.previewShown },
             { "previewWidth", setup.previewSize.width() },
             { "previewHeight", setup.previewSize.height() },
             { "gpuComposition", setup.gpuPath },
             { "renderOutput", setup.renderOutput },
             { "scope", scope(setup) },
             { "streams", streams },
             { "memorySamples", figures.memorySamples },
             { "gpuPresentOnly", setup.presentOnly },
             { "cpuOutputReadback", setup.renderOutput && !setup.presentOnly },
             { "videoLayout", setup.layout },
             { "gpuSelection", gpuSelection() },
             { "gpuUsage", gpuUsage(figures, end, elapsedMs) } };
}

int write(const QString& path, const QJsonObject& report)
{
    // Creates the missing folders on the way to the report, so the caller may name a path that
    // doesn't exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The outcome becomes the process exit code: 202 means the file was never opened, 203 that it
    // was opened but not written completely.
    switch (PrivateReportFile::write(path, report)) {
    case PrivateReportFile::Outcome::Written:
        return 0;
    case PrivateReportFile::Outcome::NotOpened:
        return 202;
    // Leaves the switch for the return below it, which gives the function a result on every path.
    case PrivateReportFile::Outcome::Incomplete:
        break;
    }
    return 203;
}

}
