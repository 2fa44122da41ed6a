// A finished case judged: which reason wins the state, how issues are joined, what the table row
// and record say, and which of the engines' files reach the report folder.
#include "tester/casecompletion.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Builds a finished case with only the fields the tests vary; whatever is not set here keeps its
// default, so a test adds just what it is about, such as an exit code or an expected output. The
// media path in args differs on purpose from the one the follow-up test expects.
BenchmarkRun::CaseEnd endOf(const QString& kind, bool receiver, bool audio = false)
{
    BenchmarkRun::CaseEnd end;
    end.index = 0;
    end.testCase.name = "case";
    end.testCase.kind = kind;
    end.testCase.receiver = receiver;
    end.testCase.audio = audio;
    end.testCase.args = { "--media", "/m/clip.mp4" };
    return end;
}

// With the defaults the run lasts exactly its planned time, 10000 ms for 10 s, so the duration
// rule stays quiet unless a test passes a shorter time. The 4 processors are the divisor for the
// CPU share checked in rowAndRecord.
CaseCompletion::RunFacts facts(bool custom, qint64 elapsedMs = 10000, int seconds = 10)
{
    CaseCompletion::RunFacts run;
    run.customProfile = custom;
    run.elapsedMs = elapsedMs;
    run.caseSeconds = seconds;
    run.logicalProcessors = 4;
    return run;
}

// A decode report that raises no issue: at 25 fps one frame period is 40 ms, so the largest gap is
// exactly one period. Tests copy it and change one field, which ties a changed state to that
// field.
const QJsonObject smoothDecode{ { "smoothHeuristic", true },
                                { "streams", QJsonArray{ QJsonObject{ { "nominalFps", 25 }, { "gapMaxMs", 40 }, { "outputFps", 25 } } } } };
// Six video frames is the lowest count the state table accepts as a working receiver; the failing
// row uses a copy with five.
const QJsonObject goodReceiver{ { "videoFrames", 6 }, { "receivedFps", 25 }, { "nominalFps", 25 } };

// A failed QVERIFY returns from this helper only, so the calling test is marked as failed but runs
// on. The file is flushed and closed when it goes out of scope, so the bytes are on disk before
// the caller reads the folder.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}

// Qt Test runs each private slot as a test and feeds a slot from the one of the same name ending
// in _data. The class has no members, so the tests share nothing and may run alone or in any
// order.
class CaseCompletionTest : public QObject
{
    Q_OBJECT

private slots:
    // One row per rule or boundary. Values must be streamed in column order and with the column's
    // type, which is why the elapsed times are written as 10000LL for the qint64 column.
    void stateOfCase_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("receiver");
        QTest::addColumn<QString>("abortReason");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<int>("senderExit");
        QTest::addColumn<QJsonObject>("send");
        QTest::addColumn<QJsonObject>("receive");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("state");

        // A 300 ms gap at 25 fps is seven and a half periods of 40 ms, far beyond the two periods
        // (80 ms) named in the development issue.
        const QJsonObject gappy{ { "smoothHeuristic", false },
                                 { "streams", QJsonArray{ QJsonObject{ { "nominalFps", 25 }, { "gapMaxMs", 300 } } } } };
        QJsonObject fewFrames = goodReceiver;
        fewFrames["videoFrames"] = 5;
        QJsonObject partial = smoothDecode;
        partial["partial"] = true;
        QJsonObject partialGappy = gappy;
        partialGappy["partial"] = true;

        // The report is good and an abort reason is set as well, so this row fails if either one
        // is looked at before the stop request.
        QTest::newRow("stop wins over reports") << "decode" << false << "Engine exit" << true << 0 << smoothDecode << QJsonObject()
                                                << true << 10000LL << "Cancelled";
        // The abort reason becomes the state word for word, without a prefix, although the report
        // alone would give Measured.
        QTest::newRow("guard reason wins over reports") << "decode" << false << "Memory guard: private memory" << false << 0
                                                        << smoothDecode << QJsonObject() << true << 10000LL
                                                        << "Memory guard: private memory";
        // A complete, smooth report does not rescue a sender that ended with an error.
        QTest::newRow("sender failed") << "decode" << false << "" << false << 3 << smoothDecode << QJsonObject() << true << 10000LL
                                       << "Failed / see details";
        QTest::newRow("no sender report") << "decode" << false << "" << false << 0 << QJsonObject() << QJsonObject() << true
                                          << 10000LL << "Failed / see details";
        // This row and the next differ by one frame and so pin the limit: 5 frames fail, 6 are
        // measured. The sender report is filled in so that its absence cannot be the cause.
        QTest::newRow("receiver with 5 frames") << "ndi" << true << "" << false << 0 << QJsonObject{ { "inputFps", 25 } } << fewFrames
                                                << true << 10000LL << "Failed / see details";
        QTest::newRow("receiver with 6 frames") << "ndi" << true << "" << false << 0 << QJsonObject{ { "inputFps", 25 } }
                                                << goodReceiver << true << 10000LL << "Measured";
        QTest::newRow("decode issues") << "decode" << false << "" << false << 0 << gappy << QJsonObject() << true << 10000LL
                                       << "Measured / Below target; Video frame gaps";
        // The same report as the row above, but outside Custom, where the stricter gap rule adds a
        // third issue at the end. The run has its full length, so no duration issue mixes in.
        QTest::newRow("decode issues and a development gap")
            << "decode" << false << "" << false << 0 << gappy << QJsonObject() << false << 10000LL
            << "Measured / Below target; Video frame gaps; Frame gap > two periods";
        QTest::newRow("partial replaces plain Measured") << "decode" << false << "" << false << 0 << partial << QJsonObject() << true
                                                         << 10000LL << "Incomplete / partial report";
        // Issues found in a partial report are more telling than its being partial, so they stay
        // and the incomplete note is not shown.
        QTest::newRow("partial keeps issues") << "decode" << false << "" << false << 0 << partialGappy << QJsonObject() << true
                                              << 10000LL << "Measured / Below target; Video frame gaps";
        // Together with the next row this fixes the tolerance to the millisecond: of 10 s planned,
        // 9500 ms counts as full and 9499 ms does not.
        QTest::newRow("short case outside Custom") << "decode" << false << "" << false << 0 << smoothDecode << QJsonObject() << false
                                                   << 9499LL << "Incomplete duration";
        QTest::newRow("full case outside Custom") << "decode" << false << "" << false << 0 << smoothDecode << QJsonObject() << false
                                                  << 9500LL << "Measured";
        QTest::newRow("short case in Custom") << "decode" << false << "" << false << 0 << smoothDecode << QJsonObject() << true
                                              << 1000LL << "Measured";
        // Without a receiver the empty receive report is no failure, and the audio counters are
        // taken from the sender's report.
        QTest::newRow("output case without receiver, audio gaps")
            << "ndi" << false << "" << false << 0 << QJsonObject{ { "audioMissingSamples", 3 }, { "audioFailures", 1 } } << QJsonObject()
            << true << 10000LL << "Measured / Audio gaps; Audio delivery error";
        QTest::newRow("hardware case has no rules") << "hardware" << false << "" << false << 0 << QJsonObject{ { "x", 1 } }
                                                    << QJsonObject() << true << 10000LL << "Measured";
    }
    // Runs once per row. The receiver's exit code is not varied here, so a failing receiver is
    // covered only through its frame count.
    void stateOfCase()
    {
        QFETCH(QString, kind);
        QFETCH(bool, receiver);
        QFETCH(QString, abortReason);
        QFETCH(bool, stopped);
        QFETCH(int, senderExit);
        QFETCH(QJsonObject, send);
        QFETCH(QJsonObject, receive);
        QFETCH(bool, custom);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, state);
        BenchmarkRun::CaseEnd end = endOf(kind, receiver);
        end.abortReason = abortReason;
        end.senderExitCode = senderExit;
        // The failure flag is a field of its own beside the exit code, so both have to be set to
        // describe one consistent ending.
        end.senderFailed = senderExit != 0;
        CaseCompletion::RunFacts run = facts(custom, elapsedMs);
        run.stopRequested = stopped;
        QCOMPARE(CaseCompletion::state(end, { send, receive }, run), state);
    }

    // Memory growth is flagged behind the issues, or behind " / " on a plain Measured.
    void memoryReviewIsAppended()
    {
        BenchmarkRun::CaseEnd end = endOf("decode", false);
        end.memoryAssessment = { { "review", true } };
        QCOMPARE(CaseCompletion::state(end, { smoothDecode, {} }, facts(true)), QString("Measured / Memory growth — review"));
        // Clearing the heuristic alone yields the single issue Below target, since the gap is
        // still one period. The memory note then follows with "; ", because " / " is used only
        // once, right after Measured.
        QJsonObject slow = smoothDecode;
        slow["smoothHeuristic"] = false;
        QCOMPARE(CaseCompletion::state(end, { slow, {} }, facts(true)), QString("Measured / Below target; Memory growth — review"));
    }

    // A GUI case outside Custom expecting 8 channels that receives 2 is told so, and the silent
    // channel check is left out.
    void guiChannelsChecked()
    {
        BenchmarkRun::CaseEnd end = endOf("gui", true, true);
        end.testCase.output = { { "audioChannels", 8 } };
        const QJsonObject send{ { "inputFps", 25 }, { "mediaFrameMetrics", QJsonObject{ { "gapMaxMs", 40 } } } };
        QJsonObject receive = goodReceiver;
        receive["channels"] = QJsonArray{ QJsonObject{ { "peak", 0 } }, QJsonObject{ { "peak", 0 } } };
        // Splitting at both separators gives whole issue names, so contains() compares complete
        // entries and other issues in the state do not disturb the test.
        QStringList issues = CaseCompletion::state(end, { send, receive }, facts(false)).split(QRegularExpression("; | / "));
        QVERIFY(issues.contains("Expected audio channels missing"));
        QVERIFY(!issues.contains("Silent generated audio channel"));
        // A peak of 0.00001 still counts as silent, so the check is a threshold and not a
        // comparison with zero, and the loud first channel does not hide the quiet second one.
        receive["channels"] = QJsonArray{ QJsonObject{ { "peak", 0.5 } }, QJsonObject{ { "peak", 0.00001 } } };
        // Two channels are now expected and two arrive, so the missing-channel issue goes away and
        // the silence check applies again.
        end.testCase.output = { { "audioChannels", 2 } };
        issues = CaseCompletion::state(end, { send, receive }, facts(false)).split(QRegularExpression("; | / "));
        QVERIFY(!issues.contains("Expected audio channels missing"));
        QVERIFY(issues.contains("Silent generated audio channel"));
    }

    // Checks the displayed cells and the stored record from the same case end: first a decode case
    // without a receiver, then an NDI case with one.
    void rowAndRecord()
    {
        BenchmarkRun::CaseEnd end = endOf("decode", false);
        end.sender.peakWorkingSetMiB = 200.4;
        end.sender.cpuSeconds = 2;
        end.receiver.peakPrivateMiB = 77; // no receiver: not reported
        // Set although the case has no receiver: the record must give 0 here, not the leftover 9.
        end.receiverExitCode = 9;
        const CaseCompletion::RunFacts run = facts(true, 10000);
        // The rate is shown with one decimal, a dash stands for no audio, and 200.4 is rounded to
        // whole MiB.
        QCOMPARE(CaseCompletion::rowCells(end, { smoothDecode, {} }), QStringList({ "25.0", "—", "200 MiB" }));
        const QJsonObject record = CaseCompletion::record(end, { smoothDecode, {} }, "Measured", run);
        QCOMPARE(record["receiverExit"].toInt(), 0);
        QCOMPARE(record["receiverPeakPrivateMiB"].toDouble(), 0.0);
        // A minimum that was never measured is stored as null, so it cannot be mistaken for 0 MiB
        // left.
        QVERIFY(record["minimumAvailableSystemMiB"].isNull());
        // 2 s of CPU over 10 s on 4 processors.
        QCOMPARE(record["senderCpuPercentOfMachine"].toDouble(), 5.0);
        QCOMPARE(record["state"].toString(), QString("Measured"));

        BenchmarkRun::CaseEnd ndi = endOf("ndi", true);
        ndi.minimumAvailableSystemMiB = 1024;
        // The two rates differ widely so that the cell shows which one was used: 24.5 for unique
        // frames, not the 50 received in total.
        const QJsonObject receive{ { "uniqueReceivedFps", 24.5 }, { "receivedFps", 50 }, { "audioPackets", 1 },
                                   { "audioRate", 48000 }, { "audioChannels", 2 } };
        QCOMPARE(CaseCompletion::rowCells(ndi, { {}, receive }).mid(0, 2), QStringList({ "24.5", "48000 Hz / 2 ch" }));
        // With frames whose timecode is unknown the unique rate is no longer used, and the cell
        // falls back to the total, 50.0.
        QJsonObject unknown = receive;
        unknown["unknownVideoTimecodes"] = 3;
        QCOMPARE(CaseCompletion::rowCells(ndi, { {}, unknown }).first(), QString("50.0"));
        QCOMPARE(CaseCompletion::record(ndi, { {}, receive }, "x", run)["minimumAvailableSystemMiB"].toDouble(), 1024.0);
    }

    // A final report makes the progress file redundant; the fixture is the tester's own; links,
    // pipes and folders an engine left are not taken into the report.
    void collectsOnlyRegularFiles()
    {
        // Three separate folders: the engines' output, the report folder, and a place outside both
        // for the link to point to.
        QTemporaryDir temp;
        QTemporaryDir caseFolder;
        QTemporaryDir outside;
        write(temp.filePath("send.json"), "{}");
        write(temp.filePath("send.json.progress"), "{}");
        write(temp.filePath("crash-1.txt"), "stack");
        write(temp.filePath("generated-gui-audio.wav"), "RIFF");
        write(outside.filePath("secret"), "private");
        QVERIFY(QFile::link(outside.filePath("secret"), temp.filePath("link.txt")));
        // Opening a pipe for reading blocks until a writer appears, so an attempt to copy this one
        // would hang the test instead of merely failing it.
        QVERIFY(::mkfifo(QFile::encodeName(temp.filePath("pipe")).constData(), 0600) == 0);
        QVERIFY(QDir(temp.path()).mkdir("sub"));
        // A file of the same name is already in the report folder. QFile::copy does not overwrite,
        // so the new content arrives only if the old file is replaced.
        write(caseFolder.filePath("crash-1.txt"), "old");
        CaseCompletion::collectFiles(temp.path(), caseFolder.path());
        // QDir::System makes the listing include pipes, which would otherwise be left out and slip
        // through unnoticed. Sorting by name keeps the comparison independent of the file system's
        // order.
        QCOMPARE(QDir(caseFolder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({ "crash-1.txt", "send.json" }));
        QFile crash(caseFolder.filePath("crash-1.txt"));
        QVERIFY(crash.open(QIODevice::ReadOnly));
        QCOMPARE(crash.readAll(), QByteArray("stack"));

        QTemporaryDir progressOnly;
        // The report folder still holds send.json from the first call, so the progress file is
        // kept because the source folder has no final report, whatever the destination contains.
        write(progressOnly.filePath("send.json.progress"), "{\"partial\":true}");
        CaseCompletion::collectFiles(progressOnly.path(), caseFolder.path());
        QVERIFY(QFile::exists(caseFolder.filePath("send.json.progress")));
    }

    // The sender has only a progress file, which is read in place of the report. The receiver's
    // file is valid JSON but an array, and anything other than an object yields an empty report.
    void progressStandsInForMissingReport()
    {
        QTemporaryDir temp;
        write(temp.filePath("send.json.progress"), "{\"partial\":true}");
        write(temp.filePath("receive.json"), "[1,2]");
        const CaseCompletion::Reports reports = CaseCompletion::readReports(temp.path());
        QVERIFY(reports.send["partial"].toBool());
        QVERIFY(reports.receive.isEmpty());
    }

    // The rows fix the range at 3840 up to but not including 7680 pixels wide, and show that a
    // single stream, a decode case and a known media file are all required.
    void followUpForOne4kStream_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonArray>("streams");
        QTest::addColumn<bool>("added");
        const auto stream = [](int width, const QString& file) {
            return QJsonObject{ { "width", width }, { "file", file }, { "hasAudio", true } };
        };
        QTest::newRow("4K decode") << "decode" << QJsonArray{ stream(3840, "uhd.mp4") } << true;
        QTest::newRow("just below 8K") << "decode" << QJsonArray{ stream(7679, "uhd.mp4") } << true;
        QTest::newRow("8K") << "decode" << QJsonArray{ stream(7680, "uhd.mp4") } << false;
        QTest::newRow("HD") << "decode" << QJsonArray{ stream(3839, "uhd.mp4") } << false;
        QTest::newRow("two streams") << "decode" << QJsonArray{ stream(3840, "uhd.mp4"), stream(3840, "uhd.mp4") } << false;
        QTest::newRow("unknown file") << "decode" << QJsonArray{ stream(3840, "other.mp4") } << false;
        QTest::newRow("not a decode case") << "ndi" << QJsonArray{ stream(3840, "uhd.mp4") } << false;
    }
    void followUpForOne4kStream()
    {
        QFETCH(QString, kind);
        QFETCH(QJsonArray, streams);
        QFETCH(bool, added);
        // The stream gives only a file name; the full path comes from the media list by matching
        // that name, which is why other.mp4 gets no follow-up. The path in the finished case's own
        // args must not turn up in the new one.
        const std::optional<TestCase> next =
            CaseCompletion::followUp(endOf(kind, false), { { { "streams", streams } }, {} }, { "/m/a/uhd.mp4" }, 8);
        QCOMPARE(next.has_value(), added);
        // Rows that expect no follow-up end here, before the empty optional would be dereferenced.
        if (!next)
            return;
        QCOMPARE(next->name, QString("NDI 4K / uhd.mp4"));
        QVERIFY(next->receiver && next->audio);
        // Only the first 13 arguments are fixed, in this order; what follows them is left open.
        // The 8 passed above leads to 16 seconds here.
        QCOMPARE(next->args.mid(0, 13), QStringList({ "--output-test", "--kind", "NDI", "--width", "3840", "--height", "2160",
                                                      "--fps", "25", "--seconds", "16", "--media", "/m/a/uhd.mp4" }));
    }
};

// Creates a QCoreApplication only, so the tests run without a display. The moc file has to be
// included after the class because a Q_OBJECT class in a .cpp file has no header to generate it
// from.
QTEST_GUILESS_MAIN(CaseCompletionTest)
#include "casecompletion_test.moc"
