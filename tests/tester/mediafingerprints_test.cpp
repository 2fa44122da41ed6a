// The reference media record: paths below the media folder, sizes, durations and content hashes
// of every file but the images; a file that cannot be read keeps its record with an empty hash.
#include "tester/mediafingerprints.h"

#include "mediafixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}

class MediaFingerprintsTest : public QObject
{
    Q_OBJECT

private slots:
    void recordsEveryNonImageFile()
    {
        QTemporaryDir media;
        // Larger than one hashing block, so the blocks must join up to the whole file's hash.
        const QByteArray big(4 * 1024 * 1024 + 123, 'v');
        write(media.filePath("sub/clip one.mp4"), big);
        write(media.filePath("still.png"), "png");
        write(media.filePath("a.mov"), "mov");
        const QStringList files{ media.filePath("a.mov"), media.filePath("still.png"), media.filePath("sub/clip one.mp4"),
                                 media.filePath("gone.mp4") };
        QStringList probed;
        const MediaFingerprints::Result result = MediaFingerprints::fingerprint(files, media.path(), [&probed](const QString& path) {
            probed << QFileInfo(path).fileName();
            return qint64(probed.size() * 1000);
        });
        QCOMPARE(probed, QStringList({ "a.mov", "clip one.mp4", "gone.mp4" }));
        QCOMPARE(result.records.size(), 3);
        const QJsonObject clip = result.records.at(1).toObject();
        QCOMPARE(clip["file"].toString(), QString("sub/clip one.mp4"));
        QCOMPARE(clip["bytes"].toInteger(), qint64(big.size()));
        QCOMPARE(clip["durationMs"].toInteger(), 2000);
        QCOMPARE(clip["sha256"].toString(),
                 QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(result.records.at(2).toObject()["sha256"].toString(), QString());
        QCOMPARE(result.durations.value(media.filePath("sub/clip one.mp4")), 2000);
    }

    void playerLearnsDuration()
    {
        QTemporaryDir media;
        const QString clip = MediaFixtures::videoWithAudio(QDir(media.path()));
        QVERIFY(!clip.isEmpty());
        const qint64 ms = MediaFingerprints::playerDuration(clip);
        QVERIFY2(ms >= 1900 && ms <= 2100, qPrintable(QString::number(ms)));
        write(media.filePath("broken.mp4"), "not a video");
        QVERIFY(MediaFingerprints::playerDuration(media.filePath("broken.mp4")) <= 0);
    }
};

QTEST_MAIN(MediaFingerprintsTest)
#include "mediafingerprints_test.moc"
