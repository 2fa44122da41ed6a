// A whole show made, saved, reopened and collected on the real main window on the test script's
// X display, driven by object name as the operator drives it: a project from a template, an NDI
// and a monitor output added in the output editor, cue defaults applied on the project page, a
// DMX preset, a tone as cue, saved through the save dialog. The saved file holds exactly what was
// entered and comes back in a new window; collected into a new folder, every media file is there
// once with the bytes of its source, and the collected show plays its first cue on a sound card.
// The steps run in order, each on what the one before left.
#include "../../output/nullsinks.h"
#include "app/projecttemplate.h"
#include "engine/engine.h"
#include "generatedmedia.h"
#include "markereditoranswer.h"
#include "modalanswer.h"
#include "ui/outputs/outputeditordialog.h"
#include "ui/shell/window.h"
#include "video/displayidentity.h"

#include <QAction>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

constexpr int Patience = 30000;

enum Page { CueListPage = 0, ProjectPage = 1, OutputsPage = 2, DmxPage = 3 };

QJsonObject fileJson(const QString& path)
{
    return QJsonDocument::fromJson(fileBytes(path)).object();
}

QByteArray sha256(const QString& path)
{
    return QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex();
}

// Every file below a folder, by its path inside the folder.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

QJsonObject withoutId(QJsonObject record)
{
    record.remove(QStringLiteral("id"));
    return record;
}

bool isUuidText(const QJsonValue& id)
{
    return id.isString() && !QUuid::fromString(id.toString()).isNull() && !id.toString().startsWith(u'{');
}

template <typename T>
T& field(QWidget& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s on the window", name);
    return *found;
}

void chooseEntry(QWidget& dialog, const char* name, const QString& entry)
{
    auto& list = field<QComboBox>(dialog, name);
    const int index = list.findText(entry);
    if (index < 0)
        qFatal("%s has no entry %s", name, qPrintable(entry));
    list.setCurrentIndex(index);
}

void saveEditor(OutputEditorDialog* dialog)
{
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
}

// Whether the first two channels sound in what the sink's monitor recorded so far.
bool soundHeard(NullSinks::MonitorRecorder& monitor)
{
    const QList<double> levels = monitor.levels();
    return levels.value(0) > 0.005 && levels.value(1) > 0.005;
}

const QString NdiTarget = QStringLiteral("LUMORIN (Stage)");

}

class ShowRoundTripTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void showMadeInTheWindowIsSavedAsEntered();
    void savedShowComesBackInANewWindow();
    void collectedShowHasItsMediaOnceAndPlays();

private:
    void makeWindow();
    QWidget& showPage(Page index);
    void createFromTemplate();
    void addOutputs();
    void applyCueDefaults();
    void addDmxPreset();
    void addToneCue();
    void saveThroughTheDialog();

    QTemporaryDir home;
    QString templatePath;
    QString tonePath;
    QString showPath;
    QString sinkDevice;
    std::unique_ptr<NullSinks::SinkRecording> sink;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
    // What the show held when the template had made it, before anything was entered.
    QJsonObject createdDefaults;
    QJsonObject createdProject;
    // The saved show as read back from the file after the first step.
    QJsonObject saved;
};

void ShowRoundTripTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    qApp->setProperty("userDataDirectory", home.filePath(QStringLiteral("data")));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    QSettings().clear();
    QVERIFY(!QGuiApplication::screens().isEmpty());

    sink = std::make_unique<NullSinks::SinkRecording>(QStringLiteral("lumorin_roundtrip_%1").arg(QCoreApplication::applicationPid()));
    if (!sink->problem().isEmpty())
        QSKIP(qPrintable(sink->problem()));
    // The project page lists the sound cards Qt knows when it is built.
    QTRY_VERIFY_WITH_TIMEOUT(!NullSinks::output(sink->sinkName().toUtf8()).isNull(), Patience);
    sinkDevice = NullSinks::cueDevice(sink->sinkName().toUtf8());

    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("sources"))));
    tonePath = GeneratedMedia::tone(home.filePath(QStringLiteral("sources")), QStringLiteral("tone.wav"), 440, 8, 0.5);
    QVERIFY(!tonePath.isEmpty());

    // A template with its own cue level and image time, DMX defaults and a DMX input.
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("templates"))));
    templatePath = home.filePath(QStringLiteral("templates/Theatre.lumorintemplate"));
    const QJsonObject defaults{ { "gainDb", -9 }, { "imageDurationMs", 4000 } };
    const QJsonObject project{ { "dmxDefaults", QJsonObject{ { "protocol", "sACN" }, { "universe", 3 } } },
                               { "dmxIO", QJsonObject{ { "inputUniverse", 7 } } } };
    QString error;
    QVERIFY2(writeProjectTemplate(templatePath, defaults, project, &error), qPrintable(error));
    QSettings().setValue(QStringLiteral("projectTemplates"), QStringList{ templatePath });
    showPath = home.filePath(QStringLiteral("shows/Round Trip.lumorin"));
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("shows"))));
}

// The window goes before the engine it was built on, also after a failed step.
void ShowRoundTripTest::cleanupTestCase()
{
    window.reset();
    engine.reset();
}

// A new window on a new engine; the old window goes before its engine, also after a failed step.
void ShowRoundTripTest::makeWindow()
{
    window.reset();
    engine = std::make_unique<Engine>();
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// Through the sidebar, as the operator opens a page.
QWidget& ShowRoundTripTest::showPage(Page index)
{
    window->findChildren<QPushButton*>(QStringLiteral("NavButton")).at(index)->click();
    return *window->findChild<QStackedWidget*>(QStringLiteral("Workspace"))->widget(index);
}

void ShowRoundTripTest::createFromTemplate()
{
    ModalAnswer<QDialog> dialog([this](QDialog* newProject) {
        auto& choice = field<QComboBox>(*newProject, "TemplateChoice");
        choice.setCurrentIndex(choice.findData(templatePath));
        field<QLineEdit>(*newProject, "NewProjectName").setText(QStringLiteral("Round Trip"));
        newProject->accept();
    }, QStringLiteral("NewProjectDialog"));
    window->findChild<QAction*>(QStringLiteral("NewProjectAction"))->trigger();
    QCOMPARE(dialog.count, 1);
    QCOMPARE(engine->defaults.value("gainDb").toDouble(), -9.0);
    createdDefaults = engine->defaults;
    createdProject = engine->project;
}

void ShowRoundTripTest::addOutputs()
{
    QWidget& page = showPage(OutputsPage);
    QPushButton& add = field<QPushButton>(page, "AddOutput");
    {
        ModalAnswer<OutputEditorDialog> editor([](OutputEditorDialog* dialog) {
            chooseEntry(*dialog, "OutputKind", QStringLiteral("NDI"));
            field<QLineEdit>(*dialog, "OutputName").setText(QStringLiteral("Stage"));
            field<QLineEdit>(*dialog, "OutputTarget").setText(NdiTarget);
            field<QSpinBox>(*dialog, "OutputWidth").setValue(1920);
            field<QSpinBox>(*dialog, "OutputHeight").setValue(1080);
            chooseEntry(*dialog, "OutputFrameRate", QStringLiteral("25"));
            saveEditor(dialog);
        });
        QTest::mouseClick(&add, Qt::LeftButton);
        QCOMPARE(editor.count, 1);
    }
    {
        // A new output opens as a monitor on the first screen.
        ModalAnswer<OutputEditorDialog> editor([](OutputEditorDialog* dialog) {
            field<QLineEdit>(*dialog, "OutputName").setText(QStringLiteral("Main"));
            saveEditor(dialog);
        });
        QTest::mouseClick(&add, Qt::LeftButton);
        QCOMPARE(editor.count, 1);
    }
    QCOMPARE(field<QListWidget>(page, "OutputList").count(), 2);
}

// The tone cue comes later and takes these defaults: it plays on the test's sound card.
void ShowRoundTripTest::applyCueDefaults()
{
    QWidget& page = showPage(ProjectPage);
    auto& device = field<QComboBox>(page, "DefaultAudioDevice");
    const int index = device.findData(sinkDevice);
    QVERIFY2(index >= 0, "the test's sound card is not offered");
    device.setCurrentIndex(index);
    field<QDoubleSpinBox>(page, "DefaultGain").setValue(-6);
    field<QPushButton>(page, "OutlineAccent").click();
    QCOMPARE(engine->defaults.value("audioDevice").toString(), sinkDevice);
}

void ShowRoundTripTest::addDmxPreset()
{
    QWidget& page = showPage(DmxPage);
    MarkerEditorAnswer editor(QStringLiteral("Wash"), [](QTableWidget* table) { table->item(0, 4)->setText(QStringLiteral("128")); });
    field<QPushButton>(page, "AddDmxPreset").click();
    QCOMPARE(editor.count, 1);
    QCOMPARE(editor.warnings, 0);
    QCOMPARE(field<QListWidget>(page, "DmxPresetList").count(), 1);
}

void ShowRoundTripTest::addToneCue()
{
    showPage(CueListPage);
    engine->addMedia({ tonePath });
    QTRY_VERIFY_WITH_TIMEOUT(!engine->probing && engine->pendingProbes.isEmpty(), Patience);
    QCOMPARE(engine->cues.size(), 1);
}

// A new show has no file yet: Save asks where.
void ShowRoundTripTest::saveThroughTheDialog()
{
    ModalAnswer<QFileDialog> dialog(choose(showPath));
    window->findChild<QAction*>(QStringLiteral("SaveProjectAction"))->trigger();
    QCOMPARE(dialog.count, 1);
    QCOMPARE(engine->projectPath, showPath);
}

void ShowRoundTripTest::showMadeInTheWindowIsSavedAsEntered()
{
    makeWindow();
    createFromTemplate();
    addOutputs();
    applyCueDefaults();
    addDmxPreset();
    addToneCue();
    saveThroughTheDialog();
    if (QTest::currentTestFailed())
        return;

    saved = fileJson(showPath);
    QCOMPARE(saved.value("name").toString(), QStringLiteral("Round Trip"));
    // What the template brought is kept as it was.
    QCOMPARE(saved.value("dmxIO"), createdProject.value("dmxIO"));
    QCOMPARE(saved.value("dmxIO").toObject().value("inputUniverse").toInt(), 7);
    // Apply stores the DMX defaults as the page shows them, the channel with them.
    QJsonObject dmxDefaults = createdProject.value("dmxDefaults").toObject();
    dmxDefaults.insert("channel", 1);
    QCOMPARE(saved.value("dmxDefaults").toObject(), dmxDefaults);

    const QJsonArray outputs = saved.value("outputs").toArray();
    QCOMPARE(outputs.size(), 2);
    QVERIFY(isUuidText(outputs.at(0).toObject().value("id")));
    QVERIFY(isUuidText(outputs.at(1).toObject().value("id")));
    QVERIFY(outputs.at(0).toObject().value("id") != outputs.at(1).toObject().value("id"));
    const QJsonObject stage{ { "name", "Stage" }, { "kind", "NDI" }, { "target", NdiTarget }, { "width", 1920 },
                             { "height", 1080 }, { "fps", "25" }, { "pixelFormat", "auto" }, { "embeddedAudio", false },
                             { "localAudioMirror", false }, { "experimental", true } };
    QCOMPARE(withoutId(outputs.at(0).toObject()), stage);
    QScreen* screen = QGuiApplication::screens().first();
    const double ratio = screen->devicePixelRatio();
    const QJsonObject main{ { "name", "Main" }, { "kind", "Monitor" }, { "target", screen->name() },
                            { "monitorId", monitorIdentity(screen) },
                            { "width", qRound(screen->size().width() * ratio) },
                            { "height", qRound(screen->size().height() * ratio) },
                            { "fps", QString::number(screen->refreshRate(), 'f', 3) }, { "pixelFormat", "auto" },
                            { "embeddedAudio", false }, { "localAudioMirror", false }, { "experimental", false } };
    QCOMPARE(withoutId(outputs.at(1).toObject()), main);

    // Apply stores every cue default the page shows: the two entered, the template's image time,
    // and the fields left as the page offered them.
    QJsonObject defaults = createdDefaults;
    defaults.insert("audioDevice", sinkDevice);
    defaults.insert("gainDb", -6);
    const QJsonObject offered{ { "audioMode", "Stereo" }, { "audioChannelMap", QJsonArray{ 1, 2 } }, { "leftChannel", 1 },
                               { "rightChannel", 2 }, { "endAction", "Stop" }, { "outputId", "" } };
    for (auto it = offered.begin(); it != offered.end(); ++it)
        defaults.insert(it.key(), it.value());
    QCOMPARE(saved.value("defaults").toObject(), defaults);

    const QJsonArray presets = saved.value("dmxPresets").toArray();
    QCOMPARE(presets.size(), 1);
    QCOMPARE(presets.at(0).toObject().value("name").toString(), QStringLiteral("Wash"));
    QVERIFY(!presets.at(0).toObject().value("id").toString().isEmpty());
    const QJsonObject action{ { "protocol", "sACN" }, { "universe", 3 }, { "channel", 1 }, { "channelEnd", 1 }, { "value", 128 },
                              { "transition", "Cut" }, { "fadeMs", 0 }, { "delayMs", 0 }, { "holdMs", -1 }, { "endAction", "Hold" } };
    QCOMPARE(presets.at(0).toObject().value("actions").toArray(), QJsonArray{ action });

    const QJsonArray cues = saved.value("cues").toArray();
    QCOMPARE(cues.size(), 1);
    const QJsonObject cue = cues.at(0).toObject();
    QCOMPARE(QDir::cleanPath(QFileInfo(showPath).dir().absoluteFilePath(cue.value("mediaPath").toString())), tonePath);
    QCOMPARE(cue.value("audioDevice").toString(), sinkDevice);
    QCOMPARE(cue.value("gainDb").toDouble(), -6.0);

    // Saved, the show is in step: closing asks nothing.
    ModalAnswer<QMessageBox> question(press(QMessageBox::Cancel));
    QVERIFY(window->close());
    QCOMPARE(question.count, 0);
    window.reset();
    engine.reset();
}

void ShowRoundTripTest::savedShowComesBackInANewWindow()
{
    QVERIFY2(!saved.isEmpty(), "the show was not saved");
    makeWindow();
    {
        ModalAnswer<QFileDialog> dialog(choose(showPath));
        window->findChild<QAction*>(QStringLiteral("OpenProjectAction"))->trigger();
        QCOMPARE(dialog.count, 1);
    }
    QCOMPARE(engine->projectPath, showPath);
    QCOMPARE(engine->project, saved);
    QCOMPARE(engine->defaults, saved.value("defaults").toObject());
    QCOMPARE(engine->cues, saved.value("cues").toArray());

    // The pages show the show that was opened.
    QWidget& outputs = showPage(OutputsPage);
    QTRY_COMPARE(field<QListWidget>(outputs, "OutputList").count(), 2);
    QWidget& projectPage = showPage(ProjectPage);
    QCOMPARE(field<QLineEdit>(projectPage, "ProjectName").text(), QStringLiteral("Round Trip"));
    QCOMPARE(field<QComboBox>(projectPage, "DefaultAudioDevice").currentData().toString(), sinkDevice);
    QCOMPARE(field<QDoubleSpinBox>(projectPage, "DefaultGain").value(), -6.0);
    QWidget& dmx = showPage(DmxPage);
    QCOMPARE(field<QListWidget>(dmx, "DmxPresetList").count(), 1);
    QCOMPARE(field<QListWidget>(dmx, "DmxPresetList").item(0)->text(), QStringLiteral("Wash / 1 Aktionen"));
}

void ShowRoundTripTest::collectedShowHasItsMediaOnceAndPlays()
{
    QVERIFY2(window && engine && engine->projectPath == showPath, "the saved show is not open");
    const QString parent = home.filePath(QStringLiteral("collected"));
    QVERIFY(QDir().mkpath(parent));
    {
        ModalAnswer<QFileDialog> folder(choose(parent));
        ModalAnswer<QInputDialog> name([](QInputDialog* dialog) {
            dialog->setTextValue(QStringLiteral("Round Trip"));
            dialog->accept();
        });
        window->findChild<QAction*>(QStringLiteral("CollectProjectAction"))->trigger();
        QCOMPARE(folder.count, 1);
        QCOMPARE(name.count, 1);
    }
    const QString target = parent + QStringLiteral("/Round Trip");
    const QString collectedShow = target + QStringLiteral("/Show.lumorin");
    QCOMPARE(engine->projectPath, collectedShow);
    // Media are stored once under the hash of their content.
    const QString copy = QStringLiteral("Media/") + QString::fromLatin1(sha256(tonePath)) + QStringLiteral(".wav");
    QCOMPARE(filesBelow(target), (QStringList{ copy, QStringLiteral("Show.lumorin") }));
    QCOMPARE(sha256(target + QLatin1Char('/') + copy), sha256(tonePath));
    const QJsonObject collected = fileJson(collectedShow);
    QCOMPARE(collected.value("cues").toArray().at(0).toObject().value("mediaPath").toString(), copy);
    window.reset();
    engine.reset();

    // The collected show on its own: its first cue sounds on the sound card the defaults named.
    Engine fresh;
    fresh.enableCueRuntime();
    QVERIFY2(fresh.load(collectedShow), qPrintable(fresh.lastError));
    QVERIFY(!soundHeard(sink->recorder()));
    QVERIFY2(fresh.command(QStringLiteral("play"), {}), qPrintable(fresh.lastError));
    QTRY_VERIFY2_WITH_TIMEOUT(soundHeard(sink->recorder()), "the collected show's first cue is not heard", Patience);
    fresh.stopPlayback();
}

// File dialogs are Qt's own, so that the test answers them as widgets on any desktop.
int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    // Closing the window is what the tests do; it must not end the test program.
    app.setQuitOnLastWindowClosed(false);
    ShowRoundTripTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "showroundtrip_test.moc"
