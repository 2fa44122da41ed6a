// The tester's window: what the form offers at start, which rows each profile shows, the plan it
// previews from a real media folder, the fifteen run inputs, and the command-line options that
// fill its fields.

#include "benchmarkwindowrun.h"
#include "platform/system/systemmemory.h"
#include "tester/benchmarkrun.h"
#include "tester/benchmarkwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using BenchmarkWindowRun::child;
using BenchmarkWindowRun::engineBesideProgram;
using BenchmarkWindowRun::placeEngine;
using BenchmarkWindowRun::startedRun;

const QStringList switchNames { "ndiCheck",         "multiEngineCheck", "compositionCheck", "cpuReadbackCheck",
                                "effectsCheck",     "realGuiCheck",     "blackmagicCheck" };
const QStringList runInputNames = switchNames + QStringList { "mediaFolderEdit", "reportFolderEdit", "durationSpin",
                                                              "profileCombo",    "soakFormatCombo",  "referenceCombo",
                                                              "eventHoursSpin",  "detectButton" };

std::unique_ptr<BenchmarkWindow> windowWith(const QStringList& arguments = {})
{
    return std::make_unique<BenchmarkWindow>(TesterOptions::parse(QStringList { "TrevaskBenchmark" } + arguments));
}

QString fieldText(const BenchmarkWindow& window, const QString& name)
{
    return child<QLineEdit>(window, name)->text();
}

// Runs the action and answers the modal box it opens with the given button (the default one when
// none is given); the box's title, or empty text when none opened within the deadline.
QString boxTitleAfter(const std::function<void()>& action, QMessageBox::StandardButton answer = QMessageBox::NoButton)
{
    QString title;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&title, &poll, answer] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            poll.stop();
            if (answer == QMessageBox::NoButton)
                box->accept();
            else
                box->button(answer)->click();
        }
    });
    poll.start();
    QTimer::singleShot(0, action);
    QDeadlineTimer deadline(10000);
    while (title.isEmpty() && !deadline.hasExpired())
        QTest::qWait(20);
    return title;
}

} // namespace

class BenchmarkWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void startsIdleOnEventProfile();
    void profileShowsItsRows_data();
    void profileShowsItsRows();
    void previewPlansMediaFolder();
    void typedFolderPlansOncePaused();
    void otherProfilesPlanOutputs();
    void eventAutomationPlansSmokeRun();
    void detectButtonReplans_data();
    void detectButtonReplans();
    void referenceListFollowsFolder();
    void folderChangedDuringRunKeepsPlan();
    void focusedRunTracesFrames();
    void runInputsSwitchTogether();
    void optionValues_data();
    void optionValues();
    void automationFillsFields_data();
    void automationFillsFields();
    void renderCheckHidesUserFolder();
    void idleCloseIsAccepted();
    void startRefusesWithBox_data();
    void startRefusesWithBox();
    void runShowsEachCase();
    void stopEndsEnginesAndRun();
    void awkwardMediaNameReachesEngine();
    void closeDuringRunAsks();
    void reportAndZipAfterRun();
    void followUpJoinsTheRun_data();
    void followUpJoinsTheRun();
    void reportRewrittenEachMinuteOfACase_data();
    void reportRewrittenEachMinuteOfACase();
    void cleanup();
};

void BenchmarkWindowTest::startsIdleOnEventProfile()
{
    const auto window = windowWith();
    QCOMPARE(window->windowTitle(), QString("Trevask Lumorin · Benchmark tester"));
    QCOMPARE(window->enginePath(), QCoreApplication::applicationDirPath() + "/LumorinBenchmarkEngine");
    QCOMPARE(child<QComboBox>(*window, "profileCombo")->currentIndex(), 2);
    QVERIFY(fieldText(*window, "reportFolderEdit").endsWith("/Lumorin/Benchmarks"));
    QVERIFY(fieldText(*window, "mediaFolderEdit").isEmpty());
    QCOMPARE(child<QLabel>(*window, "statusLabel")->text(), QString("Ready"));
    QVERIFY(child<QPushButton>(*window, "startButton")->isEnabled());
    for (const char* name : { "stopButton", "openReportButton", "exportButton" })
        QVERIFY2(!child<QPushButton>(*window, name)->isEnabled(), qPrintable(name));
    QStringList checked;
    for (const QString& name : switchNames) {
        if (child<QCheckBox>(*window, name)->isChecked())
            checked << name;
    }
    QCOMPARE(checked, QStringList({ "ndiCheck", "cpuReadbackCheck", "effectsCheck", "realGuiCheck" }));
    const QSpinBox* duration = child<QSpinBox>(*window, "durationSpin");
    QCOMPARE(duration->value(), 8);
    QCOMPARE(duration->minimum(), 5);
    QCOMPARE(duration->maximum(), 14400);
    const QComboBox* soak = child<QComboBox>(*window, "soakFormatCombo");
    QCOMPARE(soak->count(), 4);
    QCOMPARE(soak->itemData(3).toString(), QString("3840:2160:50"));
    const QTableWidget* table = child<QTableWidget>(*window, "caseTable");
    QCOMPARE(table->rowCount(), 0);
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column)
        headers << table->horizontalHeaderItem(column)->text();
    QCOMPARE(headers, QStringList({ "Test", "State", "Video fps", "Audio", "Peak RAM" }));
}

void BenchmarkWindowTest::profileShowsItsRows_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<bool>("eventHours");
    QTest::newRow("custom") << 0 << true << false;
    QTest::newRow("development") << 1 << false << false;
    QTest::newRow("event") << 2 << false << true;
    QTest::newRow("focused") << 3 << false << false;
}

void BenchmarkWindowTest::profileShowsItsRows()
{
    QFETCH(int, profile);
    QFETCH(bool, custom);
    QFETCH(bool, eventHours);
    const auto window = windowWith();
    // From every other profile, so each row really changes.
    for (int from = 0; from < 4; ++from) {
        child<QComboBox>(*window, "profileCombo")->setCurrentIndex(from);
        child<QComboBox>(*window, "profileCombo")->setCurrentIndex(profile);
        const QFormLayout* form = window->findChild<QFormLayout*>();
        QCOMPARE(form->isRowVisible(child<QSpinBox>(*window, "durationSpin")), custom);
        QCOMPARE(form->isRowVisible(child<QComboBox>(*window, "soakFormatCombo")), !custom);
        QCOMPARE(form->isRowVisible(child<QComboBox>(*window, "referenceCombo")), !custom);
        QCOMPARE(form->isRowVisible(child<QSpinBox>(*window, "eventHoursSpin")), eventHours);
        for (const QString& name : switchNames)
            QCOMPARE(!child<QCheckBox>(*window, name)->isHidden(), custom);
        const auto* mediaRow = child<QLineEdit>(*window, "mediaFolderEdit")->parentWidget();
        QCOMPARE(qobject_cast<QLabel*>(form->labelForField(const_cast<QWidget*>(mediaRow)))->text(),
                 custom ? QString("Media folder (optional)") : QString("Reference video folder"));
    }
}

// Typing a media folder replans at once: two movies under default switches are 16 cases, 174 s.
void BenchmarkWindowTest::previewPlansMediaFolder()
{
    QTemporaryDir media;
    for (const char* name : { "a.mp4", "b.mov", "notes.txt" })
        QFile(media.filePath(name)).open(QIODevice::WriteOnly);
    const auto window = windowWith();
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(0);
    QCOMPARE(window->plannedCases().size(), 5);
    child<QLineEdit>(*window, "mediaFolderEdit")->setText(media.path());
    QTRY_COMPARE(window->plannedMedia().size(), 2);
    QCOMPARE(window->plannedCases().size(), 16);
    QCOMPARE(child<QLabel>(*window, "planLabel")->text(),
             QString("16 cases · approximately 0 h 3 min + media fingerprinting / discovery. Sequential tests."));
    QCOMPARE(window->plannedCases().first().args.at(1), media.path());
}

// A path typed key by key is planned once the typing pauses, not at each key: on the way to a
// folder the field holds its parents (from "/" on), whose trees would be walked on the GUI thread.
void BenchmarkWindowTest::typedFolderPlansOncePaused()
{
    QTemporaryDir work;
    QDir(work.path()).mkpath("shows/media-a");
    QDir(work.path()).mkpath("shows/media-b");
    for (const char* name : { "shows/media-a/a.mp4", "shows/media-b/b1.mp4", "shows/media-b/b2.mov" })
        QFile(work.filePath(name)).open(QIODevice::WriteOnly);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work.path());
    const auto window = windowWith();
    window->show();
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(0);
    QLineEdit* field = child<QLineEdit>(*window, "mediaFolderEdit");
    field->setText("shows/media-a");
    QTRY_COMPARE(window->plannedMedia().size(), 1);
    field->setFocus();
    field->selectAll();
    // "shows" on the way holds both folders: a plan at that key would find all three media.
    QTest::keyClicks(field, "shows/media-b");
    QCOMPARE(field->text(), QString("shows/media-b"));
    QCOMPARE(window->plannedMedia(), QStringList({ "shows/media-a/a.mp4" }));
    QTRY_COMPARE(window->plannedMedia(), QStringList({ "shows/media-b/b1.mp4", "shows/media-b/b2.mov" }));
    QDir::setCurrent(previous);
}

// Before any detection the profiles plan on the screens and an assumed NDI runtime: on the one
// test screen the Focused plan is the reference case, two route cases, the combination, two
// soaks and the qualification soak.
void BenchmarkWindowTest::otherProfilesPlanOutputs()
{
    QTemporaryDir media;
    QFile(media.filePath("a.mp4")).open(QIODevice::WriteOnly);
    QFile(media.filePath("still.png")).open(QIODevice::WriteOnly);
    const auto window = windowWith();
    QCOMPARE(window->detectedOutputs(), QJsonObject({ { "ndiRuntime", true } }));
    child<QLineEdit>(*window, "mediaFolderEdit")->setText(media.path());
    QTRY_COMPARE(child<QComboBox>(*window, "referenceCombo")->count(), 1);
    QCOMPARE(QGuiApplication::screens().size(), 1);
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(3);
    QCOMPARE(window->plannedCases().size(), 7);
    QCOMPARE(window->plannedCases().at(2).name, QString("NDI / a.mp4"));
    // 46 + 121 + 126 + 126 + 301 + 306 + 906 s: a receiver adds 6 s, a case without one 1 s.
    QCOMPARE(child<QLabel>(*window, "planLabel")->text(),
             QString("7 cases · approximately 0 h 33 min + media fingerprinting / discovery. Sequential tests."));
    QStringList missing;
    for (const QJsonValue& record : window->missingOutputs())
        missing << record.toObject().value("kind").toString();
    QVERIFY(missing.contains("Format sweep"));
    QVERIFY(missing.contains("Blackmagic"));
    const std::optional<SystemMemory::Status> memory = SystemMemory::read();
    QVERIFY(memory.has_value());
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(1);
    QCOMPARE(window->plannedCases().size(), memory->totalBytes >= (qint64(24) << 30) ? 63 : 62);
    QVERIFY(child<QLabel>(*window, "planLabel")->text().startsWith(QString("%1 cases").arg(window->plannedCases().size())));
}

// The automatic Event runs plan the short smoke run: 8 s cases, one combination, 12 s soaks, no
// sweep and no final soak. On the test screen with the assumed NDI runtime: the reference case,
// two route cases, the combination and two soaks.
void BenchmarkWindowTest::eventAutomationPlansSmokeRun()
{
    QTemporaryDir media;
    QFile(media.filePath("a.mp4")).open(QIODevice::WriteOnly);
    for (const char* option : { "--event-self-test", "--event-cancel-self-test" }) {
        const auto window = windowWith({ option, "--media-folder", media.path() });
        QCOMPARE(child<QComboBox>(*window, "profileCombo")->currentIndex(), 2);
        QTRY_COMPARE(child<QComboBox>(*window, "referenceCombo")->count(), 1);
        QList<int> seconds;
        for (const TestCase& testCase : window->plannedCases())
            seconds << testCase.seconds;
        QCOMPARE(seconds, QList<int>({ 8, 8, 8, 8, 12, 12 }));
    }
}

void BenchmarkWindowTest::detectButtonReplans_data()
{
    QTest::addColumn<QByteArray>("engine");
    QTest::addColumn<QJsonObject>("inventory");
    QTest::newRow("no NDI runtime") << QByteArray("#!/bin/sh\nprintf '{\"ndiRuntime\":false}' > \"$3\"\n")
                                    << QJsonObject({ { "ndiRuntime", false } });
    QTest::newRow("no engine") << QByteArray() << QJsonObject({ { "probeError", "Output inventory failed / timed out" } });
}

// The button asks the engine beside the tester; without an NDI runtime the plan has the screen
// only, and the NDI output is recorded as missing.
void BenchmarkWindowTest::detectButtonReplans()
{
    QFETCH(QByteArray, engine);
    QFETCH(QJsonObject, inventory);
    if (!engine.isEmpty())
        placeEngine(engine);
    QTemporaryDir media;
    QFile(media.filePath("a.mp4")).open(QIODevice::WriteOnly);
    const auto window = windowWith();
    child<QLineEdit>(*window, "mediaFolderEdit")->setText(media.path());
    QTRY_COMPARE(child<QComboBox>(*window, "referenceCombo")->count(), 1);
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(3);
    QCOMPARE(window->plannedCases().size(), 7);
    child<QPushButton>(*window, "detectButton")->click();
    QCOMPARE(window->detectedOutputs(), inventory);
    QCOMPARE(window->plannedCases().size(), 4);
    QCOMPARE(window->missingOutputs().first().toObject().value("kind").toString(), QString("NDI"));
    QCOMPARE(child<QLabel>(*window, "statusLabel")->text(),
             QString("Output plan updated. Missing devices remain untested; total time reflects the detected outputs."));
}

// The soak reference list: the videos below the folder (no stills, no other files), shown
// relative to it and sorted without regard to letter case; a choice is kept while it exists,
// and the Focused plan plays it.
void BenchmarkWindowTest::referenceListFollowsFolder()
{
    QTemporaryDir media;
    QDir(media.path()).mkpath("sub");
    for (const char* name : { "b.mp4", "A.mov", "sub/c.mkv", "still.png", "notes.txt" })
        QFile(media.filePath(name)).open(QIODevice::WriteOnly);
    const auto window = windowWith();
    QComboBox* references = child<QComboBox>(*window, "referenceCombo");
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(3);
    QLineEdit* folder = child<QLineEdit>(*window, "mediaFolderEdit");
    folder->setText(media.path());
    QTRY_COMPARE(references->count(), 3);
    QStringList shown;
    for (int item = 0; item < references->count(); ++item)
        shown << references->itemText(item);
    QCOMPARE(shown, QStringList({ "A.mov", "b.mp4", "sub/c.mkv" }));
    QCOMPARE(references->itemData(2).toString(), media.path() + "/sub/c.mkv");
    QCOMPARE(window->plannedCases().first().name, QString("Reference GPU / A.mov"));
    references->setCurrentIndex(2);
    QCOMPARE(window->plannedCases().first().name, QString("Reference GPU / c.mkv"));

    QVERIFY(QFile(media.filePath("d.mp4")).open(QIODevice::WriteOnly));
    folder->setText(media.path() + "/");
    QTRY_COMPARE(references->count(), 4);
    QCOMPARE(references->currentText(), QString("sub/c.mkv"));
    QVERIFY(QFile::remove(media.filePath("sub/c.mkv")));
    folder->setText(media.path());
    QTRY_COMPARE(references->count(), 3);
    QCOMPARE(references->currentText(), QString("A.mov"));
    QCOMPARE(window->plannedCases().first().name, QString("Reference GPU / A.mov"));
}

// The fifteen run inputs switch together; the Browse buttons and the action buttons do not.
void BenchmarkWindowTest::runInputsSwitchTogether()
{
    const auto window = windowWith();
    QCOMPARE(runInputNames.size(), 15);
    window->enableInputs(false);
    for (const QString& name : runInputNames)
        QVERIFY2(!child<QWidget>(*window, name)->isEnabled(), qPrintable(name));
    int browse = 0;
    for (const QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == "Browse…") {
            ++browse;
            QVERIFY(button->isEnabled());
        }
    }
    QCOMPARE(browse, 2);
    QVERIFY(child<QPushButton>(*window, "startButton")->isEnabled());
    window->enableInputs(true);
    for (const QString& name : runInputNames)
        QVERIFY2(child<QWidget>(*window, name)->isEnabled(), qPrintable(name));
}

void BenchmarkWindowTest::optionValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("renderCheck");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<bool>("hasReportRoot");
    QTest::addColumn<QString>("reportRoot");
    QTest::newRow("render check last") << QStringList({ "--render-check" }) << true << "" << false << "";
    QTest::newRow("render check with path") << QStringList({ "--render-check", "w.png" }) << true << "w.png" << false << "";
    QTest::newRow("value that looks like an option") << QStringList({ "--report-root", "--self-test" }) << false << ""
                                                     << true << "--self-test";
    QTest::newRow("report root last") << QStringList({ "--self-test", "--report-root" }) << false << "" << false << "";
    QTest::newRow("first of two") << QStringList({ "--report-root", "a", "--report-root", "b" }) << false << "" << true
                                  << "a";
    QTest::newRow("other letter case") << QStringList({ "--Render-Check", "w.png" }) << false << "" << false << "";
}

void BenchmarkWindowTest::optionValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, renderCheck);
    QFETCH(QString, picture);
    QFETCH(bool, hasReportRoot);
    QFETCH(QString, reportRoot);
    const TesterOptions options = TesterOptions::parse(QStringList { "TrevaskBenchmark" } + arguments);
    QCOMPARE(options.renderCheck, renderCheck);
    QCOMPARE(options.renderCheckPath, picture);
    QCOMPARE(options.hasReportRoot, hasReportRoot);
    QCOMPARE(options.reportRoot, reportRoot);
}

void BenchmarkWindowTest::automationFillsFields_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("profile");
    QTest::addColumn<int>("duration");
    QTest::addColumn<QString>("reportRoot");
    QTest::addColumn<QString>("mediaFolder");
    QTest::newRow("self test") << QStringList({ "--self-test", "--report-root", "/r", "--media-folder", "/m" }) << 0 << 5
                               << "/r" << "/m";
    QTest::newRow("GUI self test") << QStringList({ "--gui-self-test" }) << 0 << 12 << "" << "";
    QTest::newRow("event") << QStringList({ "--event-self-test" }) << 2 << 5 << "" << "";
    QTest::newRow("event cancel") << QStringList({ "--event-cancel-self-test", "--media-folder" }) << 2 << 5 << "" << "";
    QTest::newRow("plan check wins") << QStringList({ "--focused-plan-self-test", "--self-test", "--report-root", "/r" })
                                     << 2 << 8 << "" << "";
    QTest::newRow("folders without a run") << QStringList({ "--report-root", "/r", "--media-folder", "/m" }) << 2 << 8
                                           << "" << "";
}

// An empty expected folder means: the field keeps what it had.
void BenchmarkWindowTest::automationFillsFields()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, profile);
    QFETCH(int, duration);
    QFETCH(QString, reportRoot);
    QFETCH(QString, mediaFolder);
    const QString defaultReports = fieldText(*windowWith(), "reportFolderEdit");
    const auto window = windowWith(arguments);
    QCOMPARE(child<QComboBox>(*window, "profileCombo")->currentIndex(), profile);
    QCOMPARE(child<QSpinBox>(*window, "durationSpin")->value(), duration);
    QCOMPARE(fieldText(*window, "reportFolderEdit"), reportRoot.isEmpty() ? defaultReports : reportRoot);
    QCOMPARE(fieldText(*window, "mediaFolderEdit"), mediaFolder);
}

void BenchmarkWindowTest::renderCheckHidesUserFolder()
{
    for (const QStringList& arguments : { QStringList { "--render-check" }, QStringList { "--render-check", "w.png" } })
        QCOMPARE(fieldText(*windowWith(arguments), "reportFolderEdit"), QString("Documents/Lumorin/Benchmarks"));
}

void BenchmarkWindowTest::idleCloseIsAccepted()
{
    const auto window = windowWith();
    QCloseEvent event;
    event.ignore();
    QApplication::sendEvent(window.get(), &event);
    QVERIFY(event.isAccepted());
}

void BenchmarkWindowTest::cleanup()
{
    QFile::remove(engineBesideProgram());
}

void BenchmarkWindowTest::startRefusesWithBox_data()
{
    QTest::addColumn<bool>("engine");
    QTest::addColumn<QString>("mediaFolder");
    QTest::addColumn<int>("profile");
    QTest::addColumn<bool>("outputs");
    QTest::addColumn<QString>("title");
    QTest::newRow("engine missing") << false << "" << 0 << true << "Engine missing";
    QTest::newRow("media folder missing") << true << "/nonexistent/media" << 0 << true << "Media folder";
    QTest::newRow("media folder is a file") << true << QCoreApplication::applicationFilePath() << 0 << true
                                            << "Media folder";
    QTest::newRow("event without reference video") << true << "" << 2 << true << "Reference media";
    QTest::newRow("focused without reference video") << true << "" << 3 << true << "Reference media";
    QTest::newRow("nothing to test") << true << "" << 0 << false << "No tests";
}

// Each refusal leaves the window idle, its inputs and Start as they were.
void BenchmarkWindowTest::startRefusesWithBox()
{
    QFETCH(bool, engine);
    QFETCH(QString, mediaFolder);
    QFETCH(int, profile);
    QFETCH(bool, outputs);
    QFETCH(QString, title);
    if (engine)
        placeEngine();
    if (QTest::currentTestFailed())
        return;
    const auto window = windowWith();
    window->show();
    child<QLineEdit>(*window, "mediaFolderEdit")->setText(mediaFolder);
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(profile);
    child<QCheckBox>(*window, "ndiCheck")->setChecked(outputs);
    QCOMPARE(boxTitleAfter([&window] { child<QPushButton>(*window, "startButton")->click(); }), title);
    QVERIFY(!window->runActive());
    QCOMPARE(child<QLabel>(*window, "statusLabel")->text(), QString("Ready"));
    QVERIFY(child<QPushButton>(*window, "startButton")->isEnabled());
    QVERIFY(!child<QPushButton>(*window, "stopButton")->isEnabled());
    for (const QString& name : runInputNames)
        QVERIFY2(child<QWidget>(*window, name)->isEnabled(), qPrintable(name));
}

// The engine runs with the case's arguments; the table, progress and buttons follow the run, and
// the window is idle again at its end with the run's folder to open.
void BenchmarkWindowTest::runShowsEachCase()
{
    QTemporaryDir reports;
    const QString arguments = reports.filePath("arguments");
    const auto window = startedRun("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + arguments.toUtf8() + "'\nexit 0\n", reports.path());
    QVERIFY(window->runActive());
    QVERIFY(child<QPushButton>(*window, "stopButton")->isEnabled());
    QVERIFY(!child<QPushButton>(*window, "startButton")->isEnabled());
    QVERIFY(!child<QWidget>(*window, "mediaFolderEdit")->isEnabled());
    const QTableWidget* table = child<QTableWidget>(*window, "caseTable");
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QString("Blackmagic 1080p25 + stereo"));
    QVERIFY(child<QLabel>(*window, "planLabel")->text().startsWith("1 cases · final plan: 0 h 1 min"));

    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 30000);
    // The stand-in engine leaves no report: the case cannot be rated.
    QCOMPARE(table->item(0, 1)->text(), QString("Failed / see details"));
    QVERIFY(table->item(0, 4)->text().endsWith(" MiB"));
    QCOMPARE(child<QProgressBar>(*window, "progressBar")->value(), 1);
    QVERIFY(child<QLabel>(*window, "statusLabel")->text().startsWith("Complete."));
    QVERIFY(child<QPushButton>(*window, "startButton")->isEnabled());
    QVERIFY(!child<QPushButton>(*window, "stopButton")->isEnabled());
    QVERIFY(child<QPushButton>(*window, "openReportButton")->isEnabled());
    for (const QString& name : runInputNames)
        QVERIFY2(child<QWidget>(*window, name)->isEnabled(), qPrintable(name));

    QFile received(arguments);
    QVERIFY(received.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(received.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.mid(0, 7), EngineArguments::hardware(5) + QStringList({ "--gpu-video" }));
    const QStringList runs = QDir(reports.path()).entryList({ "Lumorin-*" }, QDir::Dirs);
    QCOMPARE(runs.size(), 1);
    QVERIFY(QFile::exists(reports.filePath(runs.first() + "/001/resources.jsonl")));
}

// A folder typed while a run is active rebuilds the reference list, but the running plan stays.
void BenchmarkWindowTest::folderChangedDuringRunKeepsPlan()
{
    QTemporaryDir reports;
    QTemporaryDir media;
    QFile(media.filePath("x.mp4")).open(QIODevice::WriteOnly);
    const auto window = startedRun("#!/bin/sh\nexec sleep 60\n", reports.path());
    QVERIFY(window->runActive());
    child<QLineEdit>(*window, "mediaFolderEdit")->setText(media.path());
    QTRY_COMPARE(child<QComboBox>(*window, "referenceCombo")->count(), 1);
    QCOMPARE(window->plannedCases().size(), 1);
    QCOMPARE(window->plannedCases().first().name, QString("Blackmagic 1080p25 + stereo"));
    QVERIFY(child<QLabel>(*window, "planLabel")->text().startsWith("1 cases · final plan"));
    child<QPushButton>(*window, "stopButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 30000);
}

// A Focused run detects the outputs at its start (here: no NDI runtime, so the screen only) and
// runs its engines with the frame traces on and the cadence-slot clock.
void BenchmarkWindowTest::focusedRunTracesFrames()
{
    QTemporaryDir reports;
    QTemporaryDir media;
    QFile(media.filePath("a.mp4")).open(QIODevice::WriteOnly);
    const QString trace = reports.filePath("trace");
    placeEngine("#!/bin/sh\nif [ \"$1\" = --output-probe ]; then printf '{\"ndiRuntime\":false}' > \"$3\"; exit 0; fi\n"
                "echo \"$LUMORIN_FRAME_TRACE $LUMORIN_D3D_TRACE $LUMORIN_PRESENTATION_CLOCK\" >> '"
                + trace.toUtf8() + "'\nexit 0\n");
    const auto window = windowWith();
    window->show();
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(3);
    child<QLineEdit>(*window, "reportFolderEdit")->setText(reports.path());
    child<QLineEdit>(*window, "mediaFolderEdit")->setText(media.path());
    child<QPushButton>(*window, "startButton")->click();
    QVERIFY(window->runActive());
    QCOMPARE(window->detectedOutputs(), QJsonObject({ { "ndiRuntime", false } }));
    const QTableWidget* table = child<QTableWidget>(*window, "caseTable");
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows << table->item(row, 0)->text();
    const QString screen = QGuiApplication::primaryScreen()->name();
    QCOMPARE(rows, QStringList({ "Reference GPU / a.mp4", "Monitor / " + screen + " / a.mp4",
                                 "Soak / Monitor / " + screen + " / a.mp4",
                                 "Qualification soak / all current outputs / a.mp4" }));
    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 60000);
    QFile traced(trace);
    QVERIFY(traced.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(traced.readAll()).split('\n', Qt::SkipEmptyParts),
             QStringList(4, "1 1 cadence-slot"));
}

// Stop kills the running engine; the case is cancelled and the run ends with the engine gone.
void BenchmarkWindowTest::stopEndsEnginesAndRun()
{
    QTemporaryDir reports;
    const QString pidFile = reports.filePath("engine.pid");
    const auto window = startedRun("#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60\n", reports.path());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 30000);
    QFile pid(pidFile);
    QVERIFY(pid.open(QIODevice::ReadOnly));
    const QString process = "/proc/" + QString::fromUtf8(pid.readAll()).trimmed();
    QVERIFY(QFileInfo::exists(process));
    child<QPushButton>(*window, "stopButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 30000);
    QCOMPARE(child<QTableWidget>(*window, "caseTable")->item(0, 1)->text(), QString("Cancelled"));
    QVERIFY(child<QLabel>(*window, "statusLabel")->text().startsWith("Stopped."));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(process), 10000);
}

// A medium named like shell syntax and options, found in the media folder, reaches the engine's
// argument vector as one unchanged entry after "--media".
void BenchmarkWindowTest::awkwardMediaNameReachesEngine()
{
    QTemporaryDir reports;
    QTemporaryDir media;
    const QString name = "-x it's \"a\"; $(touch pwned) `id`.mp4";
    QVERIFY(QFile(media.filePath(name)).open(QIODevice::WriteOnly));
    // Each engine start leaves its arguments, separated by NUL bytes, in a file of its own.
    placeEngine("#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + reports.path().toUtf8() + "/args.'$$\nexit 0\n");
    const auto window = windowWith();
    window->show();
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(0);
    for (const char* off : { "cpuReadbackCheck", "effectsCheck" })
        child<QCheckBox>(*window, off)->setChecked(false);
    child<QSpinBox>(*window, "durationSpin")->setValue(5);
    child<QLineEdit>(*window, "reportFolderEdit")->setText(reports.path());
    child<QLineEdit>(*window, "mediaFolderEdit")->setText(media.path());
    child<QPushButton>(*window, "startButton")->click();
    QVERIFY(window->runActive());
    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 60000);
    QStringList mediaValues;
    for (const QFileInfo& record : QDir(reports.path()).entryInfoList({ "args.*" }, QDir::Files)) {
        QFile file(record.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> arguments = file.readAll().split('\0');
        for (qsizetype at = 0; at + 1 < arguments.size(); ++at) {
            if (arguments.at(at) == "--media")
                mediaValues << QString::fromUtf8(arguments.at(at + 1));
        }
    }
    QCOMPARE(mediaValues, QStringList({ media.filePath(name) }));
    QVERIFY(!QFile::exists(reports.filePath("pwned")));
    QVERIFY(!QFile::exists(media.filePath("pwned")));
    QVERIFY(!QFile::exists("pwned"));
}

// Closing during a run asks; No leaves the run going, Yes stops it and closes.
void BenchmarkWindowTest::closeDuringRunAsks()
{
    QTemporaryDir reports;
    const auto window = startedRun("#!/bin/sh\nexec sleep 60\n", reports.path());
    QVERIFY(window->runActive());
    QCOMPARE(boxTitleAfter([&window] { window->close(); }, QMessageBox::No), QString("Stop tests?"));
    QVERIFY(window->isVisible());
    QVERIFY(window->runActive());
    QCOMPARE(boxTitleAfter([&window] { window->close(); }, QMessageBox::Yes), QString("Stop tests?"));
    QVERIFY(!window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 30000);
}

// The quick comparison adds one NDI 4K case of a 4K source it has just measured, when its NDI
// tests are on: the run plays it after every planned case, and the table, the progress and the
// report's plan grow by it. Two decode cases that both qualify still add only one.
void BenchmarkWindowTest::followUpJoinsTheRun_data()
{
    QTest::addColumn<bool>("ndi");
    QTest::addColumn<QStringList>("rows");
    const QStringList decodeRows { "GPU playback / a.mp4", "GPU playback / b.mp4" };
    QTest::newRow("NDI tests on") << true
                                  << decodeRows + QStringList { "NDI 1280x720 / 25 + stereo", "NDI 1920x1080 / 25 + stereo",
                                                                "NDI 3840x2160 / 25 + stereo", "NDI 3840x2160 / 50 + stereo",
                                                                "NDI 4K / audio disabled", "NDI 4K / a.mp4" };
    QTest::newRow("NDI tests off") << false << decodeRows;
}

void BenchmarkWindowTest::followUpJoinsTheRun()
{
    QFETCH(bool, ndi);
    QFETCH(QStringList, rows);
    QTemporaryDir reports;
    QTemporaryDir media;
    for (const char* name : { "a.mp4", "b.mp4" })
        QVERIFY(QFile(media.filePath(name)).open(QIODevice::WriteOnly));
    // Every media benchmark reports one 3840-pixel stream of a.mp4; every engine start leaves its
    // arguments, separated by NUL bytes, in a file of its own.
    placeEngine("#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + reports.path().toUtf8()
                + "/args.'$$\nprevious=\nfor argument in \"$@\"; do\n"
                  "  if [ \"$previous\" = --benchmark-report ]; then\n"
                  "    printf '{\"streams\":[{\"width\":3840,\"file\":\"a.mp4\",\"hasAudio\":true,\"outputFps\":25,"
                  "\"nominalFps\":25,\"gapMaxMs\":40}]}' > \"$argument\"\n"
                  "  fi\n  previous=$argument\ndone\nexit 0\n");
    const auto window = windowWith();
    window->show();
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(0);
    for (const char* off : { "cpuReadbackCheck", "effectsCheck", "realGuiCheck" })
        child<QCheckBox>(*window, off)->setChecked(false);
    child<QCheckBox>(*window, "ndiCheck")->setChecked(ndi);
    child<QSpinBox>(*window, "durationSpin")->setValue(5);
    child<QLineEdit>(*window, "reportFolderEdit")->setText(reports.path());
    child<QLineEdit>(*window, "mediaFolderEdit")->setText(media.path());
    child<QPushButton>(*window, "startButton")->click();
    QVERIFY(window->runActive());
    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 120000);

    const QTableWidget* table = child<QTableWidget>(*window, "caseTable");
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row) {
        names << table->item(row, 0)->text();
        QVERIFY2(table->item(row, 1)->text() != "Waiting", qPrintable(names.last()));
    }
    QCOMPARE(names, rows);
    QCOMPARE(child<QProgressBar>(*window, "progressBar")->maximum(), int(rows.size()));
    QCOMPARE(child<QProgressBar>(*window, "progressBar")->value(), int(rows.size()));

    const QStringList runs = QDir(reports.path()).entryList({ "Lumorin-*" }, QDir::Dirs);
    QCOMPARE(runs.size(), 1);
    QFile summaryFile(reports.filePath(runs.first() + "/summary.json"));
    QVERIFY(summaryFile.open(QIODevice::ReadOnly));
    const QJsonObject summary = QJsonDocument::fromJson(summaryFile.readAll()).object();
    QCOMPARE(summary["testPlan"].toArray().size(), rows.size());
    QCOMPARE(summary["cases"].toArray().size(), rows.size());
    QCOMPARE(summary["pendingCases"].toInt(), 0);

    // The follow-up's sender played a.mp4 over NDI at 4K25 for at least 16 s.
    QList<QStringList> followUps;
    for (const QFileInfo& record : QDir(reports.path()).entryInfoList({ "args.*" }, QDir::Files)) {
        QFile file(record.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList arguments;
        for (const QByteArray& argument : file.readAll().split('\0'))
            arguments << QString::fromUtf8(argument);
        if (arguments.contains("--media"))
            followUps << arguments;
    }
    if (!ndi) {
        QVERIFY(followUps.isEmpty());
        return;
    }
    QCOMPARE(followUps.size(), 1);
    QCOMPARE(followUps.first().mid(0, 14),
             QStringList({ "--output-test", "--kind", "NDI", "--width", "3840", "--height", "2160", "--fps", "25", "--seconds",
                           "16", "--media", media.filePath("a.mp4"), "--gpu-video" }));
}

namespace {

qint64 inode(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_ino) : -1;
}

qsizetype lineCount(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

}

// A long case of the Development, Event and Focused profiles rewrites the run's report once a
// minute, every 12th resource sample, so that a run that dies in a four-hour soak still leaves a
// recent one; the quick comparison rewrites it only when a case ends. The case clock runs twenty
// times faster here once the engine runs, so each 250 ms tick takes a sample. The summary and page are replaced whole
// (a new file renamed over the old one) in the run's folder, next to nothing half-written.
void BenchmarkWindowTest::reportRewrittenEachMinuteOfACase_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("Event") << 2 << true;
    QTest::newRow("Custom") << 0 << false;
}

void BenchmarkWindowTest::reportRewrittenEachMinuteOfACase()
{
    QFETCH(int, profile);
    QFETCH(bool, rewritten);
    QTemporaryDir reports;
    QTemporaryDir media;
    QVERIFY(QFile(media.filePath("a.mp4")).open(QIODevice::WriteOnly));
    // An engine that keeps its progress file fresh until it is killed and says when it has
    // begun to; the output probe finds no NDI runtime.
    const QString ready = reports.filePath("engine-ready");
    placeEngine("#!/bin/sh\nif [ \"$1\" = --output-probe ]; then printf '{\"ndiRuntime\":false}' > \"$3\"; exit 0; fi\n"
                "previous=\nfor argument in \"$@\"; do\n"
                "  case \"$previous\" in --benchmark-report|--output-report) report=$argument;; esac\n"
                "  previous=$argument\ndone\n: > \"$report.progress\"\n: > '"
                + ready.toUtf8() + "'\nwhile :; do : > \"$report.progress\"; sleep 0.2; done\n");
    const auto window = windowWith();
    window->show();
    // The case's time stands until the engine keeps its progress fresh (a busy machine may be slow
    // to start it), so that no heartbeat or time guard ends the case before the minute is reached.
    qint64 readyAtMs = -1;
    window->findChild<BenchmarkRun*>()->setClock([&readyAtMs, ready](qint64 elapsedMs) {
        if (readyAtMs < 0 && QFile::exists(ready))
            readyAtMs = elapsedMs;
        return readyAtMs < 0 ? 0 : (elapsedMs - readyAtMs) * 20;
    });
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(profile);
    child<QSpinBox>(*window, "durationSpin")->setValue(600);
    child<QLineEdit>(*window, "reportFolderEdit")->setText(reports.path());
    child<QLineEdit>(*window, "mediaFolderEdit")->setText(media.path());
    child<QPushButton>(*window, "startButton")->click();
    QVERIFY(window->runActive());

    const QStringList runs = QDir(reports.path()).entryList({ "Lumorin-*" }, QDir::Dirs);
    QCOMPARE(runs.size(), 1);
    const QDir folder(reports.filePath(runs.first()));
    const qint64 firstSummary = inode(folder.filePath("summary.json"));
    const qint64 firstPage = inode(folder.filePath("index.html"));
    QVERIFY(firstSummary > 0 && firstPage > 0);
    const QString samples = folder.filePath("001/resources.jsonl");
    QDeadlineTimer deadline(60000);
    qsizetype lines = 0;
    while (lines < 13 && !deadline.hasExpired()) {
        QTest::qWait(20);
        lines = lineCount(samples);
        const bool summaryReplaced = inode(folder.filePath("summary.json")) != firstSummary;
        const bool pageReplaced = inode(folder.filePath("index.html")) != firstPage;
        QVERIFY2(summaryReplaced == (rewritten && lines >= 12), qPrintable(QString::number(lines)));
        QCOMPARE(pageReplaced, summaryReplaced);
    }
    QVERIFY2(lines >= 13, qPrintable(QString::number(lines)));
    QVERIFY(window->runActive());
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({ "001", "index.html", "summary.json" }));
    QFile summaryFile(folder.filePath("summary.json"));
    QVERIFY(summaryFile.open(QIODevice::ReadOnly));
    const QJsonObject summary = QJsonDocument::fromJson(summaryFile.readAll()).object();
    QCOMPARE(summary["schemaVersion"].toInt(), 4);
    QCOMPARE(summary["cases"].toArray().size(), 0);
    QCOMPARE(summary["pendingCases"].toInt(), int(window->plannedCases().size()));

    child<QPushButton>(*window, "stopButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 30000);
}

QTEST_MAIN(BenchmarkWindowTest)
// After a run the folder holds the report; the export button packs it. An export refused for its
// place or one that fails on the way leaves the button usable again and says so.
void BenchmarkWindowTest::reportAndZipAfterRun()
{
    QTemporaryDir reports;
    const auto window = startedRun("#!/bin/sh\nexit 0\n", reports.path());
    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 30000);
    const QStringList runs = QDir(reports.path()).entryList({ "Lumorin-*" }, QDir::Dirs);
    QCOMPARE(runs.size(), 1);
    const QString folder = reports.filePath(runs.first());
    for (const char* name : { "summary.json", "index.html" })
        QVERIFY2(QFile::exists(folder + "/" + name), name);
    auto* exportButton = child<QPushButton>(*window, "exportButton");
    auto* status = child<QLabel>(*window, "statusLabel");
    QVERIFY(exportButton->isEnabled());

    QCOMPARE(boxTitleAfter([&window, &folder] { window->exportZip(folder + "/inside.zip"); }), QString("ZIP location"));
    QVERIFY(exportButton->isEnabled());
    QVERIFY(!QFile::exists(folder + "/inside.zip"));

    window->exportZip(folder + ".zip");
    QVERIFY(!exportButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(exportButton->isEnabled(), 30000);
    QCOMPARE(status->text(), QString("Report ZIP saved. Share it for analysis; media are not included."));
    QVERIFY(QFileInfo(folder + ".zip").size() > 0);

    // A file size limit below the archive's size makes the writing fail part-way.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &limit);
    window->exportZip(reports.filePath("second.zip"));
    QTRY_VERIFY_WITH_TIMEOUT(exportButton->isEnabled(), 30000);
    setrlimit(RLIMIT_FSIZE, &saved);
    QCOMPARE(status->text(), QString("ZIP export failed. The report folder is still available."));
    QVERIFY(!QFile::exists(reports.filePath("second.zip")));
}

#include "benchmarkwindow_test.moc"
