#include "media/waveformstore.h"

#include "mediafixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

// The peak store as the views use it: files decoded in the background, results coming back as
// updates, the disk cache, and files that end in an error instead of holding the queue.

namespace {

constexpr int Patience = 60000;

bool waitReady(const QList<QSharedPointer<Waveform>>& waveforms, int timeoutMs = Patience)
{
    return QTest::qWaitFor([&] {
        return std::all_of(waveforms.begin(), waveforms.end(), [](const auto& waveform) { return waveform->ready; });
    }, timeoutMs);
}

float largestMaximum(const Waveform& waveform, int channel)
{
    float largest = 0.0f;
    for (const WavePeak& peak : waveform.peaks)
        largest = std::max(largest, peak.maximum[channel]);
    return largest;
}

} // namespace

class WaveformStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void analysesInTheBackgroundAndCachesOnDisk();
    void filesWithoutSoundEndWithAnErrorAndTheQueueMovesOn();
    void missingFilesShareOneUnavailableWaveform();
    void destroyingWhileDecodingReturns();

private:
    QTemporaryDir media;
    QString tone;
};

void WaveformStoreTest::initTestCase()
{
    QVERIFY(media.isValid());
    const QDir dir(media.path());
    // 2 s of a 660 Hz tone at ffmpeg's default sine level (1/8 of full scale).
    tone = MediaFixtures::audioOnly(dir, QStringLiteral("tone.wav"), 2.0);
    QVERIFY(!tone.isEmpty());
}

void WaveformStoreTest::analysesInTheBackgroundAndCachesOnDisk()
{
    QTemporaryDir cache;
    WaveformStore store(nullptr, cache.path());
    QSignalSpy updates(&store, &WaveformStore::updated);
    const QSharedPointer<Waveform> waveform = store.request(tone);
    QVERIFY(!waveform->ready);
    QCOMPARE(store.request(tone), waveform);
    QVERIFY(waitReady({ waveform }));
    QVERIFY2(waveform->error.isEmpty(), qPrintable(waveform->error));
    QCOMPARE(waveform->channels, 2);
    QVERIFY(std::abs(waveform->durationUs - 2000000) <= 25000);
    QVERIFY(std::abs(waveform->peaks.size() - 200) <= 3);
    QVERIFY(std::abs(largestMaximum(*waveform, 0) - 0.125f) < 0.01f);
    QVERIFY(std::abs(largestMaximum(*waveform, 1) - 0.125f) < 0.01f);
    QVERIFY(updates.count() >= 1);

    // The peak file is on disk under the key, exactly 20 + 64 bytes a bucket.
    const QFileInfo peaks(store.cachePath(WaveformStore::cacheKey(tone)));
    QVERIFY(peaks.isFile());
    QCOMPARE(peaks.size(), 20 + 64 * waveform->peaks.size());

    // Another store on the same folder has it at once, without a signal.
    WaveformStore second(nullptr, cache.path());
    QSignalSpy secondUpdates(&second, &WaveformStore::updated);
    const QSharedPointer<Waveform> restored = second.request(tone);
    QVERIFY(restored->ready);
    QCOMPARE(restored->peaks.size(), waveform->peaks.size());
    QCOMPARE(restored->durationUs, waveform->durationUs);
    QTest::qWait(50);
    QCOMPARE(secondUpdates.count(), 0);

    // A touched file is a new file: a new key and a new analysis.
    QFile touched(tone);
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5), QFileDevice::FileModificationTime));
    touched.close();
    const QSharedPointer<Waveform> fresh = second.request(tone);
    QVERIFY(fresh != restored);
    QVERIFY(!fresh->ready);
    QVERIFY(waitReady({ fresh }));
    QVERIFY(fresh->error.isEmpty());
}

// Qt's decoder neither finishes nor fails on some of these; the store must not wait for ever.
void WaveformStoreTest::filesWithoutSoundEndWithAnErrorAndTheQueueMovesOn()
{
    const QDir dir(media.path());
    const QString silentMovie = MediaFixtures::colourBars(dir, QStringLiteral("no-sound.mp4"), 1.0);
    const QString notMedia = MediaFixtures::notMedia(dir, QStringLiteral("text.wav"));
    QVERIFY(!silentMovie.isEmpty() && !notMedia.isEmpty());

    QTemporaryDir cache;
    WaveformStore store(nullptr, cache.path());
    const QSharedPointer<Waveform> noSound = store.request(silentMovie);
    const QSharedPointer<Waveform> garbage = store.request(notMedia);
    const QSharedPointer<Waveform> good = store.request(tone);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(waitReady({ noSound, garbage, good }, 3 * WaveformStore::StallTimeoutMs + Patience));
    qInfo("three files ended after %lld ms", qint64(clock.elapsed()));
    QVERIFY(!noSound->error.isEmpty());
    QVERIFY(!garbage->error.isEmpty());
    QVERIFY2(good->error.isEmpty(), qPrintable(good->error));
    QCOMPARE(good->channels, 2);
    // Failed analyses are never stored.
    QVERIFY(!QFile::exists(store.cachePath(WaveformStore::cacheKey(silentMovie))));
    QVERIFY(!QFile::exists(store.cachePath(WaveformStore::cacheKey(notMedia))));
}

void WaveformStoreTest::missingFilesShareOneUnavailableWaveform()
{
    QTemporaryDir cache;
    WaveformStore store(nullptr, cache.path());
    const QSharedPointer<Waveform> first = store.request(QDir(media.path()).filePath(QStringLiteral("absent-1.wav")));
    const QSharedPointer<Waveform> second = store.request(QDir(media.path()).filePath(QStringLiteral("absent-2.wav")));
    QVERIFY(first->ready);
    QVERIFY(!first->error.isEmpty());
    QCOMPARE(first, second);
}

void WaveformStoreTest::destroyingWhileDecodingReturns()
{
    QTemporaryDir cache;
    auto store = std::make_unique<WaveformStore>(nullptr, cache.path());
    store->request(tone);
    QTest::qWait(5);
    QElapsedTimer clock;
    clock.start();
    store.reset();
    qInfo("store destroyed in %lld ms", qint64(clock.elapsed()));
}

QTEST_MAIN(WaveformStoreTest)
#include "waveformstore_test.moc"
