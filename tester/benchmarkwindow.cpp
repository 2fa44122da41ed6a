/*
 * Builds the form that plans benchmark cases, hands the plan to a BenchmarkRun and turns every
 * case that ends into a table row, a JSON record and a rewritten report. Planning fills `cases`;
 * begin plans once more, locks the form and starts the driver, whose signals then carry the run
 * through complete and finishRun. Table rows, `cases` and `results` share one index, so during a
 * run cases may only be added at the end. `running` keeps form changes from replanning under a
 * run. Automatic runs take the same path, but refusals and results end in an exit code.
 */
#include "tester/benchmarkwindow.h"

#include "platform/system/runtimelibraries.h"
#include "tester/automationverdict.h"
#include "tester/benchmarkreport.h"
#include "tester/casecompletion.h"
#include "tester/filechecksum.h"
#include "tester/mediafingerprints.h"
#include "tester/systeminformation.h"
#include "platform/system/systemmemory.h"
#include "tester/focusedplancheck.h"
#include "tester/outputinventory.h"
#include "ui/shell/brandart.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int mediaTypingPauseMs = 500;
constexpr int focusedPlanCheckDelayMs = 100;
constexpr int cancelCheckAfterMs = 6000;
// From this much memory on, the 8K NDI format is tried.
constexpr qint64 largeMemoryBytes = qint64(24) << 30;

// The values are the row numbers of profileCombo, so they must follow the order of the items added
// in setUpFields.
enum Profile { CustomProfile = 0, DevelopmentProfile = 1, EventProfile = 2, FocusedProfile = 3 };

// begin and complete write columns 0 and 1 by number, and the cells from CaseCompletion::rowCells
// go in from column 2 on; a column inserted before those shifts the results under the wrong
// headings.
const QStringList tableColumns { QStringLiteral("Test"), QStringLiteral("State"), QStringLiteral("Video fps"),
                                 QStringLiteral("Audio"), QStringLiteral("Peak RAM") };

// The label has no parent yet; the layout or form it is added to takes ownership.
QLabel* wrappedLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// Returns the widget with its own type, so creating, naming and storing it fit in one expression.
template<typename Widget>
Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

// The order of the steps matters: buildPage creates the widgets the later steps use, and
// setUpFields fills the combos before connectForm, so filling them sets off no planning. The first
// plans rest on the assumed inventory until detectOutputs replaces it.
BenchmarkWindow::BenchmarkWindow(const TesterOptions& options, QWidget* parent)
    : QMainWindow(parent)
    , options(options)
    , outputInventory(OutputInventory::assumed())
{
    setWindowTitle(QStringLiteral("Trevask Lumorin · Benchmark tester"));
    const QString programFolder = QCoreApplication::applicationDirPath();
    setWindowIcon(QIcon(programFolder + QStringLiteral("/lumorin.ico")));
    // With 1920 x 1040 available the window gets its full 1120 x 900; with 1366 x 728 it gets 1120
    // x 688. Without a primary screen it keeps Qt's default size.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        resize(std::min(1120, available.width() - 40), std::min(900, available.height() - 40));
    }
    engine = programFolder + QStringLiteral("/LumorinBenchmarkEngine");
    buildPage();
    setUpFields();
    connectForm();
    // The driver is the window's child, found by whoever holds the window; the pointer still
    // ends it first, before the probe it reads.
    run = std::make_unique<BenchmarkRun>(probe, this);
    connectRun();
    profileCombo->setCurrentIndex(EventProfile);
    applyProfile();
    // The picture of the window goes into documentation: it shows no user's folder.
    if (options.renderCheck)
        reportFolderEdit->setText(QStringLiteral("Documents/Lumorin/Benchmarks"));
    // The check ends in QCoreApplication::exit, which has no effect before the event loop runs, so
    // it is left to a timer that fires once the constructor has returned. It sets its own fields
    // and therefore skips the automation ones. Those are only filled in here; startAutomaticRun
    // starts the run.
    if (options.focusedPlanSelfTest)
        QTimer::singleShot(focusedPlanCheckDelayMs, this, &BenchmarkWindow::focusedPlanSelfTest);
    else if (options.automation())
        applyAutomationFields();
}

// Creates every widget the class keeps a pointer to, but leaves ranges, items and most connections
// to the steps after it. All of it sits in a scroll area, so a window smaller than the page still
// reaches each row.
void BenchmarkWindow::buildPage()
{
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the page grow with the window; the spare height then goes to the case table, which is
    // added with a stretch factor of 1.
    scroll->setWidgetResizable(true);
    auto* page = new QWidget(scroll);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);

    auto* banner = new QLabel(page);
    banner->setPixmap(brandArt(QSize(430, 65)));
    layout->addWidget(banner);
    auto* heading = new QLabel(QStringLiteral("Benchmark tester"), page);
    heading->setStyleSheet(QStringLiteral("font-size:25px;color:#6be4ee"));
    layout->addWidget(heading);
    layout->addWidget(wrappedLabel(QStringLiteral(
        "There's no Lumorin installation needed. Only media files to run the benchmark with. Copy the result in the bug "
        "report if you want to support the development.")));

    mediaFolderEdit = named(new QLineEdit(page), "mediaFolderEdit");
    reportFolderEdit = named(new QLineEdit(page), "reportFolderEdit");
    reportFolderEdit->setText(
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Lumorin/Benchmarks")));
    durationSpin = named(new QSpinBox(page), "durationSpin");
    profileCombo = named(new QComboBox(page), "profileCombo");
    soakFormatCombo = named(new QComboBox(page), "soakFormatCombo");
    referenceCombo = named(new QComboBox(page), "referenceCombo");
    eventHoursSpin = named(new QSpinBox(page), "eventHoursSpin");
    planLabel = named(wrappedLabel(QString()), "planLabel");
    form = new QFormLayout;
    // The row widget is kept because applyProfile finds the row's label through it and changes its
    // text.
    mediaFolderRow = browseRow(mediaFolderEdit, QStringLiteral("Choose test media"));
    form->addRow(QStringLiteral("Media folder (optional)"), mediaFolderRow);
    form->addRow(QStringLiteral("Reports"), browseRow(reportFolderEdit, QStringLiteral("Choose report directory")));
    form->addRow(QStringLiteral("Custom duration"), durationSpin);
    form->addRow(QStringLiteral("Test profile"), profileCombo);
    form->addRow(QStringLiteral("NDI soak format"), soakFormatCombo);
    form->addRow(QStringLiteral("Soak reference video"), referenceCombo);
    form->addRow(QStringLiteral("Event soak duration"), eventHoursSpin);
    form->addRow(QStringLiteral("Planned run"), planLabel);
    layout->addLayout(form);

    ndiCheck = testSwitch("ndiCheck", QStringLiteral("NDI: local HD / 4K25 / 4K50 receiver, stereo and audio-off test"), true);
    multiEngineCheck = testSwitch("multiEngineCheck", QStringLiteral("Multiple engines and Linked playback (experimental)"), false);
    compositionCheck = testSwitch("compositionCheck", QStringLiteral("4K and 8K GPU composition / readback (experimental)"), false);
    cpuReadbackCheck = testSwitch("cpuReadbackCheck",
                                  QStringLiteral("Compare GPU playback with CPU output readback (separate cases)"), true);
    effectsCheck = testSwitch("effectsCheck",
                              QStringLiteral("Video effects: neutral, brightness and three combined color filters"), true);
    realGuiCheck = testSwitch("realGuiCheck",
                              QStringLiteral("Real GUI + NDI: Linked 7.1, three filters and loop crossfade (opens test window)"), true);
    blackmagicCheck = testSwitch("blackmagicCheck",
                                 QStringLiteral("Blackmagic 1080p25 + audio (only with connected output hardware)"), false);
    for (QCheckBox* check : { ndiCheck, multiEngineCheck, compositionCheck, cpuReadbackCheck, effectsCheck, realGuiCheck,
                              blackmagicCheck })
        layout->addWidget(check);
    layout->addWidget(wrappedLabel(QStringLiteral(
        "Tests use quiet audio tones; Event uses eight channels (110–880 Hz) and the real GUI / local NDI output. "
        "Connect AC power and close other heavy applications.")));

    layout->addLayout(buttonRow(page));
    caseTable = named(new QTableWidget(0, int(tableColumns.size()), page), "caseTable");
    caseTable->setHorizontalHeaderLabels(tableColumns);
    caseTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call above, which sets the mode for all columns and would undo this one.
    caseTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // finishedRows reads the cells back into the report, so an edited cell would change the
    // reported result.
    caseTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(caseTable, 1);
    progressBar = named(new QProgressBar(page), "progressBar");
    layout->addWidget(progressBar);
    statusLabel = named(wrappedLabel(QStringLiteral("Ready")), "statusLabel");
    layout->addWidget(statusLabel);

    scroll->setWidget(page);
    setCentralWidget(scroll);
}

// The line edit and a button that lets the user pick a folder, starting at the field's text.
QWidget* BenchmarkWindow::browseRow(QLineEdit* edit, const QString& dialogTitle)
{
    // The row has no parent until it is added to the form; its layout in turn takes over the line
    // edit.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    auto* browse = new QPushButton(QStringLiteral("Browse…"), row);
    layout->addWidget(browse);
    connect(browse, &QPushButton::clicked, this, [this, edit, dialogTitle] {
        const QString folder = QFileDialog::getExistingDirectory(this, dialogTitle, edit->text());
        // An empty result means the dialog was cancelled, and the field keeps its path. A folder
        // picked for the media field goes through textChanged just like typing, so the reference
        // list follows after the pause.
        if (!folder.isEmpty())
            edit->setText(folder);
    });
    return row;
}

// The box starts without a parent and is not connected to the plan; its state counts when
// planInputs reads it.
QCheckBox* BenchmarkWindow::testSwitch(const char* name, const QString& text, bool checked)
{
    auto* check = named(new QCheckBox(text), name);
    check->setChecked(checked);
    return check;
}

QHBoxLayout* BenchmarkWindow::buttonRow(QWidget* page)
{
    auto* row = new QHBoxLayout;
    detectButton = named(new QPushButton(QStringLiteral("Detect outputs / plan"), page), "detectButton");
    startButton = named(new QPushButton(QStringLiteral("Start tests"), page), "startButton");
    stopButton = named(new QPushButton(QStringLiteral("Stop"), page), "stopButton");
    openReportButton = named(new QPushButton(QStringLiteral("Open report"), page), "openReportButton");
    exportButton = named(new QPushButton(QStringLiteral("Export report ZIP"), page), "exportButton");
    for (QPushButton* button : { detectButton, startButton, stopButton, openReportButton, exportButton })
        row->addWidget(button);
    // Nothing to stop, open or export before a run.
    for (QPushButton* button : { stopButton, openReportButton, exportButton })
        button->setEnabled(false);
    return row;
}

void BenchmarkWindow::setUpFields()
{
    // The range comes before the value, as a spin box clamps to its current range. 14400 s is four
    // hours, the same as BenchmarkRun::MaximumSeconds, and the lower bound of 5 is the value
    // applyAutomationFields sets: a smaller one would be raised to 5.
    durationSpin->setRange(5, 14400);
    durationSpin->setValue(8);
    durationSpin->setSuffix(QStringLiteral(" s per case (max 4 h)"));
    durationSpin->setToolTip(QStringLiteral(
        "Duration per case. Cases run sequentially; total duration depends on selected tests and media."));
    profileCombo->addItems({ QStringLiteral("Custom / quick comparison"),
                             QStringLiteral("Development — all available outputs + 15-min soaks"),
                             QStringLiteral("Event — all available outputs + 2–4-hour soaks"),
                             QStringLiteral("Focused validation — selected media / current outputs") });
    // Planning reads the data string, here width, height and frame rate parted by colons; the
    // visible text only goes into the report as the format's name.
    soakFormatCombo->addItem(QStringLiteral("HD 1080p25"), QStringLiteral("1920:1080:25"));
    soakFormatCombo->addItem(QStringLiteral("HD 1080p50"), QStringLiteral("1920:1080:50"));
    soakFormatCombo->addItem(QStringLiteral("UHD 2160p25"), QStringLiteral("3840:2160:25"));
    soakFormatCombo->addItem(QStringLiteral("UHD 2160p50"), QStringLiteral("3840:2160:50"));
    // Relative video paths can be long. Sized for 25 characters instead of its longest item, the
    // combo does not widen the page when the list is refilled.
    referenceCombo->setMinimumContentsLength(25);
    referenceCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    eventHoursSpin->setRange(2, 4);
    eventHoursSpin->setValue(2);
    eventHoursSpin->setSuffix(QStringLiteral(" hours (final soak)"));
}

void BenchmarkWindow::connectForm()
{
    // A new plan replaces `cases`, and during a run the table rows, the progress and the report
    // all refer to the running plan by index. Locked inputs alone are not enough, since code can
    // change a combo as well.
    const auto previewWhileIdle = [this] {
        if (!running)
            previewPlan();
    };
    // The reference list and the plan walk the whole folder tree on the GUI thread. Typed into
    // the field, the path passes through "/" and other wide folders on its way; both wait for a
    // pause in the changes, so only the folder the user stops at is walked.
    mediaTypingPause.setSingleShot(true);
    mediaTypingPause.setInterval(mediaTypingPauseMs);
    connect(&mediaTypingPause, &QTimer::timeout, this, &BenchmarkWindow::refreshReferences);
    // Starting a running timer begins its wait anew: changes at 0, 300 and 600 ms lead to a single
    // refresh at about 1100 ms.
    connect(mediaFolderEdit, &QLineEdit::textChanged, &mediaTypingPause, qOverload<>(&QTimer::start));
    connect(profileCombo, &QComboBox::currentIndexChanged, this, &BenchmarkWindow::applyProfile);
    connect(soakFormatCombo, &QComboBox::currentIndexChanged, this, previewWhileIdle);
    connect(referenceCombo, &QComboBox::currentIndexChanged, this, previewWhileIdle);
    connect(eventHoursSpin, &QSpinBox::valueChanged, this, previewWhileIdle);
    connect(detectButton, &QPushButton::clicked, this, [this] {
        // Detection only replaces the inventory; the plan follows from previewPlan. The closing
        // text is set last because detectOutputs writes a status text of its own.
        detectOutputs();
        previewPlan();
        statusLabel->setText(QStringLiteral(
            "Output plan updated. Missing devices remain untested; total time reflects the detected outputs."));
    });
    connect(startButton, &QPushButton::clicked, this, &BenchmarkWindow::begin);
    connect(openReportButton, &QPushButton::clicked, this, [this] {
        // `reportFolder` is the folder the driver made for the last run, not the text of the
        // Reports field, which may have changed since.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(reportFolder).filePath(QStringLiteral("index.html"))));
    });
    // An empty destination makes exportZip ask for the file.
    connect(exportButton, &QPushButton::clicked, this, [this] { exportZip(QString()); });
    connect(&zip, &ZipExport::finished, this, [this](bool ok) { zipEnded(ok); });
}

bool BenchmarkWindow::customProfile() const
{
    // Besides row 0 this also takes in -1, a combo without a selection.
    return profileCombo->currentIndex() < DevelopmentProfile;
}

// Custom shows the test switches and its duration; the other profiles their soak settings, and
// Event its soak length.
void BenchmarkWindow::applyProfile()
{
    const bool custom = customProfile();
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(mediaFolderRow)))
        label->setText(custom ? QStringLiteral("Media folder (optional)") : QStringLiteral("Reference video folder"));
    // Hidden switches keep their state, and planInputs still reads them when another profile is
    // planned.
    for (QCheckBox* check : { ndiCheck, multiEngineCheck, compositionCheck, cpuReadbackCheck, effectsCheck, realGuiCheck,
                              blackmagicCheck })
        check->setVisible(custom);
    form->setRowVisible(durationSpin, custom);
    form->setRowVisible(soakFormatCombo, !custom);
    form->setRowVisible(referenceCombo, !custom);
    form->setRowVisible(eventHoursSpin, profileCombo->currentIndex() == EventProfile);
    // Also reached through enableInputs at the end of a run, when this makes a fresh plan from the
    // form.
    if (!running)
        previewPlan();
}

// A snapshot of the form. The Custom planner gets it directly; the other profiles get it as the
// `form` part of their own inputs.
PlanInputs BenchmarkWindow::planInputs() const
{
    PlanInputs inputs;
    inputs.mediaFolder = mediaFolderEdit->text();
    inputs.durationSeconds = durationSpin->value();
    // The values go in by position, and the order differs from that on the page: Blackmagic is
    // fourth here and last there. As each one is a bool, a swapped pair would still compile and
    // switch the wrong tests.
    inputs.switches = { ndiCheck->isChecked(),        multiEngineCheck->isChecked(), compositionCheck->isChecked(),
                        blackmagicCheck->isChecked(), cpuReadbackCheck->isChecked(), effectsCheck->isChecked(),
                        realGuiCheck->isChecked() };
    inputs.selfTest = options.selfTest;
    inputs.guiSelfTest = options.guiSelfTest;
    inputs.guiFormat = customProfile() ? EngineArguments::GuiFormat::custom()
                                       : EngineArguments::GuiFormat::fromSoakData(soakFormatCombo->currentData().toString());
    // begin adds the durations it learns while fingerprinting, which happens after its own plan is
    // made, so they serve later plans.
    inputs.mediaDurations = mediaDurations;
    return inputs;
}

// The list is emptied first, so a profile that cannot be planned leaves no cases, which readyToRun
// turns into a refusal. `mediaFiles` is renewed along with it, because begin's fingerprints and
// the follow-up case must refer to the files this plan was made from.
void BenchmarkWindow::buildCases()
{
    cases.clear();
    mediaFiles = CustomPlanner::findMedia(mediaFolderEdit->text());
    if (customProfile()) {
        cases = CustomPlanner::plan(mediaFiles, planInputs());
        return;
    }
    ProfilePlanner::Plan plan;
    if (ProfilePlanner::plan(profileInputs(), plan)) {
        cases = std::move(plan.cases);
        unavailableOutputs = std::move(plan.unavailableOutputs);
    }
}

ProfilePlanner::Inputs BenchmarkWindow::profileInputs() const
{
    ProfilePlanner::Inputs inputs;
    // The combo's row number is cast straight to the planner's enum, so both must number the
    // profiles alike.
    inputs.profile = ProfilePlanner::Profile(profileCombo->currentIndex());
    inputs.mediaFiles = mediaFiles;
    // The item's data is the full path of the video, while its text is relative to the media
    // folder; an empty list gives an empty string.
    inputs.referenceChoice = referenceCombo->currentData().toString();
    inputs.soakFormat = soakFormatCombo->currentData().toString();
    inputs.eventHours = eventHoursSpin->value();
    inputs.smoke = options.eventAutomation();
    inputs.legacyPacingOption = options.legacyPacingControls;
    // If the memory cannot be read, the machine counts as not large and the 8K NDI format is left
    // out. The limit is 24 x 2^30 = 25769803776 bytes: 32 GiB passes, 16 GiB does not.
    const std::optional<SystemMemory::Status> memory = SystemMemory::read();
    inputs.largeMemory = memory && memory->totalBytes >= largeMemoryBytes;
    // Screens are read anew for each plan, while the inventory is the result of the last
    // detection.
    inputs.screens = OutputInventory::screens();
    inputs.inventory = outputInventory;
    inputs.form = planInputs();
    return inputs;
}

// Refills the list from the media folder and keeps the chosen video if the new list still has it.
void BenchmarkWindow::refreshReferences()
{
    const QString choice = referenceCombo->currentData().toString();
    {
        // Clearing and refilling change the current index, and each change would walk the folder
        // and plan again. With the signals blocked, the one previewPlan below replaces them all.
        const QSignalBlocker quiet(referenceCombo);
        referenceCombo->clear();
        const QString folder = mediaFolderEdit->text();
        const QDir base(folder);
        for (const QString& video : ProfilePlanner::referenceVideos(CustomPlanner::findMedia(folder)))
            referenceCombo->addItem(base.relativeFilePath(video), video);
        // The search compares full paths, case included, so files of the same name in two folders
        // are not mixed up. If nothing matches, the first video stays selected, as a combo selects
        // the first item added to an empty list.
        const int chosen = referenceCombo->findData(choice, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (chosen >= 0)
            referenceCombo->setCurrentIndex(chosen);
        if (!running)
            previewPlan();
    }
}

// For callers that need the list now. Someone may type a folder and press Start within the pause;
// without this, readyToRun would judge the videos of the previous folder. If no pause is running,
// the list is already up to date.
void BenchmarkWindow::settleMediaFolder()
{
    if (!mediaTypingPause.isActive())
        return;
    mediaTypingPause.stop();
    refreshReferences();
}

// Minutes are rounded up so that short plans do not read as zero: 7261 s gives 7261 / 3600 = 2 h,
// and the remaining 61 s give (61 + 59) / 60 = 2 min. The total is also kept for the report.
void BenchmarkWindow::previewPlan()
{
    buildCases();
    plannedTotalSeconds = BenchmarkRun::plannedSeconds(cases, durationSpin->value());
    planLabel->setText(QStringLiteral("%1 cases · approximately %2 h %3 min + media fingerprinting / discovery. "
                                      "Sequential tests.")
                           .arg(cases.size())
                           .arg(plannedTotalSeconds / 3600)
                           .arg((plannedTotalSeconds % 3600 + 59) / 60));
}

void BenchmarkWindow::enableInputs(bool on)
{
    // The element type is spelled out because the list mixes widget classes, from which the loop
    // could not deduce one. Start, Stop and the report buttons are absent: showRunning sets them
    // by rules of their own.
    for (QWidget* input : std::initializer_list<QWidget*> {
             mediaFolderEdit, reportFolderEdit, ndiCheck, multiEngineCheck, compositionCheck, blackmagicCheck,
             cpuReadbackCheck, effectsCheck, realGuiCheck, durationSpin, profileCombo, soakFormatCombo, referenceCombo,
             eventHoursSpin, detectButton })
        input->setEnabled(on);
    if (on)
        applyProfile();
}

// Blocks the GUI thread for the probe (at most its time-out and the wait after a kill); the
// status text is painted first so the window says why it does not answer.
void BenchmarkWindow::detectOutputs()
{
    statusLabel->setText(QStringLiteral("Detecting monitors, NDI runtime and Blackmagic modes…"));
    // Clicks and keys stay queued here. When begin detects the outputs `running` is still false,
    // so a click on Start handled at this point would enter begin a second time.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    outputInventory = OutputInventory::detect(engine);
}

// The Focused validation plan of the given media folder on this machine's outputs, judged and
// written to the plan report; the program ends with the check's code.
void BenchmarkWindow::focusedPlanSelfTest()
{
    mediaFolderEdit->setText(options.hasMediaFolder ? options.mediaFolder : QString());
    settleMediaFolder();
    profileCombo->setCurrentIndex(FocusedProfile);
    detectOutputs();
    // Selecting the profile above may already have planned with the assumed inventory; the check
    // needs the plan made after the detection.
    buildCases();
    const FocusedPlanCheck::Verdict verdict = FocusedPlanCheck::judge(cases, options.legacyPacingControls);
    const QJsonObject report = FocusedPlanCheck::report(verdict, options.legacyPacingControls, profileCombo->currentText(),
                                                        TestCases::plan(cases, durationSpin->value()), unavailableOutputs);
    QCoreApplication::exit(FocusedPlanCheck::write(options.planReport, report));
}

// The start's checks, each answered by a box that leaves the window idle: the engine beside the
// tester, an existing media folder when one is named, reference videos for the profiles that play
// them (whose outputs are detected here), and a plan that is not empty.
bool BenchmarkWindow::readyToRun()
{
    const QString mediaFolder = mediaFolderEdit->text();
    if (!QFileInfo(engine).isFile()) {
        refuse(QStringLiteral("Engine missing"), QStringLiteral("Keep LumorinBenchmarkEngine and its libraries next to this tester."));
        return false;
    }
    if (!mediaFolder.isEmpty() && !QFileInfo(mediaFolder).isDir()) {
        refuse(QStringLiteral("Media folder"), QStringLiteral("Select an existing folder, or leave it empty for signal tests."));
        return false;
    }
    // The order counts: the typed folder is settled before the videos are counted, and the slow
    // detection starts only once there is something to play. It must come before buildCases, which
    // plans from the inventory it leaves.
    if (!customProfile()) {
        settleMediaFolder();
        if (referenceCombo->count() == 0) {
            refuse(QStringLiteral("Reference media"),
                   QStringLiteral("Event / development profiles require a folder containing reference videos."));
            return false;
        }
        detectOutputs();
    }
    // The preview is not reused, since the duration field and the test switches do not refresh it
    // when they change; this takes the form as it stands now.
    buildCases();
    if (cases.isEmpty()) {
        refuse(QStringLiteral("No tests"), QStringLiteral("Select a media folder or enable an output test."),
               QMessageBox::Information);
        return false;
    }
    return true;
}

// Starts the planned cases one after another through the run driver. The window shows the run
// before the driver starts, since the driver may report the first case, or the run's end, from
// within its start.
void BenchmarkWindow::begin()
{
    // `running` is tested first, because readyToRun replaces `cases`, which an active run still
    // relies on.
    if (running || !readyToRun())
        return;
    showRunning(true);
    const int total = BenchmarkRun::plannedSeconds(cases, durationSpin->value());
    planLabel->setText(BenchmarkRun::planText(int(cases.size()), total));
    caseTable->clearContents();
    caseTable->setRowCount(int(cases.size()));
    for (int row = 0; row < cases.size(); ++row) {
        // The table owns its items, and setting a new one in a cell deletes the old one; no
        // pointer to an item may be kept across a state change.
        caseTable->setItem(row, 0, new QTableWidgetItem(cases.at(row).name));
        caseTable->setItem(row, 1, new QTableWidgetItem(QStringLiteral("Waiting")));
    }
    progressBar->setRange(0, int(cases.size()));
    progressBar->setValue(0);
    plannedTotalSeconds = total;
    profileName = profileCombo->currentText();
    soakFormatName = soakFormatCombo->currentText();
    results = {};
    referenceMedia = {};
    // An empty checksum makes the next saveReport read the engine and its libraries again, so
    // files replaced between two runs are noticed.
    engineSha256.clear();
    // Until the run finishes, no suspend or screen blanking may cut into a measurement.
    keepAwake.request(QStringLiteral("Benchmark run in progress"));
    hardware = SystemInformation::read(outputInventory);
    // This runs on the GUI thread before the driver starts, so reading the media does not compete
    // with a case being measured. Records are replaced for each run, while durations are merged
    // into those already known.
    if (!customProfile()) {
        const MediaFingerprints::Result prints =
            MediaFingerprints::fingerprint(mediaFiles, mediaFolderEdit->text(), &MediaFingerprints::playerDuration);
        referenceMedia = prints.records;
        mediaDurations.insert(prints.durations);
    }
    // Filled by position in the order of BenchmarkRun::Settings. Both last values are bools: frame
    // tracing for Focused validation only, and reports during a case for every profile but Custom.
    const BenchmarkRun::Settings settings { engine, reportFolderEdit->text(), durationSpin->value(),
                                            profileCombo->currentIndex() == FocusedProfile, !customProfile() };
    // Reset before the driver starts, since a case that ends within its start already reads the
    // flag in addFollowUp.
    followUpAdded = false;
    // A failed start undoes the steps above before refusing, because the box holds this method
    // until it is answered and the window should be idle by then.
    if (!run->begin(cases, settings)) {
        keepAwake.release();
        showRunning(false);
        refuse(QStringLiteral("Report folder"), QStringLiteral("Cannot create the report directory."));
        return;
    }
    reportFolder = run->reportFolder();
    // Written at once rather than after the first case, so a run cut off early still leaves its
    // plan and hardware data.
    saveReport();
}

// Running: the inputs and Start locked, Stop open; idle again after a run, the report usable.
void BenchmarkWindow::showRunning(bool on)
{
    // Set before enableInputs, whose applyProfile plans anew only when no run is active.
    running = on;
    // Cleared only at a start. After a run the flag must last, since zipEnded still reads it for
    // the verdict once the export is done.
    if (on)
        stopRequested = false;
    enableInputs(!on);
    startButton->setEnabled(!on);
    stopButton->setEnabled(on);
    openReportButton->setEnabled(!on && !reportFolder.isEmpty());
    exportButton->setEnabled(!on && !reportFolder.isEmpty());
}

void BenchmarkWindow::connectRun()
{
    connect(run.get(), &BenchmarkRun::caseStarted, this, [this](int index) {
        // Measures the case for the elapsed time that complete passes on.
        caseClock.start();
        caseTable->setItem(index, 1, new QTableWidgetItem(QStringLiteral("Running")));
        // The cancel check stops the run as the Stop button does, 6 s into its first case: not
        // earlier, as a coarse timer may fire by up to a twentieth of its interval.
        if (index == 0 && options.eventCancelSelfTest)
            QTimer::singleShot(cancelCheckAfterMs, Qt::PreciseTimer, stopButton, &QPushButton::click);
    });
    connect(run.get(), &BenchmarkRun::statusChanged, statusLabel, &QLabel::setText);
    // The connection must stay a direct one: the driver removes the case's temporary folder as
    // soon as the handlers return, and a queued call would find it gone.
    connect(run.get(), &BenchmarkRun::caseEnded, this, &BenchmarkWindow::complete);
    connect(run.get(), &BenchmarkRun::finished, this, &BenchmarkWindow::finishRun);
    connect(run.get(), &BenchmarkRun::reportDue, this, &BenchmarkWindow::saveReport);
    connect(stopButton, &QPushButton::clicked, this, [this] {
        // Set before the driver is told, so that a case ending from here on is already judged as
        // stopped by the user.
        stopRequested = true;
        run->stop();
    });
}

// A finished case judged: its state, row and record, its engines' files in the case folder, and
// the report rewritten, so that a run that ends here still leaves it.
void BenchmarkWindow::complete(const BenchmarkRun::CaseEnd& end)
{
    // The engines' reports are read first, since the state, the follow-up, the row and the record
    // are all derived from them.
    const CaseCompletion::Reports reports = CaseCompletion::readReports(end.tempFolder);
    CaseCompletion::RunFacts facts;
    // Stopped by the user; a memory guard's stop reads as its reason, the run ends after it.
    facts.stopRequested = stopRequested;
    facts.customProfile = customProfile();
    // The case's own seconds if it has any, otherwise the form's duration, which stays locked
    // during the run.
    facts.caseSeconds = TestCases::seconds(end.testCase, durationSpin->value());
    facts.elapsedMs = caseClock.isValid() ? caseClock.elapsed() : 0;
    facts.logicalProcessors = QThread::idealThreadCount();
    // Without this, a case that ends without having started would be given the time of the one
    // before; an invalid clock yields 0 instead.
    caseClock.invalidate();
    const QString state = CaseCompletion::state(end, reports, facts);
    // The driver takes new cases only while its run is active, and here it has not moved on from
    // this case yet. Coming before saveReport, the longer plan is already in this case's report.
    addFollowUp(end, reports);
    const QStringList cells = CaseCompletion::rowCells(end, reports);
    caseTable->setItem(end.index, 1, new QTableWidgetItem(state));
    for (int column = 0; column < cells.size(); ++column)
        caseTable->setItem(end.index, column + 2, new QTableWidgetItem(cells.at(column)));
    // What should outlast the case must reach its folder now, before the driver removes the
    // temporary one.
    CaseCompletion::collectFiles(end.tempFolder, end.caseFolder);
    // One record is added per case in plan order, so record 3 belongs to table row 3; finishedRows
    // counts on that.
    results.append(CaseCompletion::record(end, reports, state, facts));
    saveReport();
    progressBar->setValue(end.index + 1);
}

// The quick comparison measures one 4K source over NDI as well, once per run, after every case
// planned so far: the plan, the table and the progress grow by that case.
void BenchmarkWindow::addFollowUp(const BenchmarkRun::CaseEnd& end, const CaseCompletion::Reports& reports)
{
    // Only the quick comparison with NDI switched on gets the extra case, and the self-test keeps
    // its fixed plan.
    if (!customProfile() || !ndiCheck->isChecked() || followUpAdded || options.selfTest)
        return;
    const std::optional<TestCase> followUp = CaseCompletion::followUp(end, reports, mediaFiles, durationSpin->value());
    // The driver is asked first. If it refuses, the window's plan, table and flag stay as they
    // were, and a later case may still bring the follow-up.
    if (!followUp || !run->append(*followUp))
        return;
    followUpAdded = true;
    cases.append(*followUp);
    // The old row count is the new case's index: with 7 cases it goes into row 7, and the table
    // and the progress bar then count 8. The row must exist before its items are set.
    const int row = caseTable->rowCount();
    caseTable->setRowCount(int(cases.size()));
    caseTable->setItem(row, 0, new QTableWidgetItem(followUp->name));
    caseTable->setItem(row, 1, new QTableWidgetItem(QStringLiteral("Waiting")));
    progressBar->setMaximum(int(cases.size()));
}

void BenchmarkWindow::finishRun(bool stopped)
{
    keepAwake.release();
    // Taken here as well as in begin, because a run can end within the driver's start, before
    // begin has read the folder.
    reportFolder = run->reportFolder();
    // The report describes the run's plan: written before the inputs are enabled again, which
    // plans the form anew.
    saveReport();
    showRunning(false);
    statusLabel->setText((stopped ? QStringLiteral("Stopped. The report is in %1.") : QStringLiteral("Complete. The report is in %1."))
                             .arg(QDir::toNativeSeparators(reportFolder)));
    // A quick comparison started by hand ends here and leaves the export to its button; the other
    // profiles and all automatic runs go on to a ZIP beside the report folder.
    if (!options.automation() && customProfile())
        return;
    // Checks that showRunning has really unlocked the form. isEnabled ignores visibility, so this
    // also works for profiles that hide the switches.
    if (options.automation() && !(cpuReadbackCheck->isEnabled() && effectsCheck->isEnabled())) {
        QCoreApplication::exit(AutomationVerdict::InputsLocked);
        return;
    }
    exportZip(reportFolder + QStringLiteral(".zip"));
}

// The number of records limits the rows, so waiting or running cases stay out of the report. A
// cell without an item becomes an empty string, which keeps the later cells in their columns.
QList<QStringList> BenchmarkWindow::finishedRows() const
{
    QList<QStringList> rows;
    for (int row = 0; row < results.size() && row < caseTable->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < 4; ++column) {
            const QTableWidgetItem* item = caseTable->item(row, column);
            cells << (item ? item->text() : QString());
        }
        rows << cells;
    }
    return rows;
}

// Builds the whole report from the window's state each time, so it can be called at any point of a
// run: at the start, after each case, during long ones and at the end.
void BenchmarkWindow::saveReport()
{
    if (reportFolder.isEmpty())
        return;
    // Large files, read once per run; an engine that could not be read is tried again next time.
    if (engineSha256.isEmpty()) {
        // The library checksums have no marker of their own: they are read along with the
        // engine's, whenever that one is still empty.
        runtimeFiles = BenchmarkReport::runtimeChecksums(QFileInfo(engine).absolutePath(), RuntimeLibraries::systemFolders());
        engineSha256 = FileChecksum::sha256(engine);
    }
    BenchmarkReport::Run report;
    report.profileName = profileName;
    report.eventTestMode = !customProfile();
    report.automationSmoke = options.eventAutomation();
    report.plannedTotalSeconds = plannedTotalSeconds;
    report.requestedDurationSeconds = durationSpin->value();
    report.referenceMedia = referenceMedia;
    report.soakFormatName = soakFormatName;
    report.engineSha256 = engineSha256;
    report.runtimeFiles = runtimeFiles;
    report.hardware = hardware;
    report.outputInventory = outputInventory;
    report.unavailableOutputs = unavailableOutputs;
    report.testPlan = TestCases::plan(cases, durationSpin->value());
    report.plannedCases = int(cases.size());
    // Wider than the flag complete uses for a case: the driver's own stop state counts here too.
    report.cancelled = stopRequested || run->stopRequested();
    report.stopReason = run->stopReason();
    report.cases = results;
    report.rows = finishedRows();
    // A folder that cannot be written keeps its last report; the run goes on.
    BenchmarkReport::save(reportFolder, report);
}

void BenchmarkWindow::refuse(const QString& title, const QString& text, QMessageBox::Icon icon)
{
    // Nobody answers a box in an automatic run: the refusal is its verdict.
    if (options.automation()) {
        // exit only asks the event loop to end and then returns, so callers must still leave their
        // work after a refusal.
        statusLabel->setText(text);
        QCoreApplication::exit(AutomationVerdict::NotMet);
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.exec();
}

// Packs the report folder into `destination`, or into a file the user picks when that is empty.
// Does nothing while another export runs or before there is a report.
void BenchmarkWindow::exportZip(const QString& destination)
{
    if (zip.busy() || reportFolder.isEmpty())
        return;
    QString target = destination;
    if (target.isEmpty()) {
        target = QFileDialog::getSaveFileName(this, QStringLiteral("Export report"), reportFolder + QStringLiteral(".zip"),
                                              QStringLiteral("ZIP (*.zip)"));
        if (target.isEmpty())
            return;
    }
    const QString refusal = ZipExport::refusal(reportFolder, target);
    if (!refusal.isEmpty()) {
        refuse(QStringLiteral("ZIP location"), refusal);
        return;
    }
    exportButton->setEnabled(false);
    statusLabel->setText(QStringLiteral("Creating report ZIP…"));
    // A start that fails is led into zipEnded as well, so the button, the status text and an
    // automatic run's exit code are settled there on this path too.
    if (!zip.start(reportFolder, target))
        zipEnded(false);
}

void BenchmarkWindow::zipEnded(bool ok)
{
    // Start stays usable during an export, so a new run may be active by now; its report must not
    // be exported before it ends.
    exportButton->setEnabled(!running);
    statusLabel->setText(ok ? QStringLiteral("Report ZIP saved. Share it for analysis; media are not included.")
                            : QStringLiteral("ZIP export failed. The report folder is still available."));
    if (!options.automation())
        return;
    AutomationVerdict::Outcome outcome;
    outcome.zipWritten = ok;
    outcome.stopRequested = stopRequested || run->stopRequested();
    outcome.stopReason = run->stopReason();
    outcome.plannedCases = int(cases.size());
    // The states are taken from the records in case order; a record without one adds an empty
    // string, so the count still matches the finished cases.
    for (const QJsonValue& result : results)
        outcome.states << result.toObject().value(QStringLiteral("state")).toString();
    QCoreApplication::exit(AutomationVerdict::code(outcome, options.eventCancelSelfTest));
}

// Call this from the running event loop: a refusal in begin ends the program through
// QCoreApplication::exit, which has no effect before the loop has started.
void BenchmarkWindow::startAutomaticRun()
{
    begin();
}

// The automatic runs take their folders from the command line and run the quick comparison, five
// seconds a case (twelve for the real-GUI case), or the Event profile's smoke run.
void BenchmarkWindow::applyAutomationFields()
{
    if (options.hasReportRoot)
        reportFolderEdit->setText(options.reportRoot);
    // This starts the typing pause like any change of the field. There is no need to wait for it:
    // the Custom plan reads the field itself, and readyToRun settles the folder for the Event
    // profile.
    if (options.hasMediaFolder)
        mediaFolderEdit->setText(options.mediaFolder);
    profileCombo->setCurrentIndex(CustomProfile);
    // The smoke run gets this value too, as the profile is switched to Event only afterwards;
    // changing the profile does not touch the duration.
    durationSpin->setValue(options.guiSelfTest ? 12 : 5);
    if (options.eventAutomation())
        profileCombo->setCurrentIndex(EventProfile);
}

// Closing during a run asks first; on Yes the run stops and the driver, going with the window,
// kills and reaps the engines.
void BenchmarkWindow::closeEvent(QCloseEvent* event)
{
    // Any answer but Yes, including dismissing the box, keeps the window open. The box runs an
    // event loop of its own, so the cases go on behind it and the run may be over by the time it
    // is answered.
    if (running
        && QMessageBox::question(this, QStringLiteral("Stop tests?"), QStringLiteral("Stop the current test and close?"),
                                 QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    stopRequested = true;
    run->stop();
    event->accept();
}
