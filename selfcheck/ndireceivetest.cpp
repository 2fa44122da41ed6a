/*
 * Receives one NDI source for a set time, measures its pictures and sound, and leaves a JSON
 * report and an exit code. Control runs from discovery, which yields a receiver, through a capture
 * loop that feeds frames into one shared Measure, to the report and then the verdict on the same
 * figures. The report is built while the receiver still exists, because it asks the runtime for
 * its drop counts. Frame descriptions are checked before their samples are read, and each captured
 * audio or video frame is handed back to the runtime whether it was measured or not.
 */
#include "selfcheck/ndireceivetest.h"

#include "app/commandline.h"
#include "measure/benchmarkframes.h"
#include "output/ndiruntime.h"
#include "measure/benchmarkmeasurement.h"
#include "measure/privatereportfile.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The trace drops its oldest entry when full and so shows the end of the run, whereas the gap list
// below stops at its first 32 and shows the beginning.
constexpr int TraceCapacity = 512;
constexpr int GapEventCapacity = 32;
constexpr int SourceNameCapacity = 32;
constexpr int AnalysedChannels = 8;

struct Options
{
    QString source;
    int seconds = 12;
    QString reportPath;
    bool expectAudio = false;
    bool expectAudioPackets = false;
    bool expectAlpha = false;
    bool expectBars = false;
    int expectChannels = 2;

    explicit Options(const QStringList& arguments)
    {
        const CommandLine line(arguments);
        source = line.value(QStringLiteral("--source"), QStringLiteral("Trevask Lumorin Test"));
        seconds = qBound(1, line.number(QStringLiteral("--seconds"), QStringLiteral("12")), 14400);
        reportPath = line.value(QStringLiteral("--output-report"), QStringLiteral("build/ndi-receive.json"));
        expectAudio = line.has(QStringLiteral("--expect-audio"));
        expectAudioPackets = line.has(QStringLiteral("--expect-audio-packets"));
        expectAlpha = line.has(QStringLiteral("--expect-alpha"));
        expectBars = line.has(QStringLiteral("--expect-bars"));
        expectChannels = line.number(QStringLiteral("--expect-channels"), QStringLiteral("2"));
    }
};

// Running figures for one channel; `previous` is the last finite sample and carries over between
// packets, so a zero crossing on a packet boundary is counted.
struct ChannelMeasure
{
    double peak = 0;
    qint64 cycles = 0;
    float previous = 0;
};

// Everything measured while receiving.
struct Measure
{
    BenchmarkFrames frames;
    qint64 videoFrames = 0;
    qint64 audioPackets = 0;
    qint64 audioSamples = 0;
    qint64 audioNonzeroSamples = 0;
    double audioPeak = 0;
    int audioChannels = 0;
    int audioRate = 0;
    int width = 0;
    int height = 0;
    double nominalFps = 0;
    // -1 marks that no video frame has come yet; 0 is a valid arrival time.
    qint64 firstCaptureMs = -1;
    qint64 lastCaptureMs = -1;
    qint64 sourcePtsStepMaxUs = 0;
    qint64 unknownVideoTimecodes = 0;
    qint64 invalidFrames = 0;
    qint64 previousTimestamp = 0;
    qint64 alphaFrames = 0;
    int cornerAlpha = -1;
    int centreAlpha = -1;
    QJsonObject cornerRgb;
    // Frames whose eight test-card bars were checked, and those whose bars all matched.
    qint64 barFrames = 0;
    qint64 barMatches = 0;
    QJsonArray lastBars;
    QJsonArray gapEvents;
    QJsonArray trace;
    ChannelMeasure channels[AnalysedChannels];
};

// A frame from another process is read only after its description proves that every byte the
// analysis touches lies inside the buffer it points at.
bool readableVideo(const NdiVideoFrame& frame)
{
    if (!frame.data || frame.width <= 0 || frame.height <= 0 || frame.width > 16384 || frame.height > 16384)
        return false;
    // Only four-byte formats have their pixels read, so only they need a long enough stride. The
    // test also refuses a negative stride, which would lead backwards out of the buffer.
    const bool fourBytes = frame.fourCC == NDI_FOURCC_BGRA || frame.fourCC == NDI_FOURCC_BGRX;
    return !fourBytes || frame.lineStride >= 4 * frame.width;
}

// Strides are in bytes: 1024 samples need at least 4096. The comparison is made in 64 bits so that
// the product cannot overflow.
bool readableAudio(const NdiAudioFrame& frame)
{
    return frame.data && frame.channels > 0 && frame.channels <= 64 && frame.samples >= 0
        && frame.samples <= 1 << 20 && qint64(frame.channelStride) >= qint64(frame.samples) * qint64(sizeof(float));
}

// The test card's eight full-height bars, left to right, as the sender's test card draws them.
constexpr int BarColours[8][3] = { { 255, 255, 255 }, { 255, 255, 0 }, { 0, 255, 255 }, { 0, 255, 0 },
                                   { 255, 0, 255 },   { 255, 0, 0 },   { 0, 0, 255 },   { 0, 0, 0 } };
// Generous for a trip through 8-bit 4:2:2 and back.
constexpr int BarTolerance = 16;

// Reads each bar at its centre, high up where no caption or moving block is drawn.
void measureBars(Measure& m, const NdiVideoFrame& frame)
{
    // For 1920 x 1080 this reads row 154, at x = 120 for the first bar and 1800 for the last.
    const int y = frame.height / 7;
    bool matched = true;
    QJsonArray bars;
    for (int bar = 0; bar < 8; ++bar) {
        const int x = int((qint64(bar) * 2 + 1) * frame.width / 16);
        const uint8_t* pixel = frame.data + qsizetype(y) * frame.lineStride + 4 * qsizetype(x);
        // Pixels are stored blue first, so the order is turned round to match the table.
        const int rgb[3] = { pixel[2], pixel[1], pixel[0] };
        for (int channel = 0; channel < 3; ++channel)
            matched = matched && std::abs(rgb[channel] - BarColours[bar][channel]) <= BarTolerance;
        bars.append(QJsonArray { rgb[0], rgb[1], rgb[2] });
    }
    ++m.barFrames;
    m.barMatches += matched ? 1 : 0;
    m.lastBars = bars;
}

// Timing figures are taken before the pixels are checked, so a frame with an unreadable buffer
// still counts towards arrival times, gaps and videoFrames.
void measureVideo(Measure& m, const NdiVideoFrame& frame, qint64 arrivalMs, qint64 elapsedUs, qint64 captureUs,
                  bool tracing)
{
    // Timecodes count 100 ns steps, so dividing by 10 gives microseconds. A negative value or the
    // largest 64-bit one is not taken as a time; such a frame skips the gap analysis and gets -1
    // in the trace.
    const bool usable = frame.timecode >= 0 && frame.timecode <= INT64_MAX - 1;
    if (tracing) {
        if (m.trace.size() >= TraceCapacity)
            m.trace.removeFirst();
        m.trace.append(QJsonObject{{"elapsedUs", elapsedUs},
                                   {"ptsUs", usable ? frame.timecode / 10 : qint64(-1)},
                                   {"sdkTimestamp100ns", qint64(frame.timestamp)},
                                   {"captureUs", captureUs}});
    }
    if (usable) {
        const qint64 pts = frame.timecode / 10;
        // Read before accept() takes the new frame, so that the steps and gaps below are measured
        // against the one before it.
        const qint64 previousPts = m.frames.lastPts;
        const qint64 previousArrival = m.frames.lastArrivalMs;
        if (m.frames.accept(pts, arrivalMs, 0)) {
            if (previousPts >= 0 && pts > previousPts)
                m.sourcePtsStepMaxUs = qMax(m.sourcePtsStepMaxUs, pts - previousPts);
            // Arrivals at 1000 and 1100 ms record a gap of 100; a gap of exactly 80 is not
            // recorded.
            if (previousArrival >= 0 && arrivalMs - previousArrival > 80 && m.gapEvents.size() < GapEventCapacity) {
                // A sender gap needs two timestamps in rising order; otherwise -1 says that it is
                // not known.
                const bool sdkGap = m.previousTimestamp > 0 && frame.timestamp > m.previousTimestamp;
                m.gapEvents.append(QJsonObject{{"elapsedMs", arrivalMs},
                                               {"gapMs", arrivalMs - previousArrival},
                                               {"ptsUs", pts},
                                               {"ptsStepUs", previousPts >= 0 ? pts - previousPts : qint64(0)},
                                               {"sdkSendGapUs", sdkGap ? (frame.timestamp - m.previousTimestamp) / 10 : qint64(-1)}});
            }
            m.previousTimestamp = frame.timestamp;
        }
    } else {
        ++m.unknownVideoTimecodes;
    }
    if (m.firstCaptureMs < 0)
        m.firstCaptureMs = arrivalMs;
    m.lastCaptureMs = arrivalMs;
    ++m.videoFrames;
    m.width = frame.width;
    m.height = frame.height;
    m.nominalFps = frame.frameRateDenominator > 0 ? double(frame.frameRateNumerator) / frame.frameRateDenominator : 0;
    if (!readableVideo(frame)) {
        ++m.invalidFrames;
        return;
    }
    const uint8_t* corner = frame.data;
    const bool alpha = frame.fourCC == NDI_FOURCC_BGRA;
    if (alpha || frame.fourCC == NDI_FOURCC_BGRX) {
        const uint8_t* centre = frame.data + qsizetype(frame.height / 2) * frame.lineStride + 4 * (frame.width / 2);
        m.alphaFrames += alpha;
        // BGRX carries no alpha, so it is reported as fully opaque and does not raise alphaFrames.
        m.cornerAlpha = alpha ? corner[3] : 255;
        m.centreAlpha = alpha ? centre[3] : 255;
        m.cornerRgb = {{"r", corner[2]}, {"g", corner[1]}, {"b", corner[0]}};
        measureBars(m, frame);
    }
}

void measureAudio(Measure& m, const NdiAudioFrame& frame)
{
    if (!readableAudio(frame)) {
        ++m.invalidFrames;
        return;
    }
    // Samples are counted per channel, not summed over channels, which lets the report divide by
    // the rate to get seconds.
    m.audioSamples += frame.samples;
    ++m.audioPackets;
    m.audioChannels = frame.channels;
    m.audioRate = frame.sampleRate;
    const auto* base = reinterpret_cast<const uint8_t*>(frame.data);
    for (int c = 0; c < qMin(frame.channels, AnalysedChannels); ++c) {
        const auto* plane = reinterpret_cast<const float*>(base + qsizetype(c) * frame.channelStride);
        ChannelMeasure& channel = m.channels[c];
        for (int i = 0; i < frame.samples; ++i) {
            const float v = plane[i];
            // A NaN or infinity is skipped without touching `previous`, so it neither raises a
            // peak nor breaks the cycle count.
            if (!std::isfinite(v))
                continue;
            m.audioPeak = qMax(m.audioPeak, double(std::fabs(v)));
            channel.peak = qMax(channel.peak, double(std::fabs(v)));
            m.audioNonzeroSamples += std::fabs(v) > 0.00001f;
            channel.cycles += channel.previous < 0 && v >= 0;
            channel.previous = v;
        }
    }
}

// The receiver's report names the sources on the network and the runtime library's path, and the
// tester reads it as soon as the process ends: owner-only, and whole or not at all.
bool writeJson(const QString& path, const QJsonObject& record)
{
    return PrivateReportFile::write(path, record) == PrivateReportFile::Outcome::Written;
}

// The result of the write is ignored so that the discovery code reaches the caller even when the
// report cannot be saved.
int earlyFailure(const Options& options, const Ndi& runtime, int code, const QString& error, qint64 discoveryMs,
                 const QStringList& observed)
{
    writeJson(options.reportPath,
              {{"exitCode", code},
               {"error", error},
               {"stage", "discovery"},
               {"discoveryMs", discoveryMs},
               {"requestedSource", options.source},
               {"observedSources", QJsonArray::fromStringList(observed)},
               {"ndiRuntime", runtime.libraryFile()},
               {"ndiRuntimeLibrary", runtime.loadedPath()},
               {"ndiRuntimeStandIn", runtime.standIn()}});
    return code;
}

// 61 frames over 1000 ms span 60 intervals and give 60 per second; a single frame has no span and
// gives 0.
double perSecond(qint64 count, qint64 spanMs)
{
    return spanMs > 0 ? double(count - 1) * 1000.0 / double(spanMs) : 0.0;
}

QJsonObject report(const Measure& m, const Options& options, const Ndi& runtime, NDIlib_recv_instance_type receiver,
                   const QString& source, const BenchmarkMeasurement& event, qint64 elapsedMs)
{
    QJsonObject r;
    const double audioSeconds = m.audioSamples > 0 && m.audioRate > 0 ? double(m.audioSamples) / m.audioRate : 0.0;
    // 96000 samples at 48000 per second last 2 s, so 880 cycles give 440 Hz. A channel the last
    // packet did not have gives 0.
    auto hz = [&](int c) { return audioSeconds > 0 && c < m.audioChannels ? m.channels[c].cycles / audioSeconds : 0.0; };
    QJsonArray channels;
    for (int c = 0; c < qMin(m.audioChannels, AnalysedChannels); ++c)
        channels.append(QJsonObject{{"channel", c + 1}, {"peak", m.channels[c].peak}, {"hz", hz(c)}});
    QList<double> gaps = m.frames.intervalsMs;
    std::sort(gaps.begin(), gaps.end());
    const qsizetype n = gaps.size();
    r["measurementStoppedBySender"] = event.isSignalled();
    r["measurementCoordinationEnabled"] = event.exists();
    r["measurementElapsedMs"] = elapsedMs;
    r["source"] = source;
    r["videoFrames"] = m.videoFrames;
    r["audioPackets"] = m.audioPackets;
    r["audioSamples"] = m.audioSamples;
    r["audioNonzeroSamples"] = m.audioNonzeroSamples;
    r["audioPeak"] = m.audioPeak;
    r["audioChannels"] = m.audioChannels;
    r["audioRate"] = m.audioRate;
    r["width"] = m.width;
    r["height"] = m.height;
    r["nominalFps"] = m.nominalFps;
    r["receivedFps"] = perSecond(m.videoFrames, m.lastCaptureMs - m.firstCaptureMs);
    r["leftHz"] = hz(0);
    r["rightHz"] = hz(1);
    r["channels"] = channels;
    r["receiveGapEvents"] = m.gapEvents;
    r["sourcePtsStepMaxUs"] = m.sourcePtsStepMaxUs;
    r["receiveTrace"] = m.trace;
    r["receiveTraceScope"] = QStringLiteral("Latest 512 video captures: receive clock, sender timecode, SDK timestamp "
                                            "and the wait inside each capture call; the clocks are independent");
    r["sdkPerformanceAvailable"] = runtime.receivePerformance != nullptr;
    // This entry point is optional: ndiReceiveTest() does not demand it, and the report says
    // whether it was there.
    if (runtime.receivePerformance) {
        NdiReceivePerformance total{};
        NdiReceivePerformance dropped{};
        runtime.receivePerformance(receiver, &total, &dropped);
        r["sdkPerformance"] = QJsonObject{{"receivedVideo", qint64(total.videoFrames)}, {"droppedVideo", qint64(dropped.videoFrames)},
                                          {"receivedAudio", qint64(total.audioFrames)}, {"droppedAudio", qint64(dropped.audioFrames)}};
    }
    r["uniqueVideoFrames"] = m.frames.accepted;
    r["repeatedVideoFrames"] = m.frames.duplicates;
    r["unknownVideoTimecodes"] = m.unknownVideoTimecodes;
    // Uses accepted frames and their own arrival span, so repeats and frames without a usable
    // timecode, which count in receivedFps, stay out.
    r["uniqueReceivedFps"] = perSecond(m.frames.accepted, m.frames.lastArrivalMs - m.frames.firstArrivalMs);
    r["sourceFrameGapMaxMs"] = n > 0 ? gaps.last() : 0.0;
    // Nearest rank on the sorted gaps: 50 gaps give ceil(47.5) - 1 = 47, the 48th value.
    r["sourceFrameGapP95Ms"] = n > 0 ? double(gaps[qMin(qsizetype(std::ceil(0.95 * n)) - 1, n - 1)]) : 0.0;
    r["frameMetricScope"] = QStringLiteral("Changes in sender timecodes; not pixel-motion analysis. Synthesised "
                                           "timecodes do not prove source-media continuity.");
    r["alphaFrames"] = m.alphaFrames;
    r["cornerAlpha"] = m.cornerAlpha;
    r["centreAlpha"] = m.centreAlpha;
    r["cornerRgb"] = m.cornerRgb;
    r["barFrames"] = m.barFrames;
    r["barMatches"] = m.barMatches;
    r["lastBars"] = m.lastBars;
    // Beyond the receiver record: frames refused as unreadable, and which runtime file ran.
    r["invalidFrames"] = m.invalidFrames;
    r["ndiRuntimeLibrary"] = runtime.loadedPath();
    r["ndiRuntimeStandIn"] = runtime.standIn();
    Q_UNUSED(options);
    return r;
}

int verdict(const Measure& m, const Options& options)
{
    // Every expectation fails with the same code; the figures in the report, written before this
    // runs, tell which one it was.
    if (m.videoFrames < 6)
        return 224;
    // audioChannels and audioRate hold the last packet's values, so this judges the format at the
    // end of the run.
    const bool layout = m.audioChannels == options.expectChannels && m.audioRate == 48000;
    if (options.expectAudioPackets && !(m.audioPackets > 0 && layout))
        return 224;
    // A keyed picture is expected: corner nearly transparent, centre nearly opaque, both from the
    // last readable four-byte frame.
    if (options.expectAlpha && !(m.alphaFrames > 0 && m.cornerAlpha <= 5 && m.centreAlpha >= 250))
        return 224;
    // Every checked picture must show the bars: one garbled frame is a fault on the wire.
    if (options.expectBars && !(m.barFrames > 0 && m.barMatches == m.barFrames))
        return 224;
    // More than 48000 samples per channel means over one second of sound at the required rate, and
    // the nonzero count rules out silence.
    if (options.expectAudio && !(m.audioNonzeroSamples > 1000 && m.audioSamples > 48000 && layout))
        return 224;
    return 0;
}

// Looks for about 15 seconds for a source whose name contains the requested text. The first match
// ends the search: its receiver is returned, or null if it could not be created.
NDIlib_recv_instance_type discover(const Ndi& runtime, NDIlib_find_instance_type finder, const Options& options,
                                   const QElapsedTimer& clock, QStringList& observed, QString& received)
{
    while (clock.elapsed() < 15000) {
        uint32_t count = 0;
        const NdiSource* sources = runtime.findSources(finder, &count);
        if (!sources || count == 0) {
            runtime.findWait(finder, 100);
            continue;
        }
        // Names are gathered in a pass of their own, so this round's sources are noted, up to the
        // capacity, before a match returns.
        for (uint32_t i = 0; i < count; ++i) {
            const QString name = QString::fromUtf8(sources[i].name ? sources[i].name : "");
            if (observed.size() < SourceNameCapacity && !observed.contains(name))
                observed << name;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const QString name = QString::fromUtf8(sources[i].name ? sources[i].name : "");
            if (!name.contains(options.source))
                continue;
            NdiReceiveSettings settings{sources[i], NdiReceiveBgrxOrBgra, NdiReceiveHighest, 1,
                                        "Trevask Lumorin AV verification"};
            NDIlib_recv_instance_type receiver = runtime.receiveCreate(&settings);
            if (receiver)
                received = name;
            return receiver;
        }
        runtime.findWait(finder, 100);
    }
    return nullptr;
}

void receive(const Ndi& runtime, NDIlib_recv_instance_type receiver, const Options& options,
             const BenchmarkMeasurement& event, const QElapsedTimer& clock, Measure& m, bool tracing)
{
    const qint64 receiveMs = qint64(options.seconds) * 1000;
    const qint64 hardLimitMs = receiveMs + 45000;
    for (;;) {
        // With a coordinating event the signal ends the run and the time limit is only a backstop:
        // 12 seconds become 12 + 45 = 57. Without an event the requested time alone decides.
        if (event.exists() ? (clock.elapsed() >= hardLimitMs || event.isSignalled()) : clock.elapsed() >= receiveMs)
            return;
        NdiVideoFrame video{};
        NdiAudioFrame audio{};
        const qint64 before = clock.nsecsElapsed() / 1000;
        // Waiting at most 100 ms keeps the stop conditions above checked even when the source
        // sends nothing.
        const int type = runtime.receiveCapture(receiver, &video, &audio, nullptr, 100);
        // Sampled after the capture: a frame that arrived as the sender ended its measurement is
        // not counted, but is still freed below.
        const bool stopNow = event.isSignalled();
        if (type == NdiCaptureVideo) {
            if (!stopNow) {
                const qint64 nowUs = clock.nsecsElapsed() / 1000;
                measureVideo(m, video, clock.elapsed(), nowUs, nowUs - before, tracing);
            }
            // The buffer belongs to the runtime, so it must not be read after this.
            runtime.receiveFreeVideo(receiver, &video);
        } else if (type == NdiCaptureAudio) {
            if (!stopNow)
                measureAudio(m, audio);
            runtime.receiveFreeAudio(receiver, &audio);
        }
        if (stopNow)
            return;
    }
}

} // namespace

int ndiReceiveTest(const QStringList& arguments)
{
    const Options options(arguments);
    const BenchmarkMeasurement event(BenchmarkMeasurement::nameFromEnvironment());
    bool traceParsed = false;
    // Only a value that parses as exactly 1 turns tracing on; an unset variable or other text
    // leaves it off.
    const bool tracing = qEnvironmentVariable("LUMORIN_FRAME_TRACE").trimmed().toInt(&traceParsed) == 1 && traceParsed;
    Measure m;
    const Ndi runtime;
    QElapsedTimer discovery;
    discovery.start();
    // Each entry point the run cannot do without is checked once here, so discover() and receive()
    // call them without testing.
    const bool complete = runtime.findCreate && runtime.findDestroy && runtime.findSources && runtime.findWait
        && runtime.receiveCreate && runtime.receiveDestroy && runtime.receiveCapture && runtime.receiveFreeVideo
        && runtime.receiveFreeAudio;
    if (!runtime.usable() || !complete)
        return earlyFailure(options, runtime, 220, QStringLiteral("NDI runtime or receive API unavailable"),
                            discovery.elapsed(), {});
    NDIlib_find_instance_type finder = runtime.findCreate(nullptr);
    if (!finder)
        return earlyFailure(options, runtime, 221, QStringLiteral("NDI discovery could not be created"),
                            discovery.elapsed(), {});
    QStringList observed;
    QString source;
    NDIlib_recv_instance_type receiver = discover(runtime, finder, options, discovery, observed, source);
    // The source list belongs to the finder, so the finder may go only after the receiver has been
    // created from it.
    runtime.findDestroy(finder);
    if (!receiver)
        return earlyFailure(options, runtime, 222, QStringLiteral("Requested NDI source not found within 15000 ms"),
                            discovery.elapsed(), observed);
    // A fresh clock, so the time spent on discovery does not shorten the measurement.
    QElapsedTimer clock;
    clock.start();
    receive(runtime, receiver, options, event, clock, m, tracing);
    const QJsonObject record = report(m, options, runtime, receiver, source, event, clock.elapsed());
    runtime.receiveDestroy(receiver);
    if (!writeJson(options.reportPath, record))
        return 223;
    return verdict(m, options);
}
