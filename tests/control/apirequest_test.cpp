// The control API's request reader: limits, header rules and the exact reply format.
#include "control/api/apirequest.h"

#include <QTest>

namespace {

// Appends the blank line that ends a head, so a head passed in must not bring its own trailing
// CRLF. Rows that need an unfinished head build their buffer directly instead.
QByteArray request(const QByteArray& head, const QByteArray& body = QByteArray())
{
    return head + "\r\n\r\n" + body;
}

} // namespace

// Feeds byte buffers to ApiRequest::parse and checks what comes back. Qt Test pairs slots by name:
// a slot runs once per row of its namesake ending in _data, and the column names there must match
// the QFETCH variables. The slots share no state, so rows can be added or reordered freely.
class ApiRequestTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outcome_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The states travel as int because the column is declared int; outcome() casts the parsed
        // state the same way before comparing. Status and error accompany a rejection; the other
        // rows expect 0 and no text.
        const int incomplete = int(ApiRequest::State::Incomplete);
        const int rejected = int(ApiRequest::State::Rejected);
        const int complete = int(ApiRequest::State::Complete);
        const QByteArray get = "GET /api/v1/status HTTP/1.1";

        QTest::newRow("empty waits") << QByteArray() << incomplete << 0 << "";
        QTest::newRow("plain GET") << request(get + "\r\nHost: x") << complete << 0 << "";
        QTest::newRow("head not finished") << QByteArray(get + "\r\nHost: x\r\n") << incomplete << 0 << "";
        // Bare line feeds do not end a head, so this is still waiting for more bytes, not
        // malformed.
        QTest::newRow("LF LF never completes") << QByteArray(get + "\nHost: x\n\n") << incomplete << 0 << "";
        // No terminator here: 27 bytes of request line, 5 of "\r\nX: " and 8200 of value make
        // 8232, so the reader gives up without waiting for the head to end.
        QTest::newRow("unfinished head over 8192") << QByteArray(get + "\r\nX: " + QByteArray(8200, 'a')) << rejected << 431 << "Headers too large";
        QTest::newRow("head ends after 8192") << request(get + "\r\nX: " + QByteArray(8200, 'a')) << rejected << 431 << "Headers too large";
        // This buffer also breaks the 8192 head limit, yet the answer is 413 and not 431: the
        // total size has to be judged first.
        QTest::newRow("over 65536 bytes") << QByteArray(65537, 'a') << rejected << 413 << "Request too large";
        QTest::newRow("two parts") << request("GET /api/v1/status") << rejected << 400 << "Invalid request";
        QTest::newRow("HTTP/1.0") << request("GET /api/v1/status HTTP/1.0") << rejected << 400 << "Invalid request";
        QTest::newRow("double space") << request("GET  /api/v1/status HTTP/1.1") << rejected << 400 << "Invalid request";
        QTest::newRow("header without colon") << request(get + "\r\nHost x") << rejected << 400 << "Invalid header";
        QTest::newRow("header starting with colon") << request(get + "\r\n: x") << rejected << 400 << "Invalid header";
        // The first blank line wins, so "Host: x" falls after the head. With no Content-Length no
        // body is expected and the request is complete.
        QTest::newRow("blank line ends the head") << request(get + "\r\n\r\nHost: x") << complete << 0 << "";
        // Names are compared without regard to case, and a repeat is refused.
        QTest::newRow("Host and host") << request(get + "\r\nHost: a\r\nhost: b") << rejected << 400 << "Duplicate header";
        // Even identity, which means no encoding, is refused: the header's presence decides, not
        // its value.
        QTest::newRow("transfer-encoding identity") << request(get + "\r\nTransfer-Encoding: identity") << rejected << 400 << "Chunked requests unsupported";
        QTest::newRow("content-length -1") << request(get + "\r\nContent-Length: -1") << rejected << 413 << "Invalid body length";
        // One past the largest body, 32768. The refusal comes from the declared length alone, as
        // no body byte is in the buffer.
        QTest::newRow("content-length 32769") << request(get + "\r\nContent-Length: 32769") << rejected << 413 << "Invalid body length";
        QTest::newRow("content-length word") << request(get + "\r\nContent-Length: ten") << rejected << 413 << "Invalid body length";
        QTest::newRow("content-length 32768 waits") << request(get + "\r\nContent-Length: 32768") << incomplete << 0 << "";
        QTest::newRow("content-length 32768 complete") << request(get + "\r\nContent-Length: 32768", QByteArray(32768, 'b')) << complete << 0 << "";
        // A declared length is honoured for GET too: 2 of 4 bytes have arrived.
        QTest::newRow("GET waits for its body") << request(get + "\r\nContent-Length: 4", "ab") << incomplete << 0 << "";
    }
    void outcome()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, state);
        QFETCH(int, status);
        QFETCH(QString, error);
        const ApiRequest parsed = ApiRequest::parse(buffer);
        QCOMPARE(int(parsed.state), state);
        QCOMPARE(parsed.status, status);
        QCOMPARE(parsed.error, error);
    }

    void headersAreTrimmedAndLowerCased()
    {
        // Looked up below by lower-case name. The line splits at its first colon only, so "X-A:
        // b:c" keeps "b:c" as its value.
        const ApiRequest parsed = ApiRequest::parse(request("POST /x HTTP/1.1\r\n  Content-Type  :   application/json  \r\nX-A: b:c"));
        QCOMPARE(parsed.state, ApiRequest::State::Complete);
        QCOMPARE(parsed.method, QByteArray("POST"));
        QCOMPARE(parsed.target, QByteArray("/x"));
        QCOMPARE(parsed.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(parsed.headers.value("x-a"), QByteArray("b:c"));
    }

    void bytesAfterTheBodyAreIgnored()
    {
        // Content-Length 2 takes "{}" and leaves the second request out of the body.
        const ApiRequest parsed = ApiRequest::parse(request("POST /x HTTP/1.1\r\nContent-Length: 2", "{}GET / HTTP/1.1\r\n\r\n"));
        QCOMPARE(parsed.state, ApiRequest::State::Complete);
        QCOMPARE(parsed.body, QByteArray("{}"));
    }

    void authorisation_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("authorised");
        QTest::newRow("matching") << QByteArray("s3cret") << QByteArray("Authorization: Bearer s3cret") << true;
        QTest::newRow("lower-case scheme") << QByteArray("s3cret") << QByteArray("Authorization: bearer s3cret") << false;
        QTest::newRow("longer") << QByteArray("s3cret") << QByteArray("Authorization: Bearer s3cret2") << false;
        QTest::newRow("prefix") << QByteArray("s3cret") << QByteArray("Authorization: Bearer s3c") << false;
        QTest::newRow("missing") << QByteArray("s3cret") << QByteArray("Host: x") << false;
        // Without a configured token, a header holding just the scheme must not count as a match.
        QTest::newRow("empty token authorises nothing") << QByteArray() << QByteArray("Authorization: Bearer") << false;
    }
    void authorisation()
    {
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, header);
        QFETCH(bool, authorised);
        QCOMPARE(ApiRequest::parse(request("GET / HTTP/1.1\r\n" + header)).authorisedBy(token), authorised);
    }

    void contentType_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("json");
        QTest::newRow("plain") << QByteArray("Content-Type: application/json") << true;
        // Parameters after the media type are tolerated, while the next row shows that the type
        // itself is matched case-sensitively.
        QTest::newRow("charset parameter") << QByteArray("Content-Type: application/json; charset=utf-8") << true;
        QTest::newRow("capitals") << QByteArray("Content-Type: APPLICATION/JSON") << false;
        QTest::newRow("text") << QByteArray("Content-Type: text/plain") << false;
        QTest::newRow("missing") << QByteArray("Host: x") << false;
    }
    void contentType()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, json);
        QCOMPARE(ApiRequest::parse(request("POST / HTTP/1.1\r\n" + header)).hasJsonContentType(), json);
    }

    void replyFormat()
    {
        // Compared byte for byte, header order included. The reason phrase is the fixed word
        // "Response", which statusOf() in the server test relies on, and 27 is the body's length
        // in bytes.
        QCOMPARE(apiReply(404, "{\"error\":\"Route not found\"}"),
            QByteArray("HTTP/1.1 404 Response\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
                       "Connection: close\r\nContent-Length: 27\r\n\r\n{\"error\":\"Route not found\"}"));
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ApiRequestTest)
#include "apirequest_test.moc"
