/*
 * Stores media files under names derived from their content, so a second file with the same bytes
 * costs a read but no second copy. One open source handle serves both the hashing and the copying;
 * the finished copy is then opened afresh and hashed. A digest enters the name table only once
 * both hashes agree, so later calls reuse a name without looking at the disk. Each failure ends
 * the call with a text from the message set the caller passed.
 */
#include "engine/collectedmedia.h"

#include "app/i18n.h"
#include "engine/filedigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 CopyBlockBytes = 1024 * 1024;

bool failWith(const QString& message, QString* error)
{
    *error = message;
    return false;
}

} // namespace

CollectedMedia::Messages CollectedMedia::cueMessages()
{
    return { QStringLiteral("Collect: "), I18n::ui(QStringLiteral("Medien-Prüfsumme kann nicht berechnet werden")),
             I18n::ui(QStringLiteral("Medien können nicht kopiert werden")),
             I18n::ui(QStringLiteral("Medien können nicht geprüft werden")),
             I18n::ui(QStringLiteral("Prüfung der Medienkopie fehlgeschlagen")) };
}

CollectedMedia::Messages CollectedMedia::trackMessages()
{
    return { QStringLiteral("Collect track: "), I18n::ui(QStringLiteral("Spur-Prüfsumme kann nicht berechnet werden")),
             I18n::ui(QStringLiteral("Spur kann nicht kopiert werden")),
             I18n::ui(QStringLiteral("Spur kann nicht geprüft werden")),
             I18n::ui(QStringLiteral("Spurprüfung fehlgeschlagen")) };
}

CollectedMedia::CollectedMedia(const QString& showFolder)
    : folder(showFolder)
{
}

bool CollectedMedia::add(const QString& sourcePath, const Messages& messages, QString* name, QString* error)
{
    // A pipe or a device would block the collect or stream without end; a folder is no medium.
    const QFileInfo info(sourcePath);
    // A path that does not exist passes here on purpose: opening it fails next and supplies the
    // system's own error text.
    if (info.exists() && !info.isFile())
        return failWith(messages.openPrefix + I18n::ui(QStringLiteral("Keine reguläre Datei")), error);
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failWith(messages.openPrefix + source.errorString(), error);
    const std::optional<QByteArray> digest = FileDigest::sha256(source);
    if (!digest)
        return failWith(messages.hash, error);
    // Stored names begin with "Media/", so an empty string can only mean unknown content. The
    // first source decides the suffix: equal bytes in a.wav and later b.wave both get the .wav
    // name.
    const QString known = namesByDigest.value(*digest);
    if (!known.isEmpty()) {
        *name = known;
        return true;
    }

    const QString stored = QStringLiteral("Media/") + QString::fromLatin1(digest->toHex()) + QLatin1Char('.') + info.suffix();
    const QString storedPath = QDir(folder).filePath(stored);
    // Copies from the file that was hashed, so a file swapped at its path meanwhile cannot
    // slip in; a file rewritten in place shows up in the check below.
    if (!copyTo(source, storedPath))
        return failWith(messages.copy, error);
    QFile copy(storedPath);
    if (!copy.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failWith(messages.verify, error);
    const std::optional<QByteArray> copyDigest = FileDigest::sha256(copy);
    if (!copyDigest)
        return failWith(messages.verify, error);
    if (*copyDigest != *digest)
        return failWith(messages.mismatch, error);
    namesByDigest.insert(*digest, stored);
    *name = stored;
    return true;
}

bool CollectedMedia::copyTo(QFile& source, const QString& targetPath) const
{
    QFile target(targetPath);
    // The hash has already read the source, hence the rewind. NewOnly refuses an existing target,
    // which then stays as it is.
    if (!source.seek(0) || !target.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return false;
    QByteArray block(CopyBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 count = source.read(block.data(), block.size());
        if (count == 0)
            return true;
        // A short write counts as a failure too, and the partial file is removed.
        if (count < 0 || target.write(block.constData(), count) != count) {
            target.remove();
            return false;
        }
    }
}
