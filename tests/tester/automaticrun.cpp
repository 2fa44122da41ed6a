// The tester's automatic runs as a machine meets them: the tester program started with an
// automatic option over media made here, its engines real, its verdict the exit code. The run
// must leave a report folder and a ZIP of it whose summary carries its schema and keys, and a
// page that shows a medium named like markup as text. Each run is a CTest test of its own,
// chosen by the test function's name on the command line.
#include "mediafixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

namespace {

const QString markupName = QStringLiteral("<script>alert(\"x\") clip.mp4");

QStringList zipEntries(const QString& path)
{
    QStringList names;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names << QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
    zip_close(archive);
    return names;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

class AutomaticRun : public QObject
{
    Q_OBJECT

private slots:
    void selfTestRun() { runTester("--self-test", true); }
    // The real-GUI case's engine judges its own run (pause, resume, preview) and may fail it on a
    // loaded machine; the tester must then record the failure and say so in its exit code.
    void guiSelfTestRun() { runTester("--gui-self-test", false); }

private:
    void runTester(const QString& mode, bool engineMustMeasure)
    {
        QTemporaryDir work;
        const QString media = work.filePath("media");
        const QString reports = work.filePath("reports");
        QVERIFY(QDir().mkpath(media));
        // 20 s of 360p25 picture with a 440 Hz tone; the name is markup and quotes.
        QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
                                        "sine=frequency=440:duration=20:sample_rate=48000", "-c:v", "libx264", "-preset",
                                        "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                                        QDir(media).filePath(markupName) }));

        QProcess tester;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NDI_RUNTIME_DIR_V6", LUMORIN_NDI_STANDIN);
        tester.setProcessEnvironment(environment);
        tester.setProcessChannelMode(QProcess::ForwardedChannels);
        tester.start(LUMORIN_TESTER, { mode, "--report-root", reports, "--media-folder", media });
        QVERIFY(tester.waitForStarted());
        QVERIFY(tester.waitForFinished(240000));

        const QStringList runs = QDir(reports).entryList({ "Lumorin-*" }, QDir::Dirs);
        QCOMPARE(runs.size(), 1);
        const QString folder = QDir(reports).filePath(runs.first());
        const QJsonObject summary = QJsonDocument::fromJson(contents(folder + "/summary.json")).object();
        QCOMPARE(summary["schemaVersion"].toInt(), 4);
        QCOMPARE(summary.size(), 28);
        const QJsonArray cases = summary["cases"].toArray();
        QCOMPARE(cases.size(), 1);
        QCOMPARE(summary["pendingCases"].toInt(), 0);
        QCOMPARE(summary["engineSha256"].toString().size(), 64);

        const QByteArray page = contents(folder + "/index.html");
        QVERIFY(!page.contains("<script>"));
        QVERIFY(page.contains("&lt;script&gt;alert(&quot;x&quot;) clip.mp4"));

        const QStringList entries = zipEntries(folder + ".zip");
        for (const QString& name : { "summary.json", "index.html", "001/resources.jsonl" })
            QVERIFY2(entries.contains(runs.first() + "/" + name), qPrintable(entries.join(", ")));
        for (const QString& entry : entries)
            QVERIFY2(entry.startsWith(runs.first() + "/") && !entry.contains(".."), qPrintable(entry));

        // Whether this machine met the targets is its own affair (a loaded machine rendering in
        // software may not); the verdict must say exactly that: 0 only for a plain "Measured".
        const QJsonObject result = cases.first().toObject();
        const QString state = result["state"].toString();
        qInfo().noquote() << result["name"].toString() << "->" << state << "sender exit" << result["senderExit"].toInt()
                          << "receiver exit" << result["receiverExit"].toInt();
        if (engineMustMeasure)
            QVERIFY2(state.startsWith("Measured"), qPrintable(state));
        QCOMPARE(tester.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tester.exitCode(), state == "Measured" ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(AutomaticRun)
#include "automaticrun.moc"
