#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// One HTTP/1.1 request of the control API as far as it has arrived on a connection. The whole
// buffer is parsed again on every read; a request is either incomplete, rejected with a status
// and error text, or complete.
struct ApiRequest
{
    enum class State { Incomplete, Rejected, Complete };

    State state = State::Incomplete;
    int status = 0;
    QString error;

    QByteArray method;
    QByteArray target;
    // Names trimmed and lower-cased, values trimmed.
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    static constexpr qsizetype MaximumRequestBytes = 65536;
    static constexpr qsizetype MaximumHeaderBytes = 8192;
    static constexpr qint64 MaximumBodyBytes = 32768;

    static ApiRequest parse(const QByteArray& buffer);

    // The bearer check: "Bearer " and the token, compared in constant time. An empty token
    // authorises nothing.
    bool authorisedBy(const QByteArray& token) const;
    // The media type before any parameters, exactly "application/json".
    bool hasJsonContentType() const;
};

// The answer written for every request: status line with the word "Response", JSON headers,
// a compact JSON body, and the connection closes after it.
QByteArray apiReply(int status, const QByteArray& compactJson);
// The same answer up to its body, for a body of that many bytes written after it.
QByteArray apiReplyHead(int status, qsizetype bodyBytes);
