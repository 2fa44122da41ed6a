#pragma once

#include "media/waveformstore.h"

#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QThread>

// The background side of a store: an inline store living on the "Waveform analysis" thread
// decodes; its newest state crosses back to the owner as one coalesced queued publish.
// Crossings are queued calls only; `mutex` guards `snapshot` and `publishPending` and is never
// held while store code runs.
class WaveformStore::Analysis
{
public:
    explicit Analysis(WaveformStore* owner);
    // Quits the thread's event loop and waits for it; the thread's end deletes the worker with
    // the inner store and its decoder. An interrupted job is never written to disk.
    ~Analysis();

    // Owner's thread: asks the analysis thread for the file's waveform.
    void queue(const QString& path);

private:
    void request(const QString& path); // analysis thread
    void takeSnapshot();               // analysis thread
    void publish();                    // owner's thread

    WaveformStore* owner;
    QThread thread;
    QObject* worker = nullptr;
    WaveformStore* inner = nullptr;
    QSharedPointer<Waveform> innerCurrent;
    QMutex mutex;
    Waveform snapshot;
    bool publishPending = false;
};
