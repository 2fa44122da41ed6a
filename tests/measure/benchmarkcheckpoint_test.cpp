// The progress file of a long measurement: whole or not at all, newest wins, nothing after
// the end, and a write that cannot complete keeps the previous file.
#include "measure/benchmarkcheckpoint.h"

#include "filemode.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <csignal>

namespace {

QJsonObject sequence(int value)
{
    return { { QStringLiteral("sequence"), value } };
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readBack(const QString& path)
{
    return QJsonDocument::fromJson(fileBytes(path)).object();
}

// Lowers this process's file-size limit for a scope, as a full disk would stop a write.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved {};
    void (*previousHandler)(int) = nullptr;
};

} // namespace

class BenchmarkCheckpointTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void finishedWithoutObjectsWritesNoFile()
    {
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("run.progress"));
        BenchmarkCheckpoint checkpoint(path);
        checkpoint.finish();
        QVERIFY(!QFile::exists(path));
    }

    void objectAfterFinishIsNeverWritten()
    {
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("run.progress"));
        BenchmarkCheckpoint checkpoint(path);
        checkpoint.submit(sequence(1));
        checkpoint.finish();
        checkpoint.submit(sequence(2));
        checkpoint.finish();
        QCOMPARE(readBack(path).value(QStringLiteral("sequence")).toInt(), 1);
    }

    // A progress object too big for the space left leaves the last complete file in place.
    void failedWriteKeepsThePreviousFile()
    {
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("run.progress"));
        BenchmarkCheckpoint checkpoint(path);
        checkpoint.submit(sequence(1));
        checkpoint.finish();
        const QByteArray before = fileBytes(path);
        QVERIFY(!before.isEmpty());
        {
            const FileSizeLimit limit(4096);
            BenchmarkCheckpoint second(path);
            QJsonObject big = sequence(2);
            big.insert(QStringLiteral("padding"), QString(64 * 1024, QLatin1Char('x')));
            second.submit(big);
            second.finish();
            // The owner learns of it, so its run cannot report success.
            QCOMPARE(second.failedWrites(), quint64(1));
        }
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(checkpoint.failedWrites(), quint64(0));
    }

    // A file that cannot even be opened counts as failed too, once per object handed over.
    void unopenableFileCountsEveryFailure()
    {
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("missing/run.progress"));
        BenchmarkCheckpoint checkpoint(path);
        checkpoint.submit(sequence(1));
        QTRY_COMPARE(checkpoint.failedWrites(), quint64(1));
        checkpoint.submit(sequence(2));
        checkpoint.finish();
        QCOMPARE(checkpoint.failedWrites(), quint64(2));
    }

    // A progress file names the machine's paths: only its owner may read it, whether it is
    // new or replaces one that everyone could read.
    void progressFileIsOwnerOnly_data()
    {
        QTest::addColumn<int>("previousMode");
        QTest::newRow("new file") << -1;
        QTest::newRow("replaces a 0644 file") << 0644;
        QTest::newRow("replaces a 0666 file") << 0666;
    }

    void progressFileIsOwnerOnly()
    {
        QFETCH(int, previousMode);
        FileMode::useCommonMask();
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("run.progress"));
        if (previousMode >= 0)
            QVERIFY(FileMode::make(path, "{}", previousMode));
        BenchmarkCheckpoint checkpoint(path);
        checkpoint.submit(sequence(1));
        checkpoint.finish();
        QCOMPARE(readBack(path).value(QStringLiteral("sequence")).toInt(), 1);
        QCOMPARE(FileMode::of(path), 0600);
    }

    void selfCheckPasses()
    {
        QCOMPARE(BenchmarkCheckpoint::selfTest(), 0);
    }
};

QTEST_GUILESS_MAIN(BenchmarkCheckpointTest)
#include "benchmarkcheckpoint_test.moc"
