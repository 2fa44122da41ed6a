#include "media/waveformanalysis.h"

#include "app/crashdiagnostics.h"
#include "app/i18n.h"
#include "platform/system/realtimethread.h"

#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

WaveformStore::Analysis::Analysis(WaveformStore* store)
    : owner(store)
{
    worker = new QObject;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.setObjectName(QStringLiteral("Waveform analysis"));
    thread.start(QThread::LowPriority);
    const QString directory = owner->directory();
    QMetaObject::invokeMethod(worker, [this, directory] {
        // The start's priority has no effect on a normal thread here; the thread lowers itself
        // before its first file, so decoding never takes a processor from playback or the window.
        lowerCurrentThreadPriority();
        CrashDiagnostics::guardCurrentThread();
        inner = new WaveformStore(worker, directory, true);
        inner->translates = false;
        QObject::connect(inner, &WaveformStore::updated, worker, [this] { takeSnapshot(); });
    }, Qt::QueuedConnection);
}

WaveformStore::Analysis::~Analysis()
{
    thread.quit();
    thread.wait();
}

void WaveformStore::Analysis::queue(const QString& path)
{
    QMetaObject::invokeMethod(worker, [this, path] { request(path); }, Qt::QueuedConnection);
}

void WaveformStore::Analysis::request(const QString& path)
{
    innerCurrent = inner->request(path);
    takeSnapshot();
}

void WaveformStore::Analysis::takeSnapshot()
{
    if (!innerCurrent)
        return;
    QMutexLocker lock(&mutex);
    snapshot = *innerCurrent;
    if (publishPending)
        return;
    publishPending = true;
    QMetaObject::invokeMethod(owner, [this] { publish(); }, Qt::QueuedConnection);
}

void WaveformStore::Analysis::publish()
{
    Waveform state;
    {
        QMutexLocker lock(&mutex);
        state = std::move(snapshot);
        snapshot = Waveform();
        publishPending = false;
    }
    if (!owner->current)
        return;
    Waveform& target = *owner->current;
    target.peaks = std::move(state.peaks);
    // Texts of our own arrive in German and are shown in the interface language; the decoder's
    // own messages are not in the catalog and pass unchanged.
    target.error = I18n::ui(state.error);
    target.durationUs = state.durationUs;
    target.channels = state.channels;
    target.ready = state.ready;
    if (state.ready) {
        owner->current.clear();
        owner->trim();
    }
    const QPointer<WaveformStore> alive(owner);
    emit owner->updated();
    if (state.ready && alive)
        QTimer::singleShot(0, owner, &WaveformStore::startNext);
}
