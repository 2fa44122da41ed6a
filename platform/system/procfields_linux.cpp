/*
 * Reads small system text files and splits their lines into name, value and unit. kibibytes()
 * looks up one line by name through fields(), while bytes() scales a single field by its unit.
 */
#include "platform/system/procfields.h"

#include <QFile>

namespace ProcFields {

namespace {

constexpr qint64 MaximumBytes = 64 * 1024;

}

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    // Unbuffered: these files are generated on each read and their reported size is 0.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return file.read(MaximumBytes);
}

QList<Field> fields(const QByteArray& text)
{
    QList<Field> result;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QList<QByteArray> words = line.mid(colon + 1).simplified().split(' ');
        // value() yields an empty array for a missing word, so "Threads: 4" gets an empty unit
        // instead of reading past the list.
        result.append({ line.left(colon), words.value(0), words.value(1) });
    }
    return result;
}

std::optional<qint64> kibibytes(const QByteArray& text, const QByteArray& name)
{
    for (const Field& field : fields(text)) {
        if (field.name != name)
            continue;
        // The first line of that name decides: an unusable value there ends the search.
        bool ok = false;
        const qint64 value = field.value.toLongLong(&ok);
        if (!ok || value < 0 || field.unit != "kB")
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

quint64 bytes(const Field& field)
{
    bool ok = false;
    const quint64 value = field.value.toULongLong(&ok);
    if (!ok)
        return 0;
    const QByteArray unit = field.unit.toLower();
    // Decimal-looking units also count in steps of 1024: 2 kB gives 2048.
    if (unit == "kb" || unit == "kib")
        return value << 10;
    if (unit == "mb" || unit == "mib")
        return value << 20;
    if (unit == "gb" || unit == "gib")
        return value << 30;
    // A missing unit, or one not matched above, leaves the number as it is.
    return value;
}

}
