#include "media/cachebudget.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace CacheBudget {

namespace {

bool qualifies(const QString& folder, qint64 budgetBytes, qint64 neededBytes)
{
    const QFileInfo info(folder);
    return !folder.isEmpty() && info.exists() && info.isDir() && !reachedThroughLink(folder) && budgetBytes >= 0
        && neededBytes >= 0;
}

// Regular files of the folder, oldest first; equal times in descending order of name.
QFileInfoList listOldestFirst(const QString& canonicalFolder)
{
    QFileInfoList files = QDir(canonicalFolder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const qint64 ta = a.lastModified(QTimeZone::UTC).toMSecsSinceEpoch();
        const qint64 tb = b.lastModified(QTimeZone::UTC).toMSecsSinceEpoch();
        if (ta != tb)
            return ta < tb;
        return a.fileName() > b.fileName();
    });
    return files;
}

bool isProtected(const QFileInfo& file, const QStringList& protectedAbsolute)
{
    const QString path = file.absoluteFilePath();
    return std::any_of(protectedAbsolute.begin(), protectedAbsolute.end(), [&path](const QString& entry) {
        return path.compare(entry, Qt::CaseInsensitive) == 0;
    });
}

// A name in the listing may still lead elsewhere (a hard-to-see link swapped in meanwhile):
// only a file whose canonical path lies directly in the folder is ours to delete.
bool liesIn(const QFileInfo& file, const QString& canonicalFolder)
{
    const QString canonical = file.canonicalFilePath();
    return !canonical.isEmpty() && QFileInfo(canonical).absolutePath() == canonicalFolder;
}

} // namespace

bool reachedThroughLink(const QString& folder)
{
    // "link/" or "link/." name the link's target: the system follows a link that a separator
    // or a dot comes after, so the link itself is only seen once those are cleaned away.
    const QFileInfo cleaned(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    if (cleaned.isSymLink() || cleaned.isJunction())
        return true;
    const QFileInfo given(folder);
    if (!given.exists())
        return false;
    // The folder the system reaches must be the one of that name in its parent: ".." after a
    // link, which cleaning takes away by text, would otherwise lead somewhere else. Links in
    // the folders above are allowed, as they are where the user's cache itself lies elsewhere.
    const QString reached = given.canonicalFilePath();
    const QString parent = QFileInfo(cleaned.absolutePath()).canonicalFilePath();
    return reached.isEmpty() || parent.isEmpty() || reached != QDir(parent).filePath(cleaned.fileName());
}

Result prune(const QString& folder, qint64 budgetBytes, qint64 neededBytes, const QStringList& protectedPaths,
             const QRegularExpression& fileNamePattern)
{
    Result result;
    if (!qualifies(folder, budgetBytes, neededBytes))
        return result;
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty())
        return result;
    result.ok = true;

    QStringList protectedAbsolute;
    for (const QString& path : protectedPaths) {
        if (!path.isEmpty())
            protectedAbsolute << QFileInfo(path).absoluteFilePath();
    }

    const QFileInfoList files = listOldestFirst(canonicalFolder);
    for (const QFileInfo& file : files)
        result.usedBytes += file.size();
    for (const QFileInfo& file : files) {
        if (neededBytes + result.usedBytes <= budgetBytes)
            break;
        if (isProtected(file, protectedAbsolute) || !fileNamePattern.match(file.fileName()).hasMatch()
            || !liesIn(file, canonicalFolder))
            continue;
        const qint64 size = file.size();
        if (!QFile::remove(file.absoluteFilePath()))
            continue;
        result.usedBytes -= size;
        result.removedBytes += size;
        ++result.removedCount;
    }
    return result;
}

}
