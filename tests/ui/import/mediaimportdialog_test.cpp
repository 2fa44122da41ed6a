// The media import dialog driven as the operator drives it, by object name: what the list shows
// for a filter, what Open, Enter and the folder buttons deliver or show, the remembered folder,
// the type column and the painted icons, and the clear refusals for bad paths and files the show
// could not use. Every dialog here is opened through FileDialogs::openFiles, as the window does.
#include "ui/import/basicicons.h"
#include "ui/import/filedialogs.h"
#include "ui/import/mediaimportdialog.h"

#include "app/i18n.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <vector>

namespace {

// Milliseconds a polled check may take before it fails. QFileSystemModel reads folders in the
// background, so list contents are polled; a check that comes true earlier ends its wait at once.
constexpr int Patience = 10000;
const QString MediaFilter = QStringLiteral("Media (*.mp4 *.wav);;All files (*)");

// True only when at least one byte was written. The content is plain text, so a file counts as
// media in these tests by its name alone.
bool writeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("not probed here") > 0;
}

// One open dialog and what it delivered.
struct Opened
{
    // Turns null when the dialog is destroyed, which happens after a delivery; check it before use
    // once that can have happened.
    QPointer<MediaImportDialog> dialog;
    QStringList delivered;
    // Counted apart from the list, because a second delivery of the same files would overwrite
    // delivered with equal content and go unnoticed.
    int deliveries = 0;

    // The accessors dereference what they find without a check, so they need a living dialog and
    // unchanged object names; a renamed widget shows up as a crash, not as a failed comparison.
    QTreeView& list() const { return *dialog->findChild<QTreeView*>(QStringLiteral("MediaImportTree")); }
    // Holds only while the view shows the file system model directly; with a proxy model in
    // between the cast would give null.
    QFileSystemModel& model() const { return *qobject_cast<QFileSystemModel*>(list().model()); }
    QLineEdit& path() const { return *dialog->findChild<QLineEdit*>(QStringLiteral("MediaImportPath")); }
    QLineEdit& fileName() const { return *dialog->findChild<QLineEdit*>(QStringLiteral("MediaImportFilename")); }
    QPushButton& button(QDialogButtonBox::StandardButton which) const
    {
        return *dialog->findChild<QDialogButtonBox*>(QStringLiteral("MediaImportButtons"))->button(which);
    }
    // Matches the exact visible text, so the caller must pass the label in the language in use.
    // With no match there is nothing to return a reference to, and qFatal ends the whole run.
    QPushButton& folderButton(const QString& label) const
    {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == label)
                return *button;
        }
        qFatal("no button %s", qPrintable(label));
    }
    // The word-wrapped status line.
    QString status() const
    {
        // Word wrap is the only mark the status line is known by: the first wrapped label found is
        // taken, so a second wrapped label in the dialog could be mistaken for it.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->wordWrap())
                return label->text();
        }
        return QStringLiteral("<no status line>");
    }
    // The names listed in the shown folder, once the model has read it.
    QStringList listed() const
    {
        QStringList names;
        const QModelIndex root = list().rootIndex();
        // Counts just the rows the model has loaded so far. Right after opening, the result can be
        // empty or partial, which is why callers poll it.
        for (int row = 0; row < model().rowCount(root); ++row)
            names << model().fileName(model().index(row, 0, root));
        // Sorts by character code, capitals before small letters: README, Show, clip.mp4. Expected
        // lists have to be written in that order.
        names.sort();
        return names;
    }
    // Adds whole rows to the selection and leaves the current row as it is; tests that need a
    // current row set it themselves.
    void select(const QStringList& paths) const
    {
        for (const QString& path : paths)
            list().selectionModel()->select(model().index(path), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

}

// All tests share one folder tree, built once, so a test that adds an entry must take it away
// again. Dialogs are parked in a member until cleanup(), which runs after each test and each data
// row, even when a check failed and left the test early.
class MediaImportDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void listShowsFoldersAndFilteredFiles_data();
    void listShowsFoldersAndFilteredFiles();
    void chosenFilesAreDeliveredOnce_data();
    void chosenFilesAreDeliveredOnce();
    void nothingChosenKeepsTheDialogOpen_data();
    void nothingChosenKeepsTheDialogOpen();
    void folderButtonsAndPathField();
    void badPathsAndUnusableFilesAreRefused_data();
    void badPathsAndUnusableFilesAreRefused();
    void importFolderIsRememberedOnlyWhenAsked();
    void typeColumnAndPaintedIcons();
    void textsFollowTheInterfaceLanguage();

private:
    // The caller must keep the returned entry alive as long as its dialog can deliver, because the
    // delivery callback writes into it.
    std::unique_ptr<Opened> open(const QString& folder, const QString& filter, bool multiple, bool remember = false);
    QString file(const QString& name) const { return QDir(root.path()).filePath(name); }

    QTemporaryDir root;
    // A file whose name holds a backslash, which is an ordinary character of a name here.
    QTemporaryDir odd;
    QTemporaryDir settings;
    // Held by pointer so that each entry keeps its address when the vector grows; the callbacks
    // hold raw pointers to the entries.
    std::vector<std::unique_ptr<Opened>> opened;
};

void MediaImportDialogTest::initTestCase()
{
    // The German texts expected in the tests depend on this property; the language test changes it
    // and puts it back.
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    // Format and path are set before the first QSettings object exists, since existing objects
    // would not follow the change. Without these two lines clear() would empty the real settings
    // of whoever runs the tests.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QSettings().clear();
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("Show/Act 2")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral(".cache")));
    // The names cover the cases: two that match the media filter, one of another kind, one without
    // a suffix, one hidden, and two in nested folders. Adding a visible entry to the top folder
    // changes the expected lists and the count of five in the icon test.
    for (const char* name : { "clip.mp4", "tone.wav", "notes.txt", "README", ".hidden.wav", "Show/intro.wav", "Show/Act 2/finale.wav" })
        QVERIFY(writeFile(file(QString::fromLatin1(name))));
    // In C++ source this is one folder named a, backslash, b. It lives in its own temporary folder
    // so that the lists expected for the main one stay the same.
    QVERIFY(QDir(odd.path()).mkpath(QStringLiteral("a\\b")));
    QVERIFY(writeFile(odd.filePath(QStringLiteral("a\\b/back\\slash.wav"))));
}

void MediaImportDialogTest::cleanup()
{
    for (const auto& entry : opened) {
        // A dialog that delivered may already be destroyed, which leaves the pointer null.
        if (entry->dialog)
            entry->dialog->close();
    }
    // Deferred deletion normally waits for the event loop. Sending the events here destroys the
    // dialogs due for it before the entries that their callbacks point to are freed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    opened.clear();
}

std::unique_ptr<Opened> MediaImportDialogTest::open(const QString& folder, const QString& filter, bool multiple, bool remember)
{
    auto entry = std::make_unique<Opened>();
    // The lambda takes the raw pointer because entry is moved out on return; the move passes on
    // ownership while the object stays at the same address.
    Opened* target = entry.get();
    QDialog* dialog = FileDialogs::openFiles(nullptr, QString(), folder, filter, multiple, [target](const QStringList& files) {
        target->delivered = files;
        ++target->deliveries;
    }, remember);
    // Gives null if openFiles returns another kind of dialog; the first test checks for that.
    entry->dialog = qobject_cast<MediaImportDialog*>(dialog);
    return entry;
}

void MediaImportDialogTest::listShowsFoldersAndFilteredFiles_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    // Only the first of the two filters applies at the start: notes.txt and README are missing
    // although "All files (*)" follows.
    QTest::newRow("media filter") << MediaFilter << QStringList{ "Show", "clip.mp4", "tone.wav" };
    QTest::newRow("one pattern") << QStringLiteral("Media (*.wav)") << QStringList{ "Show", "tone.wav" };
    // A filter without a pattern in parentheses shows all files, as an empty one does, yet the
    // hidden ones still stay out.
    QTest::newRow("no parentheses") << QStringLiteral("Everything") << QStringList{ "README", "Show", "clip.mp4", "notes.txt", "tone.wav" };
    QTest::newRow("empty") << QString() << QStringList{ "README", "Show", "clip.mp4", "notes.txt", "tone.wav" };
}

// Folders always, files only when they match; hidden files and folders never.
void MediaImportDialogTest::listShowsFoldersAndFilteredFiles()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    opened.push_back(open(root.path(), filter, true));
    const Opened& dialog = *opened.back();
    QVERIFY(dialog.dialog);
    QCOMPARE(dialog.dialog->windowTitle(), QStringLiteral("Medien wählen"));
    QCOMPARE(dialog.path().text(), root.path());
    QTRY_COMPARE_WITH_TIMEOUT(dialog.listed(), expected, Patience);
}

void MediaImportDialogTest::chosenFilesAreDeliveredOnce_data()
{
    QTest::addColumn<bool>("multiple");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("expected");
    const QString clip = file(QStringLiteral("clip.mp4"));
    const QString tone = file(QStringLiteral("tone.wav"));
    QTest::newRow("two selected, Open") << true << QStringList{ clip, tone } << QString() << "open" << QStringList{ clip, tone };
    // The typed tone.wav exists and would be a valid choice, so getting clip.mp4 shows that the
    // selection took precedence.
    QTest::newRow("one only: selection wins over typed") << false << QStringList{ clip } << "tone.wav" << "open" << QStringList{ clip };
    // The blanks around the name are dropped and the rest is resolved against the shown folder,
    // giving tone.wav in the top folder.
    QTest::newRow("relative name, Enter") << false << QStringList() << "  tone.wav " << "enter" << QStringList{ tone };
    QTest::newRow("name in a folder, Open") << true << QStringList() << "Show/intro.wav" << "open"
                                             << QStringList{ file(QStringLiteral("Show/intro.wav")) };
    QTest::newRow("Enter on a file in the list") << false << QStringList{ tone } << QString() << "list" << QStringList{ tone };
    // A file in the path field is delivered, whereas a folder there is opened.
    QTest::newRow("absolute path in the path field") << false << QStringList() << clip << "path" << QStringList{ clip };
    // If backslashes were turned into slashes, this would become a/b/back/slash.wav, which does
    // not exist, and nothing would be delivered.
    const QString backslashed = odd.filePath(QStringLiteral("a\\b/back\\slash.wav"));
    QTest::newRow("backslashes typed as name") << false << QStringList() << backslashed << "enter" << QStringList{ backslashed };
    QTest::newRow("backslashes in the path field") << false << QStringList() << backslashed << "path" << QStringList{ backslashed };
}

void MediaImportDialogTest::chosenFilesAreDeliveredOnce()
{
    QFETCH(bool, multiple);
    QFETCH(QStringList, selected);
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(QStringList, expected);
    opened.push_back(open(root.path(), MediaFilter, multiple));
    Opened& dialog = *opened.back();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.listed().isEmpty(), Patience);
    dialog.select(selected);
    if (how == QLatin1String("list")) {
        // Enter in a view acts on the current row, and select() does not set one.
        dialog.list().setCurrentIndex(dialog.model().index(selected.first()));
        QTest::keyClick(&dialog.list(), Qt::Key_Return);
    } else if (how == QLatin1String("path")) {
        dialog.path().setText(typed);
        QTest::keyClick(&dialog.path(), Qt::Key_Return);
    } else {
        // With no typed name the field is left untouched rather than cleared, so Open meets the
        // dialog just as the selection left it.
        if (!typed.isEmpty())
            dialog.fileName().setText(typed);
        if (how == QLatin1String("enter"))
            QTest::keyClick(&dialog.fileName(), Qt::Key_Return);
        else
            dialog.button(QDialogButtonBox::Open).click();
    }
    // Sorted because the order of delivery is not part of the check. No wait is needed: the files
    // arrive during the click or key press itself.
    QStringList delivered = dialog.delivered;
    delivered.sort();
    QCOMPARE(delivered, expected);
    QCOMPARE(dialog.deliveries, 1);
    // The dialog is hidden but not yet destroyed, so it can still be asked and accepted again
    // until the deferred deletion is sent below.
    QVERIFY(dialog.dialog->isHidden());
    QVERIFY(dialog.dialog->delivered());
    // A second acceptance of the same dialog hands nothing over again.
    dialog.dialog->accept();
    QCOMPARE(dialog.deliveries, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!dialog.dialog);
}

void MediaImportDialogTest::nothingChosenKeepsTheDialogOpen_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("folderCurrent");
    QTest::addColumn<QString>("shownFolder");
    QTest::addColumn<QString>("status");
    const QString choose = QStringLiteral("Bitte eine Mediendatei auswählen.");
    QTest::newRow("nothing") << QString() << false << root.path() << choose;
    // The name fits the filter but no such file exists; the answer is the same as for no choice at
    // all.
    QTest::newRow("a name that does not exist") << QStringLiteral("missing.wav") << false << root.path() << choose;
    // Entering the folder counts as success, so the status line stays empty and the path field
    // moves on to Show.
    QTest::newRow("a folder current") << QString() << true << file(QStringLiteral("Show")) << QString();
}

// Open without a file: a current folder opens, else the status line asks for a file; nothing is
// delivered and the dialog stays.
void MediaImportDialogTest::nothingChosenKeepsTheDialogOpen()
{
    QFETCH(QString, typed);
    QFETCH(bool, folderCurrent);
    QFETCH(QString, shownFolder);
    QFETCH(QString, status);
    opened.push_back(open(root.path(), MediaFilter, true));
    Opened& dialog = *opened.back();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.listed().contains(QStringLiteral("Show")), Patience);
    if (folderCurrent)
        dialog.list().setCurrentIndex(dialog.model().index(file(QStringLiteral("Show"))));
    // Set after the current row, so that the field holds exactly the typed text whatever choosing
    // a row did to it.
    dialog.fileName().setText(typed);
    dialog.button(QDialogButtonBox::Open).click();
    QCOMPARE(dialog.deliveries, 0);
    QVERIFY(dialog.dialog->isVisible());
    QCOMPARE(dialog.path().text(), shownFolder);
    QCOMPARE(dialog.status(), status);
}

// Enter in the path field opens the folder typed there and nothing else: Open is never pressed
// on the side, though a folder is current. "↑" goes up, "Computer" to the root folder, "Home"
// to the home folder.
void MediaImportDialogTest::folderButtonsAndPathField()
{
    opened.push_back(open(root.path(), MediaFilter, true));
    Opened& dialog = *opened.back();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.listed().contains(QStringLiteral("Show")), Patience);
    dialog.list().setCurrentIndex(dialog.model().index(file(QStringLiteral("Show"))));
    // The path is tidied before it is shown: the single dot goes, "Act 2/.." cancels out and the
    // last slash is dropped, which leaves Show/Act 2.
    dialog.path().setText(file(QStringLiteral("Show/./Act 2/../Act 2/")));
    QTest::keyClick(&dialog.path(), Qt::Key_Return);
    QCOMPARE(dialog.path().text(), file(QStringLiteral("Show/Act 2")));
    QTRY_COMPARE_WITH_TIMEOUT(dialog.listed(), QStringList{ "finale.wav" }, Patience);
    QCOMPARE(dialog.deliveries, 0);
    QVERIFY(dialog.dialog->isVisible());

    dialog.folderButton(QStringLiteral("↑")).click();
    QCOMPARE(dialog.path().text(), file(QStringLiteral("Show")));
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments; the one-name list above has no comma and needs none.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.listed(), (QStringList{ "Act 2", "intro.wav" }), Patience);
    dialog.folderButton(QStringLiteral("↑")).click();
    QCOMPARE(dialog.path().text(), root.path());
    dialog.folderButton(QStringLiteral("Computer")).click();
    QCOMPARE(dialog.path().text(), QStringLiteral("/"));
    // Relies on a system whose root folder has a visible tmp entry.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.listed().contains(QStringLiteral("tmp")), Patience);
    // The root folder has no parent, so going up from it stays there.
    dialog.folderButton(QStringLiteral("↑")).click();
    QCOMPARE(dialog.path().text(), QStringLiteral("/"));
    dialog.folderButton(I18n::ui(QStringLiteral("Benutzerordner"))).click();
    QCOMPARE(dialog.path().text(), QDir::homePath());
    QCOMPARE(dialog.deliveries, 0);
}

void MediaImportDialogTest::badPathsAndUnusableFilesAreRefused_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("typedPath");
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("unreadable");
    QTest::addColumn<QString>("status");
    const QString notFound = QStringLiteral("Ordner nicht gefunden.");
    // Nothing is typed in this row: the message has to be there as soon as the dialog opens.
    QTest::newRow("start folder missing") << file(QStringLiteral("gone")) << QString() << QString() << QString() << notFound;
    QTest::newRow("typed folder missing") << root.path() << file(QStringLiteral("gone/deeper")) << QString() << QString() << notFound;
    QTest::newRow("a file typed as folder name") << root.path() << file(QStringLiteral("notes.txt/x")) << QString() << QString() << notFound;
    // This file exists, so it is refused for its kind; a missing name gets the request to choose a
    // file instead.
    QTest::newRow("typed name not a media kind") << root.path() << QString() << QStringLiteral("notes.txt") << QString()
                                                 << QStringLiteral("Keine Mediendatei: notes.txt");
    // The fourth column names an entry that the test itself creates and locks before the dialog
    // opens.
    QTest::newRow("unreadable file") << root.path() << QString() << QStringLiteral("locked.wav") << QStringLiteral("locked.wav")
                                     << QStringLiteral("Datei nicht lesbar: locked.wav");
    QTest::newRow("unreadable folder") << root.path() << file(QStringLiteral("Locked")) << QString() << QStringLiteral("Locked")
                                       << QStringLiteral("Ordner nicht lesbar.");
}

// Each refusal says why on the status line, delivers nothing and leaves the dialog open.
void MediaImportDialogTest::badPathsAndUnusableFilesAreRefused()
{
    QFETCH(QString, folder);
    QFETCH(QString, typedPath);
    QFETCH(QString, typedName);
    QFETCH(QString, unreadable);
    QFETCH(QString, status);
    if (!unreadable.isEmpty()) {
        const QString locked = file(unreadable);
        // The dot decides what is created: "locked.wav" becomes a file, "Locked" a folder.
        const bool isFolder = !unreadable.contains(QLatin1Char('.'));
        QVERIFY(isFolder ? QDir().mkpath(locked) : writeFile(locked));
        // Write permission alone remains, so the entry still exists and can be found but not read.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    }
    // The locked entry goes again, so that the other tests list the folder as it was.
    const auto remove = qScopeGuard([&] {
        // This return protects the shared tree: file() of an empty name is the top folder itself,
        // and removeRecursively() below would wipe it.
        if (unreadable.isEmpty())
            return;
        // Permissions come back first, because a folder that cannot be read or entered cannot be
        // emptied. Of the two removals, the first takes a folder and the second a file.
        QFile::setPermissions(file(unreadable), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir(file(unreadable)).removeRecursively();
        QFile::remove(file(unreadable));
    });
    // Permission bits do not bind a superuser. The skip leaves the function here, and the guard
    // above still removes the entry.
    if (!unreadable.isEmpty() && QFileInfo(file(unreadable)).isReadable())
        QSKIP("this user reads every file (a superuser): nothing is unreadable here");
    opened.push_back(open(folder, MediaFilter, true));
    Opened& dialog = *opened.back();
    if (!typedPath.isEmpty()) {
        dialog.path().setText(typedPath);
        QTest::keyClick(&dialog.path(), Qt::Key_Return);
    }
    if (!typedName.isEmpty()) {
        dialog.fileName().setText(typedName);
        dialog.button(QDialogButtonBox::Open).click();
    }
    QCOMPARE(dialog.status(), status);
    QCOMPARE(dialog.deliveries, 0);
    QVERIFY(dialog.dialog->isVisible());
}

void MediaImportDialogTest::importFolderIsRememberedOnlyWhenAsked()
{
    const QString key = FileDialogs::rememberedFolderKey();
    QSettings().remove(key);
    const QString intro = file(QStringLiteral("Show/intro.wav"));
    // The run without remembering has to come first: the key is still empty then, so a value
    // stored by mistake would show.
    for (bool remember : { false, true }) {
        opened.push_back(open(root.path(), MediaFilter, false, remember));
        Opened& dialog = *opened.back();
        dialog.fileName().setText(intro);
        dialog.button(QDialogButtonBox::Open).click();
        QCOMPARE(dialog.delivered, QStringList{ intro });
        // What is stored is the folder of the delivered file, Show, and not the top folder the
        // dialog was showing.
        QCOMPARE(QSettings().value(key).toString(), remember ? file(QStringLiteral("Show")) : QString());
    }
    // Without a start folder the next dialog opens where the last import came from.
    opened.push_back(open(QString(), MediaFilter, true));
    QCOMPARE(opened.back()->path().text(), file(QStringLiteral("Show")));
    // A cancelled dialog changes nothing.
    opened.push_back(open(root.path(), MediaFilter, true, true));
    opened.back()->select({ file(QStringLiteral("tone.wav")) });
    opened.back()->button(QDialogButtonBox::Cancel).click();
    QCOMPARE(opened.back()->deliveries, 0);
    QCOMPARE(QSettings().value(key).toString(), file(QStringLiteral("Show")));
    QSettings().remove(key);
    // With neither a start folder nor a remembered one, the dialog falls back to the home folder.
    opened.push_back(open(QString(), MediaFilter, true));
    QCOMPARE(opened.back()->path().text(), QDir::homePath());
}

void MediaImportDialogTest::typeColumnAndPaintedIcons()
{
    opened.push_back(open(root.path(), QString(), true));
    const Opened& dialog = *opened.back();
    // The five are README, Show, clip.mp4, notes.txt and tone.wav.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.listed().size(), 5, Patience);
    const QFileSystemModel& model = dialog.model();
    const auto typeOf = [&](const char* name) {
        const QModelIndex index = model.index(file(QString::fromLatin1(name)));
        // Column 2 of QFileSystemModel is the type, after name and size.
        return model.data(index.siblingAtColumn(2)).toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(typeOf("clip.mp4"), QStringLiteral("MP4"), Patience);
    // The expected words go through the same kind of translation lookup as Qt's own, so they do
    // not depend on whether a Qt translation is loaded.
    QCOMPARE(typeOf("Show"), QCoreApplication::translate("QFileDialog", "Folder"));
    QCOMPARE(typeOf("README"), QCoreApplication::translate("QFileDialog", "File"));

    // The folder's body and the page of a file in their colours; the corners stay clear.
    const QImage folder = FileDialogs::BasicIcons::makeIcon(true).pixmap(32, 32).toImage();
    const QImage page = FileDialogs::BasicIcons::makeIcon(false).pixmap(32, 32).toImage();
    // The coordinates below fit only an image of exactly 32 by 32 pixels, whose last pixel is (31,
    // 31). The colours are compared exactly, so each point must lie in a flat area; if the drawing
    // changes, the points have to move with it.
    QCOMPARE(folder.size(), QSize(32, 32));
    QCOMPARE(folder.pixelColor(16, 20), QColor(QStringLiteral("#53cbd6")));
    QCOMPARE(folder.pixelColor(8, 9), QColor(QStringLiteral("#218b9d")));
    QCOMPARE(page.pixelColor(16, 6), QColor(QStringLiteral("#c1d0df")));
    QCOMPARE(page.pixelColor(16, 14), QColor(QStringLiteral("#487e94")));
    for (const QImage& icon : { folder, page }) {
        QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(icon.pixelColor(31, 31).alpha(), 0);
    }
    // Every dialog shares the one provider.
    QCOMPARE(static_cast<QAbstractFileIconProvider*>(FileDialogs::BasicIcons::shared()), model.iconProvider());
}

// The dialog's own words in English, the window title, the labels and a status line among them.
void MediaImportDialogTest::textsFollowTheInterfaceLanguage()
{
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    // Restores German even when a check fails and leaves the function early.
    const auto restore = qScopeGuard([] { qApp->setProperty("testLanguage", QStringLiteral("Deutsch")); });
    // A missing start folder is the shortest way to a text on the status line.
    opened.push_back(open(file(QStringLiteral("gone")), MediaFilter, true));
    const Opened& dialog = *opened.back();
    QCOMPARE(dialog.dialog->windowTitle(), QStringLiteral("Choose media"));
    QStringList labels;
    for (QLabel* label : dialog.dialog->findChildren<QLabel*>())
        labels << label->text();
    QVERIFY2(labels.contains(QStringLiteral("File name")), qPrintable(labels.join(QStringLiteral(", "))));
    QCOMPARE(dialog.status(), QStringLiteral("Folder not found."));
    // The lookup is the real check here: without a button of that label, folderButton() ends the
    // run.
    QCOMPARE(dialog.folderButton(QStringLiteral("Home")).text(), QStringLiteral("Home"));
    // The arrow is the same in both languages, so only its tooltip can show the translation.
    QCOMPARE(dialog.folderButton(QStringLiteral("↑")).toolTip(), QStringLiteral("Parent folder"));
}

// Creates the QApplication that the widgets need. The moc file is included below because the class
// with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(MediaImportDialogTest)
#include "mediaimportdialog_test.moc"
