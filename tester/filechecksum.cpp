/*
 * Feeds the file to the hash in blocks of 4 MiB; an empty file gives the hash of no data, not an
 * empty string.
 */
#include "tester/filechecksum.h"

#include <QCryptographicHash>
#include <QFile>

namespace FileChecksum {

namespace {

constexpr qint64 BlockBytes = 4 * 1024 * 1024;

}

QString sha256(const QString& path, const std::function<void()>& betweenBlocks)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray block = file.read(BlockBytes);
        // Nothing read before the end is an error; going on could loop forever.
        if (block.isEmpty())
            return {};
        hash.addData(block);
        if (betweenBlocks)
            betweenBlocks();
    }
    return QString::fromLatin1(hash.result().toHex());
}

}
