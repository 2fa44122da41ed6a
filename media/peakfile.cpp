/*
 * Stores an analysed waveform on disk and loads it back. Saving prunes the folder until the new
 * file fits, streams header and peaks into a hidden temporary and renames that over the target.
 * Loading checks the header before using its peak count and gathers the peaks in a local list, so
 * the caller's waveform changes only after the last read has succeeded. Both directions share one
 * stream setup, and the writer's field order must match the reader's.
 */
#include "media/peakfile.h"
#include "media/cachebudget.h"

#include "platform/files/regularfile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cmath>
#include <cstdio>

namespace PeakFile {

namespace {

constexpr quint32 Magic = 0x4C4D5733; // "LMW3"
// Magic 4, duration 8, channels 4 and count 4 bytes; a header field added in writeContent must be
// added here too.
constexpr qint64 HeaderBytes = 20;

void prepare(QDataStream& stream)
{
    stream.setByteOrder(QDataStream::BigEndian);
    // A QDataStream otherwise writes floats as 8-byte doubles, which would double the 64 bytes per
    // peak that bytesFor counts on.
    stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
}

bool roomFor(const QString& folder, qint64 neededBytes)
{
    static const QRegularExpression pattern(namePattern());
    const CacheBudget::Result result = CacheBudget::prune(folder, FolderBudgetBytes, neededBytes, {}, pattern);
    // prune also answers ok when it ran out of deletable files, so the fit has to be checked again
    // here.
    return result.ok && result.usedBytes + neededBytes <= FolderBudgetBytes;
}

void writeContent(QDataStream& stream, const Waveform& waveform)
{
    prepare(stream);
    stream << Magic << qint64(waveform.durationUs) << qint32(waveform.channels) << qint32(waveform.peaks.size());
    for (const WavePeak& peak : waveform.peaks) {
        for (int channel = 0; channel < WavePeak::Channels; ++channel)
            stream << peak.minimum[channel] << peak.maximum[channel];
    }
}

bool readPeaks(QDataStream& stream, quint32 count, QList<WavePeak>& peaks)
{
    peaks.reserve(count);
    for (quint32 index = 0; index < count; ++index) {
        WavePeak peak;
        for (int channel = 0; channel < WavePeak::Channels; ++channel) {
            stream >> peak.minimum[channel] >> peak.maximum[channel];
            if (!std::isfinite(peak.minimum[channel]) || !std::isfinite(peak.maximum[channel]))
                return false;
        }
        // A read past the end yields zeros, which pass the finite test; only the status reveals a
        // truncated file.
        if (stream.status() != QDataStream::Ok)
            return false;
        peaks.append(peak);
    }
    return true;
}

} // namespace

QString namePattern()
{
    return QStringLiteral("^[0-9a-f]{64}\\.peaks$");
}

qint64 bytesFor(qsizetype peakCount)
{
    // 64 is 8 channels x 2 floats x 4 bytes, so 1000 peaks take 64020 bytes.
    return HeaderBytes + 64 * qint64(peakCount);
}

void write(const QString& path, const Waveform& waveform)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder) || !roomFor(folder, bytesFor(waveform.peaks.size())))
        return;
    // The file is made new inside the folder and renamed over the name, which replaces
    // whatever stands there (a link included) instead of writing where it points. A hidden
    // name keeps the unfinished file out of the budget's listing.
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral(".peaks-XXXXXX")));
    if (!file.open())
        return;
    QDataStream stream(&file);
    writeContent(stream, waveform);
    // Flushing brings out a failed write, such as on a full disk, while the old file still stands.
    // Returning early lets the destructor delete the temporary.
    if (stream.status() != QDataStream::Ok || !file.flush())
        return;
    file.close();
    // std::rename is rename(2) here: it replaces the name itself, atomically.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target.absoluteFilePath()).constData()) == 0)
        file.setAutoRemove(false);
}

bool read(const QString& path, Waveform& target)
{
    QFile file;
    if (!RegularFile::openForReading(file, path) || file.size() > MaximumFileBytes)
        return false;
    QDataStream stream(&file);
    prepare(stream);
    quint32 magic = 0;
    qint64 durationUs = 0;
    qint32 channels = 0;
    quint32 count = 0;
    stream >> magic >> durationUs >> channels >> count;
    // The count is written signed but read unsigned, so a negative one turns huge and fails the
    // limit before readPeaks reserves memory for it.
    if (stream.status() != QDataStream::Ok || magic != Magic || count > quint32(Waveform::MaximumPeaks)
        || channels < 1 || channels > WavePeak::Channels || durationUs <= 0)
        return false;
    QList<WavePeak> peaks;
    if (!readPeaks(stream, count, peaks))
        return false;
    target.peaks = std::move(peaks);
    target.durationUs = durationUs;
    target.channels = channels;
    target.ready = true;
    return true;
}

}
