#pragma once

#include "control/api/apistatusbody.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QTcpServer>

#include <memory>

class Engine;
struct ApiRequest;

// The HTTP control API: remote controllers read the show's status and send the commands the
// window uses. One request per connection, JSON in and out, three routes; every request runs
// synchronously on the GUI thread against the one Engine of the process.
class Api : public QObject
{
    Q_OBJECT

public:
    Api(Engine* engine, QByteArray token, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return server.errorString(); }
    quint16 port() const { return server.serverPort(); }

    static constexpr int ConnectionTimeoutMs = 5000;
    static constexpr qint64 ReadBufferBytes = 70000;
    // Open connections at most; more are closed at once, so idle sockets cannot pile up.
    static constexpr int MaximumConnections = 64;

private:
    struct Connection;

    void accept(class QTcpSocket* socket);
    static void armTimeout(class QTimer& timer, const std::shared_ptr<Connection>& connection);
    void read(const std::shared_ptr<Connection>& connection);
    void route(const ApiRequest& request, const std::shared_ptr<Connection>& connection);
    void runCommand(const ApiRequest& request, const std::shared_ptr<Connection>& connection);
    static void reply(Connection& connection, int status, const ApiBody& body);
    static void replyError(Connection& connection, int status, const QString& text);

    QTcpServer server;
    Engine* engine;
    QByteArray token;
    ApiStatusBody statusBody;
    int openConnections = 0;
};
