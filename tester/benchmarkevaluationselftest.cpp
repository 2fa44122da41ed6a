// The rule book's own check, run by the tester's policy mode: fixed reports built in memory, each
// step changing the report of the steps before it, and the code of the first step whose verdict
// is wrong.
#include "tester/benchmarkevaluation.h"

#include <QJsonArray>

#include <functional>

namespace BenchmarkEvaluation {

namespace {

using Verdict = std::function<QStringList()>;

// Issues named in neither list are tolerated once `present` has an entry, so a step can test one
// verdict while others occur beside it. With `present` empty, `absent` is not consulted.
struct Expectation
{
    QStringList present; // empty and `absent` empty: no issue at all
    QStringList absent;
};

bool holds(const QStringList& issues, const Expectation& expectation)
{
    if (expectation.present.isEmpty())
        return issues.isEmpty();
    for (const QString& issue : expectation.present) {
        if (!issues.contains(issue))
            return false;
    }
    for (const QString& issue : expectation.absent) {
        if (issues.contains(issue))
            return false;
    }
    return true;
}

// Reading a nested object yields a copy, so the changed copy has to be inserted again or the outer
// object would keep the old value.
void setNested(QJsonObject& object, const QString& outer, const QString& key, const QJsonValue& value)
{
    QJsonObject inner = object.value(outer).toObject();
    inner.insert(key, value);
    object.insert(outer, inner);
}

// The starting entry sits exactly on the gap limit, 80 ms at 25 fps, and must pass; one
// millisecond more must not.
int monitorChecks()
{
    QJsonObject entry{
        { "config", QJsonObject{ { "kind", "Monitor" }, { "fps", "25" } } },
        { "monitorAcceptedFrames", 100 },
        { "renderer",
          QJsonObject{ { "monitorRequestedThreaded", true },
                       { "renderer", QJsonObject{ { "presentationTimingAvailable", true },
                                                  { "presentedSourceFrames", 100 },
                                                  { "presentedSourceFps", 25 },
                                                  { "presentedSourceGapMaxMs", 80 } } } } },
    };
    // The figures lie two levels down, so the outer renderer object is copied, changed and put
    // back as well.
    const auto setPresentation = [&entry](const QString& key, double value) {
        QJsonObject renderer = entry.value("renderer").toObject();
        setNested(renderer, "renderer", key, value);
        entry.insert("renderer", renderer);
    };
    if (!holds(monitorIssues(entry, 25, true), {}))
        return 14;
    setPresentation("presentedSourceGapMaxMs", 81);
    if (!holds(monitorIssues(entry, 25, true), { { "Monitor source frame gaps" }, {} }))
        return 15;
    // The same 81 ms gap must go unreported when the case did not play continuously. It shares
    // code 15 with the step before.
    if (!holds(monitorIssues(entry, 25, false), {}))
        return 15;
    // 10 presented frames are short of the 80 required from 100 accepted ones. This rule must
    // apply even with the source rate checks off.
    setPresentation("presentedSourceFrames", 10);
    if (!holds(monitorIssues(entry, 25, false), { { "Monitor presented too few distinct source frames" }, {} }))
        return 16;
    return 0;
}

int guiSenderChecks()
{
    // 500 frames over the 20 seconds after the first frame are exactly 25 fps. Without the
    // sender's own timing, this takes the fallback path.
    QJsonObject report{ { "config", QJsonObject{ { "fps", "25" } } },
                        { "frames", 500 },
                        { "measurementEndMs", 30000 },
                        { "mediaFrameMetrics", QJsonObject{ { "firstFrameMs", 10000 } } } };
    if (!holds(guiSenderIssues(report), {}))
        return 11;
    // The span grows to 21 seconds, so the rate falls to about 23.8 fps, under the limit of 24.75.
    report.insert("measurementEndMs", 31000);
    if (!holds(guiSenderIssues(report), { { "Output sender below target" }, {} }))
        return 12;
    // The end now reads as -1, which lies before the first frame and leaves no span to divide by.
    report.remove("measurementEndMs");
    if (!holds(guiSenderIssues(report), { { "Output measurement timing unavailable" }, {} }))
        return 13;

    // Passes only through the sender's own timing, with 384 intervals in 15350 ms. The fallback
    // span of 15566 ms would give 385 frames about 24.73 fps, just below target.
    report = QJsonObject{ { "config", QJsonObject{ { "fps", "25" } } },
                          { "frames", 385 },
                          { "measurementEndMs", 16010 },
                          { "mediaFrameMetrics", QJsonObject{ { "firstFrameMs", 444 } } },
                          { "videoOutputElapsedMs", 15350 },
                          { "videoOutputGapMaxMs", 79 } };
    if (!holds(guiSenderIssues(report), {}))
        return 17;
    // 384 intervals in 15850 ms are about 24.2 fps.
    report.insert("videoOutputElapsedMs", 15850);
    if (!holds(guiSenderIssues(report), { { "Output sender below target" }, {} }))
        return 18;
    // The good elapsed time is restored first, so that the gap is the only fault left.
    report.insert("videoOutputElapsedMs", 15350);
    report.insert("videoOutputGapMaxMs", 81);
    if (!holds(guiSenderIssues(report), { { "Output sender frame gaps" }, {} }))
        return 19;
    return 0;
}

int ndiChecks()
{
    QJsonObject sender{ { "config", QJsonObject{ { "audioChannels", 2 } } }, { "audioInputBuffers", 50 } };
    QJsonObject receiver{ { "receivedFps", 25 }, { "nominalFps", 25 },  { "audioPackets", 100 }, { "audioRate", 48000 },
                          { "audioChannels", 2 }, { "leftHz", 440 },    { "rightHz", 880 } };
    // `change` edits the shared reports just before they are judged, and its effect lasts into the
    // following steps.
    struct Step
    {
        std::function<void()> change;
        bool audioExpected;
        bool generated;
        Expectation expectation;
        int code;
    };
    // The order matters: the audio faults pile up until both reports are replaced for code 5. The
    // first two steps judge the same healthy reports, once as test tone and once as media file.
    const QList<Step> steps{
        { [] {}, true, true, {}, 1 },
        { [] {}, true, false, {}, 1 },
        { [] {}, false, false, { { "Unexpected audio" }, {} }, 2 },
        { [&] { sender.insert("audioMissingSamples", 1); }, true, false, { { "Audio gaps" }, {} }, 8 },
        { [&] {
              sender.insert("audioMissingSamples", 1639680);
              sender.insert("audioInputBuffers", 0);
          },
          true, false, { { "Audio gaps", "No decoded audio buffers" }, { "Unexpected audio" } }, 3 },
        { [&] { sender.insert("audioRejectedBuffers", 4); }, true, false, { { "Audio delivery error" }, {} }, 4 },
        { [&] {
              // Starts afresh without audio keys. Each source frame is sent about twice, so 25
              // distinct frames in a 50 fps stream must pass.
              sender = QJsonObject{ { "inputFps", 25 } };
              receiver = QJsonObject{ { "receivedFps", 50 }, { "nominalFps", 50 }, { "uniqueReceivedFps", 25 },
                                      { "sourceFrameGapMaxMs", 40 } };
          },
          false, false, {}, 5 },
        { [&] {
              // One distinct frame a second misses the 24.75 limit, and its 1000 ms gap the 80 ms
              // one. The next step's unknown timecode must then replace both issues.
              receiver.insert("uniqueReceivedFps", 1);
              receiver.insert("sourceFrameGapMaxMs", 1000);
          },
          false, false, { { "Source frames below target", "Video frame gaps" }, {} }, 6 },
        { [&] { receiver.insert("unknownVideoTimecodes", 1); }, false, false, { { "Source frame timing unavailable" }, {} }, 7 },
    };
    for (const Step& step : steps) {
        step.change();
        if (!holds(ndiIssues(sender, receiver, step.audioExpected, step.generated), step.expectation))
            return step.code;
    }
    return 0;
}

int decodeChecks()
{
    QJsonObject report{ { "smoothHeuristic", true },
                        { "streams", QJsonArray{ QJsonObject{ { "nominalFps", 25 }, { "gapMaxMs", 40 } } } } };
    if (!holds(decodeIssues(report), {}))
        return 9;
    // Only the gap changes, to 300 ms against the limit of 80, while playback still counts as
    // smooth.
    report.insert("streams", QJsonArray{ QJsonObject{ { "nominalFps", 25 }, { "gapMaxMs", 300 } } });
    if (!holds(decodeIssues(report), { { "Video frame gaps" }, {} }))
        return 10;
    return 0;
}

}

int selfTest()
{
    // The groups run in this order, not by code, so a monitor failure with 14 hides a decode
    // failure with 9.
    for (int (*check)() : { monitorChecks, guiSenderChecks, ndiChecks, decodeChecks }) {
        if (const int code = check())
            return code;
    }
    return 0;
}

}
