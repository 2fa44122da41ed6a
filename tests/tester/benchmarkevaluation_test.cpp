// The rule book at its edges: rates exactly at 99 % of the target and gaps exactly at two frame
// periods are no issue, one step past them is; rules that do not apply say nothing.
#include "tester/benchmarkevaluation.h"

#include <QJsonArray>
#include <QTest>

namespace {

// Checks the four rule functions for decoding, monitors, GUI senders and NDI against small JSON
// reports. The helpers build reports with the keys a rule reads, the tables vary one or two
// figures around a limit, and the test methods compare the whole returned list, so the order of
// the texts and their number matter as well as their wording. An empty list means that nothing is
// wrong or that the rule does not apply.
QJsonObject decodeReport(bool smooth, const QJsonArray& streams)
{
    return { { "smoothHeuristic", smooth }, { "streams", streams } };
}

// The gap limit follows from the rate as 2000 / fps: 80 ms at 25 fps and 40 ms at 50 fps.
QJsonObject stream(double fps, double gapMs)
{
    return { { "nominalFps", fps }, { "gapMaxMs", gapMs } };
}

// The figures sit two levels deep, in "renderer" inside "renderer", while the threaded flag is on
// the outer level. The rate is a QJsonValue so that a row can pass it as text or as a number.
QJsonObject monitor(const QJsonValue& fps, double accepted, double presented, double presentedFps, double gapMs,
                    const QString& kind = "Monitor", bool threaded = true)
{
    return { { "config", QJsonObject{ { "kind", kind }, { "fps", fps } } },
             { "monitorAcceptedFrames", accepted },
             { "renderer", QJsonObject{ { "monitorRequestedThreaded", threaded },
                                        { "renderer", QJsonObject{ { "presentationTimingAvailable", true },
                                                                   { "presentedSourceFrames", presented },
                                                                   { "presentedSourceFps", presentedFps },
                                                                   { "presentedSourceGapMaxMs", gapMs } } } } } };
}

}

class BenchmarkEvaluationTest : public QObject
{
    Q_OBJECT

private slots:
    void decodeRule_data()
    {
        QTest::addColumn<QJsonObject>("report");
        QTest::addColumn<QStringList>("issues");
        QTest::newRow("smooth, no streams") << decodeReport(true, {}) << QStringList();
        // A missing "streams" key reads like an empty list and gives no issue of its own.
        QTest::newRow("smooth, streams missing") << QJsonObject{ { "smoothHeuristic", true } } << QStringList();
        QTest::newRow("not smooth") << decodeReport(false, {}) << QStringList{ "Below target" };
        QTest::newRow("gap at two periods") << decodeReport(true, { stream(25, 80) }) << QStringList();
        QTest::newRow("gap past two periods") << decodeReport(true, { stream(25, 81) }) << QStringList{ "Video frame gaps" };
        // Both streams are over their limits, 300 against 80 ms and 100 against 40 ms, yet the gap
        // text appears once. The target text comes first.
        QTest::newRow("two gappy streams, one text")
            << decodeReport(false, { stream(25, 300), stream(50, 100) }) << QStringList{ "Below target", "Video frame gaps" };
        // A rate of 0 gives no frame period to compare with, so even a gap of 5000 ms stays
        // silent.
        QTest::newRow("stream without a rate is not judged") << decodeReport(true, { stream(0, 5000) }) << QStringList();
    }
    void decodeRule()
    {
        QFETCH(QJsonObject, report);
        QFETCH(QStringList, issues);
        QCOMPARE(BenchmarkEvaluation::decodeIssues(report), issues);
    }

    void monitorRule_data()
    {
        QTest::addColumn<QJsonObject>("output");
        QTest::addColumn<double>("sourceFps");
        QTest::addColumn<bool>("sourceChecks");
        QTest::addColumn<QStringList>("issues");
        // The figures would break all the monitor limits, so the empty list shows that the kind is
        // looked at before them. The next row does the same for the threaded flag.
        QTest::newRow("not a monitor") << monitor("25", 100, 0, 0, 900, "NDI") << 25.0 << true << QStringList();
        QTest::newRow("monitor without threaded surface") << monitor("25", 100, 0, 0, 900, "Monitor", false) << 25.0 << true
                                                         << QStringList();
        // Three limits are met exactly: 80 of 100 accepted frames presented, 24.75 = 0.99 x 25
        // fps, and 80 ms for two periods.
        QTest::newRow("at 99 % and two periods") << monitor("25", 100, 80, 24.75, 80) << 25.0 << true << QStringList();
        // One step past each limit, 79 frames, 24.7 fps and 80.5 ms, gives all three texts in this
        // fixed order.
        QTest::newRow("just below both") << monitor("25", 100, 79, 24.7, 80.5) << 25.0 << true
                                         << QStringList{ "Monitor presented too few distinct source frames",
                                                         "Monitor source below target", "Monitor source frame gaps" };
        // A 50 fps monitor fed at 25 fps is judged against 25 fps: a 79 ms gap is fine.
        QTest::newRow("50 fps monitor, 25 fps source") << monitor("50", 100, 80, 25, 79) << 25.0 << true << QStringList();
        // A 25 fps monitor fed at 50 fps shows half the source frames: 40 of 100 is the edge.
        QTest::newRow("25 fps monitor, 50 fps source, enough") << monitor(25, 100, 40, 25, 80) << 50.0 << false << QStringList();
        // The expected share is 25 / 50 of the accepted frames, and 80 % of those 50 is 40, so 39
        // is too few. The frame count is judged even though the source checks are off in this row.
        QTest::newRow("25 fps monitor, 50 fps source, too few")
            << monitor(25, 100, 39, 25, 80) << 50.0 << false << QStringList{ "Monitor presented too few distinct source frames" };
    }
    void monitorRule()
    {
        QFETCH(QJsonObject, output);
        QFETCH(double, sourceFps);
        QFETCH(bool, sourceChecks);
        QFETCH(QStringList, issues);
        QCOMPARE(BenchmarkEvaluation::monitorIssues(output, sourceFps, sourceChecks), issues);
    }

    void monitorWithoutTimingSaysOnlyThat()
    {
        QJsonObject output = monitor("25", 100, 0, 0, 900);
        // toObject() returns a copy, so the changed inner object has to be put back into the outer
        // one, and that into the output, before the rule can see it.
        QJsonObject renderer = output["renderer"].toObject();
        // Without the availability flag the rule must stop at the timing text. The 0 presented of
        // 100 accepted frames would otherwise add the text about too few frames.
        renderer["renderer"] = QJsonObject{ { "presentedSourceFrames", 0 } };
        output["renderer"] = renderer;
        QCOMPARE(BenchmarkEvaluation::monitorIssues(output, 25, true),
                 QStringList{ "Monitor source presentation timing unavailable" });
    }

    void guiSenderRule_data()
    {
        QTest::addColumn<QJsonObject>("report");
        QTest::addColumn<QStringList>("issues");
        // Builds a complete report, so a row spoils one figure at a time. The measured rate is
        // (frames - 1) x 1000 / elapsedMs, because n frames span n - 1 periods.
        const auto timed = [](const QJsonValue& fps, double frames, double elapsedMs, double gapMs) {
            return QJsonObject{ { "config", QJsonObject{ { "fps", fps } } },
                                { "frames", frames },
                                { "videoOutputElapsedMs", elapsedMs },
                                { "videoOutputGapMaxMs", gapMs } };
        };
        // 248 frame periods in 10 s: 24.8 fps, above 24.75; 247.5 would be exactly 99 %.
        QTest::newRow("sender timing fine") << timed("25", 249, 10000, 80) << QStringList();
        // 246 periods in 10 s are 24.6 fps, below 24.75. The gap of 80 ms is exactly two periods
        // and adds no text.
        QTest::newRow("sender below target") << timed("25", 247, 10000, 80) << QStringList{ "Output sender below target" };
        // The sender rule takes the rate as text; a JSON number counts as no rate, and the timing
        // is reported as unavailable. The monitor rule above accepts both forms.
        QTest::newRow("configured rate as a number") << timed(25, 249, 10000, 80)
                                                     << QStringList{ "Output measurement timing unavailable" };
        // With no elapsed time there is no rate to work out, and the 500 ms gap is not reported
        // either: the timing text stands alone.
        QTest::newRow("no elapsed time") << timed("25", 249, 0, 500) << QStringList{ "Output measurement timing unavailable" };
        // The first-frame time does not stand in for the missing elapsed time, so 500 frames alone
        // give no verdict on the rate.
        QTest::newRow("older report without end") << QJsonObject{ { "config", QJsonObject{ { "fps", "25" } } },
                                                                   { "frames", 500 },
                                                                   { "mediaFrameMetrics", QJsonObject{ { "firstFrameMs", 0 } } } }
                                                   << QStringList{ "Output measurement timing unavailable" };
    }
    void guiSenderRule()
    {
        QFETCH(QJsonObject, report);
        QFETCH(QStringList, issues);
        QCOMPARE(BenchmarkEvaluation::guiSenderIssues(report), issues);
    }

    void ndiRule_data()
    {
        QTest::addColumn<QJsonObject>("sender");
        QTest::addColumn<QJsonObject>("receiver");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("generated");
        QTest::addColumn<QStringList>("issues");
        // 24.75 is 0.99 x 25, the lowest rate that still passes. The audio flag is off in the rows
        // that use no audio keys, so their absence raises nothing.
        const QJsonObject plain{ { "receivedFps", 24.75 }, { "nominalFps", 25 } };
        QTest::newRow("received at exactly 99 %") << QJsonObject() << plain << false << true << QStringList();
        QTest::newRow("received below") << QJsonObject() << QJsonObject{ { "receivedFps", 24.7 }, { "nominalFps", 25 } } << false
                                        << true << QStringList{ "Below target" };
        // The sender does state an input rate here, but the receiver has no unique rate. The
        // source checks are then skipped as a whole, and the 900 ms gap is not reported.
        QTest::newRow("no unique rate, no source text")
            << QJsonObject{ { "inputFps", 25 } } << QJsonObject{ { "receivedFps", 25 }, { "nominalFps", 25 }, { "sourceFrameGapMaxMs", 900 } }
            << false << false << QStringList();
        // A unique rate of 1 fps is no issue while nothing says how many distinct frames the file
        // holds. The same figures with the generated flag set fail in the next row.
        QTest::newRow("media file without input rate is not judged")
            << QJsonObject() << QJsonObject{ { "receivedFps", 25 }, { "nominalFps", 25 }, { "uniqueReceivedFps", 1 } } << false
            << false << QStringList();
        // A generated signal has a new picture for every nominal frame, so 25 fps becomes the
        // expected unique rate and 1 fps falls below it.
        QTest::newRow("generated signal takes the nominal rate")
            << QJsonObject() << QJsonObject{ { "receivedFps", 25 }, { "nominalFps", 25 }, { "uniqueReceivedFps", 1 } } << false
            << true << QStringList{ "Source frames below target" };
        // Packets, rate and channels are in order, and the absent count must not be read as 0,
        // which would claim that no audio was decoded.
        QTest::newRow("missing decoded-buffer count never reads as none")
            << QJsonObject() << QJsonObject{ { "receivedFps", 25 }, { "nominalFps", 25 }, { "audioPackets", 9 }, { "audioRate", 48000 },
                                             { "audioChannels", 2 } }
            << true << false << QStringList();
        // 44100 Hz instead of 48000 fails the stream check, and that does not keep the tone check
        // from running: both texts appear, the stream text first.
        QTest::newRow("wrong audio rate, off tone")
            << QJsonObject() << QJsonObject{ { "receivedFps", 25 }, { "nominalFps", 25 }, { "audioPackets", 9 }, { "audioRate", 44100 },
                                             { "audioChannels", 2 }, { "leftHz", 440 }, { "rightHz", 891 } }
            << true << true << QStringList{ "Audio stream missing / invalid", "Tone discontinuity" };
    }
    void ndiRule()
    {
        QFETCH(QJsonObject, sender);
        QFETCH(QJsonObject, receiver);
        QFETCH(bool, audio);
        QFETCH(bool, generated);
        QFETCH(QStringList, issues);
        QCOMPARE(BenchmarkEvaluation::ndiIssues(sender, receiver, audio, generated), issues);
    }

    // This self-test reports success as 0, like an exit code, so it is compared with 0 and not
    // passed to QVERIFY.
    void builtInCheckPasses() { QCOMPARE(BenchmarkEvaluation::selfTest(), 0); }
};

QTEST_GUILESS_MAIN(BenchmarkEvaluationTest)
#include "benchmarkevaluation_test.moc"
