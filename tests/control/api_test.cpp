// The HTTP control API of a real headless show process on 127.0.0.1: every status of the
// protocol, segmented and pipelined requests, the time-out, and commands reaching the engine.
#include "selfcheck/selfcheckharness.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Handed to the show process on its command line and used by default in get() and post(), so a
// request is authorised unless a row passes another token or writes its own headers.
const QByteArray Token = "test-token-1234";
// Lower bound for both time-out tests. The process isn't told this value at start, so it has to
// agree with the server's own limit.
constexpr qint64 TimeoutMs = 5000;

// One parsed response. A status of 0 means that no valid status line was found, so it matches none
// of the expected codes.
struct Answer
{
    int status = 0;
    QByteArray head;
    QJsonObject body;
};

// Splits a raw response at the first blank line into head and JSON body. Text that isn't a
// response, such as "not connected" from exchange(), doesn't give three status-line parts and
// keeps status 0.
Answer parseAnswer(const QByteArray& bytes)
{
    Answer answer;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    answer.head = bytes.left(end);
    const QList<QByteArray> statusLine = bytes.left(bytes.indexOf("\r\n")).split(' ');
    // The status line must have exactly three parts ending in the fixed word "Response", as in
    // "HTTP/1.1 200 Response". A reason phrase such as "Not Found" would make four parts and leave
    // the status at 0.
    if (statusLine.size() == 3 && statusLine.at(2) == "Response")
        answer.status = statusLine.at(1).toInt();
    // Skips the four bytes of the blank-line separator. Anything but a JSON object becomes an
    // empty object, so later lookups find no keys.
    answer.body = QJsonDocument::fromJson(bytes.mid(end + 4)).object();
    return answer;
}

QByteArray get(const QByteArray& path, const QByteArray& token = Token)
{
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

// The length is counted from the body in bytes, so an empty body is sent with Content-Length: 0
// and reaches the JSON check.
QByteArray post(const QByteArray& body, const QByteArray& type = "application/json")
{
    return "POST /api/v1/players/1/command HTTP/1.1\r\nAuthorization: Bearer " + Token + "\r\nContent-Type: " + type
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// QtTest runs the slots in the order they are declared, and they share one show process, so engine
// state carries over from test to test. playStartsTheArmedCue expects the first cue to be armed
// still, so no earlier test may successfully send a command that moves the cue list.
class ApiTest : public QObject
{
    Q_OBJECT

private:
    // Declared before the process, so it is destroyed after it and the directory outlives the
    // program using it.
    QTemporaryDir home;
    QProcess show;
    quint16 port = 0;

    // Sends the pieces with a pause between them and returns everything until the server closes.
    QByteArray exchange(const QList<QByteArray>& pieces, int waitMs = 15000)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return "not connected";
        // The flush and the pause, which also runs the event loop, let the server read each piece
        // separately instead of finding them merged.
        for (const QByteArray& piece : pieces) {
            socket.write(piece);
            socket.waitForBytesWritten(2000);
            QTest::qWait(30);
        }
        QByteArray received;
        QElapsedTimer elapsed;
        elapsed.start();
        // Ends when the server closes or waitMs runs out; the short wait inside lets the deadline
        // be checked about every 200 ms. If the answer and the close already arrived during the
        // pause above, the loop doesn't run at all.
        while (socket.state() == QAbstractSocket::ConnectedState && elapsed.elapsed() < waitMs) {
            socket.waitForReadyRead(200);
            received += socket.readAll();
        }
        // Bytes that came in together with the close are still buffered in the socket and are
        // collected here.
        return received + socket.readAll();
    }

    Answer request(const QByteArray& bytes) { return parseAnswer(exchange({ bytes })); }

private Q_SLOTS:
    void initTestCase()
    {
        // Listening on port 0 makes the system pick a free port. The probe must be closed before
        // the show process can listen on the same number.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
        probe.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // These paths point into the temporary directory, so the process doesn't pick up the
        // settings or data of the user running the test.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        show.setProcessEnvironment(environment);
        show.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A show of two silent cues, so "play" has an armed cue to start.
        QVERIFY(SelfCheck::wave(home.filePath(QStringLiteral("a.wav")), 4000));
        QVERIFY(SelfCheck::wave(home.filePath(QStringLiteral("b.wav")), 4000));
        QFile project(home.filePath(QStringLiteral("Show.lumorin")));
        QVERIFY(project.open(QIODevice::WriteOnly));
        project.write(R"({"schemaVersion": 1, "name": "API", "defaults": {}, "cues": [
            {"id": "5d0c9a52-0c1e-4f55-9a0b-3c1f7d2e4a01", "name": "First", "mediaPath": "a.wav"},
            {"id": "5d0c9a52-0c1e-4f55-9a0b-3c1f7d2e4a02", "name": "Second", "mediaPath": "b.wav"}]})");
        // Closing flushes the buffered text, so the process finds the complete project when it
        // starts.
        project.close();
        show.start(QStringLiteral(LUMORIN_PROGRAM),
            { QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port), QStringLiteral("--token"),
              QString::fromLatin1(Token), QStringLiteral("--project"), project.fileName() });
        QVERIFY(show.waitForStarted());
        // A started process isn't listening yet, so connections are tried until one succeeds.
        // Without this the first test could run into a refused connection.
        QVERIFY(QTest::qWaitFor([&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(200);
        }, 30000));
    }

    void cleanupTestCase()
    {
        show.kill();
        // Waits until the killed process is really gone before its directory is removed.
        show.waitForFinished();
    }

    // After every request the process must still serve the next one.
    void cleanup()
    {
        // QtTest calls this after each data row too, so a request that breaks the server is
        // reported at its own row, not at a later one.
        QCOMPARE(request(get("/api/v1/status")).status, 200);
    }

    // An empty error text means that the message isn't compared. The rows also fix the order of
    // the checks: malformed requests without a token get 400, so parsing comes before
    // authorisation, and an unknown route with a wrong token gets 401, so authorisation comes
    // before routing.
    void statuses_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QByteArray auth = "Authorization: Bearer " + Token + "\r\n";
        QTest::newRow("status") << get("/api/v1/status") << 200 << "";
        QTest::newRow("query string") << get("/api/v1/status?x=1") << 404 << "Route not found";
        QTest::newRow("trailing slash") << get("/api/v1/status/") << 404 << "Route not found";
        QTest::newRow("HEAD") << QByteArray("HEAD /api/v1/status HTTP/1.1\r\n" + auth + "\r\n") << 404 << "Route not found";
        QTest::newRow("bad request line") << QByteArray("GET /api/v1/status\r\n\r\n") << 400 << "Invalid request";
        QTest::newRow("bad header") << QByteArray("GET /api/v1/status HTTP/1.1\r\nbroken\r\n\r\n") << 400 << "Invalid header";
        // The two names differ only in case, so this also requires header names to be compared
        // without regard to case.
        QTest::newRow("duplicate header") << QByteArray("GET /api/v1/status HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n") << 400 << "Duplicate header";
        QTest::newRow("chunked") << QByteArray("POST /api/v1/players/1/command HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n") << 400 << "Chunked requests unsupported";
        QTest::newRow("no token") << QByteArray("GET /api/v1/status HTTP/1.1\r\n\r\n") << 401 << "Bearer token required";
        QTest::newRow("wrong token") << get("/api/v1/status", "nope") << 401 << "Bearer token required";
        QTest::newRow("lower-case scheme") << QByteArray("GET /api/v1/status HTTP/1.1\r\nAuthorization: bearer " + Token + "\r\n\r\n") << 401 << "Bearer token required";
        QTest::newRow("unauthorised unknown route") << get("/nowhere", "nope") << 401 << "Bearer token required";
        QTest::newRow("headers too large") << QByteArray("GET /api/v1/status HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n") << 431 << "Headers too large";
        // No body follows, so the refusal has to come from the announced length alone.
        QTest::newRow("body length too large") << QByteArray("POST /api/v1/players/1/command HTTP/1.1\r\nContent-Length: 32769\r\n\r\n") << 413 << "Invalid body length";
        // "Request too large" is left to the parser's own test: a request whose headers and body
        // fit the limits is complete (and answered) before 65536 bytes can be held, so over the
        // wire that answer depends on how many bytes one read happens to bring.
        QTest::newRow("wrong content type") << post("{\"action\":\"next\"}", "text/plain") << 415 << "application/json required";
        QTest::newRow("content type in capitals") << post("{\"action\":\"next\"}", "APPLICATION/JSON") << 415 << "application/json required";
        QTest::newRow("charset parameter") << post("{\"action\":\"mute\",\"muted\":false}", "application/json; charset=utf-8") << 200 << "";
        QTest::newRow("empty body") << post("") << 400 << "Invalid JSON";
        // Valid JSON, but not an object, which gets the same answer as unreadable JSON.
        QTest::newRow("array body") << post("[1]") << 400 << "Invalid JSON";
        QTest::newRow("action a number") << post("{\"action\":5}") << 400 << "action required";
        QTest::newRow("unknown command") << post("{\"action\":\"dance\"}") << 422 << "Unbekannter Befehl";
        QTest::newRow("master out of range") << post("{\"action\":\"master\",\"db\":12}") << 422 << "";
    }
    void statuses()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, error);
        // QFETCH declares a local variable named request that hides the member function, hence the
        // explicit this.
        const Answer answer = this->request(request);
        QCOMPARE(answer.status, status);
        QVERIFY(answer.head.contains("Content-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: "));
        if (!error.isEmpty())
            QCOMPARE(answer.body.value(QStringLiteral("error")).toString(), error);
        // Holds for rows without an expected text as well: "master out of range" must still carry
        // an error key.
        if (status != 200)
            QVERIFY(answer.body.contains(QStringLiteral("error")));
    }

    void segmentedRequestIsAnsweredOnce()
    {
        const QByteArray whole = post("{\"action\":\"master\",\"db\":-6}");
        // The cuts fall after "POST /api/" and inside the header name "Authorization", so neither
        // the request line nor the headers arrive whole.
        const QByteArray received = exchange({ whole.left(10), whole.mid(10, 40), whole.mid(50) });
        // With its trailing space the pattern matches status lines, so the count is the number of
        // responses.
        QCOMPARE(received.count("HTTP/1.1 "), 1);
        const Answer answer = parseAnswer(received);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body.value(QStringLiteral("masterDb")).toDouble(), -6.0);
    }

    void pipelinedSecondRequestIsIgnored()
    {
        // Both requests go out in one write. The cues array in the single answer shows that it
        // belongs to the first.
        const QByteArray received = exchange({ get("/api/v1/cues") + get("/api/v1/status") });
        QCOMPARE(received.count("HTTP/1.1 "), 1);
        QVERIFY(parseAnswer(received).body.value(QStringLiteral("cues")).isArray());
    }

    void silentClientTimesOut()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        // The request line is never finished. The 20 s limit lies well above the server's
        // time-out, so the exchange ends by the server closing.
        const Answer answer = parseAnswer(exchange({ QByteArray("GET /api/v1/st") }, 20000));
        QCOMPARE(answer.status, 408);
        QCOMPARE(answer.body.value(QStringLiteral("error")).toString(), QStringLiteral("Request timeout"));
        QVERIFY(elapsed.elapsed() >= TimeoutMs);
    }

    // Idle connections opened over a second, so their deadlines fall at every phase of the
    // event loop's timer grid, each get 408 no earlier than the full time after the client
    // connected; the server counts from acceptance, which comes later still.
    void idleBatchNeverTimesOutEarly()
    {
        constexpr int Connections = 25;
        // Spread over 25 connections this gives one every 40 ms.
        constexpr int SpreadMs = 1000;
        QElapsedTimer clock;
        clock.start();
        QList<qint64> connectedAt;
        QList<qint64> answeredAt(Connections, -1);
        QList<QByteArray> received(Connections);
        // Declared after the lists that the readyRead handlers write to, so the sockets are
        // destroyed first and no handler can touch a dead list.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < Connections; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket* raw = socket.get();
            connect(raw, &QTcpSocket::readyRead, this, [&, raw, i] {
                // Only the first bytes set the time; an answer arriving in several parts keeps its
                // earliest moment.
                if (answeredAt[i] < 0)
                    answeredAt[i] = clock.elapsed();
                received[i] += raw->readAll();
            });
            connectedAt << clock.elapsed();
            raw->connectToHost(QHostAddress::LocalHost, port);
            sockets.push_back(std::move(socket));
            QTest::qWait(SpreadMs / Connections);
        }
        QVERIFY(QTest::qWaitFor([&] {
            return std::all_of(sockets.begin(), sockets.end(),
                               [](const auto& socket) { return socket->state() == QAbstractSocket::UnconnectedState; });
        }, 30000));
        for (int i = 0; i < Connections; ++i) {
            received[i] += sockets[i]->readAll();
            QCOMPARE(parseAnswer(received[i]).status, 408);
            // A connection that never got data keeps -1, which makes the difference negative and
            // fails here too.
            QVERIFY2(answeredAt[i] - connectedAt[i] >= TimeoutMs,
                     qPrintable(QStringLiteral("408 after %1 ms").arg(answeredAt[i] - connectedAt[i])));
        }
    }

    void idleConnectionsAreCapped()
    {
        QList<QTcpSocket*> idle;
        for (int i = 0; i < 64; ++i) {
            auto* socket = new QTcpSocket(this);
            socket->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket->waitForConnected(5000));
            idle << socket;
        }
        // A client counts as connected once the system has completed the handshake, which can be
        // before the server accepts it. The pause lets the server take in all 64.
        QTest::qWait(300);
        // One more is closed by the server at once instead of waiting for its time-out.
        QTcpSocket extra;
        extra.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(extra.waitForConnected(5000));
        // The 4 s limit is shorter than the 5 s time-out, so a close seen here can't be the extra
        // connection's own 408. Together with the pause it also stays below the time-out of the
        // idle ones.
        QVERIFY(QTest::qWaitFor([&] { extra.waitForReadyRead(50); return extra.state() == QAbstractSocket::UnconnectedState; }, 4000));
        qDeleteAll(idle);
        // Closing them frees the places again.
        QVERIFY(QTest::qWaitFor([&] { return request(get("/api/v1/status")).status == 200; }, 10000));
    }

    void playStartsTheArmedCue()
    {
        const QJsonObject before = request(get("/api/v1/status")).body;
        QCOMPARE(before.value(QStringLiteral("armedIndex")).toInt(), 0);
        const Answer played = request(post("{\"action\":\"play\"}"));
        QCOMPARE(played.status, 200);
        // The next cue is armed once the first one runs.
        QCOMPARE(played.body.value(QStringLiteral("armedIndex")).toInt(), 1);
        // The position advances only after playback has begun, so the status is polled instead of
        // read once.
        QVERIFY(QTest::qWaitFor([&] {
            const QJsonObject status = request(get("/api/v1/status")).body;
            return status.value(QStringLiteral("activeCueName")).toString() == QLatin1String("First")
                && status.value(QStringLiteral("positionMs")).toInteger() > 0;
        }, 20000));
        // Stops playback, so the tests that follow don't run beside a playing cue.
        QCOMPARE(request(post("{\"action\":\"stop\"}")).status, 200);
    }

    void commandsChangeTheStatus()
    {
        // Muting is checked through a separate status request, unmuting through the command's own
        // answer, which covers both ways of reading the state and leaves the sound on.
        QCOMPARE(request(post("{\"action\":\"mute\",\"muted\":true}")).status, 200);
        QCOMPARE(request(get("/api/v1/status")).body.value(QStringLiteral("muted")).toBool(), true);
        QCOMPARE(request(post("{\"action\":\"mute\",\"muted\":false}")).body.value(QStringLiteral("muted")).toBool(), false);
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop for qWait and the socket
// signals without needing a display.
QTEST_GUILESS_MAIN(ApiTest)
#include "api_test.moc"
