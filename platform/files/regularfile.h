#pragma once

#include <QFile>
#include <QString>

// Opening a file of a cache folder for reading without trusting what stands at its name. A named
// pipe there would block an ordinary open until a writer comes, and a device would be read as
// if it were data.
namespace RegularFile {

// Opens `path` read-only into `file` when it is a regular file (a link is followed to what it
// names). The open itself never waits, and the type is taken from what was opened, so nothing
// swapped in between the check and the open gets through. False for anything else or a
// missing file; `file` is then left closed.
bool openForReading(QFile& file, const QString& path);

}
