#pragma once

#include "media/peakmeter.h"
#include "media/waveform.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

class QAudioDecoder;

// Turns the audio of media files into shared waveforms for the views that draw them: from a
// small memory cache, from the peak files on disk, or by decoding, one file at a time in the
// order asked. The process-wide store decodes on its own low-priority "Waveform analysis"
// thread and hands results back by queued calls; an inline store decodes on its own thread.
// Public members are called on the thread that owns the store; views keep the returned
// waveform and redraw on updated().
class WaveformStore : public QObject
{
    Q_OBJECT

public:
    class Analysis;

    struct Job
    {
        QString path;
        QString key;
        QSharedPointer<Waveform> waveform;
    };

    // At most this many ready waveforms stay in memory; pending ones are never dropped.
    static constexpr int MemoryCacheSize = 8;

    // An empty `cacheDirectory` means the per-user cache location plus "/waveforms".
    WaveformStore(QObject* parent, const QString& cacheDirectory, bool inlineDecoder = false);
    ~WaveformStore() override;

    static WaveformStore* instance();

    // The waveform of the file, never null: ready at once from memory or disk, or pending while
    // it is analysed. A missing file gives a ready waveform with the unavailable-file error.
    QSharedPointer<Waveform> request(const QString& path);

    static QString cacheKey(const QString& path);
    QString cachePath(const QString& key) const;
    QString directory() const { return cacheDirectory; }
    bool restore(const QString& key, Waveform& waveform) const;
    void persist(const QString& key, const Waveform& waveform) const;

    // Completes the current job with `error` (empty for success): marks it ready, stores a
    // successful result on disk, trims the memory cache, reports and starts the next job.
    void finish(const QString& error);
    void trim();

    bool decodesInline() const { return decoder != nullptr; }
    bool hasAnalysis() const { return analysis != nullptr; }
    int memoryCacheCount() const { return int(cache.size()); }
    bool inMemory(const QString& key) const { return cache.contains(key); }
    // For the self-checks: puts a waveform into the memory cache, and makes one the current job.
    void insertForCheck(const QString& key, const QSharedPointer<Waveform>& waveform);
    void setCurrentForCheck(const QString& key, const QSharedPointer<Waveform>& waveform);

signals:
    void updated();

private:
    friend class Analysis;

    void startNext();
    void startDecoding(const Job& job);
    // A text for the views: translated here, unless this store works for an Analysis, whose
    // owner translates on its own thread (the interface language belongs to the GUI thread).
    QString shown(const QString& german) const;
    void consume();

    QHash<QString, QSharedPointer<Waveform>> cache;
    QList<Job> queue;
    std::unique_ptr<Analysis> analysis;
    QAudioDecoder* decoder = nullptr;
    QSharedPointer<Waveform> current;
    QString currentKey;
    PeakMeter meter;
    QElapsedTimer updateTimer;
    QString cacheDirectory;
    bool translates = true;
};
