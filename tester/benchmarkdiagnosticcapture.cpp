/*
 * Sends each arriving chunk down two paths: straight into a rolling tail shared by both processes,
 * and through a per-stream buffer that rebuilds whole lines, of which only marked ones reach the
 * evidence. The result joins both, so a recent marked line can appear twice.
 */
#include "tester/benchmarkdiagnosticcapture.h"

namespace {

const QByteArray marker = QByteArrayLiteral("LumorinD3D");

void keepLast(QByteArray& bytes, int limit)
{
    if (bytes.size() > limit)
        bytes.remove(0, bytes.size() - limit);
}

}

void BenchmarkDiagnosticCapture::append(int stream, const QByteArray& bytes)
{
    tail += bytes;
    keepLast(tail, TailBytes);

    // One buffer per stream keeps a chunk of the other process from landing inside a half-received
    // line.
    QByteArray& open = pending[stream];
    open += bytes;
    qsizetype start = 0;
    for (qsizetype end = open.indexOf('\n'); end >= 0; end = open.indexOf('\n', start)) {
        takeLine(open.mid(start, end + 1 - start));
        start = end + 1;
    }
    open.remove(0, start);
    // Cut only after complete lines were taken out, so a long line that arrives together with its
    // newline is still searched whole.
    keepLast(open, PendingBytes);
}

void BenchmarkDiagnosticCapture::takeLine(const QByteArray& line)
{
    if (!line.contains(marker))
        return;
    // A line that does not fit is dropped whole; a later, shorter one may still fit.
    if (evidence.size() + line.size() > EvidenceBytes) {
        ++droppedLines;
        return;
    }
    evidence += line;
}

QByteArray BenchmarkDiagnosticCapture::result() const
{
    if (evidence.isEmpty())
        return tail;
    return QByteArrayLiteral("Bounded D3D bridge evidence:\n") + evidence + QByteArrayLiteral("\nDiagnostic tail:\n")
        + tail;
}

void BenchmarkDiagnosticCapture::clear()
{
    tail.clear();
    evidence.clear();
    pending.clear();
    droppedLines = 0;
}

bool BenchmarkDiagnosticCapture::selfTest()
{
    BenchmarkDiagnosticCapture capture;
    // The marker split across two appends of the sender, with a receiver line in between.
    capture.append(Sender, QByteArrayLiteral("LumorinD3"));
    capture.append(Receiver, QByteArrayLiteral("ordinary\n"));
    capture.append(Sender, QByteArrayLiteral("DBridge source-key elapsedUs 90000\n"));
    // These 100001 bytes push the marked line out of the tail, so only the evidence can still
    // supply it.
    capture.append(Sender, QByteArray(100000, 'x') + '\n');
    const QByteArray kept = capture.result();
    if (!kept.contains("source-key elapsedUs 90000") || kept.size() > 83000)
        return false;
    capture.clear();
    return capture.result().isEmpty();
}
