// The project settings page and the DMX marker page of the real main window on the test
// script's X display, driven by object name as the operator drives them: what an Apply stores
// is what the saved show file holds, unapplied edits go with the page, the DMX universe limits
// of the defaults agree with the marker editor, presets survive save and reload, and a cue
// default device that is not there stays listed instead of turning into the default device.
// (Qt's device list of this sound server does not drop an unloaded sink, so the unplug while
// the page is shown cannot be played here; the page refills through the same list filler.)
#include "app/i18n.h"
#include "engine/engine.h"
#include "markereditoranswer.h"
#include "ui/shell/window.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

constexpr int Patience = 20000;

// Returns an empty object both when the file cannot be opened and when its content is not a JSON
// object, so either failure shows up in the comparison that follows.
QJsonObject fileJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

}

// Each test runs on its own Engine, prepared in init(), but builds the window itself through
// makeWindow(). Tests that need special engine data insert it first, because the pages read the
// engine when they are built. Page 1 holds the project settings and page 3 the DMX presets; the
// other indices serve only to leave a page.
class ProjectPagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void appliedDefaultsAreWhatTheFileHolds();
    void unappliedEditsGoWithThePage();
    void universeLimitsAgreeWithTheMarkerEditor_data();
    void universeLimitsAgreeWithTheMarkerEditor();
    void presetsAreSavedAndReloaded();
    void presetsMadeElsewhereAreKept();
    void missingDeviceStaysListed();

private:
    void makeWindow();
    QWidget* page(int index) const;
    QWidget* showPage(int index) const;
    // Searches only below the given page, so a widget of the same name on another page is not
    // picked up. Object name and type must both match; otherwise the result is null, and the
    // callers use it without a check.
    template <typename T>
    T* on(int index, const char* name) const
    {
        return page(index)->findChild<T*>(QString::fromLatin1(name));
    }
    void apply() const;
    QJsonObject savedShow(const QString& name) const;

    // Shared by all tests of the run: it holds the settings, the user data and the saved shows.
    // Tests therefore tell their show files apart by name.
    QTemporaryDir home;
    // Declared before the window, which is built on it; members are destroyed in reverse order, so
    // the engine outlives the window here too.
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
};

// Runs once, before any Engine or Window exists, so that both start with the test language and the
// temporary data directory.
void ProjectPagesTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    qApp->setProperty("userDataDirectory", home.filePath(QStringLiteral("data")));
    // The path below is registered for the INI format only. Plain QSettings() objects use it
    // because INI is made the default format first; this keeps the tests away from the operator's
    // own settings.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
}

void ProjectPagesTest::init()
{
    // The settings file lies in the shared temporary directory, so what an earlier test wrote
    // would otherwise still be there.
    QSettings().clear();
    engine = std::make_unique<Engine>();
    // Two outputs give the video chooser three entries: the one for no video, then Main and Side.
    engine->project.insert(QStringLiteral("outputs"),
                           QJsonArray{ QJsonObject{ { "id", "out-a" }, { "name", "Main" }, { "kind", "Monitor" } },
                                       QJsonObject{ { "id", "out-b" }, { "name", "Side" }, { "kind", "NDI" } } });
    // Universe 3 is the value the page must show again after dropped edits, and the one a new
    // preset row starts with. The key "keep" belongs to no widget and has to survive an Apply.
    engine->project.insert(QStringLiteral("dmxDefaults"), QJsonObject{ { "protocol", "sACN" }, { "universe", 3 }, { "keep", "me" } });
    // No test edits this value, so it shows whether an Apply keeps the defaults it was not asked
    // to change.
    engine->defaults.insert(QStringLiteral("fadeInMs"), 250);
}

void ProjectPagesTest::cleanup()
{
    // The window goes first, since it was built on a reference to the engine.
    window.reset();
    engine.reset();
}

void ProjectPagesTest::makeWindow()
{
    window = std::make_unique<Window>(*engine);
    // The window must really be shown: isVisible() on a label is true only when all its ancestors
    // are visible as well.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QWidget* ProjectPagesTest::page(int index) const
{
    return window->findChild<QStackedWidget*>(QStringLiteral("Workspace"))->widget(index);
}

// Through the sidebar, as the operator opens a page.
QWidget* ProjectPagesTest::showPage(int index) const
{
    // Relies on the sidebar buttons being found in the same order as the pages of the stack.
    // click() runs the connected slots before it returns, so the page can be checked straight
    // away.
    window->findChildren<QPushButton*>(QStringLiteral("NavButton")).at(index)->click();
    return page(index);
}

void ProjectPagesTest::apply() const
{
    on<QPushButton>(1, "OutlineAccent")->click();
}

// Saves the engine's state, not what the widgets show, so edits that were not applied do not
// appear in the result. A failed save gives an empty object.
QJsonObject ProjectPagesTest::savedShow(const QString& name) const
{
    const QString path = home.filePath(name + QStringLiteral(".lumorin"));
    if (!engine->save(path))
        return {};
    return fileJson(path);
}

void ProjectPagesTest::appliedDefaultsAreWhatTheFileHolds()
{
    // Taken after init() added fadeInMs, so the expected object further down carries it along with
    // the other untouched defaults.
    const QJsonObject initialDefaults = engine->defaults;
    makeWindow();
    showPage(1);
    int changes = 0;
    // Connected after the page is shown, so only signals from the edits and the Apply are counted.
    connect(engine.get(), &Engine::changed, this, [&] { ++changes; });
    // The outer spaces are deliberate: the name has to be stored exactly as typed, without
    // trimming.
    on<QLineEdit>(1, "ProjectName")->setText(QStringLiteral("  Gala 2027 "));
    on<QComboBox>(1, "DefaultAudioMode")->setCurrentText(QStringLiteral("5.1"));
    on<QDoubleSpinBox>(1, "DefaultGain")->setValue(-4.25);
    auto* output = on<QComboBox>(1, "DefaultVideoOutput");
    // The project page and the cue inspector offer the same chooser.
    QCOMPARE(output->count(), 3);
    QCOMPARE(output->itemText(0), I18n::ui(QStringLiteral("Kein Video")));
    // Chosen by the stored id rather than by position. findData() gives -1 for an unknown id,
    // which would leave nothing selected and fail the outputId comparison below.
    output->setCurrentIndex(output->findData(QStringLiteral("out-b")));
    auto* end = on<QComboBox>(1, "DefaultEndAction");
    end->setCurrentIndex(end->findData(QStringLiteral("Play Next")));
    on<QDoubleSpinBox>(1, "DefaultImageDuration")->setValue(2.5);
    on<QComboBox>(1, "DmxDefaultProtocol")->setCurrentText(QStringLiteral("Art-Net"));
    on<QSpinBox>(1, "DmxDefaultUniverse")->setValue(0);
    on<QSpinBox>(1, "DmxDefaultChannel")->setValue(17);
    // Nine edits so far and no signal: they live in the widgets until the Apply, which then
    // reports them together as a single change.
    QCOMPARE(changes, 0);
    apply();
    QCOMPARE(changes, 1);

    const QJsonObject show = savedShow(QStringLiteral("applied"));
    QCOMPARE(show.value("name").toString(), QStringLiteral("  Gala 2027 "));
    // The channel is added, protocol and universe are replaced, and "keep" stays, so the Apply
    // merges into the stored object instead of writing a new one.
    QCOMPARE(show.value("dmxDefaults").toObject(),
             (QJsonObject{ { "protocol", "Art-Net" }, { "universe", 0 }, { "channel", 17 }, { "keep", "me" } }));
    QJsonObject expected = initialDefaults;
    expected.insert("audioMode", "5.1");
    // No widget is set for this map; it follows from the audio mode. 5.1 has six channels, hence 1
    // to 6.
    expected.insert("audioChannelMap", QJsonArray{ 1, 2, 3, 4, 5, 6 });
    expected.insert("gainDb", -4.25);
    expected.insert("outputId", "out-b");
    expected.insert("endAction", "Play Next");
    // The page takes seconds and the show holds milliseconds: 2.5 becomes 2500.
    expected.insert("imageDurationMs", 2500);
    QCOMPARE(show.value("defaults").toObject(), expected);

    // Shown again, the page reads what was stored.
    showPage(0);
    showPage(1);
    QCOMPARE(on<QLineEdit>(1, "ProjectName")->text(), QStringLiteral("  Gala 2027 "));
    QCOMPARE(on<QComboBox>(1, "DefaultVideoOutput")->currentData().toString(), QStringLiteral("out-b"));
    QCOMPARE(on<QSpinBox>(1, "DmxDefaultChannel")->value(), 17);
}

void ProjectPagesTest::unappliedEditsGoWithThePage()
{
    makeWindow();
    // Taken once the window exists, so anything its construction might change in the engine is in
    // both snapshots.
    const QJsonObject before = savedShow(QStringLiteral("before"));
    showPage(1);
    on<QLineEdit>(1, "ProjectName")->setText(QStringLiteral("Not applied"));
    on<QDoubleSpinBox>(1, "DefaultGain")->setValue(-20);
    on<QDoubleSpinBox>(1, "DefaultImageDuration")->setValue(99);
    on<QSpinBox>(1, "DmxDefaultUniverse")->setValue(77);
    showPage(3);
    showPage(1);
    // Name, gain and image duration return to the values of a fresh engine, and the universe to
    // the 3 inserted in init().
    QCOMPARE(on<QLineEdit>(1, "ProjectName")->text(), QStringLiteral("Untitled"));
    QCOMPARE(on<QDoubleSpinBox>(1, "DefaultGain")->value(), 0.0);
    QCOMPARE(on<QDoubleSpinBox>(1, "DefaultImageDuration")->value(), 10.0);
    QCOMPARE(on<QSpinBox>(1, "DmxDefaultUniverse")->value(), 3);
    // Compares the whole show, so an edit that leaked into a key not checked above would be
    // noticed too.
    QCOMPARE(savedShow(QStringLiteral("after")), before);
}

// The rows sit on the edges of the accepted ranges: sACN starts at 1, Art-Net runs from 0 to
// 32767. 63999 appears with both protocols, because the same number is stored for sACN and refused
// for Art-Net.
void ProjectPagesTest::universeLimitsAgreeWithTheMarkerEditor_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("universe");
    QTest::addColumn<bool>("stored");
    QTest::newRow("sACN 0") << "sACN" << 0 << false;
    QTest::newRow("sACN 1") << "sACN" << 1 << true;
    QTest::newRow("sACN 63999") << "sACN" << 63999 << true;
    QTest::newRow("Art-Net 0") << "Art-Net" << 0 << true;
    QTest::newRow("Art-Net 32767") << "Art-Net" << 32767 << true;
    QTest::newRow("Art-Net 32768") << "Art-Net" << 32768 << false;
    QTest::newRow("Art-Net 63999") << "Art-Net" << 63999 << false;
}

// Every universe the defaults accept is one the marker editor saves for a new channel action;
// one it would refuse is not stored, and the page says why instead of dropping it silently.
void ProjectPagesTest::universeLimitsAgreeWithTheMarkerEditor()
{
    QFETCH(QString, protocol);
    QFETCH(int, universe);
    QFETCH(bool, stored);
    makeWindow();
    const QJsonObject before = savedShow(QStringLiteral("before"));
    showPage(1);
    // Edited along with the universe to show that an Apply is all or nothing: a refused universe
    // must keep this valid name out of the show as well.
    on<QLineEdit>(1, "ProjectName")->setText(QStringLiteral("Limits"));
    on<QComboBox>(1, "DmxDefaultProtocol")->setCurrentText(protocol);
    on<QSpinBox>(1, "DmxDefaultUniverse")->setValue(universe);
    // Makes sure the spin box took the number unchanged. If it clamped sACN 0 to 1, say, the Apply
    // would be tested with a different universe.
    QCOMPARE(on<QSpinBox>(1, "DmxDefaultUniverse")->value(), universe);
    apply();
    auto* refusal = on<QLabel>(1, "ApplyRefusal");
    QCOMPARE(refusal->isVisible(), !stored);
    if (!stored) {
        QCOMPARE(refusal->text(), I18n::ui(QStringLiteral("Universe passt nicht zum Protokoll.")));
        // The refused number stays in the field for the operator to correct, while the saved show,
        // name included, equals the one from before.
        QCOMPARE(savedShow(QStringLiteral("after")), before);
        QCOMPARE(on<QSpinBox>(1, "DmxDefaultUniverse")->value(), universe);
        return;
    }
    QCOMPARE(engine->project.value("name").toString(), QStringLiteral("Limits"));
    const QJsonObject defaults = engine->project.value("dmxDefaults").toObject();
    QCOMPARE(defaults.value("universe").toInt(), universe);

    showPage(3);
    // Must exist before the click that opens the editor, since the editor has been answered by the
    // time the click returns. Only a name is supplied, so protocol and universe of the row come
    // from the defaults just applied.
    MarkerEditorAnswer editor(QStringLiteral("Default row"));
    on<QPushButton>(3, "AddDmxPreset")->click();
    QCOMPARE(editor.count, 1);
    QCOMPARE(editor.warnings, 0);
    const QJsonArray presets = savedShow(QStringLiteral("preset")).value("dmxPresets").toArray();
    QCOMPARE(presets.size(), 1);
    const QJsonObject action = presets.at(0).toObject().value("actions").toArray().at(0).toObject();
    QCOMPARE(action.value("protocol").toString(), protocol);
    QCOMPARE(action.value("universe").toInt(), universe);
}

void ProjectPagesTest::presetsAreSavedAndReloaded()
{
    makeWindow();
    showPage(3);
    auto* list = on<QListWidget>(3, "DmxPresetList");
    {
        // Cancelled: nothing stored.
        MarkerEditorAnswer editor(QStringLiteral("Dropped"), {}, false);
        on<QPushButton>(3, "AddDmxPreset")->click();
        QCOMPARE(editor.count, 1);
    }
    QCOMPARE(list->count(), 0);
    QVERIFY(engine->project.value("dmxPresets").toArray().isEmpty());
    {
        // Columns 2 and 3 are the first and last channel, 4 is the value and 7 the delay in
        // seconds. Row 1 exists only after AddDmxAction was clicked, so its cells cannot be filled
        // earlier.
        MarkerEditorAnswer editor(QStringLiteral("Wash"), [](QTableWidget* table) {
            table->item(0, 4)->setText(QStringLiteral("128"));
            table->parentWidget()->findChild<QPushButton*>(QStringLiteral("AddDmxAction"))->click();
            table->item(1, 2)->setText(QStringLiteral("10"));
            table->item(1, 3)->setText(QStringLiteral("12"));
            table->item(1, 7)->setText(QStringLiteral("1.5"));
        });
        on<QPushButton>(3, "AddDmxPreset")->click();
        QCOMPARE(editor.count, 1);
    }
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("Wash / 2 Aktionen"));
    // Duplicate and Edit work on the current row, so a row has to be selected before each of them.
    list->setCurrentRow(0);
    on<QPushButton>(3, "DuplicateDmxPreset")->click();
    QCOMPARE(list->count(), 2);
    list->setCurrentRow(1);
    {
        // Changes only the first action of the copy; the original must keep its 128.
        MarkerEditorAnswer editor(QStringLiteral("Wash dim"), [](QTableWidget* table) { table->item(0, 4)->setText(QStringLiteral("40")); });
        on<QPushButton>(3, "EditDmxPreset")->click();
        QCOMPARE(editor.count, 1);
    }

    const QString path = home.filePath(QStringLiteral("presets.lumorin"));
    QVERIFY(engine->save(path));
    const QJsonArray onDisk = fileJson(path).value("dmxPresets").toArray();
    QCOMPARE(onDisk.size(), 2);
    const QJsonObject wash = onDisk.at(0).toObject();
    const QJsonObject copy = onDisk.at(1).toObject();
    QCOMPARE(wash.value("name").toString(), QStringLiteral("Wash"));
    QCOMPARE(copy.value("name").toString(), QStringLiteral("Wash dim"));
    QVERIFY(!copy.value("id").toString().isEmpty());
    // A duplicate needs an id of its own, otherwise the two presets could not be told apart by id.
    QVERIFY(copy.value("id") != wash.value("id"));
    // A new row as the editor fills it in, with universe 3 from the defaults; only the value 128
    // was typed.
    const QJsonObject first{ { "protocol", "sACN" }, { "universe", 3 }, { "channel", 1 }, { "channelEnd", 1 }, { "value", 128 },
                             { "transition", "Cut" }, { "fadeMs", 0 }, { "delayMs", 0 }, { "holdMs", -1 }, { "endAction", "Hold" } };
    // The second row differs by its channels 10 to 12, by the untouched value 255 and by the
    // delay, where 1.5 seconds become 1500 ms.
    QJsonObject second = first;
    second.insert("channel", 10);
    second.insert("channelEnd", 12);
    second.insert("value", 255);
    second.insert("delayMs", 1500);
    QCOMPARE(wash.value("actions").toArray(), (QJsonArray{ first, second }));
    QJsonObject dimmed = first;
    dimmed.insert("value", 40);
    QCOMPARE(copy.value("actions").toArray(), (QJsonArray{ dimmed, second }));

    // The window has to go before its engine is replaced. This also destroys the old list widget,
    // which is why the list is looked up again below.
    window.reset();
    engine = std::make_unique<Engine>();
    QVERIFY(engine->load(path));
    makeWindow();
    showPage(3);
    list = on<QListWidget>(3, "DmxPresetList");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(1)->text(), QStringLiteral("Wash dim / 2 Aktionen"));
    QCOMPARE(engine->project.value("dmxPresets").toArray(), onDisk);
}

// A preset made while the page exists (the timeline dialog adds them to the project) shows on
// the page, and a change made on the page keeps it.
void ProjectPagesTest::presetsMadeElsewhereAreKept()
{
    makeWindow();
    showPage(3);
    const QJsonObject made{ { "id", "made-elsewhere" }, { "name", "Strobe" }, { "actions", QJsonArray{ QJsonObject{} } } };
    engine->project.insert(QStringLiteral("dmxPresets"), QJsonArray{ made });
    // Inserting into the project sends no signal by itself; the page learns of the new preset
    // through this one.
    emit engine->changed();
    auto* list = on<QListWidget>(3, "DmxPresetList");
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("Strobe / 1 Aktionen"));
    list->setCurrentRow(0);
    on<QPushButton>(3, "DuplicateDmxPreset")->click();
    const QJsonArray presets = engine->project.value("dmxPresets").toArray();
    QCOMPARE(presets.size(), 2);
    // The original comes back unchanged, even with its empty action, so the page does not fill in
    // or rewrite presets it only carries along.
    QCOMPARE(presets.at(0).toObject(), made);
    QCOMPARE(presets.at(1).toObject().value("name").toString(), QStringLiteral("Strobe / Copy"));
}

// A cue default device that the system does not list when the page is built (unplugged before
// the show was opened): it is shown as unavailable, and an Apply keeps it.
void ProjectPagesTest::missingDeviceStaysListed()
{
    const QString gone = QStringLiteral("6c756d6f72696e5f676f6e65");
    // Inserted before the window is built, so the page meets the unknown id while filling its
    // device list.
    engine->defaults.insert(QStringLiteral("audioDevice"), gone);
    makeWindow();
    showPage(1);
    auto* device = on<QComboBox>(1, "DefaultAudioDevice");
    // The entry keeps the stored id as its data while its text says that the device is
    // unavailable. The Apply below can therefore write the same id back.
    QCOMPARE(device->currentData().toString(), gone);
    QCOMPARE(device->currentText(), I18n::ui(QStringLiteral("Gerät nicht verfügbar")));
    apply();
    QCOMPARE(savedShow(QStringLiteral("missing")).value("defaults").toObject().value("audioDevice").toString(), gone);
}

QTEST_MAIN(ProjectPagesTest)
#include "projectpages_test.moc"
