// The main window's system settings: the title strip's button opens the dialog, a language
// chosen there relabels the whole window at once (both ways), a settings file that cannot be
// written leaves every setting, the file and the autostart entry as they were, the dialog's
// update button reports a failed check and gives up on a host that never answers after the
// transfer time-out, and the API token never reaches the log.
#include "engine/engine.h"
#include "selfcheck/selfcheckharness.h"
#include "ui/shell/window.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

constexpr int Patience = 20000;

// Every text the window holds, shown now or on another page, in a fixed order.
QStringList windowTexts(const QWidget& window)
{
    QStringList texts;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            texts << label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            texts << button->text();
        else if (const auto* group = qobject_cast<const QGroupBox*>(widget))
            texts << group->title();
        if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        } else if (const auto* tabs = qobject_cast<const QTabWidget*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i)
                texts << tabs->tabText(i);
        } else if (const auto* table = qobject_cast<const QTableWidget*>(widget)) {
            for (int i = 0; i < table->columnCount(); ++i)
                texts << table->horizontalHeaderItem(i)->text();
        }
        texts << widget->toolTip();
    }
    for (const QAction* action : window.findChildren<QAction*>())
        texts << action->text();
    return texts;
}

// The texts one list has more often than the other, for a failure to name them.
QString differences(const QStringList& seen, const QStringList& expected)
{
    QStringList extra = seen;
    QStringList missing;
    for (const QString& text : expected) {
        if (!extra.removeOne(text))
            missing << text;
    }
    return QStringLiteral("not expected: [%1]; missing: [%2]").arg(extra.join(QStringLiteral(" | ")), missing.join(QStringLiteral(" | ")));
}

// Answers the modal windows as they come, one step each, and keeps every box's text.
class ModalScript
{
public:
    using Step = std::function<void(QWidget&)>;

    explicit ModalScript(QList<Step> script)
        : steps(std::move(script))
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { poll(); });
        timer.start();
    }
    bool done() const { return steps.isEmpty(); }

    QStringList boxes;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == handled || steps.isEmpty())
            return;
        handled = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            boxes << box->text();
        steps.takeFirst()(*modal);
    }

    QList<Step> steps;
    QPointer<QWidget> handled;
    QTimer timer;
};

ModalScript::Step chooseLanguage(const QString& language)
{
    return [language](QWidget& dialog) {
        QCOMPARE(dialog.objectName(), QStringLiteral("SystemSettingsDialog"));
        dialog.findChild<QComboBox*>(QStringLiteral("Language"))->setCurrentText(language);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    };
}

void closeBox(QWidget& box)
{
    box.close();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One change in the dialog, "ObjectName=value": a box "on" or "off", a list's item by text or
// index, a spin box's value.
void applyChange(QWidget& dialog, const QString& change)
{
    const QString name = change.section(u'=', 0, 0);
    const QString value = change.section(u'=', 1);
    QWidget* widget = dialog.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        QCOMPARE(box->isChecked(), value != QLatin1String("on"));
        box->setChecked(value == QLatin1String("on"));
    } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
        const int index = list->findText(value) >= 0 ? list->findText(value) : value.toInt();
        QVERIFY(index != list->currentIndex());
        list->setCurrentIndex(index);
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        QVERIFY(spin->value() != value.toInt());
        spin->setValue(value.toInt());
    }
}

// Every setting the dialog writes, as the running program reads it now.
QVariantList storedValues()
{
    QVariantList values;
    const QSettings settings;
    for (const char* key : { "language", "gpuAdapter", "startupProjectMode", "startup", "tray", "updates", "apiEnabled", "apiLan",
                             "apiPort", "apiToken" })
        values << settings.value(QString::fromLatin1(key));
    return values;
}

// Everything the program logs while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        lines().clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) { lines() << message; });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    QtMessageHandler previous = nullptr;
};

}

class WindowSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void languageSwitchRelabelsTheWindow();
    void unwritableSettingsKeepEverythingAsItWas_data();
    void unwritableSettingsKeepEverythingAsItWas();
    void updateButtonReportsAFailedCheck();
    void updateCheckGivesUpOnASilentHost();
    void apiTokenNeverReachesTheLog();

private:
    std::unique_ptr<Window> openWindow(const QString& language);
    bool readsLikeFresh(Window& window, const QString& language, QString& why);
    void runScript(Window& window, QList<ModalScript::Step> steps, QStringList* boxes = nullptr);

    QTemporaryDir config;
    std::unique_ptr<SelfCheck::IsolatedSettings> settings;
    std::unique_ptr<Engine> engine;
};

void WindowSettingsTest::initTestCase()
{
    // The language comes from the settings as in a real run, not from a test override.
    qApp->setProperty("testLanguage", QVariant());
    // The show program's own names: a settings store without an organisation cannot be written.
    QCoreApplication::setOrganizationName(QStringLiteral("Trevask"));
    // Saving writes or removes the autostart entry: this test's own folder, never the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
}

void WindowSettingsTest::init()
{
    settings = std::make_unique<SelfCheck::IsolatedSettings>(QStringLiteral("LumorinWindowSettingsTest"));
    engine = std::make_unique<Engine>();
}

void WindowSettingsTest::cleanup()
{
    engine.reset();
    settings.reset();
}

std::unique_ptr<Window> WindowSettingsTest::openWindow(const QString& language)
{
    QSettings().setValue(QStringLiteral("language"), language);
    qApp->setProperty("uiLanguage", language);
    auto window = std::make_unique<Window>(*engine);
    window->show();
    return window;
}

// Whether the window reads, text for text, like one opened now in `language`. The sound cards
// listed in its device lists are the shared sound server's, where other tests add and remove
// sinks of their own: a window opened earlier may list other cards, so a mismatch is tried again.
bool WindowSettingsTest::readsLikeFresh(Window& window, const QString& language, QString& why)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList seen = windowTexts(window);
        QStringList fresh;
        {
            const auto reference = openWindow(language);
            fresh = windowTexts(*reference);
        }
        if (seen == fresh)
            return true;
        why = differences(seen, fresh);
        QTest::qWait(200);
    }
    return false;
}

// Presses the title strip's button and answers what opens.
void WindowSettingsTest::runScript(Window& window, QList<ModalScript::Step> steps, QStringList* boxes)
{
    ModalScript script(std::move(steps));
    window.findChild<QPushButton*>(QStringLiteral("SystemSettingsButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(script.done(), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), Patience);
    // Pages the window made anew replace the old ones once the event loop deletes those.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (boxes)
        *boxes = script.boxes;
}

// The window switched in the dialog reads, text for text, like one opened in that language.
void WindowSettingsTest::languageSwitchRelabelsTheWindow()
{
    QStringList english;
    QStringList german;
    {
        const auto reference = openWindow(QStringLiteral("English"));
        english = windowTexts(*reference);
    }
    const auto window = openWindow(QStringLiteral("Deutsch"));
    german = windowTexts(*window);
    QVERIFY(english != german);
    QVERIFY(german.contains(QStringLiteral("Systemeinstellungen")));

    QStringList boxes;
    runScript(*window, { chooseLanguage(QStringLiteral("English")), closeBox }, &boxes);
    QCOMPARE(boxes, QStringList{ QStringLiteral("System settings saved. API changes apply after restart.") });
    QCOMPARE(QSettings().value(QStringLiteral("language")).toString(), QStringLiteral("English"));
    const QStringList switched = windowTexts(*window);
    for (const QString& sample : { "System settings", "File", "Cue list", "Project settings", "Preview", "DURATION" })
        QVERIFY2(switched.contains(sample), qPrintable(sample));
    QString why;
    QVERIFY2(readsLikeFresh(*window, QStringLiteral("English"), why), qPrintable(why));

    runScript(*window, { chooseLanguage(QStringLiteral("Deutsch")), closeBox }, &boxes);
    QCOMPARE(boxes, QStringList{ QStringLiteral("Systemeinstellungen gespeichert. API-Änderungen werden nach Neustart aktiv.") });
    QVERIFY2(readsLikeFresh(*window, QStringLiteral("Deutsch"), why), qPrintable(why));
}

void WindowSettingsTest::unwritableSettingsKeepEverythingAsItWas_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QByteArray>("entry");
    const QByteArray german = "[General]\nlanguage=Deutsch\n";
    // An entry another installation of the program wrote, with a path of its own.
    const QByteArray otherEntry = "[Desktop Entry]\nType=Application\nName=Trevask Lumorin\nExec=\"/opt/other/TrevaskLumorin\"\n";
    QTest::newRow("language") << german << QStringList{ "Language=English" } << QByteArray();
    QTest::newRow("API on the network, token made") << german << QStringList{ "ApiEnabled=on", "ApiLan=on" } << QByteArray();
    QTest::newRow("API port") << german << QStringList{ "ApiPort=18001" } << QByteArray();
    QTest::newRow("tray") << german << QStringList{ "KeepInTray=on" } << QByteArray();
    QTest::newRow("GPU adapter") << german << QStringList{ "GpuAdapter=1" } << QByteArray();
    QTest::newRow("start with the system") << german << QStringList{ "StartWithSystem=on" } << QByteArray();
    QTest::newRow("no longer start with the system") << german + "startup=true\n" << QStringList{ "StartWithSystem=off" } << otherEntry;
}

// A settings file of a name so long that no temporary file fits beside it cannot be written,
// not even by the administrator: whatever was changed, the operator is told, and the file, the
// values the program reads, the autostart entry and the window's language stay as they were.
void WindowSettingsTest::unwritableSettingsKeepEverythingAsItWas()
{
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, changes);
    QFETCH(QByteArray, entry);
    // The store of init() goes first: it would point the settings back where it found them.
    settings.reset();
    settings = std::make_unique<SelfCheck::IsolatedSettings>(QString(245, u'W'));
    const QString file = QSettings().fileName();
    QVERIFY(writeFile(file, stored));
    const QString entryPath = config.filePath(QStringLiteral("autostart/TrevaskLumorin.desktop"));
    QFile::remove(entryPath);
    if (!entry.isEmpty())
        QVERIFY(writeFile(entryPath, entry));
    const auto window = openWindow(QStringLiteral("Deutsch"));
    const QStringList german = windowTexts(*window);
    const QVariantList values = storedValues();
    const ModalScript::Step change = [changes](QWidget& dialog) {
        for (const QString& one : changes)
            applyChange(dialog, one);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    };
    QStringList boxes;
    runScript(*window, { change, closeBox }, &boxes);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(QStringLiteral("Die Systemeinstellungen konnten nicht gespeichert werden")), qPrintable(boxes[0]));
    QCOMPARE(fileBytes(file), stored);
    QCOMPARE(storedValues(), values);
    QCOMPARE(QFile::exists(entryPath), !entry.isEmpty());
    QCOMPARE(fileBytes(entryPath), entry);
    QCOMPARE(windowTexts(*window), german);
}

// The dialog's button runs the check with notices: a host that answers nothing is reported.
void WindowSettingsTest::updateButtonReportsAFailedCheck()
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    QSettings().setValue(QStringLiteral("updateHost"), QStringLiteral("127.0.0.1:%1").arg(closedPort));
    const auto window = openWindow(QStringLiteral("Deutsch"));
    QStringList boxes;
    const ModalScript::Step pressCheck = [](QWidget& dialog) {
        dialog.findChild<QPushButton*>(QStringLiteral("CheckForUpdate"))->click();
    };
    const ModalScript::Step cancel = [](QWidget& dialog) {
        QCOMPARE(dialog.objectName(), QStringLiteral("SystemSettingsDialog"));
        static_cast<QDialog&>(dialog).reject();
    };
    runScript(*window, { pressCheck, closeBox, cancel }, &boxes);
    QCOMPARE(boxes, QStringList{ QStringLiteral("Updateprüfung nicht verfügbar. Bitte das Versionsarchiv verwenden.") });
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), Patience);
}

// A host that takes the connection and then never answers: the check by hand gives up after
// the product's transfer time-out of 8 s, not sooner, and says so.
void WindowSettingsTest::updateCheckGivesUpOnASilentHost()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QSettings().setValue(QStringLiteral("updateHost"), QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    const auto window = openWindow(QStringLiteral("Deutsch"));
    ModalScript script({ closeBox });
    QElapsedTimer clock;
    clock.start();
    window->checkUpdates(false);
    QTRY_VERIFY_WITH_TIMEOUT(script.done(), 40000);
    const qint64 waited = clock.elapsed();
    qInfo("the check by hand gave up after %lld ms", waited);
    QCOMPARE(script.boxes, QStringList{ QStringLiteral("Updateprüfung nicht verfügbar. Bitte das Versionsarchiv verwenden.") });
    // The time-out timer may fire a twentieth early; it never fires before that.
    QVERIFY2(waited >= 7600, qPrintable(QString::number(waited)));
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), Patience);
}

// Saving the API for the network makes a token; neither that, showing or copying the token nor
// a failed update check from the same dialog writes it to the log.
void WindowSettingsTest::apiTokenNeverReachesTheLog()
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    QSettings().setValue(QStringLiteral("updateHost"), QStringLiteral("127.0.0.1:%1").arg(closedPort));
    const LogCapture log;
    const auto window = openWindow(QStringLiteral("Deutsch"));
    const ModalScript::Step openForNetwork = [](QWidget& dialog) {
        applyChange(dialog, QStringLiteral("ApiEnabled=on"));
        applyChange(dialog, QStringLiteral("ApiLan=on"));
        dialog.findChild<QPushButton*>(QStringLiteral("CheckForUpdate"))->click();
    };
    const ModalScript::Step save = [](QWidget& dialog) {
        QCOMPARE(dialog.objectName(), QStringLiteral("SystemSettingsDialog"));
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    };
    runScript(*window, { openForNetwork, closeBox, save, closeBox });
    const QString token = QSettings().value(QStringLiteral("apiToken")).toString();
    QCOMPARE(token.size(), 72);
    // The dialog of the next start shows it; its buttons show and copy it.
    const ModalScript::Step showAndCopy = [](QWidget& dialog) {
        dialog.findChild<QPushButton*>(QStringLiteral("ShowApiToken"))->click();
        dialog.findChild<QPushButton*>(QStringLiteral("CopyApiToken"))->click();
        static_cast<QDialog&>(dialog).reject();
    };
    runScript(*window, { showAndCopy });
    // The capture works: the failed check was logged.
    QVERIFY2(LogCapture::lines().join(u'\n').contains(QStringLiteral("Update check:")), qPrintable(LogCapture::lines().join(u'\n')));
    for (const QString& line : LogCapture::lines())
        QVERIFY2(!line.contains(token) && !line.contains(token.left(36)), qPrintable(line));
}

QTEST_MAIN(WindowSettingsTest)
#include "windowsettings_test.moc"
