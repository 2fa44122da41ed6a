#include "platform/system/procfields.h"

#include <QFile>
#include <QList>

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

std::optional<qint64> kibibytes(const QByteArray& text, const QByteArray& name)
{
    const QByteArray key = name + ':';
    qsizetype at = text.startsWith(key) ? 0 : text.indexOf('\n' + key);
    if (at < 0)
        return std::nullopt;
    if (at > 0)
        ++at;
    const qsizetype lineEnd = text.indexOf('\n', at);
    const QList<QByteArray> words = text.mid(at + key.size(), lineEnd < 0 ? -1 : lineEnd - at - key.size()).simplified().split(' ');
    bool ok = false;
    const qint64 value = words.value(0).toLongLong(&ok);
    if (!ok || value < 0 || words.value(1) != "kB")
        return std::nullopt;
    return value;
}

}
