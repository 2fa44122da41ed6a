// Saving, opening and closing a show through the real main window on the test script's X
// display: what lands on disk after an edit, a save that cannot write (the old file stays byte
// for byte), the Save / Discard / Cancel question before a show is dropped, and opening a file
// that is missing or not a show (the open show stays as it was). The file and question dialogs
// are answered by object type as the operator would answer them.
#include "app/i18n.h"
#include "engine/engine.h"
#include "generatedmedia.h"
#include "modalanswer.h"
#include "ui/shell/window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Milliseconds to wait for the media probes before a test counts as failed.
constexpr int Patience = 20000;

// Reads the file itself and not the engine. A missing or broken file gives an empty object at the
// end of the chain instead of a crash, and a level read from it is then 0, which none of the tests
// expects.
QJsonObject firstCueOnDisk(const QString& path)
{
    return QJsonDocument::fromJson(fileBytes(path)).object().value(QStringLiteral("cues")).toArray().at(0).toObject();
}

}

// init() gives each test an engine with one probed cue and a window on it. A typical test sets a
// level, saves, sets another level and then provokes a failure or a question. The differing levels
// tell apart what is in memory and what is on disk, and closing the window serves as the probe for
// unsaved edits.
class ProjectLifecycleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void savedEditIsOnDiskAndComesBackOnOpen();
    void failedSaveKeepsTheOldFileAndTheEdit_data();
    void failedSaveKeepsTheOldFileAndTheEdit();
    void closingWithEditsAsks_data();
    void closingWithEditsAsks();
    void failedOpenKeepsTheShow_data();
    void failedOpenKeepsTheShow();
    void openingAnotherShowAsksFirst();

private:
    void makeWindow();
    void editGain(double db);
    bool saveThroughMenu(const QString& chosenPath);
    QAction* action(const char* name) const;

    // Outlives engine and window because members are destroyed in reverse order. The tone and all
    // show files lie in it.
    QTemporaryDir home;
    QString tone;
    QString showPath;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
};

void ProjectLifecycleTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    qApp->setProperty("userDataDirectory", home.filePath(QStringLiteral("data")));
    // Has to come before the first QSettings object, so that lastProject is kept in the temporary
    // folder.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    // Made once and shared by all tests, which refer to it as media. An empty path means it could
    // not be made.
    tone = GeneratedMedia::tone(home.path(), QStringLiteral("tone.wav"), 440, 2, 0.1);
    QVERIFY(!tone.isEmpty());
}

void ProjectLifecycleTest::init()
{
    QSettings().clear();
    // Named after the test function. The rows of a data-driven test share that name, so the file
    // of the row before is removed.
    showPath = home.filePath(QStringLiteral("%1.lumorin").arg(QString::fromLatin1(QTest::currentTestFunction())));
    QFile::remove(showPath);
    engine = std::make_unique<Engine>();
    engine->addMedia({ tone });
    // The duration probe writes into the cue: the window starts after it, in step with a
    // finished document.
    QTRY_VERIFY_WITH_TIMEOUT(!engine->probing && engine->pendingProbes.isEmpty(), Patience);
    makeWindow();
}

void ProjectLifecycleTest::cleanup()
{
    // The window refers to the engine and must not outlive it.
    window.reset();
    engine.reset();
}

void ProjectLifecycleTest::makeWindow()
{
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// Null when the window has no action of that name.
QAction* ProjectLifecycleTest::action(const char* name) const
{
    return window->findChild<QAction*>(QString::fromLatin1(name));
}

// Sets the selected cue's level in the clip settings, as the operator does.
void ProjectLifecycleTest::editGain(double db)
{
    // The clip settings act on the selected cue, so the selection comes before the level is set.
    QVERIFY(engine->select(0));
    auto* level = window->findChild<QDoubleSpinBox*>(QStringLiteral("ClipGain"));
    QVERIFY(level);
    // A spin box signals only a real change, so setting the level it already shows would do
    // nothing.
    level->setValue(db);
    // Shows that the value went through the control into the document, neither rounded nor clamped
    // on the way.
    QCOMPARE(engine->cues.at(0).toObject().value(QStringLiteral("gainDb")).toDouble(), db);
}

// Saves a show that has no file yet through the File menu and its file dialog.
bool ProjectLifecycleTest::saveThroughMenu(const QString& chosenPath)
{
    // The answer must exist before the action runs, since trigger() does not return until the
    // dialog is closed.
    ModalAnswer<QFileDialog> dialog(choose(chosenPath));
    QAction* save = action("SaveProjectAction");
    // Triggering a disabled action does nothing, so this case is reported instead of being taken
    // for a dialog that failed to appear.
    if (!save || !save->isEnabled())
        return false;
    save->trigger();
    // False as well for a show that already has a file, because saving it brings up no dialog.
    // Such saves use the action or saveProject() directly.
    return dialog.count == 1 && engine->projectPath == chosenPath;
}

void ProjectLifecycleTest::savedEditIsOnDiskAndComesBackOnOpen()
{
    editGain(-6.5);
    QVERIFY(saveThroughMenu(showPath));
    QCOMPARE(engine->projectPath, showPath);
    QCOMPARE(firstCueOnDisk(showPath).value(QStringLiteral("gainDb")).toDouble(), -6.5);
    QCOMPARE(QSettings().value(QStringLiteral("lastProject")).toString(), showPath);

    // Saved: closing asks nothing.
    ModalAnswer<QMessageBox> question(press(QMessageBox::Cancel));
    // The question object stays alive to the end of the test, so its count of zero covers the
    // opening and the second close too.
    QVERIFY(window->close());
    QCOMPARE(question.count, 0);

    // The window goes before the engine it refers to is replaced by an empty one. After this, the
    // cue can come back from the file alone.
    window.reset();
    engine = std::make_unique<Engine>();
    makeWindow();
    QVERIFY(engine->cues.isEmpty());
    {
        ModalAnswer<QFileDialog> dialog(choose(showPath));
        action("OpenProjectAction")->trigger();
        QCOMPARE(dialog.count, 1);
    }
    QCOMPARE(question.count, 0);
    QCOMPARE(engine->projectPath, showPath);
    QCOMPARE(engine->cues.size(), 1);
    QCOMPARE(engine->cues.at(0).toObject().value(QStringLiteral("gainDb")).toDouble(), -6.5);
    // Waits for the control, which may follow the document only after the event loop has run.
    QTRY_COMPARE(window->findChild<QDoubleSpinBox*>(QStringLiteral("ClipGain"))->value(), -6.5);
    // Freshly opened: in step with its file.
    QVERIFY(window->close());
    QCOMPARE(question.count, 0);
}

void ProjectLifecycleTest::failedSaveKeepsTheOldFileAndTheEdit_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("disk full") << false;
    QTest::newRow("read-only folder") << true;
}

void ProjectLifecycleTest::failedSaveKeepsTheOldFileAndTheEdit()
{
    QFETCH(bool, readOnlyFolder);
    // One folder per row, for example "show-disk full", so that permissions and listings of one
    // row do not touch the other.
    const QString folder = home.filePath(QStringLiteral("show-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/Show.lumorin");
    editGain(-3);
    QVERIFY(saveThroughMenu(path));
    // Bytes of the good save at -3, which the failed save at -12 must leave alone.
    const QByteArray saved = fileBytes(path);
    QVERIFY(!saved.isEmpty());

    editGain(-12);
    {
        ModalAnswer<QMessageBox> warning(press(QMessageBox::Ok));
        if (readOnlyFolder) {
            // Takes away the right to create files in the folder, while the show file's own
            // permissions stay as they are. Read and execute remain so that the folder can still
            // be listed and entered.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            // Permissions do not stop a super-user. Trying a real write shows whether the folder
            // is closed to this user, and if not, the row is skipped.
            QFile probe(folder + QStringLiteral("/probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                // Restored before QSKIP, which returns from the test at once.
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                QSKIP("this user writes into read-only folders");
            }
            QVERIFY(!window->saveProject());
            // Restored before the last save of the test and before the temporary folder is
            // removed.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        } else {
            // Applies to the whole process and ends with this block. A show with a cue does not
            // fit in 64 bytes, so the write breaks off.
            FileSizeLimit limit(64);
            action("SaveProjectAction")->trigger();
        }
        QCOMPARE(warning.count, 1);
        QVERIFY(!warning.shownText.isEmpty());
        // The operator is shown the engine's own reason.
        QCOMPARE(warning.shownText, engine->lastError);
    }
    QCOMPARE(fileBytes(path), saved);
    // A failed save may leave no partial file beside the show.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{ QStringLiteral("Show.lumorin") });

    // The edit is still there and still unsaved: closing asks, Cancel keeps the window.
    QCOMPARE(engine->cues.at(0).toObject().value(QStringLiteral("gainDb")).toDouble(), -12.0);
    // Set up after the block of the warning answer has ended, so that just one object is waiting
    // for message boxes.
    ModalAnswer<QMessageBox> question(press(QMessageBox::Cancel));
    QVERIFY(!window->close());
    QCOMPARE(question.count, 1);
    QVERIFY(window->isVisible());

    // Once the disk has room again the same show saves.
    QVERIFY(window->saveProject());
    QCOMPARE(firstCueOnDisk(path).value(QStringLiteral("gainDb")).toDouble(), -12.0);
}

void ProjectLifecycleTest::closingWithEditsAsks_data()
{
    // Kept as a plain number, which needs no registered type in the test table, and cast back when
    // the button is pressed.
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<double>("gainOnDisk");
    // The file holds -3 and memory -9 when the question comes. Save is therefore the one row that
    // ends with -9 on disk.
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << -3.0;
    QTest::newRow("discard") << int(QMessageBox::Discard) << true << -3.0;
    QTest::newRow("save") << int(QMessageBox::Save) << true << -9.0;
}

void ProjectLifecycleTest::closingWithEditsAsks()
{
    QFETCH(int, button);
    QFETCH(bool, closes);
    QFETCH(double, gainOnDisk);
    editGain(-3);
    QVERIFY(saveThroughMenu(showPath));
    const QByteArray saved = fileBytes(showPath);
    editGain(-9);

    ModalAnswer<QMessageBox> question(press(QMessageBox::StandardButton(button)));
    QCOMPARE(window->close(), closes);
    QCOMPARE(question.count, 1);
    QCOMPARE(question.shownText, I18n::ui(QStringLiteral("Änderungen am aktuellen Projekt speichern?")));
    QCOMPARE(window->isVisible(), !closes);
    // Holds in every row: Discard drops the window but does not turn the engine back to the saved
    // state.
    QCOMPARE(engine->cues.at(0).toObject().value(QStringLiteral("gainDb")).toDouble(), -9.0);
    QCOMPARE(firstCueOnDisk(showPath).value(QStringLiteral("gainDb")).toDouble(), gainOnDisk);
    // Where nothing was to be saved, the file must match in every byte and not just in the level.
    if (gainOnDisk == -3.0)
        QCOMPARE(fileBytes(showPath), saved);
}

void ProjectLifecycleTest::failedOpenKeepsTheShow_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // Empty content means that no file is made. The texts are looked up here because data
    // functions run after initTestCase() has set the language.
    QTest::newRow("missing") << QByteArray() << I18n::ui(QStringLiteral("Cannot read project or project exceeds 16 MB"));
    QTest::newRow("other format") << QByteArray("RIFF....WAVEfmt ") << I18n::ui(QStringLiteral("Invalid or unsupported Lumorin project"));
    // Proper JSON with all three keys, refused with the same message as a file that is no JSON at
    // all.
    QTest::newRow("other schema") << QByteArray(R"({"schemaVersion":2,"cues":[],"defaults":{}})")
                                  << I18n::ui(QStringLiteral("Invalid or unsupported Lumorin project"));
}

void ProjectLifecycleTest::failedOpenKeepsTheShow()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    editGain(-4);
    QVERIFY(saveThroughMenu(showPath));
    // Copies of all three parts of the document, since a failed open could replace one of them
    // before it notices the fault.
    const QJsonObject project = engine->project;
    const QJsonArray cues = engine->cues;
    const QJsonObject defaults = engine->defaults;

    const QString other = home.filePath(QStringLiteral("other.lumorin"));
    // The rows share this name. Without the removal, a file from an earlier run of the test would
    // spoil the "missing" row.
    QFile::remove(other);
    if (!content.isEmpty()) {
        // Closed at the end of the block, so the content is on disk before the window opens it.
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Also catches a save question. The count of one here and again after closing shows that the
    // warning was the single box.
    ModalAnswer<QMessageBox> warning(press(QMessageBox::Ok));
    window->openProject(other);
    QCOMPARE(warning.count, 1);
    QCOMPARE(warning.shownText, message);
    QCOMPARE(engine->projectPath, showPath);
    QCOMPARE(engine->project, project);
    QCOMPARE(engine->cues, cues);
    QCOMPARE(engine->defaults, defaults);
    QCOMPARE(QSettings().value(QStringLiteral("lastProject")).toString(), showPath);
    // Still in step with its own file: closing asks nothing more.
    QVERIFY(window->close());
    QCOMPARE(warning.count, 1);
}

void ProjectLifecycleTest::openingAnotherShowAsksFirst()
{
    QVERIFY(saveThroughMenu(showPath));
    const QString other = home.filePath(QStringLiteral("other-show.lumorin"));
    // QFile::copy refuses to overwrite, so an existing target would make it fail.
    QFile::remove(other);
    QVERIFY(QFile::copy(showPath, other));
    const QByteArray saved = fileBytes(showPath);
    // Made after the copy: memory now has -7 while both files still hold the level from before.
    editGain(-7);

    {
        // Two answers of different types wait side by side, and each takes its own kind of dialog
        // whichever comes first.
        ModalAnswer<QFileDialog> dialog(choose(other));
        ModalAnswer<QMessageBox> question(press(QMessageBox::Cancel));
        action("OpenProjectAction")->trigger();
        QCOMPARE(dialog.count, 1);
        QCOMPARE(question.count, 1);
    }
    QCOMPARE(engine->projectPath, showPath);
    QCOMPARE(engine->cues.at(0).toObject().value(QStringLiteral("gainDb")).toDouble(), -7.0);

    // Made after the block, when the Cancel answer is gone. The next call names the file itself
    // and so skips the file dialog.
    ModalAnswer<QMessageBox> question(press(QMessageBox::Discard));
    window->openProject(other);
    QCOMPARE(question.count, 1);
    QCOMPARE(engine->projectPath, other);
    // Compared with the file's own content, which shows that the edit at -7 was not carried over
    // into the opened show.
    QCOMPARE(engine->cues, QJsonDocument::fromJson(fileBytes(other)).object().value(QStringLiteral("cues")).toArray());
    // Discard wrote nothing.
    QCOMPARE(fileBytes(showPath), saved);
}

// File dialogs are Qt's own, so that the test answers them as widgets on any desktop.
int main(int argc, char** argv)
{
    // Set before the application object is made, so that it holds from the first dialog on.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    // Closing the window is what the tests do; it must not end the test program.
    app.setQuitOnLastWindowClosed(false);
    // Destroyed before the application, which its window needs.
    ProjectLifecycleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "projectlifecycle_test.moc"
