/*
 * Serves a file's peaks from memory, then from its peak file on disk, and otherwise queues a job;
 * one job runs at a time. With an Analysis the store only keeps the cache and queue and passes the
 * path on, while an inline store owns the decoder and fills the waveform itself. There startNext()
 * takes a job, startDecoding() resets the meter, consume() adds buffers and finish() seals the
 * result and schedules the next job. In both roles a set `current` means busy, and it must be
 * cleared before another job can start.
 */
#include "media/waveformstore.h"
#include "media/peakfile.h"
#include "media/waveformanalysis.h"

#include "app/i18n.h"

#include <QAudioDecoder>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

QString resolvedDirectory(const QString& cacheDirectory)
{
    if (!cacheDirectory.isEmpty())
        return cacheDirectory;
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/waveforms");
}

// Progress reaches the views at most this often while a file decodes.
constexpr int UpdateIntervalMs = 150;

} // namespace

WaveformStore::WaveformStore(QObject* parent, const QString& directory, bool inlineDecoder)
    : QObject(parent)
    , cacheDirectory(resolvedDirectory(directory))
{
    if (!inlineDecoder) {
        // No decoder exists in this role, so consume() is never connected; results arrive through
        // Analysis::publish().
        analysis = std::make_unique<Analysis>(this);
        return;
    }
    decoder = new QAudioDecoder(this);
    connect(decoder, &QAudioDecoder::bufferReady, this, &WaveformStore::consume);
    connect(decoder, &QAudioDecoder::finished, this, [this] { finish(QString()); });
    connect(decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), this,
            [this](QAudioDecoder::Error) { finish(decoder->errorString()); });
}

WaveformStore::~WaveformStore()
{
    // The analysis thread goes first: it still writes into waveforms of this store's jobs.
    analysis.reset();
    if (decoder) {
        // Disconnecting first keeps a late decoder signal from reaching finish(), which would
        // store a half-read file as a complete one.
        decoder->disconnect(this);
        delete decoder;
        decoder = nullptr;
    }
}

WaveformStore* WaveformStore::instance()
{
    static WaveformStore* const shared = new WaveformStore(QCoreApplication::instance(), QString());
    return shared;
}

QString WaveformStore::cacheKey(const QString& path)
{
    // Size and modification time are part of the key, so an edited file gets a new key and is
    // analysed again. A path that doesn't exist has an empty canonical path, so all such paths
    // hash "|0|0" and share one entry.
    const QFileInfo info(path);
    const bool exists = info.exists();
    const QString text = info.canonicalFilePath() + QLatin1Char('|') + QString::number(exists ? info.size() : 0)
        + QLatin1Char('|') + QString::number(exists ? info.lastModified(QTimeZone::UTC).toMSecsSinceEpoch() : 0);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString WaveformStore::cachePath(const QString& key) const
{
    return QDir(cacheDirectory).filePath(key + QStringLiteral(".peaks"));
}

bool WaveformStore::restore(const QString& key, Waveform& waveform) const
{
    return PeakFile::read(cachePath(key), waveform);
}

void WaveformStore::persist(const QString& key, const Waveform& waveform) const
{
    PeakFile::write(cachePath(key), waveform);
}

QSharedPointer<Waveform> WaveformStore::request(const QString& path)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QString key = cacheKey(path);
    if (const auto known = cache.constFind(key); known != cache.constEnd())
        return known.value();
    trim();
    auto waveform = QSharedPointer<Waveform>::create();
    cache.insert(key, waveform);
    const QFileInfo info(path);
    // The failed waveform stays cached too; once the file exists its key differs, so the error
    // doesn't stick.
    if (!info.isFile()) {
        waveform->ready = true;
        waveform->error = shown(QStringLiteral("Mediendatei nicht verfügbar"));
        trim();
        return waveform;
    }
    if (restore(key, *waveform)) {
        trim();
        return waveform;
    }
    queue.append(Job { info.absoluteFilePath(), key, waveform });
    // Starting from the event loop lets the caller receive the pending waveform first. Surplus
    // timers do no harm, because startNext() returns when a job is running or the queue is empty.
    QTimer::singleShot(0, this, &WaveformStore::startNext);
    return waveform;
}

// Drops ready waveforms in hash order, not by age: with 10 ready and a limit of 8, the first two
// met go. Views that hold one keep it alive through their shared pointer.
void WaveformStore::trim()
{
    qsizetype ready = 0;
    for (const auto& waveform : std::as_const(cache))
        ready += waveform->ready ? 1 : 0;
    for (auto it = cache.begin(); it != cache.end() && ready > MemoryCacheSize;) {
        if (it.value()->ready) {
            it = cache.erase(it);
            --ready;
        } else {
            ++it;
        }
    }
}

void WaveformStore::startNext()
{
    if (current || queue.isEmpty())
        return;
    const Job job = queue.takeFirst();
    current = job.waveform;
    currentKey = job.key;
    if (analysis)
        analysis->queue(job.path);
    else
        startDecoding(job);
}

void WaveformStore::startDecoding(const Job& job)
{
    meter.reset();
    updateTimer.start();
    decoder->setSource(QUrl::fromLocalFile(job.path));
    decoder->start();
}

void WaveformStore::consume()
{
    // The buffer is taken even when no job is current, so leftovers of a stopped decode are
    // drained and ignored.
    const QAudioBuffer buffer = decoder->read();
    if (!current)
        return;
    if (meter.measure(buffer, *current) == PeakMeter::Outcome::RateChanged) {
        finish(shown(QStringLiteral("Wechselnde Audio-Samplerate wird noch nicht unterstützt")));
        return;
    }
    if (updateTimer.elapsed() > UpdateIntervalMs) {
        updateTimer.restart();
        emit updated();
    }
}

void WaveformStore::finish(const QString& error)
{
    if (!current)
        return;
    // This reference keeps the waveform alive after `current` is cleared. Clearing comes before
    // stop(), so a signal raised by stopping finds no job and finish() returns at once.
    const QSharedPointer<Waveform> done = current;
    meter.flush(*done);
    done->ready = true;
    done->error = error;
    if (done->peaks.isEmpty() && error.isEmpty())
        done->error = shown(QStringLiteral("Keine Audiospur"));
    current.clear();
    if (decoder)
        decoder->stop();
    // Only error-free results reach the disk; a failed file is tried again once it has left the
    // memory cache.
    if (done->error.isEmpty())
        persist(currentKey, *done);
    trim();
    emit updated();
    QTimer::singleShot(0, this, &WaveformStore::startNext);
}

QString WaveformStore::shown(const QString& german) const
{
    return translates ? I18n::ui(german) : german;
}

void WaveformStore::insertForCheck(const QString& key, const QSharedPointer<Waveform>& waveform)
{
    cache.insert(key, waveform);
}

void WaveformStore::setCurrentForCheck(const QString& key, const QSharedPointer<Waveform>& waveform)
{
    current = waveform;
    currentKey = key;
    meter.reset();
}
