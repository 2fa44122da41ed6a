// The system settings dialog on settings of its own: what it shows on an empty store, what Save
// stores, how it treats the API token, and the autostart entry it writes and removes.
#include "app/settingsfile.h"
#include "platform/system/autostartentry.h"
#include "selfcheck/selfcheckharness.h"
#include "ui/settings/systemsettingsdialog.h"
#include "ui/settings/webupdates.h"
#include "video/gpupreference.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A file that cannot be opened gives empty bytes, so a missing autostart entry fails the content
// checks instead of stopping the run.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

// Each test sets up the store first, then opens a dialog on it, works the widgets by object name,
// calls store() directly and reads back the settings or the autostart folder. The settings are new
// for each test, while the config folder, the window and the WebUpdates object serve the whole
// run.
class SystemSettingsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyStoreShowsDefaults();
    void adapterListIsTheGpuPolicys();
    void saveStoresTheChosenValues();
    void tokenIsMaskedUntilShown();
    void lanIsNeverStoredWithoutToken_data();
    void lanIsNeverStoredWithoutToken();
    void startWithTheSystem();
    void unwritableEntryStoresNothing();

private:
    // Searches the current dialog only. findChild gives null when name or type does not match, so
    // the object names in the dialog and here must change together.
    template<typename T>
    T* child(const char* name) const
    {
        return dialog->findChild<T*>(QString::fromLatin1(name));
    }
    void openDialog();

    // Not renewed between tests: what one test leaves in the autostart folder is still there for
    // the next.
    QTemporaryDir config;
    std::unique_ptr<SelfCheck::IsolatedSettings> settings;
    QWidget window;
    QNetworkAccessManager network;
    std::unique_ptr<WebUpdates> web;
    // Declared last, so it is destroyed first: before the WebUpdates object it was given, and
    // before its parent window, which would otherwise delete it a second time.
    std::unique_ptr<SystemSettingsDialog> dialog;
};

void SystemSettingsDialogTest::initTestCase()
{
    // The texts compared below are English, while the Language list is still expected to show
    // Deutsch on an empty store: the two are separate.
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    // The show program's own names: a settings store without an organisation cannot be written.
    QCoreApplication::setOrganizationName(QStringLiteral("Trevask"));
    // The autostart folder of this test, never the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    web = std::make_unique<WebUpdates>(window, network);
}

void SystemSettingsDialogTest::init()
{
    // Without a new store, the language written by saveStoresTheChosenValues could still be found
    // where unwritableEntryStoresNothing expects none.
    settings = std::make_unique<SelfCheck::IsolatedSettings>(QStringLiteral("LumorinSettingsDialogTest"));
}

void SystemSettingsDialogTest::cleanup()
{
    // Qt Test calls this after a failed test too. The dialog goes while the settings it was opened
    // on still stand.
    dialog.reset();
    // Emptied here because the assignment in init() would build the new settings before destroying
    // the old ones.
    settings.reset();
}

void SystemSettingsDialogTest::openDialog()
{
    // Stored values must be set before this call. On a second call the new dialog is built before
    // the old one is deleted, so pointers from child() do not outlast it.
    dialog = std::make_unique<SystemSettingsDialog>(&window, *web);
}

void SystemSettingsDialogTest::emptyStoreShowsDefaults()
{
    openDialog();
    QCOMPARE(child<QComboBox>("StartupProjectMode")->currentText(), QStringLiteral("Show project chooser"));
    QCOMPARE(child<QComboBox>("GpuAdapter")->currentText(), QStringLiteral("Auto · match decoder and renderer"));
    QCOMPARE(child<QComboBox>("Language")->currentText(), QStringLiteral("Deutsch"));
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
        QVERIFY2(!box->isChecked(), qPrintable(box->text()));
    // The loop above would also pass with no boxes at all. A box added to the dialog needs its
    // default considered here and this number raised.
    QCOMPARE(dialog->findChildren<QCheckBox*>().size(), 5);
    QCOMPARE(child<QSpinBox>("ApiPort")->value(), 17840);
}

// One entry per adapter the GPU policy reports, by its index; a software rasteriser is marked
// and cannot be chosen. A stored adapter that no longer exists shows the first entry.
void SystemSettingsDialogTest::adapterListIsTheGpuPolicys()
{
    // Set before the dialog opens, as a stored choice that matches no entry.
    QSettings().setValue(QStringLiteral("gpuAdapter"), QStringLiteral("97"));
    openDialog();
    auto* list = child<QComboBox>("GpuAdapter");
    const QJsonArray adapters = GpuPreference::adapters();
    // Two fixed entries come first, so adapter i sits in row 2 + i: with three adapters the list
    // has five rows and the last adapter is row 4.
    QCOMPARE(list->count(), 2 + adapters.size());
    QCOMPARE(list->currentIndex(), 0);
    // QComboBox itself does not tell whether an entry is enabled; the items of its standard model
    // do.
    const auto* model = qobject_cast<QStandardItemModel*>(list->model());
    for (int i = 0; i < adapters.size(); ++i) {
        const QJsonObject adapter = adapters[i].toObject();
        const bool software = adapter.value(QStringLiteral("softwareAdapter")).toBool();
        QVERIFY(list->itemText(2 + i).startsWith(adapter.value(QStringLiteral("name")).toString()));
        QCOMPARE(list->itemText(2 + i).endsWith(QStringLiteral("(software rasteriser)")), software);
        QCOMPARE(model->item(2 + i)->isEnabled(), !software);
        // The entry carries the adapter's reported index, which need not be its place in the list.
        if (!software)
            QCOMPARE(list->itemData(2 + i).toString(), QString::number(adapter.value(QStringLiteral("index")).toInt()));
    }
    // Saved untouched, the dialog stores the entry it shows: row 0 replaces the 97 with
    // "performance".
    QString error;
    QVERIFY2(dialog->store(&error), qPrintable(error));
    QCOMPARE(QSettings().value(QStringLiteral("gpuAdapter")).toString(), QStringLiteral("performance"));
}

void SystemSettingsDialogTest::saveStoresTheChosenValues()
{
    openDialog();
    // Row 0 is what an empty store shows in these three lists, so row 1 is a real change in each:
    // "last", "default" and "English" below.
    child<QComboBox>("StartupProjectMode")->setCurrentIndex(1);
    child<QComboBox>("GpuAdapter")->setCurrentIndex(1);
    child<QComboBox>("Language")->setCurrentIndex(1);
    child<QCheckBox>("CheckUpdatesAtStart")->setChecked(true);
    child<QCheckBox>("ApiEnabled")->setChecked(true);
    child<QSpinBox>("ApiPort")->setValue(18000);
    QVERIFY(dialog->languageChanged());
    QString error;
    QVERIFY2(dialog->store(&error), qPrintable(error));
    const QSettings stored(SettingsFile::path(), QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("startupProjectMode")).toString(), QStringLiteral("last"));
    QCOMPARE(stored.value(QStringLiteral("gpuAdapter")).toString(), QStringLiteral("default"));
    QCOMPARE(stored.value(QStringLiteral("language")).toString(), QStringLiteral("English"));
    QCOMPARE(stored.value(QStringLiteral("updates")).toBool(), true);
    QCOMPARE(stored.value(QStringLiteral("apiEnabled")).toBool(), true);
    QCOMPARE(stored.value(QStringLiteral("apiLan")).toBool(), false);
    QCOMPARE(stored.value(QStringLiteral("startup")).toBool(), false);
    QCOMPARE(stored.value(QStringLiteral("apiPort")).toInt(), 18000);
    // The file holds the API token: its owner alone may read it.
    QCOMPARE(QFile::permissions(SettingsFile::path()) & QFileDevice::Permissions::fromInt(0x0077), QFileDevice::Permissions());
}

// Shown only on request; copying works without showing it.
void SystemSettingsDialogTest::tokenIsMaskedUntilShown()
{
    const QString secret = QStringLiteral("0123456789abcdef");
    QSettings().setValue(QStringLiteral("apiToken"), secret);
    openDialog();
    auto* token = child<QLineEdit>("ApiToken");
    QCOMPARE(token->echoMode(), QLineEdit::Password);
    QVERIFY(token->isReadOnly());
    // displayText() is what the field paints, mask characters in Password mode; text() would
    // return the token even while it is masked.
    QVERIFY(!token->displayText().contains(secret));
    child<QPushButton>("CopyApiToken")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), secret);
    QCOMPARE(token->echoMode(), QLineEdit::Password);
    child<QPushButton>("ShowApiToken")->click();
    QCOMPARE(token->displayText(), secret);
    // The same button hides the token again.
    child<QPushButton>("ShowApiToken")->click();
    QVERIFY(!token->displayText().contains(secret));
}

void SystemSettingsDialogTest::lanIsNeverStoredWithoutToken_data()
{
    QTest::addColumn<QString>("storedToken");
    QTest::addColumn<bool>("lan");
    // Whether saving must make a token. In the second row "kept-token" is stored beforehand and
    // must come back unchanged.
    QTest::addColumn<bool>("newToken");
    QTest::newRow("LAN without token") << "" << true << true;
    QTest::newRow("LAN keeps its token") << "kept-token" << true << false;
    QTest::newRow("local only") << "" << false << false;
}

void SystemSettingsDialogTest::lanIsNeverStoredWithoutToken()
{
    QFETCH(QString, storedToken);
    QFETCH(bool, lan);
    QFETCH(bool, newToken);
    if (!storedToken.isEmpty())
        QSettings().setValue(QStringLiteral("apiToken"), storedToken);
    openDialog();
    child<QCheckBox>("ApiEnabled")->setChecked(true);
    child<QCheckBox>("ApiLan")->setChecked(lan);
    QString error;
    QVERIFY2(dialog->store(&error), qPrintable(error));
    const QString token = QSettings(SettingsFile::path(), QSettings::IniFormat).value(QStringLiteral("apiToken")).toString();
    // The text of a new token is not known beforehand, so only its length is compared.
    if (newToken)
        QCOMPARE(token.size(), 72);
    else
        QCOMPARE(token, storedToken);
}

// Ticked, the entry starts this very program file; unticked, only that entry goes.
void SystemSettingsDialogTest::startWithTheSystem()
{
    const QString folder = config.filePath(QStringLiteral("autostart"));
    QVERIFY(QDir().mkpath(folder));
    // A bystander in the same folder, to show that removing the entry leaves other programs'
    // entries alone.
    QFile other(folder + QStringLiteral("/other.desktop"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    const QString entry = folder + QStringLiteral("/TrevaskLumorin.desktop");
    // Checked before anything is saved: if the path lay outside the test's folder, the test would
    // end here and write nothing there.
    QCOMPARE(AutostartEntry::path(), entry);
    openDialog();
    child<QCheckBox>("StartWithSystem")->setChecked(true);
    QString error;
    QVERIFY2(dialog->store(&error), qPrintable(error));
    // Symbolic links are resolved, so the entry must name the real file. The line breaks in the
    // next check make it match the whole Exec line, quotes included.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QVERIFY2(fileBytes(entry).contains("\nExec=\"" + program.toUtf8() + "\"\n"), fileBytes(entry).constData());
    QVERIFY(fileBytes(entry).startsWith("[Desktop Entry]\n"));
    QVERIFY(fileBytes(entry).contains("\nType=Application\n"));

    // A new dialog has to find the tick in what the first one saved, not in a widget still holding
    // it.
    openDialog();
    QVERIFY(child<QCheckBox>("StartWithSystem")->isChecked());
    child<QCheckBox>("StartWithSystem")->setChecked(false);
    QVERIFY2(dialog->store(&error), qPrintable(error));
    QVERIFY(!QFile::exists(entry));
    QVERIFY(other.exists());
}

// An autostart folder that cannot be made (a file stands in its place): Save fails with the
// reason and no setting is written, so the dialog never claims a start it cannot keep.
void SystemSettingsDialogTest::unwritableEntryStoresNothing()
{
    const QString folder = config.filePath(QStringLiteral("autostart"));
    // startWithTheSystem may have left a real folder here, and a file cannot be opened in its
    // place.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A failed QVERIFY returns from the test at once; the guard removes the file on that path too.
    const auto unblock = qScopeGuard([&blocker] { blocker.remove(); });
    openDialog();
    child<QCheckBox>("StartWithSystem")->setChecked(true);
    // A valid change beside the failing one, to show that the failure holds back the other
    // settings as well.
    child<QComboBox>("Language")->setCurrentIndex(1);
    QString error;
    QVERIFY(!dialog->store(&error));
    QVERIFY(error.contains(folder));
    const QSettings stored(SettingsFile::path(), QSettings::IniFormat);
    QVERIFY(!stored.contains(QStringLiteral("startup")));
    QVERIFY(!stored.contains(QStringLiteral("language")));
    QVERIFY(!QSettings().contains(QStringLiteral("language")));
}

// The application is made before the test object, which the QWidget member needs.
QTEST_MAIN(SystemSettingsDialogTest)
#include "systemsettingsdialog_test.moc"
