// The update feed's reading: which versions count, which links the browser may be sent to, and
// which offered versions are newer than the program's own.
#include "control/updatecheck.h"

#include <QJsonObject>
#include <QTest>

namespace {

// Links are resolved against this address, so a relative one replaces the last path segment, and
// they must stay on its scheme, host and port.
const QUrl Feed(QStringLiteral("https://updates.example.org/trevask-lumorin/latest.json"));

// Without notes the key is left out altogether, so those rows test a missing entry, not an empty
// string.
QJsonObject feed(const QString& version, const QString& url, const QString& notes = {})
{
    QJsonObject object{ { QStringLiteral("version"), version }, { QStringLiteral("url"), url } };
    if (!notes.isEmpty())
        object.insert(QStringLiteral("notes"), notes);
    return object;
}

}

class UpdateCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        // An empty version marks a feed that must be refused as a whole; the link columns are then
        // empty too.
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("notes");
        const QString base = QStringLiteral("https://updates.example.org/trevask-lumorin/");
        QTest::newRow("relative links on the feed's host")
            << feed("0.1.99", "releases/0.1.99/setup.exe", "releases/0.1.99/notes.txt") << "0.1.99"
            << base + "releases/0.1.99/setup.exe" << base + "releases/0.1.99/notes.txt";
        // QUrl lowers the host when it parses, so capitals neither fail the host check nor show in
        // the result.
        QTest::newRow("absolute link, host in capitals")
            << feed("1.0.0", "https://UPDATES.example.org/get/setup.exe") << "1.0.0"
            << "https://updates.example.org/get/setup.exe" << "";
        // 443 is the default port of https, so this matches a feed address that names none. The
        // result keeps the port as written.
        QTest::newRow("explicit port 443") << feed("1.0.0", "https://updates.example.org:443/a.exe") << "1.0.0"
                                           << "https://updates.example.org:443/a.exe" << "";
        // A foreign notes link costs only the notes, while a foreign installer link refuses the
        // whole offer.
        QTest::newRow("untrusted notes are dropped, the offer stays")
            << feed("0.2.0", "setup.exe", "https://elsewhere.example/notes") << "0.2.0" << base + "setup.exe" << "";
        QTest::newRow("root-relative link stays on the host") << feed("0.2.0", "/setup.exe") << "0.2.0"
                                                              << "https://updates.example.org/setup.exe" << "";
        // Two leading slashes keep only the scheme and name a new host, so the check has to look
        // at the resolved link.
        QTest::newRow("protocol-relative link to another host") << feed("0.2.0", "//elsewhere.example/setup.exe") << "" << "" << "";
        QTest::newRow("two numbers") << feed("0.1", "setup.exe") << "" << "" << "";
        QTest::newRow("letters after the third number") << feed("0.1.29beta", "setup.exe") << "" << "" << "";
        QTest::newRow("four numbers") << feed("0.1.2.3", "setup.exe") << "" << "" << "";
        // A JSON number is not converted to text, so the version counts as absent.
        QTest::newRow("version as number") << QJsonObject{ { "version", 1 }, { "url", "setup.exe" } } << "" << "" << "";
        QTest::newRow("no link") << QJsonObject{ { "version", "0.2.0" } } << "" << "" << "";
        QTest::newRow("another host") << feed("0.2.0", "https://elsewhere.example/setup.exe") << "" << "" << "";
        QTest::newRow("another port") << feed("0.2.0", "https://updates.example.org:8443/setup.exe") << "" << "" << "";
        QTest::newRow("plain http") << feed("0.2.0", "http://updates.example.org/setup.exe") << "" << "" << "";
        // The host matches here; the user name alone is enough to refuse the link.
        QTest::newRow("user name") << feed("0.2.0", "https://user@updates.example.org/setup.exe") << "" << "" << "";
        QTest::newRow("user and password") << feed("0.2.0", "https://u:p@updates.example.org/setup.exe") << "" << "" << "";
        QTest::newRow("script link") << feed("0.2.0", "javascript:alert(1)") << "" << "" << "";
        QTest::newRow("local file") << feed("0.2.0", "file:///C:/Windows/cmd.exe") << "" << "" << "";
        // Starts with the feed's full host name, so a comparison by prefix would let it through.
        QTest::newRow("look-alike host") << feed("0.2.0", "https://updates.example.org.evil.example/setup.exe") << "" << ""
                                         << "";
        QTest::newRow("empty object") << QJsonObject() << "" << "" << "";
    }
    void parse()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QString, version);
        QFETCH(QString, installer);
        QFETCH(QString, notes);
        const UpdateCheck::Release release = UpdateCheck::parse(object, Feed);
        QCOMPARE(release.version, version);
        // An empty column stands for an empty QUrl, which is how a refused or absent link is
        // returned.
        QCOMPARE(release.url, installer.isEmpty() ? QUrl() : QUrl(installer));
        QCOMPARE(release.notes, notes.isEmpty() ? QUrl() : QUrl(notes));
    }

    void newer_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("isNewer");
        QTest::newRow("same") << "0.1.28" << false;
        // 100 is above 28 as a number but sorts before it as text; the next row, 9 against 28, is
        // the reverse.
        QTest::newRow("patch above, compared as numbers") << "0.1.100" << true;
        QTest::newRow("patch below") << "0.1.9" << false;
        QTest::newRow("minor above") << "0.2.0" << true;
        QTest::newRow("major above") << "1.0.0" << true;
        // The second number decides, 0 against 1, before the 99 is looked at.
        QTest::newRow("older major") << "0.0.99" << false;
        // Reads as 0.1.28 and so equals the program's version.
        QTest::newRow("leading zeros") << "0.01.028" << false;
        // The third number has 23 digits, while 64 bits hold at most 20; a conversion that failed
        // to 0 would call it older.
        QTest::newRow("beyond 64 bits") << "0.1.99999999999999999999999" << true;
        QTest::newRow("not a version") << "0.1.x" << false;
    }
    void newer()
    {
        QFETCH(QString, offered);
        QFETCH(bool, isNewer);
        // The program's version is fixed here, so the rows stay valid whatever version is being
        // built.
        QCOMPARE(UpdateCheck::newer(offered, QStringLiteral("0.1.28")), isNewer);
    }
};

// JSON and URLs need no window system, so a core application is enough.
QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "updatecheck_test.moc"
