// The engines' standard error as a case keeps it: a bounded tail of both processes in arrival
// order and the complete texture-bridge marker lines, which survive after the tail lost them.
#include "tester/benchmarkdiagnosticcapture.h"

#include <QTest>

namespace {

// Feeds byte chunks of two streams, 0 and 1, into a fresh capture and compares what result()
// returns. Once a marker line has been kept, the result is this heading, the kept lines, a
// separator and the tail; without one it is the bare tail. evidenceOf cuts the kept lines out of
// that text, so the heading here and the separator there must match the capture's wording to the
// byte.
const QByteArray heading = "Bounded D3D bridge evidence:\n";

QByteArray evidenceOf(const QByteArray& result)
{
    // No heading means that no marker line was kept, so rows that expect no evidence compare with
    // an empty array. The kept lines retain their own newline, because the separator starts with
    // another one.
    if (!result.startsWith(heading))
        return {};
    return result.mid(heading.size(), result.indexOf("\nDiagnostic tail:\n") - heading.size());
}

}

class BenchmarkDiagnosticCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void builtInCheckPasses() { QVERIFY(BenchmarkDiagnosticCapture::selfTest()); }

    // Each row appends chunks (stream, bytes) in order and names the evidence expected.
    void evidenceLines_data()
    {
        using Chunks = QList<QPair<int, QByteArray>>;
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QByteArray>("evidence");
        // Unfinished lines are held per stream: stream 0 keeps "a LumorinD" while stream 1
        // completes a line, and "3D b" then finishes the marker.
        QTest::newRow("marker split across appends, other stream between")
            << Chunks{ { 0, "a LumorinD" }, { 1, "receiver line\n" }, { 0, "3D b\n" } } << QByteArray("a LumorinD3D b\n");
        QTest::newRow("split marker across streams is no marker")
            << Chunks{ { 0, "LumorinD" }, { 1, "3D\n" }, { 0, "\n" } } << QByteArray();
        QTest::newRow("marker line without its newline")
            << Chunks{ { 0, "LumorinD3D never ends" } } << QByteArray();
        QTest::newRow("two lines in one chunk, order kept")
            << Chunks{ { 1, "LumorinD3D one\nplain\nLumorinD3D two\n" } } << QByteArray("LumorinD3D one\nLumorinD3D two\n");
        // An unfinished line is cut to its last 4096 bytes, so the marker at its front is gone
        // before the newline arrives.
        QTest::newRow("marker lost with the start of an overlong line")
            << Chunks{ { 0, "LumorinD3D " + QByteArray(5000, 'y') }, { 0, "\n" } } << QByteArray();
        QTest::newRow("marker at the end of an overlong line is kept")
            << Chunks{ { 0, QByteArray(5000, 'y') }, { 0, " LumorinD3D\n" } }
            << QByteArray(4096, 'y') + " LumorinD3D\n";
    }
    void evidenceLines()
    {
        using Chunks = QList<QPair<int, QByteArray>>;
        QFETCH(Chunks, chunks);
        QFETCH(QByteArray, evidence);
        BenchmarkDiagnosticCapture capture;
        for (const auto& [stream, bytes] : chunks)
            capture.append(stream, bytes);
        QCOMPARE(evidenceOf(capture.result()), evidence);
    }

    void evidenceStaysWithinItsLimitAndLaterShortLinesFit()
    {
        BenchmarkDiagnosticCapture capture;
        const QByteArray line = "LumorinD3D " + QByteArray(1000, 'e') + '\n';
        // Each line is 11 + 1000 + 1 = 1012 bytes. Sixteen fit, and the other four are counted as
        // dropped rather than cut short.
        for (int i = 0; i < 20; ++i)
            capture.append(0, line);
        const QByteArray kept = evidenceOf(capture.result());
        QCOMPARE(kept.size(), 16 * line.size());
        QCOMPARE(capture.droppedEvidenceLines(), 4);
        // 16 * 1012 = 16192 bytes: a 100-byte line still fits, a 1012-byte one did not.
        const QByteArray shortLine = "LumorinD3D " + QByteArray(88, 's') + '\n';
        capture.append(1, shortLine);
        QVERIFY(evidenceOf(capture.result()).endsWith(shortLine));
        QVERIFY(evidenceOf(capture.result()).size() <= BenchmarkDiagnosticCapture::EvidenceBytes);
    }

    void withoutMarkerTheResultIsTheTailInArrivalOrder()
    {
        BenchmarkDiagnosticCapture capture;
        capture.append(0, "sender 1\n");
        capture.append(1, "receiver 1\n");
        capture.append(0, "sender 2");
        QCOMPARE(capture.result(), QByteArray("sender 1\nreceiver 1\nsender 2"));
    }

    void tailKeepsTheLastBytesAndTheWholeResultIsBounded()
    {
        BenchmarkDiagnosticCapture capture;
        // These 312-byte marker lines offer 31200 bytes of evidence, more than fits, so both parts
        // of the result are full when its size is checked.
        for (int i = 0; i < 100; ++i)
            capture.append(i % 2, "LumorinD3D " + QByteArray(300, char('a' + i % 26)) + '\n');
        capture.append(0, QByteArray(70000, 'z'));
        capture.append(0, "end");
        const QByteArray result = capture.result();
        // The tail takes 65536 bytes (65533 + 3), the heading 29 and the separator 18, which
        // leaves 16384 for evidence.
        QVERIFY(result.size() <= 81967);
        QVERIFY(result.endsWith(QByteArray(65533, 'z') + "end"));
    }

    void clearForgetsUnfinishedLines()
    {
        BenchmarkDiagnosticCapture capture;
        capture.append(0, "LumorinD3D from the last case");
        capture.clear();
        QVERIFY(capture.result().isEmpty());
        // Had clear() left the partial line of stream 0 in place, this newline would complete a
        // marker line and the result would open with the heading.
        capture.append(0, " and this case\n");
        QCOMPARE(capture.result(), QByteArray(" and this case\n"));
    }
};

QTEST_APPLESS_MAIN(BenchmarkDiagnosticCaptureTest)
#include "benchmarkdiagnosticcapture_test.moc"
