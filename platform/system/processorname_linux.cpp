#include "platform/system/processorname.h"

#include "platform/system/procfields.h"

#include <QList>

namespace ProcessorName {

namespace {

// The value of the first "key<tabs or spaces>: value" line of that key.
QByteArray firstValue(const QList<QByteArray>& lines, const QByteArray& key)
{
    for (const QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed() == key)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

}

QString read(const QString& procRoot)
{
    // The first processor's block comes first, well within the part of the file that is read.
    const QList<QByteArray> lines = ProcFields::readSmallFile(procRoot + QStringLiteral("/cpuinfo")).split('\n');
    QByteArray name = firstValue(lines, "model name");
    if (name.isEmpty())
        name = firstValue(lines, "Hardware");
    return QString::fromUtf8(name).simplified();
}

}
