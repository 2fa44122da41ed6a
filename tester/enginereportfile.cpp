/*
 * Checks the size before reading and caps the read as well; unparsable bytes end as an empty
 * object.
 */
#include "tester/enginereportfile.h"

#include <QFile>
#include <QJsonDocument>

namespace EngineReportFile {

QJsonObject read(const QString& path, qint64 limitBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limitBytes)
        return {};
    return QJsonDocument::fromJson(file.read(limitBytes)).object();
}

}
