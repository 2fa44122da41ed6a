#pragma once

#include <QByteArray>
#include <QHash>

// What the engine processes of one case wrote to their standard error, kept within fixed byte
// limits however much they log: the tail of everything, both processes interleaved in arrival
// order, and the complete lines that carry the media backend's texture-bridge marker, which a
// report must still show after the tail has scrolled past them. Raw bytes throughout; the
// caller decodes the result. GUI thread only.
class BenchmarkDiagnosticCapture
{
public:
    static constexpr int TailBytes = 65536;
    static constexpr int EvidenceBytes = 16384;
    // An unfinished line longer than this loses its beginning (drop oldest).
    static constexpr int PendingBytes = 4096;

    // Stream numbers of the two engine processes.
    static constexpr int Sender = 0;
    static constexpr int Receiver = 1;

    void append(int stream, const QByteArray& bytes);
    // The tail alone when no marker line arrived; else the marker lines under a heading, then
    // the tail. At most 81967 bytes.
    QByteArray result() const;
    // Forgets everything, unfinished lines included, so nothing of one case reaches the next.
    void clear();

    // Marker lines dropped because the evidence was full.
    qint64 droppedEvidenceLines() const { return droppedLines; }

    // The built-in check of the tester's policy mode.
    static bool selfTest();

private:
    void takeLine(const QByteArray& line);

    QByteArray tail;
    QByteArray evidence;
    QHash<int, QByteArray> pending;
    qint64 droppedLines = 0;
};
