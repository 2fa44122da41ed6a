/*
 * Collects one JSON row per decoded buffer while the trace is on, then writes the rows and the
 * playback timing events to two JSON files in the working folder. record and write share the row
 * array, which the mutex guards, while the switch and the time origin are set during static
 * initialization. write leaves the rows in place, so a later call writes them again along with
 * those added since.
 */
#include "output/looppcmdiagnostics.h"

#include "app/playbackdiagnostics.h"

#include <QAudioBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QtGlobal>

bool LoopPcmDiagnostics::enabled = LoopPcmDiagnostics::enabledByEnvironment();
std::chrono::steady_clock::time_point LoopPcmDiagnostics::origin = std::chrono::steady_clock::now();
QJsonArray LoopPcmDiagnostics::rows;
QMutex LoopPcmDiagnostics::mutex;

bool LoopPcmDiagnostics::enabledByEnvironment()
{
    // An unset or non-numeric variable reads as 0 and leaves the trace off, as does any number
    // other than 1.
    return qEnvironmentVariableIntValue("LUMORIN_TRACE_LOOP_PCM") == 1;
}

void LoopPcmDiagnostics::record(const QString& cycle, const QString& lane, const QAudioBuffer& buffer,
                                qint64 offsetMs, qint64 acceptedEndUs, bool audible, bool ready,
                                const char* decision)
{
    if (!enabled)
        return;
    QMutexLocker lock(&mutex);
    // The first 2048 buffers are kept and later ones dropped, which bounds memory in a long run.
    if (rows.size() >= RowLimit)
        return;
    // Read under the lock, so rows are stored in order of arrival time; a wait for the lock counts
    // into that time.
    const auto arrival = std::chrono::steady_clock::now() - origin;
    rows.append(QJsonObject{
        {QStringLiteral("arrivalUs"), qint64(std::chrono::duration_cast<std::chrono::microseconds>(arrival).count())},
        {QStringLiteral("cycle"), cycle},
        {QStringLiteral("lane"), lane},
        {QStringLiteral("startUs"), buffer.startTime()},
        {QStringLiteral("durationUs"), buffer.duration()},
        {QStringLiteral("frames"), buffer.frameCount()},
        {QStringLiteral("offsetMs"), offsetMs},
        {QStringLiteral("acceptedEndUs"), acceptedEndUs},
        {QStringLiteral("audible"), audible},
        {QStringLiteral("ready"), ready},
        {QStringLiteral("decision"), QString::fromUtf8(decision ? decision : "")},
    });
}

void LoopPcmDiagnostics::write()
{
    if (!enabled)
        return;
    // Held through both file writes, so a decoding thread that enters record meanwhile waits for
    // the disk.
    QMutexLocker lock(&mutex);
    writeDocument(QStringLiteral("cue-pcm-trace.json"), rows);
    // The timing records are written only on this (the application) thread, so they are read
    // here without their owner's lock.
    QJsonArray events;
    for (const QJsonObject& event : PlaybackDiagnostics::events)
        events.append(event);
    writeDocument(QStringLiteral("cue-playback-clock-trace.json"), events);
}

void LoopPcmDiagnostics::writeDocument(const QString& fileName, const QJsonArray& array)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("Loop PCM trace: cannot open %s for writing: %s", qPrintable(file.fileName()),
                 qPrintable(file.errorString()));
        return;
    }
    const QByteArray document = QJsonDocument(array).toJson(QJsonDocument::Indented);
    // QFile buffers its writes, so a full disk may show only at the flush.
    if (file.write(document) != document.size() || !file.flush())
        qWarning("Loop PCM trace: could not write all of %s: %s", qPrintable(file.fileName()),
                 qPrintable(file.errorString()));
}
