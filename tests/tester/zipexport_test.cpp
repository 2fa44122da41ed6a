// The report ZIP: where it may go (compared as canonical paths), what goes in (regular files
// under "<report folder>/", nothing through a link, no name that climbs out), and an export that
// fails leaving the older ZIP as it was.
#include "filesizelimit.h"
#include "tester/zipexport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry of the archive with its content; empty when it cannot be opened.
QMap<QString, QByteArray> entries(const QString& archivePath)
{
    QMap<QString, QByteArray> found;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return found;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        QByteArray data(qsizetype(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        const zip_int64_t read = zip_fread(file, data.data(), stat.size);
        zip_fclose(file);
        found.insert(QString::fromUtf8(stat.name), read == zip_int64_t(stat.size) ? data : QByteArray("<unreadable>"));
    }
    zip_close(archive);
    return found;
}

}

class ZipExportTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        base = std::make_unique<QTemporaryDir>();
        report = base->filePath("Lumorin-20260101-120000-000");
        QVERIFY(QDir().mkpath(report + "/001"));
        write(report + "/summary.json", "{\"schemaVersion\":4}");
        write(report + "/index.html", "<!doctype html>");
        write(report + "/001/resources.jsonl", "{}\n");
    }

    void destinationChecked_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("beside the folder") << "@.zip" << true;
        QTest::newRow("elsewhere, name with quote and $()") << "/it's $(id).zip" << true;
        QTest::newRow("inside") << "@/report.zip" << false;
        QTest::newRow("inside a case folder") << "@/001/report.zip" << false;
        QTest::newRow("inside through dot-dot") << "@/001/../report.zip" << false;
        QTest::newRow("the folder itself") << "@" << false;
        QTest::newRow("the folder with a slash") << "@/" << false;
        QTest::newRow("an existing folder") << "/other" << false;
        QTest::newRow("in a missing folder") << "/missing/report.zip" << false;
        QTest::newRow("through a link into the folder") << "/link/report.zip" << false;
    }
    // "@" stands for the report folder, a leading "/" for the temporary base folder.
    void destinationChecked()
    {
        QFETCH(QString, destination);
        QFETCH(bool, accepted);
        QVERIFY(QDir().mkpath(base->filePath("other")));
        QVERIFY(QFile::link(report, base->filePath("link")));
        const QString path = destination.startsWith('@') ? report + destination.mid(1) : base->path() + destination;
        QCOMPARE(ZipExport::refusal(report, path).isEmpty(), accepted);
        QString failure;
        QCOMPARE(ZipExport::write(report, path, &failure), accepted);
        if (!accepted)
            QVERIFY(!QFileInfo::exists(path) || QFileInfo(path).isDir());
    }

    // Entries sit under the report folder's name; a linked file and a linked folder, even ones
    // pointing at private files outside, are not packed.
    void packsRegularFilesOnly()
    {
        write(base->filePath("private/secret.txt"), "secret");
        QVERIFY(QFile::link(base->filePath("private/secret.txt"), report + "/001/crash.txt"));
        QVERIFY(QFile::link(base->filePath("private"), report + "/001/more"));
        write(report + "/001/odd name \"<x>\".json", "odd");
        const QString destination = base->filePath("report.zip");
        QString failure;
        QVERIFY2(ZipExport::write(report, destination, &failure), qPrintable(failure));
        const QMap<QString, QByteArray> packed = entries(destination);
        const QString root = "Lumorin-20260101-120000-000/";
        QCOMPARE(packed.keys(), QStringList({ root + "001/odd name \"<x>\".json", root + "001/resources.jsonl",
                                              root + "index.html", root + "summary.json" }));
        QCOMPARE(packed.value(root + "summary.json"), QByteArray("{\"schemaVersion\":4}"));
        for (const QByteArray& data : packed)
            QVERIFY(!data.contains("secret"));
        QCOMPARE(QDir(base->path()).entryList({ "*.partial" }, QDir::Files | QDir::Hidden), QStringList());
    }

    // A second export replaces the first; one that fails on the way leaves it as it was and no
    // partial file behind.
    void failedExportKeepsOlderZip()
    {
        const QString destination = base->filePath("report.zip");
        QString failure;
        QVERIFY(ZipExport::write(report, destination, &failure));
        const QByteArray first = contents(destination);
        QVERIFY(!first.isEmpty());
        // Incompressible content, so the new archive cannot fit under the limit.
        QByteArray noise(256 * 1024, '\0');
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + i / 13 * 104729) >> 3);
        write(report + "/001/send.json", noise);
        {
            const FileSizeLimit limit(rlim_t(first.size() + 4096));
            QVERIFY(!ZipExport::write(report, destination, &failure));
        }
        QVERIFY(!failure.isEmpty());
        QCOMPARE(contents(destination), first);
        QCOMPARE(QDir(base->path()).entryList({ "*.partial" }, QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(ZipExport::write(report, destination, &failure));
        QVERIFY(entries(destination).contains("Lumorin-20260101-120000-000/001/send.json"));
    }

    // The export runs off the calling thread and reports back on it; a second one waits its turn.
    void exportsOnWorkerThread()
    {
        ZipExport zip;
        QSignalSpy finished(&zip, &ZipExport::finished);
        QVERIFY(zip.start(report, base->filePath("a.zip")));
        QVERIFY(zip.busy());
        QVERIFY(!zip.start(report, base->filePath("b.zip")));
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().at(0).toBool(), true);
        QVERIFY(!zip.busy());
        QVERIFY(!zip.start(report, report + "/inside.zip"));
        QCOMPARE(zip.lastError(), QString("Save the ZIP outside the report folder."));
    }

private:
    std::unique_ptr<QTemporaryDir> base;
    QString report;
};

QTEST_GUILESS_MAIN(ZipExportTest)
#include "zipexport_test.moc"
