// Media reach a show through the import dialog on the real main window, on the test script's X
// display: "+ Medien laden" opens the dialog, the operator types the folder, selects three files
// with a click and a shift-click and presses Open; the cue list shows the three with their
// probed durations, GO plays the first on a sound card of the test's own and the sink's monitor
// hears its tone and neither of the others'. The File menu's entry opens the same dialog in the folder just used; cancelled, it
// adds nothing. A file that only looks like media comes in as a cue whose duration cell says
// that its duration could not be read.
#include "../../output/nullsinks.h"
#include "app/i18n.h"
#include "engine/engine.h"
#include "generatedmedia.h"
#include "pcmrecording.h"
#include "ui/import/filedialogs.h"
#include "ui/import/mediaimportdialog.h"
#include "ui/player/cuemarker.h"
#include "ui/player/cuetable.h"
#include "ui/shell/window.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

constexpr int Patience = 30000;

// Three tones of their own pitch, each half a second past a whole second, so the list's whole
// seconds are certain and the recording tells which of them sounds.
struct Tone
{
    const char* name;
    double hz;
    double seconds;
    const char* shown;
};
const Tone Tones[] = { { "a-first.wav", 440, 2.5, "00:00:02" },
                       { "b-second.wav", 660, 4.5, "00:00:04" },
                       { "c-third.wav", 880, 6.5, "00:00:06" } };

// Whether the first two channels sound in what the sink's monitor recorded so far.
bool soundHeard(NullSinks::MonitorRecorder& monitor)
{
    const QList<double> levels = monitor.levels();
    return levels.value(0) > 0.005 && levels.value(1) > 0.005;
}

// The level of each tone in 200 ms of the recording from 100 ms after the sound began, once
// that much is recorded; empty until then.
QList<double> toneLevels(NullSinks::MonitorRecorder& monitor)
{
    const PcmRecording recording = PcmRecording::fromFloat32(monitor.recorded(), 8).only({ 0 });
    const QList<PcmRecording::Range> sound = recording.segments(-40, 500);
    if (sound.isEmpty())
        return {};
    const PcmRecording::Range heard = recording.msRange(sound.first().startMs() + 100, sound.first().startMs() + 300);
    if (heard.lengthMs() < 199 || heard.end > sound.first().end)
        return {};
    QList<double> levels;
    for (const Tone& tone : Tones)
        levels << recording.toneDb(heard, 0, tone.hz);
    return levels;
}

QPushButton* buttonWithText(QWidget& parent, const QString& label)
{
    for (QPushButton* button : parent.findChildren<QPushButton*>()) {
        if (button->text() == label)
            return button;
    }
    return nullptr;
}

// The shown rows' visible rectangle in the list, by file path.
QPoint rowCentre(QTreeView& list, const QString& path)
{
    auto* model = qobject_cast<QFileSystemModel*>(list.model());
    return list.visualRect(model->index(path)).center();
}

// Whether the list shows every path, each one below the one before, as the operator sees a
// folder sorted by name.
bool shownInOrder(QTreeView& list, const QStringList& paths)
{
    auto* model = qobject_cast<QFileSystemModel*>(list.model());
    int above = -1;
    for (const QString& path : paths) {
        const QRect row = list.visualRect(model->index(path));
        if (!row.isValid() || row.top() <= above)
            return false;
        above = row.top();
    }
    return true;
}

}

class MediaImportWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void threeFilesImportedThroughTheDialogAndTheFirstPlays();
    void fileMenuOpensTheDialogWhereTheLastImportCameFrom();
    void aFileThatIsNotMediaSaysSoInTheList();

private:
    MediaImportDialog* openedDialog();

    QTemporaryDir home;
    QString folder;
    QStringList paths;
    std::unique_ptr<NullSinks::SinkRecording> sink;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
};

void MediaImportWindowTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    QSettings().clear();
    folder = home.filePath(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(folder));
    for (const Tone& tone : Tones) {
        paths << GeneratedMedia::tone(folder, QString::fromLatin1(tone.name), tone.hz, tone.seconds, 0.5);
        QVERIFY(!paths.last().isEmpty());
    }
    sink = std::make_unique<NullSinks::SinkRecording>(QStringLiteral("lumorin_import_%1").arg(QCoreApplication::applicationPid()));
    if (!sink->problem().isEmpty())
        QSKIP(qPrintable(sink->problem()));
    QTRY_VERIFY_WITH_TIMEOUT(!NullSinks::output(sink->sinkName().toUtf8()).isNull(), Patience);

    engine = std::make_unique<Engine>();
    engine->enableCueRuntime();
    // New cues take the show's defaults: these play on the test's own sound card.
    engine->defaults.insert(QStringLiteral("audioDevice"), NullSinks::cueDevice(sink->sinkName().toUtf8()));
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// The window goes before the engine it was built on, also after a failed test.
void MediaImportWindowTest::cleanupTestCase()
{
    window.reset();
    engine.reset();
}

MediaImportDialog* MediaImportWindowTest::openedDialog()
{
    MediaImportDialog* dialog = nullptr;
    QTest::qWaitFor([&] {
        dialog = window->findChild<MediaImportDialog*>(QStringLiteral("MediaImportDialog"));
        return dialog && dialog->isVisible();
    }, Patience);
    return dialog;
}

void MediaImportWindowTest::threeFilesImportedThroughTheDialogAndTheFirstPlays()
{
    QPushButton* load = buttonWithText(*window, I18n::ui(QStringLiteral("+ Medien laden")));
    QVERIFY(load);
    QVERIFY(load->isEnabled());
    QTest::mouseClick(load, Qt::LeftButton);
    MediaImportDialog* dialog = openedDialog();
    QVERIFY2(dialog, "no import dialog came");
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Medien wählen"));
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    auto* path = dialog->findChild<QLineEdit*>(QStringLiteral("MediaImportPath"));
    auto* list = dialog->findChild<QTreeView*>(QStringLiteral("MediaImportTree"));
    QVERIFY(path && list);
    path->selectAll();
    QTest::keyClicks(path, folder);
    QTest::keyClick(path, Qt::Key_Return);
    auto* model = qobject_cast<QFileSystemModel*>(list->model());
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(list->rootIndex()), 3, Patience);
    // The model lists the folder's files as its reader thread delivers them and sorts them only
    // on a later turn of the event loop: the operator chooses from the sorted list.
    QTRY_VERIFY_WITH_TIMEOUT(shownInOrder(*list, paths), Patience);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(*list, paths.first()));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(*list, paths.last()));
    QCOMPARE(list->selectionModel()->selectedRows().size(), 3);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<MediaImportDialog*>(), Patience);
    QCOMPARE(engine->cues.size(), 3);
    auto* table = dynamic_cast<CueTable*>(window->findChild<QWidget*>(QStringLiteral("CueList")));
    QVERIFY(table);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, Patience);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(table->item(row, 1)->text(), QString::fromLatin1(Tones[row].name));
        QTRY_COMPARE_WITH_TIMEOUT(table->item(row, 3)->text(), QString::fromLatin1(Tones[row].shown), Patience);
        QVERIFY(qAbs(engine->cues.at(row).toObject().value(QStringLiteral("durationMs")).toDouble() - Tones[row].seconds * 1000) < 100);
    }
    QCOMPARE(QSettings().value(FileDialogs::rememberedFolderKey()).toString(), folder);

    QVERIFY(!soundHeard(sink->recorder()));
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("Go")), Qt::LeftButton);
    // The first cue runs from its GO on; it is two and a half seconds long, so on a busy machine
    // it may have ended by the time its tone is measured in the recording.
    QTRY_VERIFY_WITH_TIMEOUT((table->item(0, 0)->data(CueMarker::Role).toInt() & CueMarker::Running) && engine->cueRunning(0),
                             Patience);
    QTRY_VERIFY2_WITH_TIMEOUT(soundHeard(sink->recorder()), "the first imported cue is not heard", Patience);
    // The first file's tone at its level (a peak of 0.5 is -9 dBFS RMS), the others' not at all.
    QList<double> levels;
    QTRY_VERIFY_WITH_TIMEOUT(!(levels = toneLevels(sink->recorder())).isEmpty(), Patience);
    QVERIFY2(levels[0] > -15 && levels[1] < levels[0] - 30 && levels[2] < levels[0] - 30,
             qPrintable(QStringLiteral("%1 / %2 / %3 dB").arg(levels[0]).arg(levels[1]).arg(levels[2])));
    QVERIFY(!engine->cueRunning(1) && !engine->cueRunning(2));
    QTest::mouseClick(buttonWithText(*window, QStringLiteral("■")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(engine->playbackState(), QMediaPlayer::StoppedState, Patience);
}

void MediaImportWindowTest::fileMenuOpensTheDialogWhereTheLastImportCameFrom()
{
    const qsizetype cues = engine->cues.size();
    auto* action = window->findChild<QAction*>(QStringLiteral("LoadMediaAction"));
    QVERIFY(action);
    QVERIFY(action->isEnabled());
    QCOMPARE(action->text(), QStringLiteral("Medien laden"));
    action->trigger();
    MediaImportDialog* dialog = openedDialog();
    QVERIFY2(dialog, "no import dialog came");
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("MediaImportPath"))->text(), folder);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<MediaImportDialog*>(), Patience);
    QCOMPARE(engine->cues.size(), cues);
}

void MediaImportWindowTest::aFileThatIsNotMediaSaysSoInTheList()
{
    const QString broken = home.filePath(QStringLiteral("elsewhere/notes.wav"));
    QVERIFY(QDir().mkpath(QFileInfo(broken).path()));
    QFile text(broken);
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write("a text, not a sound\n") > 0);
    text.close();
    window->findChild<QAction*>(QStringLiteral("LoadMediaAction"))->trigger();
    MediaImportDialog* dialog = openedDialog();
    QVERIFY2(dialog, "no import dialog came");
    // The whole path typed into the path field and Enter: delivered at once.
    auto* path = dialog->findChild<QLineEdit*>(QStringLiteral("MediaImportPath"));
    path->clear();
    QTest::keyClicks(path, broken);
    QTest::keyClick(path, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<MediaImportDialog*>(), Patience);
    auto* table = dynamic_cast<CueTable*>(window->findChild<QWidget*>(QStringLiteral("CueList")));
    const int row = int(engine->cues.size()) - 1;
    QCOMPARE(engine->cues.at(row).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("notes.wav"));
    QTRY_COMPARE_WITH_TIMEOUT(table->item(row, 3)->toolTip(), I18n::ui(QStringLiteral("Dauer konnte nicht gelesen werden")), Patience);
    QCOMPARE(table->item(row, 3)->text(), QStringLiteral("—"));
    // A cue with a duration carries no such note.
    QCOMPARE(table->item(0, 3)->toolTip(), QString());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    MediaImportWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mediaimportwindow_test.moc"
