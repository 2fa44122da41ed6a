#pragma once

#include <QJsonObject>
#include <QString>

// The JSON reports the engine leaves for the tester (a case's send and receive reports, the
// output probe's inventory). They come from another process that may have been killed mid-write
// or gone wrong, so a file larger than its kind can be is not read into memory at all.
namespace EngineReportFile {

// The JSON object in the file; empty when it cannot be read, is larger than the limit or holds
// no object.
QJsonObject read(const QString& path, qint64 limitBytes);

}
