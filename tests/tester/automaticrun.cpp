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

#include <algorithm>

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
    void selfTestRun()
    {
        runTester("--self-test", 240000);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(cases.size(), 1);
        QVERIFY2(stateOf(cases, 0).startsWith("Measured"), qPrintable(stateOf(cases, 0)));
        QCOMPARE(exitCode, plainVerdict(cases));
    }

    // The real-GUI case's engine judges its own run (pause, resume, preview) and may fail it on a
    // loaded machine; the tester must then record the failure and say so in its exit code.
    void guiSelfTestRun()
    {
        runTester("--gui-self-test", 240000);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(cases.size(), 1);
        QCOMPARE(exitCode, plainVerdict(cases));
    }

    // The Event profile's smoke run over the outputs of the test display and the stand-in NDI
    // runtime: the reference decode case, a route case per output, the combination of both and a
    // soak per output. Every planned case runs to its end; the first plays the clip as the quick
    // comparison does and must measure, the GUI cases may rate below target on a machine
    // rendering in software, and the exit code must agree with what the cases recorded.
    void eventSelfTestRun()
    {
        runTester("--event-self-test", 540000);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(summary["automationSmoke"].toBool());
        QVERIFY(summary["eventTestMode"].toBool());
        QVERIFY(!summary["cancelled"].toBool());
        QCOMPARE(summary["testPlan"].toArray().size(), 6);
        QCOMPARE(cases.size(), 6);
        QVERIFY2(stateOf(cases, 0).startsWith("Measured"), qPrintable(stateOf(cases, 0)));
        for (int index = 0; index < cases.size(); ++index)
            QVERIFY2(stateOf(cases, index) != "Cancelled", qPrintable(stateOf(cases, index)));
        QCOMPARE(exitCode, plainVerdict(cases));
    }

    // The cancel check presses Stop 6 s into its first case, an 8 s case: that case is recorded
    // as cancelled no earlier than its stop, the rest of the plan stays pending, the report says
    // the run was cancelled (by the user, not by a guard) and the verdict of the check is met.
    void eventCancelSelfTestRun()
    {
        runTester("--event-cancel-self-test", 240000);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(summary["automationSmoke"].toBool());
        QVERIFY(summary["cancelled"].toBool());
        QCOMPARE(summary["stopReason"].toString(), QString());
        const int planned = int(summary["testPlan"].toArray().size());
        QCOMPARE(planned, 6);
        QCOMPARE(cases.size(), 1);
        QCOMPARE(stateOf(cases, 0), QString("Cancelled"));
        QVERIFY2(cases.first().toObject()["elapsedMs"].toInteger() >= 6000,
                 qPrintable(QString::number(cases.first().toObject()["elapsedMs"].toInteger())));
        QCOMPARE(summary["pendingCases"].toInt(), planned - 1);
        QVERIFY(page.contains("Pending cases: 5."));
        QCOMPARE(exitCode, 0);
    }

private:
    // Runs the tester program in the automatic mode over a clip made here and keeps its summary,
    // case records, page and exit code for the mode's checks. Whatever the mode, the run leaves
    // one report folder, its summary with the schema's keys, a page that shows the clip's markup
    // name as text, and a ZIP of the folder.
    void runTester(const QString& mode, int deadlineMs)
    {
        QTemporaryDir work;
        const QString media = work.filePath("media");
        const QString reports = work.filePath("reports");
        QVERIFY(QDir().mkpath(media));
        // The tester's clip; the name is markup and quotes.
        QVERIFY(MediaFixtures::testerClip(QDir(media).filePath(markupName)));

        QProcess tester;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NDI_RUNTIME_DIR_V6", LUMORIN_NDI_STANDIN);
        tester.setProcessEnvironment(environment);
        tester.setProcessChannelMode(QProcess::ForwardedChannels);
        tester.start(LUMORIN_TESTER, { mode, "--report-root", reports, "--media-folder", media });
        QVERIFY(tester.waitForStarted());
        QVERIFY(tester.waitForFinished(deadlineMs));
        QCOMPARE(tester.exitStatus(), QProcess::NormalExit);
        exitCode = tester.exitCode();

        const QStringList runs = QDir(reports).entryList({ "Lumorin-*" }, QDir::Dirs);
        QCOMPARE(runs.size(), 1);
        const QString folder = QDir(reports).filePath(runs.first());
        summary = QJsonDocument::fromJson(contents(folder + "/summary.json")).object();
        page = contents(folder + "/index.html");
        cases = summary["cases"].toArray();
        for (const QJsonValue& value : cases) {
            const QJsonObject result = value.toObject();
            qInfo().noquote() << result["name"].toString() << "->" << result["state"].toString() << "sender exit"
                              << result["senderExit"].toInt() << "receiver exit" << result["receiverExit"].toInt();
        }
        QCOMPARE(summary["schemaVersion"].toInt(), 4);
        QCOMPARE(summary.size(), 28);
        QCOMPARE(summary["pendingCases"].toInt(), summary["testPlan"].toArray().size() - cases.size());
        QCOMPARE(summary["engineSha256"].toString().size(), 64);

        QVERIFY(!page.contains("<script>"));
        QVERIFY(page.contains("&lt;script&gt;alert(&quot;x&quot;) clip.mp4"));

        const QStringList entries = zipEntries(folder + ".zip");
        for (const QString& name : { "summary.json", "index.html", "001/resources.jsonl" })
            QVERIFY2(entries.contains(runs.first() + "/" + name), qPrintable(entries.join(", ")));
        for (const QString& entry : entries)
            QVERIFY2(entry.startsWith(runs.first() + "/") && !entry.contains(".."), qPrintable(entry));
    }

    static QString stateOf(const QJsonArray& cases, int index)
    {
        return cases.at(index).toObject()["state"].toString();
    }

    // Whether this machine met the targets is its own affair (a loaded machine rendering in
    // software may not); the verdict must say exactly that: 0 only when every case is a plain
    // "Measured".
    static int plainVerdict(const QJsonArray& cases)
    {
        const bool measured = std::all_of(cases.begin(), cases.end(), [](const QJsonValue& value) {
            return value.toObject()["state"].toString() == "Measured";
        });
        return measured && !cases.isEmpty() ? 0 : 1;
    }

    QJsonObject summary;
    QJsonArray cases;
    QByteArray page;
    int exitCode = -1;
};

QTEST_GUILESS_MAIN(AutomaticRun)
#include "automaticrun.moc"
