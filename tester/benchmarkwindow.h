#pragma once

#include "platform/power/keepawake.h"
#include "tester/benchmarkrun.h"
#include "tester/casecompletion.h"
#include "tester/customplanner.h"
#include "tester/profileplanner.h"
#include "tester/supervisionprobe.h"
#include "tester/testcase.h"
#include "tester/testeroptions.h"
#include "tester/zipexport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <memory>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The tester's one window: the form in which the user chooses media, report folder, profile and
// tests, the case table, progress bar and status line. Every widget carries its member's name as
// object name. All texts are English only; the tester is not translated.
class BenchmarkWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit BenchmarkWindow(const TesterOptions& options, QWidget* parent = nullptr);

    // The engine program beside the tester.
    QString enginePath() const { return engine; }
    // Rescans the media folder and plans the cases of the chosen profile from nothing.
    void buildCases();
    const QList<TestCase>& plannedCases() const { return cases; }
    const QStringList& plannedMedia() const { return mediaFiles; }
    // The form's values the planners read.
    PlanInputs planInputs() const;
    // Enables or disables the fifteen run inputs (not the two Browse buttons); enabling re-applies
    // the profile.
    void enableInputs(bool on);
    bool runActive() const { return running; }
    // The automatic run of the command line: starts the run and ends the program with the
    // verdict once the report ZIP is written (or could not be).
    void startAutomaticRun();
    // Packs the run's report folder; an empty destination asks for one.
    void exportZip(const QString& destination);
    // The engine's output inventory as last detected ({"ndiRuntime": true} before any detection)
    // and the outputs the last profile plan could not use.
    const QJsonObject& detectedOutputs() const { return outputInventory; }
    const QJsonArray& missingOutputs() const { return unavailableOutputs; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildPage();
    QWidget* browseRow(QLineEdit* edit, const QString& dialogTitle);
    QCheckBox* testSwitch(const char* name, const QString& text, bool checked);
    QHBoxLayout* buttonRow(QWidget* page);
    void setUpFields();
    void connectForm();
    void applyProfile();
    void previewPlan();
    bool customProfile() const;
    bool readyToRun();
    void begin();
    void showRunning(bool on);
    void connectRun();
    void complete(const BenchmarkRun::CaseEnd& end);
    void addFollowUp(const BenchmarkRun::CaseEnd& end, const CaseCompletion::Reports& reports);
    void finishRun(bool stopped);
    void saveReport();
    QList<QStringList> finishedRows() const;
    void zipEnded(bool ok);
    // A start or export the tester refuses: a box for the user, the verdict 1 for an automatic run.
    void refuse(const QString& title, const QString& text, QMessageBox::Icon icon = QMessageBox::Warning);
    void detectOutputs();
    // The soak reference list, rebuilt from the media folder; previews the plan while idle.
    void refreshReferences();
    // A media folder typed a moment ago is taken in now, not after the typing pause.
    void settleMediaFolder();
    ProfilePlanner::Inputs profileInputs() const;
    void focusedPlanSelfTest();
    void applyAutomationFields();

    TesterOptions options;
    QFormLayout* form = nullptr;
    QHash<QString, qint64> mediaDurations;
    QComboBox* profileCombo = nullptr;
    QComboBox* soakFormatCombo = nullptr;
    QComboBox* referenceCombo = nullptr;
    QSpinBox* eventHoursSpin = nullptr;
    QLabel* planLabel = nullptr;
    QLineEdit* mediaFolderEdit = nullptr;
    QTimer mediaTypingPause;
    QLineEdit* reportFolderEdit = nullptr;
    QWidget* mediaFolderRow = nullptr;
    QCheckBox* ndiCheck = nullptr;
    QCheckBox* multiEngineCheck = nullptr;
    QCheckBox* compositionCheck = nullptr;
    QCheckBox* cpuReadbackCheck = nullptr;
    QCheckBox* effectsCheck = nullptr;
    QCheckBox* realGuiCheck = nullptr;
    QCheckBox* blackmagicCheck = nullptr;
    QSpinBox* durationSpin = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* openReportButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* detectButton = nullptr;
    QTableWidget* caseTable = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    // The machine the engines run on, read by the run driver's supervision; declared before the
    // driver, which goes first.
    MachineProbe probe;
    std::unique_ptr<BenchmarkRun> run;
    QList<TestCase> cases;
    QStringList mediaFiles;
    QString engine;
    QString reportFolder;
    bool running = false;
    bool stopRequested = false;
    // A run gets at most one NDI 4K follow-up case.
    bool followUpAdded = false;
    int plannedTotalSeconds = 0;
    // The report of the run: what the summary and page hold besides the case table.
    QElapsedTimer caseClock;
    QString profileName;
    QString soakFormatName;
    QJsonArray results;
    QJsonObject hardware;
    QJsonArray referenceMedia;
    QString engineSha256;
    QJsonObject runtimeFiles;
    QJsonObject outputInventory { { QStringLiteral("ndiRuntime"), true } };
    QJsonArray unavailableOutputs;
    ZipExport zip;
    // Held from the start of a run until its end. Declared after the run driver, so that a window
    // destroyed during a run gives it back before the driver kills the engines.
    KeepAwake keepAwake { QStringLiteral("TrevaskBenchmark") };
};
