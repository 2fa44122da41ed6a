/*
 * Judges measured rates and gaps against a target rate that each rule first works out from the
 * reports. The GUI sender and monitor rules stop with a single "unavailable" text when the timing
 * they need is lacking; otherwise issues are collected one after another, so a case can fail on
 * several counts. Small readers at the top turn absent or wrongly typed values into defaults, and
 * those defaults decide whether a missing key counts as a failure or skips a check.
 */
#include "tester/benchmarkevaluation.h"

#include <QJsonArray>

#include <cmath>

namespace BenchmarkEvaluation {

namespace {

// A rate is below target under 99 % of it; a gap is too long past two nominal frame periods.
constexpr double RateShare = 0.99;
// Two periods in milliseconds: at 25 fps the longest accepted gap is 2000 / 25 = 80 ms.
constexpr double GapPeriods = 2000.0;
constexpr double MonitorFrameShare = 0.8;
constexpr qint64 AudioRate = 48000;
constexpr double LeftToneHz = 440, LeftToleranceHz = 5;
constexpr double RightToneHz = 880, RightToleranceHz = 10;

// A rate exactly on the limit passes: for a target of 25 that is 24.75. A target of 0 finds no
// fault with a rate of 0 or more.
bool belowTarget(double rate, double target)
{
    return rate < RateShare * target;
}

// Callers make sure that fps is above 0; with 0 the limit would be infinite and no gap would ever
// be reported.
bool gapTooLong(double gapMs, double fps)
{
    return gapMs > GapPeriods / fps;
}

QJsonObject objectAt(const QJsonObject& object, const QString& key)
{
    return object.value(key).toObject();
}

// A value written as a number or as numeric text; anything else is 0.
double anyNumber(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    // Text such as "inf" or "nan" converts successfully, and would make the later comparisons
    // meaningless.
    return ok && std::isfinite(number) ? number : 0;
}

// The GUI report stores its configured rate as text; a number there means an older or foreign
// writer, and the rate counts as unknown.
double textNumber(const QJsonValue& value)
{
    return value.isString() ? anyNumber(value) : 0;
}

// The fallback also replaces a value of another type, so a count written as text is not read.
// Fractions are cut off.
qint64 counter(const QJsonObject& object, const QString& key, qint64 fallback = 0)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? qint64(value.toDouble()) : fallback;
}

void appendUnique(QStringList& issues, const QString& issue)
{
    if (!issues.contains(issue))
        issues << issue;
}

}

QStringList decodeIssues(const QJsonObject& report)
{
    QStringList issues;
    // A report without this flag reads as not smooth and so gets the issue.
    if (!report.value(QStringLiteral("smoothHeuristic")).toBool())
        appendUnique(issues, QStringLiteral("Below target"));
    for (const QJsonValue& value : report.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const double fps = stream.value(QStringLiteral("nominalFps")).toDouble(0);
        if (fps > 0 && gapTooLong(stream.value(QStringLiteral("gapMaxMs")).toDouble(0), fps))
            appendUnique(issues, QStringLiteral("Video frame gaps"));
    }
    return issues;
}

QStringList monitorIssues(const QJsonObject& output, double sourceFps, bool sourceRateChecks)
{
    const QJsonObject renderer = objectAt(output, QStringLiteral("renderer"));
    // An output outside this rule returns the same empty list as one that passed.
    if (objectAt(output, QStringLiteral("config")).value(QStringLiteral("kind")).toString() != QLatin1String("Monitor")
        || !renderer.value(QStringLiteral("monitorRequestedThreaded")).toBool())
        return {};
    const QJsonObject presentation = objectAt(renderer, QStringLiteral("renderer"));
    if (!presentation.value(QStringLiteral("presentationTimingAvailable")).toBool())
        return { QStringLiteral("Monitor source presentation timing unavailable") };

    const double configured = anyNumber(objectAt(output, QStringLiteral("config")).value(QStringLiteral("fps")));
    // An unknown source rate of 0 makes the target 0 as well, which skips the rate and gap checks
    // below; the frame share is still judged, with the accepted frames unscaled.
    const double target = configured > 0 ? std::min(configured, sourceFps) : sourceFps;
    double expected = output.value(QStringLiteral("monitorAcceptedFrames")).toDouble(0);
    // A monitor slower than its source can only show its own share of the source's frames.
    if (sourceFps > 0 && sourceFps > target)
        expected *= target / sourceFps;

    QStringList issues;
    // With 100 accepted frames, a source of 50 fps and a monitor set to 25, 50 frames are expected
    // and at least 40 must have been presented.
    if (MonitorFrameShare * expected > presentation.value(QStringLiteral("presentedSourceFrames")).toDouble(0))
        issues << QStringLiteral("Monitor presented too few distinct source frames");
    if (sourceRateChecks && target > 0) {
        if (belowTarget(presentation.value(QStringLiteral("presentedSourceFps")).toDouble(0), target))
            issues << QStringLiteral("Monitor source below target");
        if (gapTooLong(presentation.value(QStringLiteral("presentedSourceGapMaxMs")).toDouble(0), target))
            issues << QStringLiteral("Monitor source frame gaps");
    }
    return issues;
}

QStringList guiSenderIssues(const QJsonObject& report)
{
    const QString unavailable = QStringLiteral("Output measurement timing unavailable");
    // The default of -1 tells a missing time from a real 0, which is a valid moment for the first
    // frame.
    const double firstFrameMs = objectAt(report, QStringLiteral("mediaFrameMetrics")).value(QStringLiteral("firstFrameMs")).toDouble(-1);
    const double endMs = report.value(QStringLiteral("measurementEndMs")).toDouble(-1);
    const double fps = textNumber(objectAt(report, QStringLiteral("config")).value(QStringLiteral("fps")));
    const double frames = report.value(QStringLiteral("frames")).toDouble(0);

    if (report.contains(QStringLiteral("videoOutputElapsedMs"))) {
        const double elapsedMs = report.value(QStringLiteral("videoOutputElapsedMs")).toDouble(-1);
        if (!(elapsedMs > 0) || !(fps > 0))
            return { unavailable };
        // The elapsed time covers the intervals between frames, one fewer than the frames: 385
        // frames in 15350 ms give 384000 / 15350, about 25.02 fps. A single frame has no interval
        // and counts as rate 0, hence below target.
        const double rate = frames - 1 > 0 ? (frames - 1) * 1000.0 / elapsedMs : 0;
        QStringList issues;
        if (RateShare * fps > rate)
            issues << QStringLiteral("Output sender below target");
        if (gapTooLong(report.value(QStringLiteral("videoOutputGapMaxMs")).toDouble(0), fps))
            issues << QStringLiteral("Output sender frame gaps");
        return issues;
    }
    // Older reports without the sender's own timing: the span from the first frame to the end.
    if (firstFrameMs < 0 || firstFrameMs >= endMs || !(fps > 0))
        return { unavailable };
    // This span runs on to the end of the measurement, so the whole frame count is used: 500
    // frames in 20000 ms are 25 fps. Gaps are not judged on this path.
    const double rate = frames * 1000.0 / (endMs - firstFrameMs);
    if (RateShare * fps > rate)
        return { QStringLiteral("Output sender below target") };
    return {};
}

QStringList ndiIssues(const QJsonObject& sender, const QJsonObject& receiver, bool audioExpected, bool generatedSignal)
{
    QStringList issues;
    const double nominalFps = receiver.value(QStringLiteral("nominalFps")).toDouble(0);
    if (belowTarget(receiver.value(QStringLiteral("receivedFps")).toDouble(0), nominalFps))
        issues << QStringLiteral("Below target");

    const QJsonValue inputFps = sender.value(QStringLiteral("inputFps"));
    // A generated signal without an input rate is taken to run at the nominal rate. For a media
    // file the source rate then stays 0, which skips the source frame checks.
    const double sourceFps = inputFps.isUndefined() ? (generatedSignal ? nominalFps : 0) : inputFps.toDouble(0);
    // A 25 fps source in a 50 fps stream is held to 25 distinct frames a second and gaps of up to
    // 80 ms, as repeated frames are no fault there.
    const double reference = std::min(sourceFps, nominalFps);
    if (receiver.contains(QStringLiteral("uniqueReceivedFps")) && reference > 0) {
        // One unknown timecode is enough to leave the distinct-frame figures unjudged; the issue
        // takes the place of both verdicts.
        if (counter(receiver, QStringLiteral("unknownVideoTimecodes")) > 0) {
            issues << QStringLiteral("Source frame timing unavailable");
        } else {
            if (belowTarget(receiver.value(QStringLiteral("uniqueReceivedFps")).toDouble(0), reference))
                issues << QStringLiteral("Source frames below target");
            if (gapTooLong(receiver.value(QStringLiteral("sourceFrameGapMaxMs")).toDouble(0), reference))
                issues << QStringLiteral("Video frame gaps");
        }
    }

    if (!audioExpected) {
        if (counter(receiver, QStringLiteral("audioPackets")) > 0)
            issues << QStringLiteral("Unexpected audio");
        // Leaves before the audio rules, which would report the intended silence as a missing
        // stream.
        return issues;
    }
    const qint64 senderChannels = counter(objectAt(sender, QStringLiteral("config")), QStringLiteral("audioChannels"), 2);
    if (counter(receiver, QStringLiteral("audioPackets")) == 0 || counter(receiver, QStringLiteral("audioRate")) != AudioRate
        || counter(receiver, QStringLiteral("audioChannels")) != senderChannels)
        issues << QStringLiteral("Audio stream missing / invalid");
    if (counter(sender, QStringLiteral("audioMissingSamples")) > 0)
        issues << QStringLiteral("Audio gaps");
    if (counter(sender, QStringLiteral("audioFailures")) > 0 || counter(sender, QStringLiteral("audioRejectedBuffers")) > 0)
        issues << QStringLiteral("Audio delivery error");
    if (generatedSignal) {
        // Only the generated signal has known tones. The bounds themselves pass, 435 and 445 Hz on
        // the left, while a missing frequency reads as 0 and fails.
        if (std::abs(receiver.value(QStringLiteral("leftHz")).toDouble(0) - LeftToneHz) > LeftToleranceHz
            || std::abs(receiver.value(QStringLiteral("rightHz")).toDouble(0) - RightToneHz) > RightToleranceHz)
            issues << QStringLiteral("Tone discontinuity");
    } else if (counter(sender, QStringLiteral("audioInputBuffers"), 1) == 0) {
        // The fallback of 1 means that only a count written as 0 is reported; a sender that does
        // not write the counter is left alone.
        issues << QStringLiteral("No decoded audio buffers");
    }
    return issues;
}

}
