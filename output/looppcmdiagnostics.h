#pragma once

#include <QJsonArray>
#include <QMutex>
#include <QString>

#include <chrono>

class QAudioBuffer;

// Opt-in trace of the decoded buffers a looping or crossfading pass receives, for finding gaps
// and overlaps at loop points. Switched on for the whole process by LUMORIN_TRACE_LOOP_PCM=1
// before main runs; while off every call returns at once.
class LoopPcmDiagnostics
{
public:
    static constexpr int RowLimit = 2048;

    static bool enabled;
    static std::chrono::steady_clock::time_point origin;
    static QJsonArray rows;
    static QMutex mutex;

    // Whether the environment asks for the trace: LUMORIN_TRACE_LOOP_PCM read as the integer 1.
    static bool enabledByEnvironment();

    // Called on decoding threads with the cue runtime's own verdict on the buffer.
    static void record(const QString& cycle, const QString& lane, const QAudioBuffer& buffer, qint64 offsetMs,
                       qint64 acceptedEndUs, bool audible, bool ready, const char* decision);
    // Writes the rows and the playback timing records into the working folder (GUI thread).
    static void write();

private:
    static void writeDocument(const QString& fileName, const QJsonArray& array);
};
