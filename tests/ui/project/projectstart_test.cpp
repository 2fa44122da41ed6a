// The project offered at start through the real main window on the test script's X display:
// the last project opened at once when so configured and still there, otherwise the start
// dialog with the recent projects (a missing one marked and refused with a warning), opening
// from the list, and a new project from the dialog. The dialogs are found by their object names.
#include "app/i18n.h"
#include "engine/engine.h"
#include "modalanswer.h"
#include "ui/shell/window.h"

#include <QDialog>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Ties an answer to the start dialog alone, since another QDialog can open on top of it.
const QString StartDialogName = QStringLiteral("ProjectStartDialog");

// Compares the whole visible text, so callers pass it through I18n::ui() first. Returns the first
// match, or null if there is none.
QPushButton* buttonWithText(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// What the start dialog showed.
struct Shown
{
    QString heading;
    QStringList items;
};

// A missing heading or list leaves the matching field empty, so the test fails in its comparison
// rather than on a null pointer.
void readDialog(QDialog* dialog, Shown* shown)
{
    if (auto* heading = dialog->findChild<QLabel*>(QStringLiteral("Heading")))
        shown->heading = heading->text();
    auto* list = dialog->findChild<QListWidget*>();
    for (int row = 0; list && row < list->count(); ++row)
        shown->items << list->item(row)->text();
}

// The row is selected first because the open button acts on the current row. Whatever the click
// opens, such as the warning about a missing file, is dealt with before this returns.
void clickOpenOnRow(QDialog* dialog, int row)
{
    dialog->findChild<QListWidget*>()->setCurrentRow(row);
    buttonWithText(dialog, I18n::ui(QStringLiteral("Projekt öffnen")))->click();
}

}

// The window is already up when a test begins, but no project is offered until the test calls
// startupProjects(). Settings and show files are therefore written first, and the dialog answers
// are set up before that call.
class ProjectStartTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startMode_data();
    void startMode();
    void missingRecentProjectIsRefused();
    void openFromTheList();
    void emptyListOffersANewProject();

private:
    QString writeShow(const QString& name);

    QTemporaryDir home;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
};

void ProjectStartTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    qApp->setProperty("userDataDirectory", home.filePath(QStringLiteral("data")));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
}

void ProjectStartTest::init()
{
    // Drops the recent projects, last project and start mode that the previous test left in the
    // shared settings file.
    QSettings().clear();
    engine = std::make_unique<Engine>();
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void ProjectStartTest::cleanup()
{
    // The window was built on the engine and has to go before it.
    window.reset();
    engine.reset();
}

// A saved show of that name, remembered as the operator's last project.
QString ProjectStartTest::writeShow(const QString& name)
{
    // A separate engine writes the file, so the one behind the window stays without a project path
    // until something is really opened.
    Engine show;
    show.project.insert(QStringLiteral("name"), name);
    const QString path = home.filePath(name + QStringLiteral(".lumorin"));
    if (!show.save(path))
        return {};
    QStringList recent = QSettings().value(QStringLiteral("recentProjects")).toStringList();
    // The newest comes first: writing Older and then Newer gives the list Newer, Older.
    recent.prepend(path);
    QSettings().setValue(QStringLiteral("recentProjects"), recent);
    QSettings().setValue(QStringLiteral("lastProject"), path);
    return path;
}

void ProjectStartTest::startMode_data()
{
    // The mode is what the settings hold, deleted removes the file before the start, and dialog
    // says whether the start dialog is expected. Only "last" with its file still present does
    // without it.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("last, still there") << "last" << false << false;
    QTest::newRow("last, deleted") << "last" << true << true;
    QTest::newRow("chooser") << "chooser" << false << true;
    // An empty mode means that the setting is not written at all, as on a first start.
    QTest::newRow("unset") << QString() << false << true;
}

void ProjectStartTest::startMode()
{
    QFETCH(QString, mode);
    QFETCH(bool, deleted);
    QFETCH(bool, dialog);
    const QString path = writeShow(QStringLiteral("Last"));
    QVERIFY(!path.isEmpty());
    if (deleted)
        QVERIFY(QFile::remove(path));
    if (!mode.isEmpty())
        QSettings().setValue(QStringLiteral("startupProjectMode"), mode);

    Shown shown;
    // Set up before startupProjects(), which returns only after the dialog was closed. Rejecting
    // it opens nothing, so the project path must stay empty.
    ModalAnswer<QDialog> start([&shown](QDialog* dialog) {
        readDialog(dialog, &shown);
        dialog->reject();
    }, StartDialogName);
    window->startupProjects();
    QCOMPARE(start.count, dialog ? 1 : 0);
    QCOMPARE(engine->projectPath, dialog ? QString() : path);
    if (!dialog)
        return;
    QCOMPARE(shown.heading, I18n::ui(QStringLiteral("Zuletzt geöffnete Projekte")));
    // An entry is the project name and its path on two lines; a deleted file keeps its entry and
    // gets the suffix.
    QString item = QStringLiteral("Last\n") + path;
    if (deleted)
        item += I18n::ui(QStringLiteral(" · nicht verfügbar"));
    QCOMPARE(shown.items, QStringList{ item });
}

void ProjectStartTest::missingRecentProjectIsRefused()
{
    const QString path = writeShow(QStringLiteral("Gone"));
    QVERIFY(QFile::remove(path));
    // Both answers must exist at the same time, because the warning appears while the start
    // dialog's answer is still running.
    ModalAnswer<QMessageBox> warning(press(QMessageBox::Ok));
    bool stillOpen = false;
    ModalAnswer<QDialog> start([&](QDialog* dialog) {
        clickOpenOnRow(dialog, 0);
        // Read before the reject: a refused project must leave the dialog open for another choice.
        // The reject then ends it so that startupProjects() can return.
        stillOpen = dialog->isVisible();
        dialog->reject();
    }, StartDialogName);
    window->startupProjects();
    QCOMPARE(start.count, 1);
    QCOMPARE(warning.count, 1);
    QCOMPARE(warning.shownTitle, I18n::ui(QStringLiteral("Projekt")));
    QCOMPARE(warning.shownText, I18n::ui(QStringLiteral("Projektdatei nicht verfügbar.")));
    QVERIFY(stillOpen);
    QVERIFY(engine->projectPath.isEmpty());
}

void ProjectStartTest::openFromTheList()
{
    const QString older = writeShow(QStringLiteral("Older"));
    const QString newer = writeShow(QStringLiteral("Newer"));
    bool closedByOpening = false;
    ModalAnswer<QDialog> start([&](QDialog* dialog) {
        // Row 1 is Older, since Newer was written last and stands at the top.
        clickOpenOnRow(dialog, 1);
        // Noted while the dialog is being answered, so nothing has to touch it after
        // startupProjects() has returned.
        closedByOpening = !dialog->isVisible() && dialog->result() == QDialog::Accepted;
    }, StartDialogName);
    window->startupProjects();
    QCOMPARE(start.count, 1);
    QVERIFY(closedByOpening);
    QCOMPARE(engine->projectPath, older);
    QCOMPARE(engine->project.value(QStringLiteral("name")).toString(), QStringLiteral("Older"));
    // Opening a project moves it to the front: Newer, Older becomes Older, Newer, without a second
    // entry for Older.
    QCOMPARE(QSettings().value(QStringLiteral("recentProjects")).toStringList(), (QStringList{ older, newer }));
}

void ProjectStartTest::emptyListOffersANewProject()
{
    bool openedNothing = false;
    bool closedByCreating = false;
    // Answers the dialog that the new project button opens from within the start dialog, accepting
    // it without any input.
    ModalAnswer<QDialog> newProject([](QDialog* dialog) { dialog->accept(); }, QStringLiteral("NewProjectDialog"));
    ModalAnswer<QDialog> start([&](QDialog* dialog) {
        // With an empty list there is no row to open, so this click must leave the dialog as it
        // is. Only the new project button afterwards closes it.
        buttonWithText(dialog, I18n::ui(QStringLiteral("Projekt öffnen")))->click();
        openedNothing = dialog->isVisible();
        buttonWithText(dialog, I18n::ui(QStringLiteral("Neues Projekt …")))->click();
        closedByCreating = !dialog->isVisible() && dialog->result() == QDialog::Accepted;
    }, StartDialogName);
    window->startupProjects();
    QCOMPARE(start.count, 1);
    QVERIFY(openedNothing);
    QCOMPARE(newProject.count, 1);
    QVERIFY(closedByCreating);
    QCOMPARE(engine->project.value(QStringLiteral("name")).toString(), QStringLiteral("Untitled"));
}

int main(int argc, char** argv)
{
    // Native dialogs are not made of Qt widgets, so the answers could not read or press anything
    // in them.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    // Windows and dialogs close repeatedly during the run; by default Qt quits the application
    // once the last visible one is closed.
    app.setQuitOnLastWindowClosed(false);
    ProjectStartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "projectstart_test.moc"
