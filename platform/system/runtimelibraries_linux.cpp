/*
 * Finds three media libraries by searching the engine's folder and then the given folders. Two
 * have a fixed relative name, for which the first existing file wins; the codec library carries a
 * number in its name and is matched by pattern. Each search runs on its own, so the paths may come
 * from different folders.
 */
#include "platform/system/runtimelibraries.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>

#include <algorithm>

namespace RuntimeLibraries {

namespace {

QString firstFile(const QStringList& folders, const QString& relativePath)
{
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(relativePath);
        // isFile() follows symbolic links, so a link to a library counts as well.
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

// The codec library is named by its ABI number ("libavcodec.so.61"); the highest one found in the
// first folder that has any is the one the engine would load.
QString codecLibrary(const QStringList& folders)
{
    // The anchored pattern leaves out longer names such as libavcodec.so.61.3.100, which the
    // wildcard below also lists.
    static const QRegularExpression soname(QStringLiteral("^libavcodec\\.so\\.(\\d+)$"));
    for (const QString& folder : folders) {
        // Staying at -1 means no match, and the next folder is tried. Numbers are compared as
        // integers, so 100 beats 61.
        int best = -1;
        for (const QString& entry : QDir(folder).entryList({ QStringLiteral("libavcodec.so.*") }, QDir::Files)) {
            const QRegularExpressionMatch match = soname.match(entry);
            if (match.hasMatch())
                best = std::max(best, match.captured(1).toInt());
        }
        if (best >= 0)
            return QDir(folder).filePath(QStringLiteral("libavcodec.so.%1").arg(best));
    }
    return {};
}

}

Paths locate(const QString& engineFolder, const QStringList& folders)
{
    const QStringList searched = QStringList{ engineFolder } + folders;
    return { firstFile(searched, QStringLiteral("multimedia/libffmpegmediaplugin.so")), codecLibrary(searched),
             firstFile(searched, QStringLiteral("libQt6Multimedia.so.6")) };
}

QStringList systemFolders()
{
    return { QLibraryInfo::path(QLibraryInfo::PluginsPath), QLibraryInfo::path(QLibraryInfo::LibrariesPath) };
}

}
