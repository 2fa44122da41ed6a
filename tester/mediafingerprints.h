#pragma once

#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <functional>

// The reference media of a run, recorded so that two machines' reports can be compared on the
// same files: each non-image file's path below the media folder, size, duration and SHA-256.
// Files are only read, block by block with a fixed buffer, never loaded whole; pending events
// (user input excluded) are processed between blocks so the window keeps painting.
namespace MediaFingerprints {

// Duration of a medium in ms; 0 or less when none could be learned.
using DurationProbe = std::function<qint64(const QString& path)>;

struct Result
{
    QJsonArray records;
    QHash<QString, qint64> durations; // full path to ms
};

Result fingerprint(const QStringList& mediaFiles, const QString& mediaFolder, const DurationProbe& duration);

// The duration as a media player learns it, waiting at most 15 s for it.
qint64 playerDuration(const QString& path);

}
