#pragma once

#include <QString>
#include <QStringList>

// The runtime libraries that decide how the engine decodes media: Qt's FFmpeg media plugin, the
// FFmpeg video codec library and Qt Multimedia, under their names on this system. Each is looked
// for beside the engine first (a bundled runtime wins, as it does when the engine loads), then in
// the given folders in order. A path is empty when the library is in none of them.
namespace RuntimeLibraries {

struct Paths
{
    QString qtPlugin;
    QString avcodec;
    QString qtMultimedia;
};

// `folders`: where the system keeps Qt's plugins and its shared libraries.
Paths locate(const QString& engineFolder, const QStringList& folders);

// Qt's plugin folder and library folder of the running Qt.
QStringList systemFolders();

}
