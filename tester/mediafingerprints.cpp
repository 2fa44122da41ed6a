#include "tester/mediafingerprints.h"

#include "engine/mediaformats.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

namespace MediaFingerprints {

namespace {

constexpr qint64 HashBlockBytes = 4 * 1024 * 1024;
constexpr int DurationWaitMs = 15000;

// Empty when the file cannot be opened or a read fails before its end.
QString contentHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray block = file.read(HashBlockBytes);
        if (block.isEmpty())
            return {};
        hash.addData(block);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return QString::fromLatin1(hash.result().toHex());
}

}

Result fingerprint(const QStringList& mediaFiles, const QString& mediaFolder, const DurationProbe& duration)
{
    Result result;
    const QDir folder(mediaFolder);
    for (const QString& path : mediaFiles) {
        if (MediaFormats::isImage(path))
            continue;
        const qint64 ms = duration(path);
        result.durations.insert(path, ms);
        result.records.append(QJsonObject{ { QStringLiteral("file"), folder.relativeFilePath(path) },
                                           { QStringLiteral("bytes"), QFileInfo(path).size() },
                                           { QStringLiteral("durationMs"), ms },
                                           { QStringLiteral("sha256"), contentHash(path) } });
    }
    return result;
}

qint64 playerDuration(const QString& path)
{
    QMediaPlayer player;
    player.setSource(QUrl::fromLocalFile(path));
    if (player.duration() < 1) {
        QEventLoop loop;
        QObject::connect(&player, &QMediaPlayer::durationChanged, &loop, [&loop](qint64 ms) {
            if (ms > 0)
                loop.quit();
        });
        QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(DurationWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const qint64 ms = player.duration();
    player.setSource(QUrl());
    return ms;
}

}
