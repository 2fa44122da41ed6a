/*
 * Feeds a device to SHA-256 block by block until a read yields nothing.
 */
#include "engine/filedigest.h"

#include <QCryptographicHash>

namespace FileDigest {

namespace {

constexpr qint64 BlockBytes = 1024 * 1024;

} // namespace

std::optional<QByteArray> sha256(QIODevice& device)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(BlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 count = device.read(block.data(), block.size());
        // A failed read throws the partial hash away, so a truncated digest never reaches the
        // caller.
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        // Only the bytes just read count; the rest of the block is uninitialized or left over.
        hash.addData(QByteArrayView(block.constData(), count));
    }
    return hash.result();
}

}
