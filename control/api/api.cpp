#include "control/api/api.h"

#include "control/api/apirequest.h"
#include "engine/engine.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

// What the three handlers of one connection share; it lives as long as the last of them.
struct Api::Connection
{
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool replied = false;
};

namespace {

QJsonObject error(const QString& text)
{
    return QJsonObject { { QStringLiteral("error"), text } };
}

} // namespace

Api::Api(Engine* engine, QByteArray token, QObject* parent)
    : QObject(parent)
    , engine(engine)
    , token(std::move(token))
{
    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (server.hasPendingConnections())
            accept(server.nextPendingConnection());
    });
}

bool Api::listen(const QHostAddress& address, quint16 port)
{
    return server.listen(address, port);
}

void Api::accept(QTcpSocket* socket)
{
    if (openConnections >= MaximumConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++openConnections;
    connect(socket, &QObject::destroyed, this, [this] { --openConnections; });
    socket->setParent(this);
    socket->setReadBufferSize(ReadBufferBytes);
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    // The time counts from acceptance, so a client trickling bytes cannot hold a connection.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [connection] {
        reply(*connection, 408, error(QStringLiteral("Request timeout")));
    });
    timer->start(ConnectionTimeoutMs);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, connection] { read(connection); });
}

void Api::read(const std::shared_ptr<Connection>& connection)
{
    if (connection->replied || !connection->socket)
        return;
    connection->buffer += connection->socket->readAll();
    const ApiRequest request = ApiRequest::parse(connection->buffer);
    switch (request.state) {
    case ApiRequest::State::Incomplete:
        return;
    case ApiRequest::State::Rejected:
        reply(*connection, request.status, error(request.error));
        return;
    case ApiRequest::State::Complete:
        route(request, connection);
        return;
    }
}

void Api::route(const ApiRequest& request, const std::shared_ptr<Connection>& connection)
{
    if (!request.authorisedBy(token)) {
        reply(*connection, 401, error(QStringLiteral("Bearer token required")));
        return;
    }
    if (request.method == "GET" && request.target == "/api/v1/status") {
        reply(*connection, 200, engine->state());
    } else if (request.method == "GET" && request.target == "/api/v1/cues") {
        reply(*connection, 200, QJsonObject { { QStringLiteral("cues"), engine->state().value(QStringLiteral("cues")) } });
    } else if (request.method == "POST" && request.target == "/api/v1/players/1/command") {
        runCommand(request, connection);
    } else {
        reply(*connection, 404, error(QStringLiteral("Route not found")));
    }
}

void Api::runCommand(const ApiRequest& request, const std::shared_ptr<Connection>& connection)
{
    if (!request.hasJsonContentType()) {
        reply(*connection, 415, error(QStringLiteral("application/json required")));
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        reply(*connection, 400, error(QStringLiteral("Invalid JSON")));
        return;
    }
    const QJsonObject arguments = document.object();
    const QJsonValue action = arguments.value(QStringLiteral("action"));
    if (!action.isString()) {
        reply(*connection, 400, error(QStringLiteral("action required")));
        return;
    }
    if (engine->command(action.toString(), arguments))
        reply(*connection, 200, engine->state());
    else
        reply(*connection, 422, error(engine->lastError));
}

void Api::reply(Connection& connection, int status, const QJsonObject& body)
{
    if (connection.replied || !connection.socket)
        return;
    connection.replied = true;
    connection.socket->write(apiReply(status, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    connection.socket->disconnectFromHost();
}
