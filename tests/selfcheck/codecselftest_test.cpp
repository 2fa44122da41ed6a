// The codec check as a real run of the show program: its report is its result, so a report it
// cannot write fails the run with the reason on standard error, however well the files decoded.
#include "mediafixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    // Stays -1 when the program does not start, crashes or runs out of time, which matches neither
    // 0 nor 167, so such a run fails every row.
    int exitCode = -1;
    QString errors;
};

// Runs the program to its end with `home` as its home, config and data folders, so the user's own
// settings neither affect the result nor get changed. The rest of the environment is inherited.
Run runCodecCheck(const QString& folder, const QString& report, const QTemporaryDir& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LUMORIN_PROGRAM),
                  { QStringLiteral("--codec-self-test"), folder, QStringLiteral("--codec-report"), report });
    Run run;
    // Also false when the program could not be started; the caller then gets -1 and no error text.
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits for the killed process to go, so that the QProcess is not destroyed while it still
        // runs.
        process.waitForFinished();
        return run;
    }
    // The exit code means something only after a normal exit, not after a crash.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class CodecSelfTestTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("movies")));
        // One movie the check decodes, so that only the report decides the outcome.
        QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-t", "0.4", "-c:v",
                                        "mpeg4", work.filePath(QStringLiteral("movies/clip.avi")) }));
        // Opening for writing creates the empty file that one row uses as if it were a folder.
        QFile plain(work.filePath(QStringLiteral("plain-file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("a-folder")));
    }

    // Report paths are relative to `work`. Nothing creates "missing", so that row also expects the
    // program not to make the folder itself.
    void reportDecidesTheRun_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("writable") << "report.json" << 0;
        QTest::newRow("folder missing") << "missing/report.json" << 167;
        QTest::newRow("path is a folder") << "a-folder" << 167;
        QTest::newRow("folder is a file") << "plain-file/report.json" << 167;
    }
    void reportDecidesTheRun()
    {
        QFETCH(QString, report);
        QFETCH(int, exitCode);
        const QString path = work.filePath(report);
        // New for each row, so nothing one run stores reaches the next.
        const QTemporaryDir home;
        const Run run = runCodecCheck(work.filePath(QStringLiteral("movies")), path, home);
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode == 0) {
            QFile written(path);
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QJsonArray files = QJsonDocument::fromJson(written.readAll()).object().value("files").toArray();
            // The movies folder holds just clip.avi, hence one entry.
            QCOMPARE(files.size(), 1);
            QVERIFY(files.at(0).toObject().value("success").toBool());
            QVERIFY2(!run.errors.contains(QStringLiteral("cannot write the report")), qPrintable(run.errors));
        } else {
            QVERIFY2(run.errors.contains(QStringLiteral("codec self-test: cannot write the report ") + path),
                     qPrintable(run.errors));
            // Asks for a file, not mere existence: in the "a-folder" row the path does exist, as a
            // folder.
            QVERIFY(!QFileInfo(path).isFile());
        }
    }

private:
    QTemporaryDir work;
};

QTEST_MAIN(CodecSelfTestTest)
#include "codecselftest_test.moc"
