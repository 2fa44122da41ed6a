#include "media/waveformstore.h"

#include "generatedmedia.h"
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
    void filesWithoutSoundEndWithAnError_data();
    void filesWithoutSoundEndWithAnError();
    void missingFilesShareOneUnavailableWaveform();
    void destroyingWhileDecodingReturns();
    void memoryKeepsEightReadyAndEveryPending();

private:
    QTemporaryDir media;
    QString tone;
};

void WaveformStoreTest::initTestCase()
{
    QVERIFY(media.isValid());
    const QDir dir(media.path());
    tone = GeneratedMedia::tone(media.path(), QStringLiteral("tone.wav"), 660, 2.0, 0.5);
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
    QVERIFY(std::abs(largestMaximum(*waveform, 0) - 0.5f) < 0.01f);
    QVERIFY(std::abs(largestMaximum(*waveform, 1) - 0.5f) < 0.01f);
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

// A file with nothing to measure ends in an error, and the file queued behind it still gets
// its turn; nothing of a failed analysis is stored.
void WaveformStoreTest::filesWithoutSoundEndWithAnError_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("movie without sound") << "silent movie";
    QTest::newRow("text named .wav") << "text";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("still picture") << "still";
    QTest::newRow("WAV cut inside its header") << "cut header";
    QTest::newRow("MP4 cut before its index") << "cut movie";
}

void WaveformStoreTest::filesWithoutSoundEndWithAnError()
{
    QFETCH(QString, kind);
    const QDir dir(media.path());
    QString odd;
    if (kind == QLatin1String("silent movie"))
        odd = MediaFixtures::colourBars(dir, QStringLiteral("no-sound.mp4"), 1.0);
    else if (kind == QLatin1String("text"))
        odd = MediaFixtures::notMedia(dir, QStringLiteral("text.wav"));
    else if (kind == QLatin1String("still"))
        odd = MediaFixtures::stillImage(dir);
    else
        odd = dir.filePath(kind + QStringLiteral(".") + (kind == QLatin1String("cut movie") ? "mp4" : "wav"));
    if (kind == QLatin1String("empty"))
        QVERIFY(QFile(odd).open(QIODevice::WriteOnly));
    if (kind == QLatin1String("cut header") || kind == QLatin1String("cut movie")) {
        const QString whole = kind == QLatin1String("cut header") ? tone : MediaFixtures::videoWithAudio(dir);
        QFile source(whole);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QFile cut(odd);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(source.read(kind == QLatin1String("cut header") ? 30 : source.size() / 2));
    }
    QVERIFY(QFileInfo(odd).isFile());

    QTemporaryDir cache;
    WaveformStore store(nullptr, cache.path());
    const QSharedPointer<Waveform> failed = store.request(odd);
    const QSharedPointer<Waveform> good = store.request(tone);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(waitReady({ failed, good }));
    qInfo("both ended after %lld ms; error: %s", qint64(clock.elapsed()), qPrintable(failed->error));
    QVERIFY(!failed->error.isEmpty());
    QVERIFY2(good->error.isEmpty(), qPrintable(good->error));
    QCOMPARE(good->channels, 2);
    QVERIFY(!QFile::exists(store.cachePath(WaveformStore::cacheKey(odd))));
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

void WaveformStoreTest::memoryKeepsEightReadyAndEveryPending()
{
    QTemporaryDir cache;
    WaveformStore store(nullptr, cache.path(), true);
    QList<QSharedPointer<Waveform>> held;
    for (int index = 0; index < 13; ++index) {
        auto waveform = QSharedPointer<Waveform>::create();
        waveform->ready = index % 4 != 0; // 9 ready, 4 pending
        waveform->peaks.resize(3);
        store.insertForCheck(QString::number(index), waveform);
        held << waveform;
    }
    store.trim();
    QCOMPARE(store.memoryCacheCount(), WaveformStore::MemoryCacheSize + 4);
    for (int pending : { 0, 4, 8, 12 })
        QVERIFY(store.inMemory(QString::number(pending)));
    // Trimming drops only the store's reference.
    for (const auto& waveform : std::as_const(held))
        QCOMPARE(waveform->peaks.size(), 3);
}

QTEST_MAIN(WaveformStoreTest)
#include "waveformstore_test.moc"
