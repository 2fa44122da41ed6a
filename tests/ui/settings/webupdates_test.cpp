// The update check and the support link against a local HTTPS server with crafted answers. The
// server's self-signed certificate is trusted inside this test process only. What counts is what
// the operator sees (the boxes) and what the browser would be asked to open.
#include "control/updatecheck.h"
#include "selfcheck/selfcheckharness.h"
#include "ui/settings/webupdates.h"

#include <QApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Upper limit in milliseconds for the waits here, on the event loop and on openssl. Each wait ends
// as soon as its condition holds, so only a failing run takes this long.
constexpr int Patience = 20000;
// The transfer time-out of the checks here; the product's is 8 s.
constexpr int ShortTimeoutMs = 400;

// One crafted answer: raw bytes after the request, or none (the slow server), or an endless
// body without a length.
struct Answer
{
    // The whole response as it goes on the wire, status line and headers included, so a row can
    // also send headers that ok() would not build.
    QByteArray bytes;
    // Looked at before bytes and endless: a silent answer leaves the connection open and sends
    // nothing, so the client has to end the wait itself.
    bool silent = false;
    bool endless = false;
};

// Content-Length is taken from the body, so even a broken JSON text arrives as a complete HTTP
// answer and only its content can be refused.
QByteArray ok(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray redirect(const QByteArray& location)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Nothing is escaped: version and url must not contain quotes or backslashes, or the result is no
// longer the JSON the row intends.
QByteArray feedBody(const QByteArray& version, const QByteArray& url)
{
    return "{\"version\":\"" + version + "\",\"url\":\"" + url + "\"}";
}

// A JSON feed padded with spaces to exactly `size` bytes.
QByteArray paddedFeed(qsizetype size)
{
    QByteArray body = feedBody("0.1.99", "setup.exe");
    // The spaces go in after the opening brace, where JSON allows white space, so the feed stays
    // valid. The bare feed has 38 bytes, so a size of 65536 inserts 65498 spaces; size must not be
    // below 38.
    body.insert(1, QByteArray(size - body.size(), ' '));
    return body;
}

// The HTTPS server: answers each path as told; every request it saw is counted.
class FeedServer : public QObject
{
public:
    QHash<QByteArray, Answer> answers;
    int requests = 0;
    QList<QByteArray> paths;
    // Grows by 16384 with each write of the pump and is not reset between rows, so the limit in
    // feeds() applies to the manual and the silent row together.
    qint64 endlessBytesSent = 0;

    bool start(const QSslCertificate& certificate, const QSslKey& key)
    {
        auto* secure = new QSslServer(this);
        // Copies the process-wide default, so the certificate and key set here stay with this
        // server and do not reach the client side.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        secure->setSslConfiguration(configuration);
        return listen(secure);
    }
    // The same answers over plain HTTP, where no redirect may lead.
    bool startPlain() { return listen(new QTcpServer(this)); }

    QByteArray origin() const { return "https://127.0.0.1:" + QByteArray::number(port()); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    // Port 0 in listen() lets the system choose a free port, so this and the addresses built from
    // it mean something only after a successful start.
    quint16 port() const { return server->serverPort(); }

private:
    bool listen(QTcpServer* listener)
    {
        server = listener;
        // A QSslServer emits this once the TLS handshake is done, so serve() gets a socket that is
        // ready for plain reads and writes. One signal may stand for several connections, hence
        // the loop.
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = server->nextPendingConnection())
                serve(socket);
        });
        return server->listen(QHostAddress::LocalHost, 0);
    }

    void serve(QTcpSocket* socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // Peeking leaves an incomplete header in the buffer. A request that arrives in two
            // pieces is therefore seen whole on the second readyRead and counted once.
            const QByteArray request = socket->peek(socket->bytesAvailable());
            if (!request.contains("\r\n\r\n"))
                return;
            socket->readAll();
            ++requests;
            const QByteArray path = request.split(' ').value(1);
            paths << path;
            // The path is the second word of the request line, as in "GET /path HTTP/1.1". A path
            // without an answer gets a 404, but is counted and listed as well.
            const Answer answer = answers.value(path, Answer{ "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" });
            if (answer.silent)
                return;
            socket->write(answer.bytes);
            if (answer.endless) {
                // 16 KiB every 5 ms for as long as the client listens.
                auto* pump = new QTimer(socket);
                // The timer belongs to the socket and goes with it. Writes pause while more than
                // 256 KiB are still queued, so a client that reads slowly does not make this
                // process pile up data.
                connect(pump, &QTimer::timeout, socket, [this, socket] {
                    if (socket->bytesToWrite() > 256 * 1024)
                        return;
                    socket->write(QByteArray(16384, ' '));
                    endlessBytesSent += 16384;
                });
                pump->start(5);
                return;
            }
            // Data already written is still sent before the connection closes, so the client gets
            // the full answer.
            socket->disconnectFromHost();
        });
    }

    QTcpServer* server = nullptr;
};

// What the operator saw: every box, by title and text. Offers are answered with the download
// button, everything else is closed.
struct BoxWatch
{
    QStringList seen;
    QTimer timer;

    BoxWatch()
    {
        timer.setInterval(10);
        // A modal box runs its own event loop, in which this timer keeps firing; that is how a box
        // can be answered while the code that opened it is still waiting. The text is noted before
        // the box is closed.
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen << box->windowTitle() + QStringLiteral(": ") + box->text();
            if (auto* download = box->findChild<QPushButton*>(QStringLiteral("UpdateDownload")))
                download->click();
            else
                box->reject();
        });
        timer.start();
    }
};

}

// Lets QTest carry an Answer in a data column. It has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Answer)

class WebUpdatesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void feeds_data();
    void feeds();
    void oneCheckAtATime();
    void supportLink_data();
    void supportLink();

private:
    void checkAndWait(bool silent);

    std::unique_ptr<SelfCheck::IsolatedSettings> settings;
    QTemporaryDir certificateFolder;
    FeedServer server;
    FeedServer plainServer;
    std::unique_ptr<QWidget> window;
    QNetworkAccessManager network;
    // Declared after the window and the network manager it refers to, so it is destroyed before
    // them.
    std::unique_ptr<WebUpdates> updates;
    QList<QUrl> opened;
};

// A self-signed certificate for 127.0.0.1, made now with openssl and trusted by this process.
void WebUpdatesTest::initTestCase()
{
    // The expected box texts in the tables are English, so the language is fixed before anything
    // is built.
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    // The show program's own names: a settings store without an organisation cannot be written.
    QCoreApplication::setOrganizationName(QStringLiteral("Trevask"));
    settings = std::make_unique<SelfCheck::IsolatedSettings>(QStringLiteral("LumorinWebUpdatesTest"));
    const QString cert = certificateFolder.filePath(QStringLiteral("cert.pem"));
    const QString key = certificateFolder.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert });
    // Also false when openssl cannot be started, so a machine without it fails here and not at the
    // exit code.
    QVERIFY(openssl.waitForFinished(Patience));
    QCOMPARE(openssl.exitCode(), 0);
    QFile certFile(cert);
    QFile keyFile(key);
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey privateKey(&keyFile, QSsl::Ec, QSsl::Pem);
    QVERIFY(!certificate.isNull() && !privateKey.isNull());
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificate(certificate);
    // Has to come before the first request, because connections take their trusted certificates
    // from the default configuration of that moment.
    QSslConfiguration::setDefaultConfiguration(trusted);
    QVERIFY(server.start(certificate, privateKey));
    QVERIFY(plainServer.startPlain());
    // Where the redirects lead: followed, each would give an offer.
    for (FeedServer* target : { &server, &plainServer })
        target->answers.insert("/trevask-lumorin/moved.json", Answer{ ok(feedBody("0.1.99", "setup.exe")) });
    QSettings().setValue(QString::fromLatin1(UpdateCheck::HostSetting), server.host());
    window = std::make_unique<QWidget>();
    updates = std::make_unique<WebUpdates>(*window, network);
    updates->setTransferTimeout(ShortTimeoutMs);
    // Stands in for the browser: notes the address and reports success, so nothing is opened on
    // the desktop.
    updates->setOpener([this](const QUrl& url) {
        opened << url;
        return true;
    });
}

void WebUpdatesTest::checkAndWait(bool silent)
{
    updates->check(silent);
    // The flag must be up as soon as check() returns; otherwise the wait below could end before
    // the check had begun. The wait runs the event loop that the client, both servers and BoxWatch
    // share. feeds() compares right afterwards, so it relies on a box having been noted by the
    // time the flag drops.
    QVERIFY(network.property("updateCheckActive").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!network.property("updateCheckActive").toBool(), Patience);
}

void WebUpdatesTest::feeds_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("opens");
    const QString unavailable = QStringLiteral("Updates: Update check unavailable. Please use the version archive.");
    const QString nothingNewer = QStringLiteral("Updates: No new version available.");
    const QString offer = QStringLiteral("Software update: New version available: 0.1.99");
    const QString installer = QStringLiteral("/trevask-lumorin/releases/0.1.99/setup.exe");
    const Answer newer{ ok(feedBody("0.1.99", "releases/0.1.99/setup.exe")) };
    const Answer same{ ok(feedBody("0.1.28", "setup.exe")) };
    // Tells comparison by number from comparison by text: 9 is less than 28, but as text "0.1.9"
    // sorts after "0.1.28" and would be offered as new.
    const Answer older{ ok(feedBody("0.1.9", "setup.exe")) };
    const Answer malformed{ ok("{\"version\": \"0.1.99\", \"url\": ") };
    // One byte more than the row "exactly at the limit", which must still give an offer; together
    // they pin the limit at 65536 bytes.
    const Answer oversized{ ok(paddedFeed(65537)) };
    // Without a Content-Length the client cannot refuse by the header and has to count the bytes
    // as they come in.
    const Answer endless{ "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{", false, true };
    const Answer slow{ {}, true };
    const Answer foreign{ ok(feedBody("0.1.99", "https://elsewhere.example/setup.exe")) };
    const Answer toHttp{ redirect("http://127.0.0.1:" + QByteArray::number(plainServer.port()) + "/trevask-lumorin/moved.json") };
    // Same server and same port as the feed, only the host name differs. The port is known here
    // because the data functions run after initTestCase().
    const Answer toOtherHost{ redirect("https://localhost:" + QByteArray::number(server.port()) + "/trevask-lumorin/moved.json") };
    const Answer onTheHost{ redirect(server.origin() + "/trevask-lumorin/moved.json") };
    const Answer serverError{ "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" };
    for (const bool silent : { false, true }) {
        const QString mode = silent ? QStringLiteral("silent ") : QStringLiteral("manual ");
        // A failed check tells the operator so only when it was started by hand; a silent one
        // shows nothing. Neither opens an address.
        const auto failure = [&](const char* name, const Answer& answer) {
            QTest::newRow(qPrintable(mode + name)) << answer << silent << (silent ? QString() : unavailable) << QString();
        };
        // An offer shows in either check; the download goes to the browser, on the feed's host.
        QTest::newRow(qPrintable(mode + "newer, relative link")) << newer << silent << offer << installer;
        QTest::newRow(qPrintable(mode + "redirect on the feed's host")) << onTheHost << silent << offer
                                                                     << QStringLiteral("/trevask-lumorin/setup.exe");
        QTest::newRow(qPrintable(mode + "same")) << same << silent << (silent ? QString() : nothingNewer) << QString();
        QTest::newRow(qPrintable(mode + "older")) << older << silent << (silent ? QString() : nothingNewer) << QString();
        failure("malformed JSON", malformed);
        failure("one byte over the limit", oversized);
        failure("endless body", endless);
        failure("slow server", slow);
        failure("download on a foreign host", foreign);
        failure("redirect to http", toHttp);
        failure("redirect to another host", toOtherHost);
        failure("server error", serverError);
    }
    QTest::newRow("exactly at the limit") << Answer{ ok(paddedFeed(65536)) } << false << offer
                                          << QStringLiteral("/trevask-lumorin/setup.exe");
}

void WebUpdatesTest::feeds()
{
    QFETCH(Answer, answer);
    QFETCH(bool, silent);
    QFETCH(QString, shown);
    QFETCH(QString, opens);
    server.answers.insert(UpdateCheck::FeedPath, answer);
    opened.clear();
    BoxWatch boxes;
    checkAndWait(silent);
    // The whole list is compared, so a second box fails the row just as a missing or wrong one
    // does.
    QCOMPARE(boxes.seen, shown.isEmpty() ? QStringList() : QStringList{ shown });
    const QList<QUrl> expected = opens.isEmpty() ? QList<QUrl>() : QList<QUrl>{ QUrl(server.origin() + opens.toUtf8()) };
    QCOMPARE(opened, expected);
    // The endless body was cut off while reading, long before it could fill the memory.
    QVERIFY(server.endlessBytesSent < 64 * 1024 * 1024);
    // The installer is the browser's business: the program itself never fetches it.
    for (const FeedServer* host : { &server, &plainServer }) {
        // The paths are kept across rows, so this also covers the requests of the rows before.
        for (const QByteArray& path : host->paths)
            QVERIFY2(!path.endsWith(".exe"), path.constData());
    }
}

// A second check while one is on its way sends nothing and shows nothing more.
void WebUpdatesTest::oneCheckAtATime()
{
    server.answers.insert(UpdateCheck::FeedPath, Answer{ ok(feedBody("0.1.28", "setup.exe")) });
    const int before = server.requests;
    BoxWatch boxes;
    updates->check(false);
    // Called before the event loop has run again, so the first check cannot have been answered
    // yet. Both are manual: if the second were carried out, it would show up as another request
    // and another box.
    updates->check(false);
    QTRY_VERIFY_WITH_TIMEOUT(!network.property("updateCheckActive").toBool(), Patience);
    QCOMPARE(server.requests - before, 1);
    QCOMPARE(boxes.seen, QStringList{ QStringLiteral("Updates: No new version available.") });
}

void WebUpdatesTest::supportLink_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("opens");
    // The spaces and the line break around the link must be gone from the address that is opened.
    QTest::newRow("https link on a payment host") << Answer{ ok(" https://pay.example/give \n") } << "https://pay.example/give";
    QTest::newRow("plain http") << Answer{ ok("http://pay.example/give") } << "";
    QTest::newRow("user name") << Answer{ ok("https://user@pay.example/give") } << "";
    // The part before the letters has 20 bytes, so 2028 more make 2048, a length that is already
    // refused.
    QTest::newRow("2048 bytes") << Answer{ ok("https://pay.example/" + QByteArray(2028, 'a')) } << "";
    QTest::newRow("redirect to another host")
        << Answer{ redirect("https://localhost:" + QByteArray::number(server.port()) + "/donate-url.txt-moved") } << "";
    QTest::newRow("redirect to http")
        << Answer{ redirect("http://127.0.0.1:" + QByteArray::number(plainServer.port()) + "/donate-url.txt-moved") } << "";
    QTest::newRow("slow server") << Answer{ {}, true } << "";
}

void WebUpdatesTest::supportLink()
{
    QFETCH(Answer, answer);
    QFETCH(QString, opens);
    server.answers.insert(UpdateCheck::SupportLinkPath, answer);
    // Followed, the redirects of this table would find a good link.
    for (FeedServer* target : { &server, &plainServer })
        target->answers.insert("/donate-url.txt-moved", Answer{ ok("https://pay.example/give") });
    opened.clear();
    BoxWatch boxes;
    updates->openSupportLink();
    if (opens.isEmpty()) {
        // There is no flag to wait on here, so the test waits for the expected outcome itself and
        // then makes sure that the opposite one did not occur.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen, QStringList{ QStringLiteral("Support: Support link unavailable.") }, Patience);
        QVERIFY(opened.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(opened, QList<QUrl>{ QUrl(opens) }, Patience);
        QVERIFY(boxes.seen.isEmpty());
    }
}

QTEST_MAIN(WebUpdatesTest)
#include "webupdates_test.moc"
