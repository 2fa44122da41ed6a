/*
 * Sends one HTTP request over a fresh blocking socket and parses the JSON reply. The public calls
 * only choose method, path and body; send() does the rest and changes no member. A single
 * deadline, fixed at the start, covers connecting and reading together.
 */
#include "apiclient.h"

#include "monotonicclock.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpSocket>

#include <algorithm>

ApiClient::ApiClient(quint16 port, QByteArray token)
    : port(port)
    , token(std::move(token))
{
}

ApiClient::Answer ApiClient::status(int timeoutMs) const
{
    return send("GET", "/api/v1/status", QByteArray(), timeoutMs);
}

ApiClient::Answer ApiClient::command(const QJsonObject& body, int timeoutMs) const
{
    return send("POST", "/api/v1/players/1/command", QJsonDocument(body).toJson(QJsonDocument::Compact), timeoutMs);
}

ApiClient::Answer ApiClient::send(const QByteArray& method, const QByteArray& path, const QByteArray& body, int timeoutMs) const
{
    Answer answer;
    answer.sentNs = MonotonicClock::nowNs();
    const qint64 deadlineNs = answer.sentNs + qint64(timeoutMs) * 1000000;
    // Never below 1, because Qt's wait functions take -1 as waiting without limit.
    const auto remainingMs = [&] { return int(std::max<qint64>(1, (deadlineNs - MonotonicClock::nowNs()) / 1000000)); };

    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n";
    if (method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Without a connection answeredNs stays 0, so the answer's ms() has no meaning; status 0 tells
    // the caller.
    if (!socket.waitForConnected(remainingMs()))
        return answer;
    socket.write(request);
    QByteArray reply;
    // The API closes the connection after its answer.
    while (MonotonicClock::nowNs() < deadlineNs) {
        // Bytes already buffered are taken first, since waitForReadyRead() reports only newly
        // arriving data.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remainingMs()))
            break;
        reply += socket.readAll();
        const qsizetype headerEnd = reply.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            continue;
        // Header names are case-insensitive. Lowering a copy keeps all positions valid in the
        // reply, and a match beyond the header end belongs to the body.
        const qsizetype lengthAt = reply.toLower().indexOf("content-length:");
        if (lengthAt < 0 || lengthAt > headerEnd)
            continue;
        const qsizetype lineEnd = reply.indexOf("\r\n", lengthAt);
        const qsizetype length = reply.mid(lengthAt + 15, lineEnd - lengthAt - 15).trimmed().toLongLong();
        // With the header end at 100 and a length of 20, the reply is complete at 124 bytes.
        if (reply.size() < headerEnd + 4 + length)
            continue;
        answer.answeredNs = MonotonicClock::nowNs();
        const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
        answer.status = statusLine.size() >= 2 ? statusLine[1].toInt() : 0;
        // A body that is not a JSON object becomes an empty object, while the status is kept.
        answer.body = QJsonDocument::fromJson(reply.mid(headerEnd + 4, length)).object();
        return answer;
    }
    // Reached on timeout, a closed connection or a reply without a length: status stays 0 and the
    // time is when waiting ended.
    answer.answeredNs = MonotonicClock::nowNs();
    return answer;
}
