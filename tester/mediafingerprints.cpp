/*
 * Builds one JSON record per file, asking the given probe for the duration first and hashing the
 * file after that. playerDuration() fits as such a probe: it turns the player's asynchronous
 * loading into a plain call by running a local event loop.
 */
#include "tester/mediafingerprints.h"

#include "engine/mediaformats.h"
#include "tester/filechecksum.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

namespace MediaFingerprints {

namespace {

constexpr int DurationWaitMs = 15000;

void letTheWindowPaint()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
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
                                           { QStringLiteral("sha256"), FileChecksum::sha256(path, letTheWindowPaint) } });
    }
    return result;
}

qint64 playerDuration(const QString& path)
{
    QMediaPlayer player;
    player.setSource(QUrl::fromLocalFile(path));
    // The loop ends on a positive duration, an error or the timeout, whichever comes first; after
    // the last two the value read below may still be 0.
    if (player.duration() < 1) {
        QEventLoop loop;
        QObject::connect(&player, &QMediaPlayer::durationChanged, &loop, [&loop](qint64 ms) {
            if (ms > 0)
                loop.quit();
        });
        QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
        // The loop is the timer's context, so a timeout still pending dies with it.
        QTimer::singleShot(DurationWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const qint64 ms = player.duration();
    player.setSource(QUrl());
    return ms;
}

}
