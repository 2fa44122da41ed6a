// Help → "Bedienungsanleitung" / "User manual" opens the guide of the window's language from the
// copy beside the program. The test program stands in for the show program: the build copies the
// guide beside it as beside the show program, and the URL the window hands to the desktop is
// caught instead of opening a browser.
#include "app/i18n.h"
#include "engine/engine.h"
#include "ui/shell/window.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QUrl>

class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

class UserManualMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void opensTheGuideOfItsLanguage_data();
    void opensTheGuideOfItsLanguage();

private:
    UrlCatcher catcher;
};

void UserManualMenuTest::initTestCase()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
}

void UserManualMenuTest::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void UserManualMenuTest::opensTheGuideOfItsLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("pageLanguage");
    QTest::newRow("Deutsch") << "Deutsch" << "index.html" << "de";
    QTest::newRow("English") << "English" << "en.html" << "en";
}

void UserManualMenuTest::opensTheGuideOfItsLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, page);
    QFETCH(QString, pageLanguage);
    qApp->setProperty("testLanguage", language);
    Engine engine;
    Window window(engine);
    QAction* guide = nullptr;
    for (QAction* menu : window.findChild<QMenuBar*>()->actions()) {
        if (menu->text() == I18n::ui(QStringLiteral("Hilfe")) && menu->menu())
            for (QAction* action : menu->menu()->actions())
                if (action->text() == I18n::ui(QStringLiteral("Bedienungsanleitung")))
                    guide = action;
    }
    QVERIFY2(guide, "no user manual entry in the Help menu");
    catcher.opened.clear();
    guide->trigger();
    QCOMPARE(catcher.opened.size(), 1);
    const QString opened = catcher.opened.first().toLocalFile();
    QCOMPARE(opened, QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("manual/") + page));
    QFile file(opened);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(opened));
    QVERIFY(file.readAll().contains(QStringLiteral("<html lang=\"%1\"").arg(pageLanguage).toUtf8()));
}

QTEST_MAIN(UserManualMenuTest)
#include "usermanualmenu_test.moc"
