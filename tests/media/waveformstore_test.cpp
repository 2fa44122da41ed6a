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

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// The nice values of this process's threads that carry `name` (as the system keeps it, at most
// 15 characters), from the 19th field of each thread's stat line.
QList<int> niceOfThreadsNamed(const QByteArray& name)
{
    QList<int> nices;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.left(15)
            || !stat.open(QIODevice::ReadOnly))
            continue;
        // The name in parentheses may hold spaces; the fields after it start with the 3rd.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16)
            nices << fields.at(19 - 3).toInt();
    }
    return nices;
}

// Stands by while the test opens something that might block it: when the test has not called
// release() in time, it opens the pipe's writing end itself, which frees a reader waiting in
// open, and remembers that it had to.
class PipeRescue
{
public:
    PipeRescue(const QString& pipe, int patienceMs)
        : path(QFile::encodeName(pipe))
        , watcher([this, patienceMs] { watch(patienceMs); })
    {
    }
    ~PipeRescue() { release(); }

    // True when the pipe had to be opened to free the test.
    bool release()
    {
        {
            const std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
        if (watcher.joinable())
            watcher.join();
        return rescued;
    }

private:
    void watch(int patienceMs)
    {
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, std::chrono::milliseconds(patienceMs), [this] { return released; }))
            return;
        const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            rescued = true;
            ::close(writer);
        }
    }

    QByteArray path;
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    bool rescued = false;
    std::thread watcher;
};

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
    void aLinkAtThePeakNameIsReplacedNotFollowed_data();
    void aLinkAtThePeakNameIsReplacedNotFollowed();
    void aPipeAtThePeakNameCountsAsMissing();
    void analysisRunsAtLowPriority();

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

void WaveformStoreTest::aLinkAtThePeakNameIsReplacedNotFollowed_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("link to a file outside the cache") << false;
    QTest::newRow("dangling link") << true;
}

// A link at the peak file's name, to a file outside the cache or to nothing: the analysis
// writes its peak file in the cache, and what the link pointed to stays as it was.
void WaveformStoreTest::aLinkAtThePeakNameIsReplacedNotFollowed()
{
    QFETCH(bool, dangling);
    QTemporaryDir cache;
    QTemporaryDir outside;
    const QString victim = QDir(outside.path()).filePath(QStringLiteral("victim"));
    if (!dangling) {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("keep me") == 7);
    }
    WaveformStore store(nullptr, cache.path());
    const QString peaks = store.cachePath(WaveformStore::cacheKey(tone));
    QVERIFY(QFile::link(victim, peaks));

    const QSharedPointer<Waveform> waveform = store.request(tone);
    QVERIFY(waitReady({ waveform }));
    QVERIFY2(waveform->error.isEmpty(), qPrintable(waveform->error));
    // The analysis stores its peak file before it reports the waveform ready.
    QFile file(victim);
    if (dangling)
        QVERIFY2(!file.exists(), "the peak file was created where the link pointed");
    else
        QVERIFY(file.open(QIODevice::ReadOnly));
    if (!dangling)
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    QVERIFY(!QFileInfo(peaks).isSymLink());
    QVERIFY(QFileInfo(peaks).isFile());
    QCOMPARE(QFileInfo(peaks).size(), 20 + 64 * waveform->peaks.size());
    QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), dangling ? 0 : 1);
}

// A named pipe at the peak file's name is no peak file: the request returns at once and the
// file is analysed, and the finished peak file takes the pipe's place.
void WaveformStoreTest::aPipeAtThePeakNameCountsAsMissing()
{
    QTemporaryDir cache;
    WaveformStore store(nullptr, cache.path());
    const QString peaks = store.cachePath(WaveformStore::cacheKey(tone));
    QCOMPARE(::mkfifo(QFile::encodeName(peaks).constData(), 0600), 0);

    PipeRescue rescue(peaks, 10000);
    const QSharedPointer<Waveform> waveform = store.request(tone);
    QVERIFY2(!rescue.release(), "the request waited in opening the pipe until a writer came");
    QVERIFY(!waveform->ready);
    QVERIFY(waitReady({ waveform }));
    QVERIFY2(waveform->error.isEmpty(), qPrintable(waveform->error));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(peaks).isFile(); }, Patience));
    QCOMPARE(QFileInfo(peaks).size(), 20 + 64 * waveform->peaks.size());
}

// The analysis thread decodes at a higher nice value than the process's normal threads.
void WaveformStoreTest::analysisRunsAtLowPriority()
{
    const int processNice = ::getpriority(PRIO_PROCESS, 0);
    QTemporaryDir cache;
    WaveformStore store(nullptr, cache.path());
    // A finished request shows that the thread has taken up its work.
    const QSharedPointer<Waveform> waveform = store.request(tone);
    QVERIFY(waitReady({ waveform }));
    const QList<int> nices = niceOfThreadsNamed("Waveform analysis");
    QCOMPARE(nices.size(), 1);
    QVERIFY2(nices.first() >= std::max(10, processNice), qPrintable(QStringLiteral("nice %1").arg(nices.first())));
    // Only that thread: the process's main thread keeps its own.
    QCOMPARE(::getpriority(PRIO_PROCESS, 0), processNice);
}

QTEST_MAIN(WaveformStoreTest)
#include "waveformstore_test.moc"
