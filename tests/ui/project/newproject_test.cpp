// New projects and templates through the real main window on the test script's X display: a
// project from the favourite template and a blank one, the template's rules in the dialog (a
// missing favourite, an unreadable template, browsing), the save question before the old show
// goes, and saving a template (extension, one entry at the front, a full disk). The dialogs are
// found by their object names and answered as the operator would answer them.
#include "app/i18n.h"
#include "app/projecttemplate.h"
#include "engine/engine.h"
#include "modalanswer.h"
#include "ui/shell/window.h"

#include <QAction>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Object name that separates this dialog from others: message boxes and file dialogs are QDialogs
// too, so an answer waiting for plain QDialog would otherwise also take those.
const QString DialogName = QStringLiteral("NewProjectDialog");

// Searches the dialog's children at every depth by object name. The result is null when there is
// no such box, and the callers use it unchecked.
QComboBox* templateChoice(QDialog* dialog)
{
    return dialog->findChild<QComboBox*>(QStringLiteral("TemplateChoice"));
}

// Finds a button by its exact visible text, so callers pass the text through I18n::ui first. The
// first match wins, and null means no button shows that text at the moment.
QPushButton* buttonWithText(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// What the operator saw in the dialog when it came up.
struct Seen
{
    // Data of the entry that was selected before the test touched anything. It is empty for the
    // blank entry.
    QString templatePath;
    QStringList items;
};

// Yes to the file dialog's question before it replaces a file, OK to a warning.
void confirm(QMessageBox* box)
{
    // button() gives null when the box has no Yes. That tells the replace question from a plain
    // warning, so one answer can serve a save that brings up both.
    QAbstractButton* yes = box->button(QMessageBox::Yes);
    (yes ? yes : box->button(QMessageBox::Ok))->click();
}

// Builds the answer that notes the preselected template and the list, then types the name and
// accepts. It keeps the pointer, so `seen` must outlive the dialog. Items are appended: a Seen
// used for two dialogs holds both lists one after the other.
std::function<void(QDialog*)> fillAndAccept(Seen* seen, const QString& name)
{
    return [seen, name](QDialog* dialog) {
        // The choice is read before accept(), while the dialog is still open and shows what it
        // came up with.
        QComboBox* choice = templateChoice(dialog);
        seen->templatePath = choice->currentData().toString();
        for (int index = 0; index < choice->count(); ++index)
            seen->items << choice->itemText(index);
        dialog->findChild<QLineEdit*>(QStringLiteral("NewProjectName"))->setText(name);
        dialog->accept();
    };
}

}

// Every test gets a fresh engine and window from init(), while the temporary folder and the
// settings location serve the whole run. A test prepares settings and template files first, then
// triggers a menu action. The action returns once its dialogs have been answered by the
// ModalAnswer objects alive at that time, and after that the test checks engine, settings and
// disk.
class NewProjectTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void projectFromTheFavouriteTemplate();
    void blankProject();
    void missingFavouriteMeansBlank();
    void cancelledDialogChangesNothing();
    void unreadableTemplateKeepsTheShowWithoutAsking();
    void browsedTemplateIsRememberedAndSelected();
    void favouriteButtons();
    void unsavedEditsAreAskedForFirst();
    void savedTemplateName_data();
    void savedTemplateName();
    void templateSavedTwiceIsListedOnceAtTheFront();
    void templateOnAFullDisk();

private:
    void makeWindow();
    void addCue();
    QString writeTemplate(const QString& name, double gainDb);
    bool createProject(std::function<void(QDialog*)> answer, int* dialogs = nullptr);
    void saveTemplateAs(const QString& typed);
    bool asksOnClose();

    // Declared before the engine and the window, so it is destroyed after them and the folder
    // still exists while they shut down.
    QTemporaryDir home;
    QString templates;
    std::unique_ptr<Engine> engine;
    // Holds a reference to *engine. Members are destroyed in reverse order, so the window goes
    // before the engine even when cleanup() did not run.
    std::unique_ptr<Window> window;
};

void NewProjectTest::initTestCase()
{
    // Set before the first Engine or Window is made. The expected texts below go through I18n::ui
    // as well, instead of being written out in one language.
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    qApp->setProperty("userDataDirectory", home.filePath(QStringLiteral("data")));
    templates = home.filePath(QStringLiteral("data/Templates"));
    // Format and path must be set before the first QSettings object is made, since existing
    // objects do not follow a later change. From here on a plain QSettings() reads and writes
    // below the temporary folder and leaves the user's own settings alone.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
}

void NewProjectTest::init()
{
    // Settings outlive a test function. A favourite or template list left by one test would change
    // what the next dialog preselects, so they are emptied before the window is built.
    QSettings().clear();
    QDir(templates).removeRecursively();
    engine = std::make_unique<Engine>();
    makeWindow();
}

void NewProjectTest::cleanup()
{
    // The window refers to the engine, so it has to go first.
    window.reset();
    engine.reset();
}

void NewProjectTest::makeWindow()
{
    window = std::make_unique<Window>(*engine);
    window->show();
    // QVERIFY returns from this helper and not from its caller. The failure is still recorded, and
    // since init() is what calls this, the test function is then not run.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// A cue without media: enough for the document to hold something a new project must drop.
void NewProjectTest::addCue()
{
    // Appended straight to the engine's array, which emits nothing by itself. The signal is
    // therefore sent by hand on the next line.
    engine->cues.append(QJsonObject{ { QStringLiteral("id"), QStringLiteral("old") }, { QStringLiteral("mediaPath"), QStringLiteral("old.wav") } });
    emit engine->changed();
}

// A template written from a show with the given cue level, one Monitor output and a DMX setup.
QString NewProjectTest::writeTemplate(const QString& name, double gainDb)
{
    // The level lands in the defaults, while outputs and DMX go into the project part. Tests use
    // different levels to tell which template was applied.
    QJsonObject defaults{ { QStringLiteral("gainDb"), gainDb } };
    QJsonObject project{ { QStringLiteral("outputs"), QJsonArray{ QJsonObject{ { QStringLiteral("id"), QStringLiteral("screen") },
                                                                               { QStringLiteral("kind"), QStringLiteral("Monitor") } } } },
                         { QStringLiteral("dmxIO"), QJsonObject{ { QStringLiteral("inputUniverse"), 7 } } } };
    // Lies beside the data folder and not in its Templates folder, so a template is offered
    // because the settings list it. mkpath also succeeds when the folder exists.
    QDir().mkpath(home.filePath(QStringLiteral("elsewhere")));
    const QString path = home.filePath(QStringLiteral("elsewhere/") + name + QStringLiteral(".lumorintemplate"));
    QString error;
    // A failed write gives a warning and the path is returned all the same; the test then fails at
    // its own checks.
    if (!writeProjectTemplate(path, defaults, project, &error))
        qWarning() << error;
    return path;
}

// Triggers the action and answers the dialog it opens. True means that exactly one dialog came,
// not that a project was made: it is also true when the save question is then answered with
// Cancel. Question and warning boxes need an answer of their own, set up by the caller beforehand.
bool NewProjectTest::createProject(std::function<void(QDialog*)> answer, int* dialogs)
{
    ModalAnswer<QDialog> dialog(std::move(answer), DialogName);
    window->findChild<QAction*>(QStringLiteral("NewProjectAction"))->trigger();
    // Handed out for tests that reject the dialog and want the number itself.
    if (dialogs)
        *dialogs = dialog.count;
    return dialog.count == 1;
}

// Saves through the menu and the file dialog. Where the file exists already, the caller must keep
// a ModalAnswer for QMessageBox alive, because this one takes file dialogs and would leave the
// replace question open.
void NewProjectTest::saveTemplateAs(const QString& typed)
{
    ModalAnswer<QFileDialog> dialog(choose(typed));
    window->findChild<QAction*>(QStringLiteral("SaveTemplateAction"))->trigger();
    QCOMPARE(dialog.count, 1);
}

// Whether closing the window asks Save / Discard / Cancel (answered with Cancel).
bool NewProjectTest::asksOnClose()
{
    // Cancel keeps the window open, so the check can be repeated within a test.
    ModalAnswer<QMessageBox> question(press(QMessageBox::Cancel));
    // close() is true when the window accepted it. It is then shown again so that the test can go
    // on with the same window.
    if (window->close()) {
        window->show();
        return false;
    }
    // A close that was refused without a question also gives false.
    return question.count == 1;
}

void NewProjectTest::projectFromTheFavouriteTemplate()
{
    const QString path = writeTemplate(QStringLiteral("Theatre"), -9);
    // The list says which templates are offered, the favourite key says which of them is
    // preselected. Both are written before the dialog opens.
    QSettings().setValue(QStringLiteral("projectTemplates"), QStringList{ path });
    QSettings().setValue(QStringLiteral("favoriteTemplate"), path);
    addCue();
    auto* stack = window->findChild<QStackedWidget*>(QStringLiteral("Workspace"));
    // Another page than the cue list is brought to the front, so that the later check for index 0
    // proves a switch.
    window->showPage(2);
    // QPointer turns null when the widget is deleted, which shows that the page was replaced and
    // not merely refilled.
    const QPointer<QWidget> oldOutputsPage = stack->widget(2);

    Seen seen;
    {
        // The added cue is unsaved, so the question comes. The block ends this answer before
        // asksOnClose() sets up its own; two alive together would compete for the same box.
        ModalAnswer<QMessageBox> question(press(QMessageBox::Discard));
        // The spaces around the name must be gone in the project: "  Template Show  " becomes
        // "Template Show".
        QVERIFY(createProject(fillAndAccept(&seen, QStringLiteral("  Template Show  "))));
        QCOMPARE(question.count, 1);
    }
    QCOMPARE(seen.templatePath, path);
    // The blank entry comes first, and the star marks the favourite in its text while its data
    // stays the plain path.
    QCOMPARE(seen.items, (QStringList{ I18n::ui(QStringLiteral("Nativ / Blank")), QStringLiteral("★ Theatre") }));

    QCOMPARE(engine->project.value(QStringLiteral("name")).toString(), QStringLiteral("Template Show"));
    QCOMPARE(engine->defaults.value(QStringLiteral("gainDb")).toDouble(), -9.0);
    QCOMPARE(engine->project.value(QStringLiteral("outputs")).toArray().size(), 1);
    QCOMPARE(engine->project.value(QStringLiteral("dmxIO")).toObject().value(QStringLiteral("inputUniverse")).toInt(), 7);
    QVERIFY(engine->cues.isEmpty());
    // The project comes from a template but belongs to no file yet.
    QVERIFY(engine->projectPath.isEmpty());
    // The project pages are made anew from the new show; the cue list is in front.
    QCOMPARE(stack->count(), 4);
    QCOMPARE(stack->currentIndex(), 0);
    // Runs the event loop while waiting, so a page whose deletion was put off until then counts as
    // well.
    QTRY_VERIFY(oldOutputsPage.isNull());
    // A new project is in step: closing asks nothing until something changes.
    QVERIFY(!asksOnClose());
    // Changed in the document without emitting changed(), so the question has to come without that
    // signal.
    engine->project.insert(QStringLiteral("name"), QStringLiteral("Renamed"));
    QVERIFY(asksOnClose());
}

void NewProjectTest::blankProject()
{
    const QString path = writeTemplate(QStringLiteral("Theatre"), -9);
    QSettings().setValue(QStringLiteral("projectTemplates"), QStringList{ path });
    Seen seen;
    // A name of spaces alone counts as none and gives "Untitled". No question is answered here
    // because a fresh engine holds nothing unsaved.
    QVERIFY(createProject(fillAndAccept(&seen, QStringLiteral("   "))));
    // The template is listed but is no favourite, so the blank entry is preselected.
    QCOMPARE(seen.templatePath, QString());
    QCOMPARE(seen.items, (QStringList{ I18n::ui(QStringLiteral("Nativ / Blank")), QStringLiteral("Theatre") }));

    // A second engine supplies the reference. Comparing whole objects also catches template values
    // left in fields this test does not name.
    Engine blank;
    blank.newProject(QJsonObject());
    QCOMPARE(engine->project.value(QStringLiteral("name")).toString(), QStringLiteral("Untitled"));
    QCOMPARE(engine->project, blank.project);
    QCOMPARE(engine->defaults, blank.defaults);
    QVERIFY(engine->cues.isEmpty());
}

void NewProjectTest::missingFavouriteMeansBlank()
{
    const QString path = writeTemplate(QStringLiteral("Theatre"), -9);
    const QString gone = home.filePath(QStringLiteral("elsewhere/Gone.lumorintemplate"));
    // The missing file stands first in the list and is the favourite too. It must be neither
    // offered nor preselected, and the existing one after it must still appear.
    QSettings().setValue(QStringLiteral("projectTemplates"), QStringList{ gone, path });
    QSettings().setValue(QStringLiteral("favoriteTemplate"), gone);
    Seen seen;
    QVERIFY(createProject(fillAndAccept(&seen, QStringLiteral("Show"))));
    QCOMPARE(seen.templatePath, QString());
    QCOMPARE(seen.items, (QStringList{ I18n::ui(QStringLiteral("Nativ / Blank")), QStringLiteral("Theatre") }));
}

void NewProjectTest::cancelledDialogChangesNothing()
{
    addCue();
    // Qt's JSON arrays share data until one is written to, so this copy keeps the old content
    // whatever happens to the engine's array.
    const QJsonArray cues = engine->cues;
    int dialogs = 0;
    // Waits for a box that must not come; its count of zero shows that the question is not put
    // before the dialog is accepted.
    ModalAnswer<QMessageBox> question(press(QMessageBox::Discard));
    createProject([](QDialog* dialog) { dialog->reject(); }, &dialogs);
    QCOMPARE(dialogs, 1);
    QCOMPARE(question.count, 0);
    QCOMPARE(engine->cues, cues);
}

// The template goes bad while the dialog is open: OK says why and costs the open show nothing,
// not even the save question.
void NewProjectTest::unreadableTemplateKeepsTheShowWithoutAsking()
{
    const QString path = writeTemplate(QStringLiteral("Theatre"), -9);
    QSettings().setValue(QStringLiteral("projectTemplates"), QStringList{ path });
    QSettings().setValue(QStringLiteral("favoriteTemplate"), path);
    addCue();
    const QJsonArray cues = engine->cues;
    // Would take a save question as well. One box in total, carrying the template title, therefore
    // proves that the question did not come.
    ModalAnswer<QMessageBox> boxes(press(QMessageBox::Ok));
    QVERIFY(createProject([path](QDialog* dialog) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("not a template");
        // Closing flushes the text to disk before accept() makes the window read the template.
        file.close();
        dialog->accept();
    }));
    QCOMPARE(boxes.count, 1);
    QCOMPARE(boxes.shownTitle, I18n::ui(QStringLiteral("Vorlage")));
    QCOMPARE(boxes.shownText, I18n::ui(QStringLiteral("Ungültiges Projekt-Template")));
    QCOMPARE(engine->cues, cues);
}

void NewProjectTest::browsedTemplateIsRememberedAndSelected()
{
    const QString known = writeTemplate(QStringLiteral("Known"), -3);
    const QString browsed = writeTemplate(QStringLiteral("Browsed"), -12);
    QSettings().setValue(QStringLiteral("projectTemplates"), QStringList{ known });
    Seen seen;
    // Has its own timer, so it can answer the file dialog while the answer of the project dialog
    // is still running.
    ModalAnswer<QFileDialog> files(choose(browsed));
    QVERIFY(createProject([&seen](QDialog* dialog) {
        // click() returns after the file dialog has been answered. The next line therefore notes
        // the selection as it stands after browsing.
        buttonWithText(dialog, I18n::ui(QStringLiteral("Template öffnen …")))->click();
        fillAndAccept(&seen, QStringLiteral("Browsed Show"))(dialog);
    }));
    QCOMPARE(files.count, 1);
    QCOMPARE(seen.templatePath, browsed);
    // A browsed template goes to the end of the list, unlike a saved one, which goes to the front.
    QCOMPARE(QSettings().value(QStringLiteral("projectTemplates")).toStringList(), (QStringList{ known, browsed }));
    QCOMPARE(engine->defaults.value(QStringLiteral("gainDb")).toDouble(), -12.0);
}

void NewProjectTest::favouriteButtons()
{
    const QString path = writeTemplate(QStringLiteral("Theatre"), -9);
    QSettings().setValue(QStringLiteral("projectTemplates"), QStringList{ path });
    QString favouriteText;
    QVariant storedAfterSet;
    QString choiceAfterClear;
    // The answer runs inside this call, so capturing locals by reference is fine. The values are
    // compared afterwards because a failing QCOMPARE in the lambda would leave just the lambda,
    // with the dialog still open.
    QVERIFY(createProject([&](QDialog* dialog) {
        QComboBox* choice = templateChoice(dialog);
        // findData searches the entries by their path, which does not depend on a star in the
        // text.
        choice->setCurrentIndex(choice->findData(path));
        // The pointer is kept because the click changes the text; a second search for the old text
        // would not find the button.
        QPushButton* favourite = buttonWithText(dialog, I18n::ui(QStringLiteral("Als Favorit setzen")));
        favourite->click();
        favouriteText = favourite->text();
        storedAfterSet = QSettings().value(QStringLiteral("favoriteTemplate"));
        buttonWithText(dialog, I18n::ui(QStringLiteral("Kein Favorit (Blank)")))->click();
        choiceAfterClear = choice->currentData().toString();
        // The dialog is rejected, yet the favourite had been stored and removed again by then:
        // these buttons act at once and do not wait for OK.
        dialog->reject();
    }));
    QCOMPARE(favouriteText, I18n::ui(QStringLiteral("★ Favorit gespeichert")));
    QCOMPARE(storedAfterSet.toString(), path);
    QCOMPARE(choiceAfterClear, QString());
    QVERIFY(!QSettings().contains(QStringLiteral("favoriteTemplate")));
}

// Cancel in the question keeps the old show; Save on a show without a file opens the save
// dialog, and cancelling that keeps it too.
void NewProjectTest::unsavedEditsAreAskedForFirst()
{
    addCue();
    const QJsonArray cues = engine->cues;
    Seen seen;
    {
        ModalAnswer<QMessageBox> question(press(QMessageBox::Cancel));
        // Still true, since the project dialog itself was accepted. The question comes after it.
        QVERIFY(createProject(fillAndAccept(&seen, QStringLiteral("New"))));
        QCOMPARE(question.count, 1);
        QCOMPARE(question.shownTitle, I18n::ui(QStringLiteral("Projekt wechseln")));
    }
    QCOMPARE(engine->cues, cues);
    {
        ModalAnswer<QMessageBox> question(press(QMessageBox::Save));
        // Save needs a file name here because the show has no path. Rejecting that dialog must
        // stop the new project too.
        ModalAnswer<QFileDialog> files([](QFileDialog* dialog) { dialog->reject(); });
        QVERIFY(createProject(fillAndAccept(&seen, QStringLiteral("New"))));
        QCOMPARE(question.count, 1);
        QCOMPARE(files.count, 1);
    }
    QCOMPARE(engine->cues, cues);
    QVERIFY(engine->projectPath.isEmpty());
}

void NewProjectTest::savedTemplateName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "Touring" << "Touring.lumorintemplate";
    // The extension is recognised in any case and left as typed. One of another kind is kept and
    // the right one added behind it, so Touring.json becomes Touring.json.lumorintemplate.
    QTest::newRow("extension in capitals") << "Touring.LUMORINTEMPLATE" << "Touring.LUMORINTEMPLATE";
    QTest::newRow("other extension") << "Touring.json" << "Touring.json.lumorintemplate";
}

void NewProjectTest::savedTemplateName()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    // One folder for each data row, so that the listing below holds this row's file alone.
    const QString folder = home.filePath(QStringLiteral("saved-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(folder));
    // An unsaved edit that must reach the template without being counted as saved.
    engine->defaults.insert(QStringLiteral("gainDb"), -4);
    window->refresh();
    const bool askedBefore = asksOnClose();
    saveTemplateAs(folder + QLatin1Char('/') + typed);

    // Comparing the whole listing shows the name and also that no second file was left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{ written });
    QJsonObject read;
    QVERIFY(readProjectTemplate(folder + QLatin1Char('/') + written, &read, nullptr));
    QCOMPARE(read.value(QStringLiteral("defaults")).toObject().value(QStringLiteral("gainDb")).toDouble(), -4.0);
    QCOMPARE(QSettings().value(QStringLiteral("projectTemplates")).toStringList().value(0), folder + QLatin1Char('/') + written);
    // A template is no save of the show: the edit is as unsaved as before.
    QCOMPARE(asksOnClose(), askedBefore);
    // Without this, the comparison above would also pass if closing had asked neither before nor
    // after.
    QVERIFY(askedBefore);
    QVERIFY(!QSettings().contains(QStringLiteral("lastProject")));
}

void NewProjectTest::templateSavedTwiceIsListedOnceAtTheFront()
{
    const QString first = home.filePath(QStringLiteral("twice/First.lumorintemplate"));
    const QString second = home.filePath(QStringLiteral("twice/Second.lumorintemplate"));
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("twice"))));
    // Serves all three saves. The third one meets an existing file and brings up the replace
    // question.
    ModalAnswer<QMessageBox> replace(confirm);
    saveTemplateAs(first);
    saveTemplateAs(second);
    saveTemplateAs(first);
    // The list goes from {first} to {second, first} to {first, second}: the third save moves its
    // entry to the front instead of adding another.
    QCOMPARE(QSettings().value(QStringLiteral("projectTemplates")).toStringList(), (QStringList{ first, second }));
    // Saving templates leaves a show in step in step.
    QVERIFY(!asksOnClose());
}

void NewProjectTest::templateOnAFullDisk()
{
    const QString folder = home.filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/System.lumorintemplate");
    {
        // The block closes the file, so its 12 bytes are on disk before the save starts.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old template");
    }
    ModalAnswer<QMessageBox> warning(confirm);
    {
        // The limit holds for every file the process writes, so it is lifted right after the save.
        // Its 16 bytes leave room for the old content but not for a template.
        FileSizeLimit limit(16);
        saveTemplateAs(path);
    }
    // The question before the old file is replaced, then the warning.
    QCOMPARE(warning.count, 2);
    // Title and text are those of the latest box, here the warning, because each answered box
    // overwrites them.
    QCOMPARE(warning.shownTitle, I18n::ui(QStringLiteral("Vorlage")));
    QVERIFY(!warning.shownText.isEmpty());
    QCOMPARE(fileBytes(path), QByteArray("old template"));
    // No half-written file may remain beside the old one.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{ QStringLiteral("System.lumorintemplate") });
    QVERIFY(!QSettings().contains(QStringLiteral("projectTemplates")));
}

// File dialogs are Qt's own, so that the test answers them as widgets on any desktop.
int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    // Closing the window is what the tests do; it must not end the test program.
    app.setQuitOnLastWindowClosed(false);
    // Made after the application and so destroyed before it, as its widgets must be.
    NewProjectTest test;
    // The number of failed tests becomes the exit code, so zero means success.
    return QTest::qExec(&test, argc, argv);
}

#include "newproject_test.moc"
