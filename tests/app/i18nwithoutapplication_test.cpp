// Without an application object the interface language comes from the setting alone.

#include "app/i18n.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Checks, with no application object alive, that the stored language value alone switches I18n
// between German and English texts. The first slot must run before the others: it points Qt's
// process-wide settings path at a temporary folder, and the later slots read and write there.
class I18nWithoutApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settingDecides();
    void qtLanguageNeedsApplication();

private:
    QTemporaryDir store;
};

void I18nWithoutApplicationTest::initTestCase()
{
    QVERIFY(store.isValid());
    QVERIFY(!QCoreApplication::instance());
    QCoreApplication::setOrganizationName(QStringLiteral("Trevask"));
    QCoreApplication::setApplicationName(QStringLiteral("LumorinI18nAppless"));
    // Both formats are redirected before the first QSettings object exists, so the
    // default-constructed one below cannot touch the user's real settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store.path());
}

void I18nWithoutApplicationTest::settingDecides()
{
    QSettings settings;
    // With no stored value German is expected, so the text comes back unchanged.
    settings.remove(QStringLiteral("language"));
    QVERIFY(!I18n::english());
    QCOMPARE(I18n::ui(QStringLiteral("Kein Video")), QStringLiteral("Kein Video"));

    settings.setValue(QStringLiteral("language"), QStringLiteral("English"));
    QVERIFY(I18n::english());
    QCOMPARE(I18n::ui(QStringLiteral("Kein Video")), QStringLiteral("No video"));

    settings.setValue(QStringLiteral("language"), QStringLiteral("Deutsch"));
    QVERIFY(!I18n::english());
}

void I18nWithoutApplicationTest::qtLanguageNeedsApplication()
{
    I18n::applyQtLanguage();
    QVERIFY(!QCoreApplication::instance());
}

QTEST_APPLESS_MAIN(I18nWithoutApplicationTest)
#include "i18nwithoutapplication_test.moc"
