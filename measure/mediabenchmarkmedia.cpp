/*
 * Collects a folder's playable files into a visual and an audio list and deals them out to
 * numbered players. scan() fills and sorts both lists; visualFor() and audioFor() then only read
 * them, wrapping round when there are more players than files.
 */
#include "measure/mediabenchmarkmedia.h"

#include "engine/mediaformats.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace {

// Whole paths are compared, folders included. Paths that differ only in case keep the order in
// which the scan found them.
void sortCaseInsensitively(QStringList& list)
{
    std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
}

} // namespace

const QStringList& MediaBenchmarkMedia::audioSuffixes()
{
    // Entries must be lower case, because scan() lowers a suffix before looking it up: "Take.WAV"
    // is found as "wav".
    static const QStringList suffixes { "wav", "wave", "mp3", "flac", "aac", "m4a", "ogg", "oga", "opus",
                                        "aiff", "aif", "wma", "ac3", "eac3", "aifc", "caf", "alac" };
    return suffixes;
}

MediaBenchmarkMedia MediaBenchmarkMedia::scan(const QString& folder)
{
    MediaBenchmarkMedia media;
    // A path that is not a folder gives two empty lists.
    if (!QFileInfo(folder).isDir())
        return media;
    const QStringList videoSuffixes = MediaFormats::videoExtensions();
    QDirIterator files(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString suffix = files.fileInfo().suffix().toLower();
        // The visual test comes first, so a suffix known to both sides counts as visual only.
        if (MediaFormats::isImage(path) || videoSuffixes.contains(suffix))
            media.visualFiles.append(path);
        else if (audioSuffixes().contains(suffix))
            media.audioFiles.append(path);
    }
    sortCaseInsensitively(media.visualFiles);
    sortCaseInsensitively(media.audioFiles);
    return media;
}

QString MediaBenchmarkMedia::visualFor(int player, int sourceIndex, bool repeatSource) const
{
    const qsizetype count = visualFiles.size();
    // Needs at least one visual file. With five files, index 9 is held to 4; from index 3, player
    // 4 gets (3 + 4) % 5 = 2, or 3 when the source is repeated.
    const qsizetype start = std::clamp<qsizetype>(sourceIndex, 0, count - 1);
    return visualFiles.at((start + (repeatSource ? 0 : player)) % count);
}

QString MediaBenchmarkMedia::audioFor(int player) const
{
    return audioFiles.isEmpty() ? QString() : audioFiles.at(player % audioFiles.size());
}
