// The autostart entry in the user's autostart folder: the program path written into its Exec
// line so that the desktop session starts exactly that file, whatever characters the path holds,
// and removing it leaves every other entry alone.
#include "platform/system/autostartentry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns what follows the first "Exec=", or an empty array if the file cannot be opened or has no
// such line, which then fails the caller's comparison.
QByteArray execLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            return line.mid(5);
    }
    return {};
}

}

class AutostartEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // Must happen before the first install, so that entries land in the temporary folder and
        // not in the real user's configuration. Qt Test runs initTestCase ahead of the other
        // tests.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }

    void execQuotesThePath_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << "/opt/lumorin/TrevaskLumorin" << QByteArray("\"/opt/lumorin/TrevaskLumorin\"");
        QTest::newRow("space") << "/home/a b/TrevaskLumorin" << QByteArray("\"/home/a b/TrevaskLumorin\"");
        // Each special character ends up behind two backslashes: quoting the argument adds one,
        // and escaping the desktop file's string value doubles it.
        QTest::newRow("quote, dollar, backtick") << "/x/\"$`/T" << QByteArray("\"/x/\\\\\"\\\\$\\\\`/T\"");
        // One backslash becomes two by quoting, then four by string escaping.
        QTest::newRow("backslash") << "/x\\y/T" << QByteArray("\"/x\\\\\\\\y/T\"");
        // A single percent sign would start a field code in an Exec line, so it is doubled.
        QTest::newRow("percent") << "/x/100%/T" << QByteArray("\"/x/100%%/T\"");
        QTest::newRow("umlaut") << "/home/jörg/T" << QString::fromUtf8("\"/home/jörg/T\"").toUtf8();
    }
    void execQuotesThePath()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, exec);
        QString error;
        QVERIFY2(AutostartEntry::install(program, &error), qPrintable(error));
        QCOMPARE(AutostartEntry::path(), config.filePath(QStringLiteral("autostart/TrevaskLumorin.desktop")));
        QCOMPARE(execLine(AutostartEntry::path()), exec);
    }

    void lineBreakIsRefused()
    {
        QString error;
        // Written as it stands, the line break would end the Exec value and begin a second Exec
        // key.
        QVERIFY(!AutostartEntry::install(QStringLiteral("/x\nExec=/bin/evil"), &error));
        QVERIFY(!error.isEmpty());
    }

    void removeTakesOnlyItsEntry()
    {
        QString error;
        QVERIFY(AutostartEntry::install(QStringLiteral("/opt/T"), &error));
        // The install above has to come first: it creates the autostart folder, which QFile::open
        // would not do.
        QFile other(config.filePath(QStringLiteral("autostart/other.desktop")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QVERIFY2(AutostartEntry::remove(&error), qPrintable(error));
        QVERIFY(!QFile::exists(AutostartEntry::path()));
        QVERIFY(other.exists());
        // Nothing to remove is no failure.
        QVERIFY2(AutostartEntry::remove(&error), qPrintable(error));
    }

private:
    // Shared by all tests, so an entry installed by one stays until another replaces or removes
    // it; the folder is deleted with the test object.
    QTemporaryDir config;
};

QTEST_GUILESS_MAIN(AutostartEntryTest)
#include "autostartentry_test.moc"
