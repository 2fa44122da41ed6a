// The run's report folder: the summary's keys, the page showing every outside text as text, a
// summary that could not be written whole leaving the previous one readable, and the checksums
// of the engine's runtime libraries.
#include "filesizelimit.h"
#include "tester/benchmarkreport.h"
#include "tester/filechecksum.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>


namespace {

// A file that cannot be opened comes back as an empty array, the same as an empty file, so tests
// that care about the difference compare against known bytes or check that the result is not
// empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Hashes the whole array in one call and gives lower-case hex, so the expected value does not
// depend on how FileChecksum reads a file.
QString hexSha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Three cases are planned and one is finished, which gives the 3 - 1 = 2 pending cases that the
// summary and the page are checked for. The profile, the processor and the clip name each carry
// markup characters, so each way into the page is tried.
BenchmarkReport::Run threeCaseRun()
{
    BenchmarkReport::Run run;
    run.profileName = "Custom <b>&";
    run.soakFormatName = "HD 1080p25";
    run.plannedCases = 3;
    run.plannedTotalSeconds = 125;
    run.cases = { QJsonObject{ { "name", "first" } } };
    run.hardware = { { "os", "Debian" }, { "memoryGiB", 15.96 }, { "cpu", "CPU <i>" } };
    run.rows = { { "clip <script>alert(1)</script> \"q\".mp4", "Measured", "25.0", "—" } };
    return run;
}

}

class BenchmarkReportTest : public QObject
{
    Q_OBJECT

private slots:
    void summaryHasItsKeys()
    {
        const QJsonObject summary = BenchmarkReport::summary(threeCaseRun());
        const QStringList keys{ "schemaVersion", "toolVersion", "date", "profile", "eventTestMode", "automationSmoke",
                                "plannedTotalSeconds", "requestedDurationSeconds", "referenceMedia", "selectedOutput",
                                "ndiReferenceSoakFormat", "outputMatrixVersion", "pendingCases", "showAccepted", "assessment",
                                "limits", "scope", "outputMatrixPolicy", "crashDiagnostics", "engineSha256", "runtimeFiles",
                                "hardware", "outputInventory", "unavailableOutputs", "testPlan", "cancelled", "stopReason",
                                "cases" };
        // The list holds no key twice, so equal sizes together with the loop below prove that the
        // two sets of keys are the same: a new key in the summary fails here until it is listed.
        QCOMPARE(summary.size(), keys.size());
        for (const QString& key : keys)
            QVERIFY2(summary.contains(key), qPrintable(key));
        QCOMPARE(summary["schemaVersion"].toInt(), 4);
        QCOMPARE(summary["pendingCases"].toInt(), 2);
        // Two missing keys would also compare equal; the loop above has already ruled that out.
        QCOMPARE(summary["selectedOutput"], summary["ndiReferenceSoakFormat"]);
        QVERIFY(QDateTime::fromString(summary["date"].toString(), Qt::ISODate).isValid());
        // An ISO date without a zone parses as valid too, so the UTC mark needs its own check.
        QVERIFY(summary["date"].toString().endsWith('Z'));
    }

    // Names of media, profiles and processors are shown as the text they are.
    void pageShowsOutsideTextAsText()
    {
        const QString page = BenchmarkReport::page(threeCaseRun());
        // The search covers the page's own markup as well, so a script, b or i tag added to the
        // page itself would fail here even with all outside text escaped.
        QVERIFY(!page.contains("<script>"));
        QVERIFY(!page.contains("<b>") && !page.contains("<i>"));
        QVERIFY(page.contains("clip &lt;script&gt;alert(1)&lt;/script&gt; &quot;q&quot;.mp4"));
        QVERIFY(page.contains("Profile: Custom &lt;b&gt;&amp; · 2 planned minutes"));
        // The 15.96 GiB of the sample run is shown with one decimal, as 16.0.
        QVERIFY(page.contains("Debian · 16.0 GiB · CPU &lt;i&gt;"));
        QVERIFY(page.contains("Pending cases: 2."));
        // Counts bare tr tags; a row given an attribute would drop out of the count. The sample
        // run has a single result row.
        QCOMPARE(page.count("<tr>"), 2);
    }

    void escapesEachSpecialCharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("plain") << "Clip 1.mp4" << "Clip 1.mp4";
        QTest::newRow("markup") << "<a href=\"x\">" << "&lt;a href=&quot;x&quot;&gt;";
        // Text that already looks like an entity is escaped once more, so the reader sees the five
        // characters that were in the name. An escaper working by successive replacements must
        // therefore take the ampersand first, or it would spoil the entities it has just written.
        QTest::newRow("entity") << "&amp;" << "&amp;amp;";
        QTest::newRow("single quote") << "it's" << "it&#39;s";
    }
    void escapesEachSpecialCharacter()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(BenchmarkReport::escaped(text), html);
    }

    void savedFilesAreReadable()
    {
        QTemporaryDir folder;
        QVERIFY(BenchmarkReport::save(folder.path(), threeCaseRun()));
        QJsonParseError error;
        const QJsonObject summary = QJsonDocument::fromJson(contents(folder.filePath("summary.json")), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(summary["cases"].toArray().size(), 1);
        // The doctype must be at the very first byte, with no blank or byte order mark before it.
        QVERIFY(contents(folder.filePath("index.html")).startsWith("<!doctype html>"));
    }

    // A summary cut short by a full disk never replaces the last whole one.
    void interruptedSaveKeepsPreviousReport()
    {
        QTemporaryDir folder;
        BenchmarkReport::Run run = threeCaseRun();
        QVERIFY(BenchmarkReport::save(folder.path(), run));
        // The reference copy is taken from disk, so the comparison after the failed save is byte
        // for byte.
        const QByteArray before = contents(folder.filePath("summary.json"));
        for (int i = 0; i < 200; ++i)
            run.cases.append(QJsonObject{ { "name", QString(200, QChar('x')) } });
        {
            // The 200 extra cases add more than 40,000 bytes of names, while the limit leaves 100
            // bytes above the old size. The write therefore breaks off partway instead of at the
            // first byte. The inner block ends the limit before the checks below.
            const FileSizeLimit limit(rlim_t(before.size() + 100));
            QVERIFY(!BenchmarkReport::save(folder.path(), run));
        }
        QCOMPARE(contents(folder.filePath("summary.json")), before);
        // The exact list also shows that the failed save left no temporary file in the folder.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files, QDir::Name), QStringList({ "index.html", "summary.json" }));
        QVERIFY(!contents(folder.filePath("index.html")).isEmpty());
    }

    void checksumsOfFiles()
    {
        QTemporaryDir folder;
        // The odd 7 bytes make the length a multiple of no usual buffer size, so a reader working
        // in blocks has to handle a short last one.
        const QByteArray bytes(5 * 1024 * 1024 + 7, 'a');
        write(folder.filePath("engine"), bytes);
        QCOMPARE(FileChecksum::sha256(folder.filePath("engine")), hexSha(bytes));
        // A missing file gives an empty string, while the empty file below gives the real checksum
        // of zero bytes; callers can tell the two apart.
        QCOMPARE(FileChecksum::sha256(folder.filePath("missing")), QString());
        write(folder.filePath("empty"), {});
        QCOMPARE(FileChecksum::sha256(folder.filePath("empty")), hexSha({}));
    }

    // A library beside the engine wins; the codec library is the highest ABI number in the first
    // folder that has one; a library found nowhere has an empty checksum.
    void runtimeLibrariesByTheirLinuxNames()
    {
        QTemporaryDir engine;
        QTemporaryDir plugins;
        QTemporaryDir libraries;
        write(plugins.filePath("multimedia/libffmpegmediaplugin.so"), "plugin");
        write(libraries.filePath("libavcodec.so.60"), "codec 60");
        write(libraries.filePath("libavcodec.so.61"), "codec 61");
        // The full version name sits beside the short ones and must not be picked: the expected
        // checksum is that of the file ending in 61.
        write(libraries.filePath("libavcodec.so.61.19.101"), "codec full");
        write(libraries.filePath("libQt6Multimedia.so.6"), "system qt");
        write(engine.filePath("libQt6Multimedia.so.6"), "bundled qt");
        const QJsonObject sums = BenchmarkReport::runtimeChecksums(engine.path(), { plugins.path(), libraries.path() });
        QCOMPARE(sums["qtPluginSha256"].toString(), hexSha("plugin"));
        QCOMPARE(sums["avcodecSha256"].toString(), hexSha("codec 61"));
        QCOMPARE(sums["qtMultimediaSha256"].toString(), hexSha("bundled qt"));
        // Without search folders only the engine's own folder is left, and it holds just the
        // multimedia library, so these two entries are empty. A missing key would read as an empty
        // string as well.
        const QJsonObject none = BenchmarkReport::runtimeChecksums(engine.path(), {});
        QCOMPARE(none["qtPluginSha256"].toString(), QString());
        QCOMPARE(none["avcodecSha256"].toString(), QString());
    }
};

QTEST_GUILESS_MAIN(BenchmarkReportTest)
#include "benchmarkreport_test.moc"
