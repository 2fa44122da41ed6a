#pragma once

// A blocking client of the show program's HTTP control API on the loopback address: one
// request per connection, as the API serves them, with a deadline on every step. Safe to use
// from any thread; each call opens its own connection.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class ApiClient
{
public:
    struct Answer
    {
        int status = 0; // 0: no answer before the deadline (or no connection)
        QJsonObject body;
        qint64 sentNs = 0;
        qint64 answeredNs = 0;
        double ms() const { return double(answeredNs - sentNs) / 1e6; }
    };

    ApiClient(quint16 port, QByteArray token);

    Answer status(int timeoutMs = 2000) const;
    // POST /api/v1/players/1/command with the given body ({"action": ...}).
    Answer command(const QJsonObject& body, int timeoutMs = 2000) const;

private:
    Answer send(const QByteArray& method, const QByteArray& path, const QByteArray& body, int timeoutMs) const;

    quint16 port;
    QByteArray token;
};
