// The outputs page and the output editor on the real main window on the test script's X display,
// driven by object name as the operator drives them: what an added or edited output looks like
// in the saved project file, the Save checks that refuse an incomplete output (and keep what was
// entered), a stored frame rate the list does not offer, the Blackmagic devices of the virtual
// SDI driver, and a cancelled editor that changes nothing.
#include "engine/engine.h"
#include "platform/decklink/decklinkapi.h"
#include "ui/outputs/outputeditordialog.h"
#include "ui/outputs/outputspage.h"
#include "ui/shell/window.h"
#include "video/displayidentity.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>

namespace {

// Acts on each new modal dialog of type T as soon as it is shown; counts them, so a test can
// also show that none came.
template <typename T>
class DialogScript
{
public:
    // The script has to exist before the click that opens the dialog, because that click returns
    // only after the dialog has closed. The timer keeps firing in the dialog's own event loop and
    // calls act from there. The connection ends with the timer, a member, so the captured this
    // stays valid.
    explicit DialogScript(std::function<void(T&)> act)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, act] {
            auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            // One dialog is handled once, however many ticks pass while it is open. A dialog of
            // another type is ignored, so a message box raised by the editor needs a script of its
            // own.
            if (!dialog || dialog == seen)
                return;
            // Noted before act runs, because act can enter another event loop, for instance when
            // Save raises a warning.
            seen = dialog;
            ++count;
            act(*dialog);
        });
        timer.start();
    }

    int count = 0;

private:
    QTimer timer;
    // Becomes null when the dialog is deleted, so a later dialog at the same address still counts
    // as new.
    QPointer<QWidget> seen;
};

// A missing widget ends the run at once with its name. QVERIFY would not do here: it returns
// without a value, which a function returning a reference cannot.
template <typename T>
T& field(QWidget& dialog, const char* name)
{
    T* found = dialog.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("the output editor has no %s", name);
    return *found;
}

void typeInto(QWidget& dialog, const char* name, const QString& text)
{
    auto& edit = field<QLineEdit>(dialog, name);
    // Cleared first because an edited output brings its stored text, and the keys would be added
    // to it.
    edit.clear();
    QTest::keyClicks(&edit, text);
}

void choose(QWidget& dialog, const char* name, const QString& entry)
{
    auto& list = field<QComboBox>(dialog, name);
    // The default search wants the whole text in the same case. A missing entry gives -1, which
    // setCurrentIndex would take as clearing the choice, hence the stop.
    const int index = list.findText(entry);
    if (index < 0)
        qFatal("%s has no entry %s", name, qPrintable(entry));
    list.setCurrentIndex(index);
}

// Ticks a check box with the mouse; a row shown a moment ago is laid out first, as it is
// before the operator can reach it.
void tick(QWidget& dialog, const char* name)
{
    auto& box = field<QCheckBox>(dialog, name);
    dialog.layout()->activate();
    const bool before = box.isChecked();
    // Aims at the indicator near the left edge; the default position is the centre, which can lie
    // beyond the label in a wide box.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, box.height() / 2));
    // A click that missed stops here with the box's name instead of turning up later as a wrong
    // saved value.
    if (box.isChecked() == before)
        qFatal("%s did not take the click", name);
}

// Found by its role and not by its text, so the interface language does not matter. The dialog has
// to contain a button box with that button.
QPushButton& dialogButton(QWidget& dialog, QDialogButtonBox::StandardButton which)
{
    return *dialog.findChild<QDialogButtonBox*>()->button(which);
}

// If Save raises a warning, this returns only once the warning is closed.
void press(QWidget& dialog, QDialogButtonBox::StandardButton which)
{
    QTest::mouseClick(&dialogButton(dialog, which), Qt::LeftButton);
}

QStringList entries(QWidget& dialog, const char* name)
{
    auto& list = field<QComboBox>(dialog, name);
    QStringList texts;
    for (int index = 0; index < list.count(); ++index)
        texts << list.itemText(index);
    return texts;
}

// Works on a copy, so the caller still has the id to check. New outputs get an id that cannot be
// known beforehand, which is why it is left out of the comparison.
QJsonObject withoutId(QJsonObject record)
{
    record.remove(QStringLiteral("id"));
    return record;
}

// Unreadable text parses to a null id and fails. The parser also accepts the form in braces, so
// that is ruled out separately.
bool isUuidText(const QJsonValue& id)
{
    return id.isString() && !QUuid::fromString(id.toString()).isNull() && !id.toString().startsWith(u'{');
}

const QString ndiTarget = QStringLiteral("LUMORIN (Stage)");

// Has the same keys that a newly added NDI output is saved with, plus a fixed id, so a round trip
// through the editor can be compared as a whole object.
QJsonObject ndiRecord()
{
    return {{"id", "6f0c5c0e-3b1f-4c59-9a57-0d0e8c1a2b3c"}, {"name", "Stage"}, {"kind", "NDI"}, {"target", ndiTarget},
            {"width", 1920}, {"height", 1080}, {"fps", "25"}, {"pixelFormat", "auto"}, {"embeddedAudio", false},
            {"localAudioMirror", false}, {"experimental", true}};
}

}

// Each test, and each data row, gets a new Engine and Window from init(), while the temporary
// folder serves the whole run and holds settings, user data and saved projects. The window works
// on a reference to the engine, which therefore has to outlive it.
class OutputsPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void addedOutputsAreSavedAsEntered();
    void refusedSaveSaysWhyAndKeepsTheEntries_data();
    void refusedSaveSaysWhyAndKeepsTheEntries();
    void storedFrameRateOutsideTheListIsKept();
    void blackmagicOutputFromTheDeviceProbe();
    void editToMonitorDropsTheDeviceKeys();
    void cancelledEditorChangesNothing();
    void listLine_data();
    void listLine();

private:
    void showOutputsPage();
    QPushButton& pageButton(const char* name) const;
    QListWidget& outputList() const;
    QJsonArray outputs() const { return engine->project.value(QStringLiteral("outputs")).toArray(); }
    QJsonArray savedOutputs();
    void setOutputs(const QJsonArray& records);

    // Declared first and so destroyed last, after the window and engine that may use files in it.
    QTemporaryDir home;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
};

void OutputsPageTest::initTestCase()
{
    // The warnings expected further down are the German texts.
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    // User data and settings go to the temporary folder, so a run neither reads nor changes those
    // of the person running it. This has to happen before the first Engine is built.
    qApp->setProperty("userDataDirectory", home.filePath(QStringLiteral("data")));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    QVERIFY(!QGuiApplication::screens().isEmpty());
    // A precondition for the monitor tests: the identity written for a screen has to lead back to
    // a screen.
    QVERIFY(resolveMonitor(monitorIdentity(QGuiApplication::primaryScreen())));
}

void OutputsPageTest::init()
{
    // The variable belongs to the process and outlives the test that sets it. Without this, later
    // tests would find the virtual devices, and editToMonitorDropsTheDeviceKeys could not expect
    // its stored device to be unavailable.
    qunsetenv("LUMORIN_VIRTUAL_DECKLINK_DIR");
    engine = std::make_unique<Engine>();
    window = std::make_unique<Window>(*engine);
    window->show();
    // The tests click with the mouse, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    showOutputsPage();
}

void OutputsPageTest::cleanup()
{
    // The window goes first because it refers to the engine.
    window.reset();
    engine.reset();
}

// Through the sidebar, as the operator gets there.
void OutputsPageTest::showOutputsPage()
{
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Screens / Outputs")) {
            QTest::mouseClick(button, Qt::LeftButton);
            break;
        }
    }
    // Checked before the next line, since outputList() dereferences the result.
    QVERIFY(window->findChild<QListWidget*>(QStringLiteral("OutputList")));
    // Keeps events running until the page is visible, as the switch need not be finished when the
    // click returns.
    QTRY_VERIFY(outputList().isVisible());
}

QPushButton& OutputsPageTest::pageButton(const char* name) const
{
    return *window->findChild<QPushButton*>(QString::fromLatin1(name));
}

QListWidget& OutputsPageTest::outputList() const
{
    return *window->findChild<QListWidget*>(QStringLiteral("OutputList"));
}

// The outputs as the project file on disk holds them.
QJsonArray OutputsPageTest::savedOutputs()
{
    // Named after the running test, so different tests do not read each other's file.
    const QString path = home.filePath(QStringLiteral("%1.lumorin").arg(QString::fromLatin1(QTest::currentTestFunction())));
    if (!engine->save(path))
        qWarning() << "save failed:" << engine->lastError;
    QFile file(path);
    // A file that cannot be read gives an empty array, which the callers' size checks turn into a
    // failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("outputs")).toArray();
}

// A project that already has these outputs, as one opened from a file; the page shows it when
// it comes into view again.
void OutputsPageTest::setOutputs(const QJsonArray& records)
{
    // Goes straight into the project, past the editor and its checks, so a test can start from
    // outputs the editor would refuse.
    engine->project.insert(QStringLiteral("outputs"), records);
    // Leaves the outputs page first; coming back is what makes the list show the new records, and
    // the count below confirms it.
    window->showPage(0);
    showOutputsPage();
    QCOMPARE(outputList().count(), records.size());
}

void OutputsPageTest::addedOutputsAreSavedAsEntered()
{
    {
        // Lives only in this block, or it would also act on the second editor opened below, which
        // has the same type.
        DialogScript<OutputEditorDialog> ndi([](OutputEditorDialog& dialog) {
            // The blanks around the name and before the target are deliberate: both are expected
            // without them in the saved file.
            typeInto(dialog, "OutputName", QStringLiteral("  Stage Left "));
            // Chosen before the target and the format, because a new output starts as a monitor
            // with the size and rate of its screen.
            choose(dialog, "OutputKind", QStringLiteral("NDI"));
            typeInto(dialog, "OutputTarget", QStringLiteral(" ") + ndiTarget);
            field<QSpinBox>(dialog, "OutputWidth").setValue(3840);
            field<QSpinBox>(dialog, "OutputHeight").setValue(2160);
            choose(dialog, "OutputFrameRate", QStringLiteral("50"));
            choose(dialog, "OutputPixelFormat", QStringLiteral("RGB / RGBA (4:4:4)"));
            tick(dialog, "EmbeddedAudio");
            tick(dialog, "LocalAudioMirror");
            press(dialog, QDialogButtonBox::Save);
        });
        QTest::mouseClick(&pageButton("AddOutput"), Qt::LeftButton);
        // Already 1 when the click returns, which shows that the dialog was open and handled
        // within the click.
        QCOMPARE(ndi.count, 1);
    }

    // A new output opens as a monitor on the first screen, its size and rate from that screen.
    QScreen* screen = QGuiApplication::screens().first();
    QStringList monitorEntries;
    {
        DialogScript<OutputEditorDialog> monitor([&monitorEntries](OutputEditorDialog& dialog) {
            monitorEntries = entries(dialog, "AvailableMonitors");
            typeInto(dialog, "OutputName", QStringLiteral("Main"));
            press(dialog, QDialogButtonBox::Save);
        });
        QTest::mouseClick(&pageButton("AddOutput"), Qt::LeftButton);
        QCOMPARE(monitor.count, 1);
    }
    QCOMPARE(monitorEntries.size(), QGuiApplication::screens().size());
    // Only the start is compared; what follows depends on the screen the test runs on.
    QVERIFY2(monitorEntries.first().startsWith(QStringLiteral("Monitor 1 · ") + screen->name() + QStringLiteral(" · ")),
             qPrintable(monitorEntries.first()));

    const QJsonArray saved = savedOutputs();
    QCOMPARE(saved.size(), 2);
    const QJsonObject stage = saved.at(0).toObject();
    const QJsonObject main = saved.at(1).toObject();
    // The ids are checked for form and for being different, then left out of the comparison of the
    // other keys.
    QVERIFY(isUuidText(stage.value(QStringLiteral("id"))));
    QVERIFY(isUuidText(main.value(QStringLiteral("id"))));
    QVERIFY(stage.value(QStringLiteral("id")) != main.value(QStringLiteral("id")));
    // The pixel format is stored as a key and not as the list's text: RGB / RGBA (4:4:4) becomes
    // rgba. The rate is stored as text.
    const QJsonObject expectedStage{{"name", "Stage Left"}, {"kind", "NDI"}, {"target", ndiTarget}, {"width", 3840},
                                    {"height", 2160}, {"fps", "50"}, {"pixelFormat", "rgba"}, {"embeddedAudio", true},
                                    {"localAudioMirror", true}, {"experimental", true}};
    QCOMPARE(withoutId(stage), expectedStage);
    // Qt gives the screen size in device-independent pixels, while the output stores real ones:
    // 1280 × 720 at a ratio of 1.5 is saved as 1920 × 1080. The rate gets three decimals, so 60 is
    // saved as 60.000.
    const double ratio = screen->devicePixelRatio();
    const QJsonObject expectedMain{{"name", "Main"}, {"kind", "Monitor"}, {"target", screen->name()},
                                   {"monitorId", monitorIdentity(screen)},
                                   {"width", qRound(screen->size().width() * ratio)},
                                   {"height", qRound(screen->size().height() * ratio)},
                                   {"fps", QString::number(screen->refreshRate(), 'f', 3)}, {"pixelFormat", "auto"},
                                   {"embeddedAudio", false}, {"localAudioMirror", false}, {"experimental", false}};
    QCOMPARE(withoutId(main), expectedMain);

    QCOMPARE(outputList().count(), 2);
    QCOMPARE(outputList().item(0)->text(), QStringLiteral("Stage Left  /  NDI  /  3840 × 2160 / 50 fps"));
}

void OutputsPageTest::refusedSaveSaysWhyAndKeepsTheEntries_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    // An empty object means that a new output is added; otherwise this record is put into the
    // project and edited.
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QString>("warning");
    // Three blanks count as no name.
    QTest::newRow("blank name") << "NDI" << "   " << QJsonObject() << "Bitte einen Namen eingeben.";
    QTest::newRow("monitor gone") << "Monitor" << "Side"
                                  << QJsonObject{{"kind", "Monitor"}, {"target", "HDMI-9"}, {"monitorId", "gone|Acme|X1"}}
                                  << "Bitte einen verfügbaren Monitor auswählen.";
    // Holds because init() has removed the virtual driver's variable.
    QTest::newRow("no Blackmagic device") << "DeckLink" << "SDI" << QJsonObject()
                                          << "Kein unterstütztes Blackmagic-Ausgabegerät verfügbar.";
    // The stored target makes this an edit, and its blanks count as no source name. The kind is
    // missing from the record because the script chooses it.
    QTest::newRow("NDI without source name") << "NDI" << "Stage" << QJsonObject{{"target", "   "}}
                                             << "Bitte einen NDI-Quellennamen eingeben.";
    QTest::newRow("Matrox") << "Matrox" << "Matrox" << QJsonObject()
                            << "Dieser Hardwareweg ist noch nicht verfügbar.";
}

// The warning names the first broken rule; the editor stays open with everything entered, and
// the project stays as it was.
void OutputsPageTest::refusedSaveSaysWhyAndKeepsTheEntries()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QJsonObject, stored);
    QFETCH(QString, warning);
    const bool editing = !stored.isEmpty();
    if (editing) {
        setOutputs({stored});
        // Edit works on the selected line and opens nothing without one.
        outputList().setCurrentRow(0);
    }
    QString shown;
    // Two scripts run side by side. Pressing Save in the editor's script blocks while the warning
    // is open; this one reads and closes it, and only then does the editor's script go on.
    DialogScript<QMessageBox> box([&shown](QMessageBox& message) {
        shown = message.text();
        message.button(QMessageBox::Ok)->click();
    });
    // Declared before the editor's script, which writes to these by reference while it runs.
    bool stayedOpen = false;
    QString nameAfter;
    QStringList monitorEntries;
    DialogScript<OutputEditorDialog> editor([&](OutputEditorDialog& dialog) {
        choose(dialog, "OutputKind", kind);
        typeInto(dialog, "OutputName", name);
        press(dialog, QDialogButtonBox::Save);
        // Read between the refused Save and the Cancel, because an accepted Save would have closed
        // the dialog by now.
        stayedOpen = dialog.isVisible();
        nameAfter = field<QLineEdit>(dialog, "OutputName").text();
        monitorEntries = entries(dialog, "AvailableMonitors");
        press(dialog, QDialogButtonBox::Cancel);
    });
    // Taken after setOutputs, like the spy below, so that only what the editor does is measured.
    const QJsonObject before = engine->project;
    QSignalSpy changed(engine.get(), &Engine::changed);
    QTest::mouseClick(&pageButton(editing ? "EditOutput" : "AddOutput"), Qt::LeftButton);
    QCOMPARE(editor.count, 1);
    QCOMPARE(box.count, 1);
    QCOMPARE(shown, warning);
    QVERIFY(stayedOpen);
    // Compared with the blanks as typed: a refused Save must not tidy the field either.
    QCOMPARE(nameAfter, name);
    QCOMPARE(engine->project, before);
    QCOMPARE(changed.count(), 0);
    // The lost monitor stays in the list after the real ones, under its stored target name, so the
    // operator sees what is missing.
    if (stored.contains(QStringLiteral("monitorId")))
        QCOMPARE(monitorEntries.last(), QStringLiteral("Nicht verfügbar: HDMI-9"));
}

// A rate once taken from a Blackmagic mode, on an NDI output: shown as it is and saved as it was,
// and a key the editor does not own stays.
void OutputsPageTest::storedFrameRateOutsideTheListIsKept()
{
    QJsonObject stored = ndiRecord();
    stored.insert(QStringLiteral("fps"), QStringLiteral("59.940"));
    stored.insert(QStringLiteral("videoLayout"), QJsonObject{{"fit", "contain"}});
    setOutputs({stored});
    outputList().setCurrentRow(0);
    QString shownRate;
    // Nothing is changed before Save, so each difference in the saved record would come from the
    // editor itself.
    DialogScript<OutputEditorDialog> editor([&shownRate](OutputEditorDialog& dialog) {
        shownRate = field<QComboBox>(dialog, "OutputFrameRate").currentText();
        press(dialog, QDialogButtonBox::Save);
    });
    QTest::mouseClick(&pageButton("EditOutput"), Qt::LeftButton);
    QCOMPARE(editor.count, 1);
    QCOMPARE(shownRate, QStringLiteral("59.940"));
    const QJsonArray saved = savedOutputs();
    QCOMPARE(saved.size(), 1);
    // Compares the whole record including the id, so an edit neither gives a new id nor adds or
    // drops keys.
    QCOMPARE(saved.at(0).toObject(), stored);
}

// The virtual SDI driver lists an input-only recorder and two outputs, each with interlaced and
// progressive modes: only the outputs and their progressive modes are offered, and the chosen
// mode sets the picture format.
void OutputsPageTest::blackmagicOutputFromTheDeviceProbe()
{
    const QString driverFolder = home.filePath(QStringLiteral("decklink"));
    QVERIFY(QDir().mkpath(driverFolder));
    // Set after init() has built the engine and window, so the test needs the devices to be read
    // later than that, when the editor wants them.
    qputenv("LUMORIN_VIRTUAL_DECKLINK_DIR", driverFolder.toLocal8Bit());
    QStringList devices;
    QStringList modes;
    bool sizeLocked = false;
    DialogScript<OutputEditorDialog> editor([&](OutputEditorDialog& dialog) {
        typeInto(dialog, "OutputName", QStringLiteral("SDI 2"));
        // The order matters: the kind brings up the devices, the device fills the modes, and the
        // mode sets size and rate. Each list is read before a choice is made from it.
        choose(dialog, "OutputKind", QStringLiteral("DeckLink"));
        devices = entries(dialog, "OutputDevice");
        choose(dialog, "OutputDevice", QStringLiteral("Virtual DeckLink Duo"));
        modes = entries(dialog, "OutputMode");
        choose(dialog, "OutputMode", QStringLiteral("720p50"));
        // With a mode chosen the size cannot be edited, so it cannot contradict the mode.
        sizeLocked = !field<QSpinBox>(dialog, "OutputWidth").isEnabled();
        tick(dialog, "EmbeddedAudio");
        press(dialog, QDialogButtonBox::Save);
    });
    QTest::mouseClick(&pageButton("AddOutput"), Qt::LeftButton);
    QCOMPARE(editor.count, 1);
    // An exact comparison in order, so the input-only recorder would fail it as an extra entry.
    QCOMPARE(devices, QStringList({QStringLiteral("Virtual UltraStudio Monitor"), QStringLiteral("Virtual DeckLink Duo")}));
    QVERIFY2(!modes.contains(QStringLiteral("1080i50")) && !modes.contains(QStringLiteral("NTSC")), qPrintable(modes.join(',')));
    QVERIFY2(modes.contains(QStringLiteral("1080p59.94")), qPrintable(modes.join(',')));
    QVERIFY(sizeLocked);
    const QJsonArray saved = savedOutputs();
    QCOMPARE(saved.size(), 1);
    // Size and rate were never entered: 720p50 alone gives 1280, 720 and 50.000. The mode is saved
    // as the number of its four-character code, and the cast picks one integer type for the JSON
    // value.
    const QJsonObject expected{{"name", "SDI 2"}, {"kind", "DeckLink"}, {"target", "Virtual DeckLink Duo"},
                               {"deviceId", "1a2b3c4d5e"}, {"modeId", qint64(DeckLinkApi::fourCC('h', 'p', '5', '0'))},
                               {"width", 1280}, {"height", 720}, {"fps", "50.000"}, {"pixelFormat", "auto"},
                               {"embeddedAudio", true}, {"localAudioMirror", false}, {"experimental", true}};
    QCOMPARE(withoutId(saved.at(0).toObject()), expected);
}

// A DeckLink output turned into a monitor output names the screen and no device any more; its
// id, its local audio choice and the keys the editor does not own stay.
void OutputsPageTest::editToMonitorDropsTheDeviceKeys()
{
    const QJsonObject stored{{"id", "sdi-1"}, {"name", "SDI"}, {"kind", "DeckLink"}, {"target", "DeckLink 8K Pro"},
                             {"deviceId", "77aa"}, {"modeId", 1215313209}, {"width", 1920}, {"height", 1080},
                             {"fps", "59.940"}, {"pixelFormat", "auto"}, {"embeddedAudio", true},
                             {"localAudioMirror", true}, {"experimental", true}, {"videoLayout", QJsonObject{{"fit", "fill"}}}};
    setOutputs({stored});
    outputList().setCurrentRow(0);
    QStringList devices;
    QStringList modes;
    DialogScript<OutputEditorDialog> editor([&](OutputEditorDialog& dialog) {
        // Read before the kind is changed, while the lists still show the stored DeckLink choice.
        devices = entries(dialog, "OutputDevice");
        modes = entries(dialog, "OutputMode");
        choose(dialog, "OutputKind", QStringLiteral("Monitor"));
        press(dialog, QDialogButtonBox::Save);
    });
    QTest::mouseClick(&pageButton("EditOutput"), Qt::LeftButton);
    QCOMPARE(editor.count, 1);
    // The stored device and mode are no longer there: they stay visible as such.
    QCOMPARE(devices, QStringList{QStringLiteral("Nicht verfügbar: DeckLink 8K Pro")});
    QCOMPARE(modes, QStringList{QStringLiteral("Nicht verfügbar: 1215313209")});

    QScreen* screen = QGuiApplication::primaryScreen();
    const QJsonObject saved = savedOutputs().at(0).toObject();
    QVERIFY(!saved.contains(QStringLiteral("deviceId")));
    QVERIFY(!saved.contains(QStringLiteral("modeId")));
    // Also guards the two checks above: with no saved output the record would be empty and lack
    // both keys anyway, but this comparison would fail.
    QCOMPARE(saved.value(QStringLiteral("id")).toString(), QStringLiteral("sdi-1"));
    QCOMPARE(saved.value(QStringLiteral("kind")).toString(), QStringLiteral("Monitor"));
    QCOMPARE(saved.value(QStringLiteral("monitorId")).toString(), monitorIdentity(screen));
    QCOMPARE(saved.value(QStringLiteral("target")).toString(), screen->name());
    // The default given to toBool is the opposite of what is expected, here and below, so a
    // missing key fails instead of passing by chance. Embedded audio goes from true to false with
    // the change to a monitor, while the local audio choice stays true.
    QCOMPARE(saved.value(QStringLiteral("embeddedAudio")).toBool(true), false);
    QCOMPARE(saved.value(QStringLiteral("localAudioMirror")).toBool(false), true);
    QCOMPARE(saved.value(QStringLiteral("videoLayout")), stored.value(QStringLiteral("videoLayout")));
    QCOMPARE(saved.value(QStringLiteral("experimental")).toBool(true), false);
}

// Cancel, Escape and an Edit without a chosen line leave the project and its outputs alone.
void OutputsPageTest::cancelledEditorChangesNothing()
{
    setOutputs({ndiRecord()});
    const QJsonObject before = engine->project;
    QSignalSpy changed(engine.get(), &Engine::changed);

    // Row -1 clears the selection.
    outputList().setCurrentRow(-1);
    {
        // Expected never to act. Should an editor open after all, this closes it, and the test
        // fails on the count instead of hanging in the dialog.
        DialogScript<OutputEditorDialog> none([](OutputEditorDialog& dialog) { dialog.reject(); });
        QTest::mouseClick(&pageButton("EditOutput"), Qt::LeftButton);
        QCOMPARE(none.count, 0);
    }

    outputList().setCurrentRow(0);
    // One type for both lambdas, so the loop below can run the same checks on each way out.
    const std::function<void(OutputEditorDialog&)> cancels[] = {
        [](OutputEditorDialog& dialog) {
            typeInto(dialog, "OutputName", QStringLiteral("Changed"));
            press(dialog, QDialogButtonBox::Cancel);
        },
        [](OutputEditorDialog& dialog) {
            typeInto(dialog, "OutputTarget", QStringLiteral("Changed"));
            // Sent to the dialog itself, where QDialog treats Escape as a rejection.
            QTest::keyClick(&dialog, Qt::Key_Escape);
        },
    };
    // The line stays selected from one round to the next; the second Edit would otherwise open
    // nothing and its count would be 0.
    for (const auto& cancel : cancels) {
        DialogScript<OutputEditorDialog> editor(cancel);
        QTest::mouseClick(&pageButton("EditOutput"), Qt::LeftButton);
        QCOMPARE(editor.count, 1);
    }
    QCOMPARE(engine->project, before);
    // An equal project is not enough: a change signal alone would tell the rest of the program
    // that something was edited.
    QCOMPARE(changed.count(), 0);
}

// The 8K mark appears from a width of 7680 or a height of 4320, either one being enough: 7680 ×
// 2160 and 1080 × 4320 have it, 7679 × 4319 does not. The rate is shown as stored, so 60.000 keeps
// its decimals and 25 gets none.
void OutputsPageTest::listLine_data()
{
    QTest::addColumn<QJsonObject>("output");
    QTest::addColumn<QString>("line");
    QTest::newRow("HD") << QJsonObject{{"name", "Main"}, {"kind", "Monitor"}, {"width", 1920}, {"height", 1080}, {"fps", "60.000"}}
                        << "Main  /  Monitor  /  1920 × 1080 / 60.000 fps";
    QTest::newRow("8K wide") << QJsonObject{{"name", "Wall"}, {"kind", "NDI"}, {"width", 7680}, {"height", 2160}, {"fps", "25"}}
                             << "Wall  /  NDI  /  7680 × 2160 / 25 fps · 8K EXPERIMENTAL";
    QTest::newRow("8K high") << QJsonObject{{"name", "Tower"}, {"kind", "Monitor"}, {"width", 1080}, {"height", 4320}, {"fps", "30"}}
                             << "Tower  /  Monitor  /  1080 × 4320 / 30 fps · 8K EXPERIMENTAL";
    QTest::newRow("just below 8K") << QJsonObject{{"name", "Wide"}, {"kind", "Matrox"}, {"width", 7679}, {"height", 4319}, {"fps", "50"}}
                                   << "Wide  /  Matrox  /  7679 × 4319 / 50 fps";
}

void OutputsPageTest::listLine()
{
    QFETCH(QJsonObject, output);
    QFETCH(QString, line);
    // The records hold only what the line shows, so the list has to cope without an id or a
    // target.
    setOutputs({output});
    QCOMPARE(outputList().item(0)->text(), line);
}

QTEST_MAIN(OutputsPageTest)
#include "outputspage_test.moc"
