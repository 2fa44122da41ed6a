// The report folder of a real Development run as the tools of whoever receives it read it. The
// window plans the Development profile over a generated clip whose file name is markup with
// quotes, on the test display's outputs and the stand-in NDI runtime; its engine plays the
// first case, the reference decode, and the operator then presses Stop, which ends the run and
// exports its ZIP as every run of the profile does. The folder must then pass `unzip -t`, carry
// in `summary.json` the schema version and every key of the summary with its type (read by jq),
// and show in headless Chromium its page with the case table, the clip's name as plain text and
// nothing of that name run as markup.
#include "tester/benchmarkrun.h"
#include "tester/benchmarkwindow.h"

#include "mediafixtures.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace {

// Markup that would change the page's title and add elements if the page took it as HTML; no
// slash, which a file name cannot hold.
const QString markupName = QStringLiteral("\"clip\" <img src=x onerror=\"document.title='injected'\"><script>document.title='injected'.mp4");

// Every key of the summary with the type jq gives its value.
const char* const summaryTypes = R"({
  "schemaVersion": "number", "toolVersion": "string", "date": "string", "profile": "string",
  "eventTestMode": "boolean", "automationSmoke": "boolean", "plannedTotalSeconds": "number",
  "requestedDurationSeconds": "number", "referenceMedia": "array", "selectedOutput": "string",
  "ndiReferenceSoakFormat": "string", "outputMatrixVersion": "number", "pendingCases": "number",
  "showAccepted": "boolean", "assessment": "string", "limits": "string", "scope": "string",
  "outputMatrixPolicy": "string", "crashDiagnostics": "string", "engineSha256": "string",
  "runtimeFiles": "object", "hardware": "object", "outputInventory": "object",
  "unavailableOutputs": "array", "testPlan": "array", "cancelled": "boolean", "stopReason": "string",
  "cases": "array"})";

// What a run of the Development plan stopped after its first case must say, each line a jq test
// of the summary; $name is the clip's file name.
const QStringList developmentRunFacts {
    ".schemaVersion == 4",
    ".date | test(\"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$\")",
    ".profile | startswith(\"Development\")",
    ".eventTestMode and (.automationSmoke | not)",
    // The Development lengths: a one-minute reference decode first, 15-minute soaks later.
    ".testPlan[0].seconds == 60 and ([.testPlan[].seconds] | index(900) != null)",
    ".cancelled and .stopReason == \"\"",
    ".selectedOutput != \"\" and .selectedOutput == .ndiReferenceSoakFormat",
    "(.cases | length) == 1 and .pendingCases == (.testPlan | length) - 1",
    // The first case ran to its own end before the stop: how well this machine played it (a loaded
    // machine rendering in software may fall below target, or stall) is its own affair.
    ".cases[0].name == \"Reference GPU / \" + $name and .cases[0].state != \"\" and .cases[0].state != \"Cancelled\"",
    ".referenceMedia | length == 1 and .[0].file == $name and (.[0].sha256 | length) == 64",
    ".engineSha256 | test(\"^[0-9a-f]{64}$\")",
    ".runtimeFiles | keys == [\"avcodecSha256\", \"qtMultimediaSha256\", \"qtPluginSha256\"]",
};

const QStringList chromiumOptions { "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                                    "--disable-background-networking", "--disable-component-update", "--disable-sync" };

template<typename Widget>
Widget* child(const BenchmarkWindow& window, const QString& name)
{
    auto* widget = window.findChild<Widget*>(name);
    if (!widget)
        qFatal("the window has no %s", qPrintable(name));
    return widget;
}

// A text node as a browser writes it back into HTML.
QString domText(QString text)
{
    return text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;").replace(QChar(0xa0), "&nbsp;");
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ReportAcceptanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void zipPassesUnzip();
    void summaryPassesJq();
    void pageRendersNameAsText();

private:
    // Waits for the condition; a box the window opens meanwhile (a refused start, which nobody
    // answers here) is closed and ends the wait with its text.
    bool waitFor(const std::function<bool()>& condition, int deadlineMs);
    void watchBoxes();
    QString summaryPath() const { return reportFolder + "/summary.json"; }

    QTemporaryDir work;
    QString reportFolder;
    QTimer boxWatch;
    QString boxText;
};

// One run for all checks: the Development plan, planned and started as an operator does, stopped
// once its first case has ended; its ZIP written when Stop ends the run.
void ReportAcceptanceTest::initTestCase()
{
    QVERIFY(work.isValid());
    const QString media = work.filePath("media");
    const QString reports = work.filePath("reports");
    QVERIFY(QDir().mkpath(media));
    // The tester's clip under the markup name.
    QVERIFY(MediaFixtures::testerClip(QDir(media).filePath(markupName)));

    const auto window = std::make_unique<BenchmarkWindow>(TesterOptions::parse({ "TrevaskBenchmark" }));
    window->show();
    QVERIFY2(QFileInfo(window->enginePath()).isFile(), qPrintable(window->enginePath()));
    child<QLineEdit>(*window, "mediaFolderEdit")->setText(media);
    child<QLineEdit>(*window, "reportFolderEdit")->setText(reports);
    auto* profile = child<QComboBox>(*window, "profileCombo");
    const int development = profile->findText("Development", Qt::MatchStartsWith);
    QVERIFY(development > 0);
    profile->setCurrentIndex(development);

    auto* run = window->findChild<BenchmarkRun*>();
    QVERIFY(run);
    bool firstCaseEnded = false;
    connect(run, &BenchmarkRun::caseEnded, this, [&firstCaseEnded, &window](const BenchmarkRun::CaseEnd& end) {
        if (end.index != 0)
            return;
        firstCaseEnded = true;
        // Stop between the cases, as the operator who has seen the first result does.
        QTimer::singleShot(0, child<QPushButton>(*window, "stopButton"), &QPushButton::click);
    });
    watchBoxes();
    QTimer::singleShot(0, child<QPushButton>(*window, "startButton"), &QPushButton::click);
    // The output probe, the fingerprint and a one-minute decode with its engine's start.
    QVERIFY2(waitFor([&firstCaseEnded] { return firstCaseEnded; }, 240000), qPrintable(boxText));
    auto* status = child<QLabel>(*window, "statusLabel");
    QVERIFY2(waitFor([status] { return status->text().startsWith("Report ZIP saved"); }, 60000),
             qPrintable(status->text() + boxText));
    reportFolder = run->reportFolder();
    QVERIFY(QFileInfo(reportFolder + ".zip").isFile());
    const QJsonObject summary = QJsonDocument::fromJson(contents(summaryPath())).object();
    qInfo().noquote() << "Development plan of" << summary.value("testPlan").toArray().size() << "cases, first case:"
                      << summary.value("cases").toArray().first().toObject().value("state").toString();
}

bool ReportAcceptanceTest::waitFor(const std::function<bool()>& condition, int deadlineMs)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!condition() && boxText.isEmpty() && !deadline.hasExpired())
        QTest::qWait(50);
    return condition();
}

// A box runs its own event loop inside the click that opened it: only a timer reaches it.
void ReportAcceptanceTest::watchBoxes()
{
    boxWatch.setInterval(100);
    connect(&boxWatch, &QTimer::timeout, this, [this] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->windowTitle() + ": " + box->text();
            box->accept();
        }
    });
    boxWatch.start();
}

// The archive is whole, holds the run's folder by its name and no path outside it, and its
// summary is the final one on disk.
void ReportAcceptanceTest::zipPassesUnzip()
{
    const QString zip = reportFolder + ".zip";
    const QString folderName = QFileInfo(reportFolder).fileName();
    QByteArray output;
    QVERIFY(MediaFixtures::run("unzip", { "-t", zip }, &output));
    QVERIFY2(output.contains("No errors detected"), output.constData());
    QVERIFY(MediaFixtures::run("unzip", { "-Z1", zip }, &output));
    const QStringList entries = QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
    for (const char* name : { "summary.json", "index.html", "001/resources.jsonl" })
        QVERIFY2(entries.contains(folderName + "/" + name), output.constData());
    for (const QString& entry : entries)
        QVERIFY2(entry.startsWith(folderName + "/") && !entry.contains(".."), qPrintable(entry));
    QVERIFY(MediaFixtures::run("unzip", { "-p", zip, folderName + "/summary.json" }, &output));
    QCOMPARE(output, contents(summaryPath()));
}

// jq reads the summary: exactly the summary's keys, each of its type, and the facts of this run.
void ReportAcceptanceTest::summaryPassesJq()
{
    QByteArray output;
    const QString mismatches = ". as $doc | {missing: (($types | keys) - keys), extra: (keys - ($types | keys)), "
                               "wrongType: [$types | to_entries[] | select(($doc[.key] | type) != .value) | .key]}";
    QVERIFY(MediaFixtures::run("jq", { "-c", "--argjson", "types", summaryTypes, mismatches, summaryPath() }, &output));
    QCOMPARE(output.trimmed(), QByteArray(R"({"missing":[],"extra":[],"wrongType":[]})"));
    for (const QString& fact : developmentRunFacts) {
        QVERIFY2(MediaFixtures::run("jq", { "-e", "--arg", "name", markupName, fact, summaryPath() }, &output),
                 qPrintable(fact));
    }
}

// Chromium renders the page after its scripts ran: the heading and case table stand, the row of
// the first case names the clip in plain text with the state the summary records, and the name
// added no element and changed no title.
void ReportAcceptanceTest::pageRendersNameAsText()
{
    const QString profileFolder = work.filePath("chromium-profile");
    QVERIFY(QDir().mkpath(profileFolder));
    const QString page = QUrl::fromLocalFile(reportFolder + "/index.html").toString(QUrl::FullyEncoded);
    QByteArray output;
    QVERIFY(MediaFixtures::run("chromium", chromiumOptions + QStringList { "--user-data-dir=" + profileFolder, "--dump-dom", page },
                               &output));
    const QString dom = QString::fromUtf8(output);
    const QJsonObject summary = QJsonDocument::fromJson(contents(summaryPath())).object();
    const QString state = summary.value("cases").toArray().first().toObject().value("state").toString();
    QVERIFY(!state.isEmpty());

    QVERIFY2(dom.contains("<title>Lumorin benchmark</title>"), qPrintable(dom));
    QVERIFY2(dom.contains("<h1>Trevask Lumorin · Benchmark</h1>"), qPrintable(dom));
    QVERIFY2(dom.contains("<th>Test</th><th>Result</th><th>fps</th><th>Audio</th>"), qPrintable(dom));
    const QString firstRow = "<tr><td>" + domText("Reference GPU / " + markupName) + "</td><td>" + domText(state) + "</td>";
    QVERIFY2(dom.contains(firstRow), qPrintable(dom));
    QCOMPARE(dom.count("<script"), 0);
    QCOMPARE(dom.count("<img"), 0);
    QVERIFY(!dom.contains("injected</title>"));
}

QTEST_MAIN(ReportAcceptanceTest)
#include "reportacceptance_test.moc"
