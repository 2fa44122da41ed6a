#include "control/api/api.h"

#include "control/api/apirequest.h"
#include "engine/engine.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

// What the three handlers of one connection share; it lives as long as the last of them.
struct Api::Connection
{
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool replied = false;
    // ConnectionTimeoutMs from acceptance, on the monotonic clock.
    QDeadlineTimer deadline;
};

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
    connection->deadline = QDeadlineTimer(ConnectionTimeoutMs, Qt::PreciseTimer);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early, and many of them do so together when several
    // connections were accepted at once; a controller must never get 408 before the full time.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, socket, [timer, connection] { armTimeout(*timer, connection); });
    armTimeout(*timer, connection);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, connection] { read(connection); });
}

// Answers 408 once the deadline has passed; a timer that woke before it waits out the rest.
void Api::armTimeout(QTimer& timer, const std::shared_ptr<Connection>& connection)
{
    const qint64 remainingNs = connection->deadline.remainingTimeNSecs();
    if (remainingNs > 0) {
        timer.start(int((remainingNs + 999999) / 1000000));
        return;
    }
    replyError(*connection, 408, QStringLiteral("Request timeout"));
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
        replyError(*connection, request.status, request.error);
        return;
    case ApiRequest::State::Complete:
        route(request, connection);
        return;
    }
}

void Api::route(const ApiRequest& request, const std::shared_ptr<Connection>& connection)
{
    // Requests reach the engine only on its own thread: the server and its sockets live there.
    Q_ASSERT(QThread::currentThread() == engine->thread());
    if (!request.authorisedBy(token)) {
        replyError(*connection, 401, QStringLiteral("Bearer token required"));
        return;
    }
    if (request.method == "GET" && request.target == "/api/v1/status") {
        reply(*connection, 200, statusBody.write(engine->state()));
    } else if (request.method == "GET" && request.target == "/api/v1/cues") {
        const QJsonValue cues = engine->state().value(QStringLiteral("cues"));
        reply(*connection, 200, statusBody.write(QJsonObject { { QStringLiteral("cues"), cues } }));
    } else if (request.method == "POST" && request.target == "/api/v1/players/1/command") {
        runCommand(request, connection);
    } else {
        replyError(*connection, 404, QStringLiteral("Route not found"));
    }
}

void Api::runCommand(const ApiRequest& request, const std::shared_ptr<Connection>& connection)
{
    if (!request.hasJsonContentType()) {
        replyError(*connection, 415, QStringLiteral("application/json required"));
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        replyError(*connection, 400, QStringLiteral("Invalid JSON"));
        return;
    }
    const QJsonObject arguments = document.object();
    const QJsonValue action = arguments.value(QStringLiteral("action"));
    if (!action.isString()) {
        replyError(*connection, 400, QStringLiteral("action required"));
        return;
    }
    if (engine->command(action.toString(), arguments))
        reply(*connection, 200, statusBody.write(engine->state()));
    else
        replyError(*connection, 422, engine->lastError);
}

void Api::reply(Connection& connection, int status, const ApiBody& body)
{
    if (connection.replied || !connection.socket)
        return;
    connection.replied = true;
    // Head and pieces go out one after another: the socket keeps a large piece shared instead of
    // copying it, so a show's cue list costs no copy of its text per answer.
    connection.socket->write(apiReplyHead(status, body.size()));
    for (const QByteArray& piece : body.pieces)
        connection.socket->write(piece);
    // Hands the answer to the kernel now instead of on the next pass of the event loop; what
    // does not fit is written later as before, and the socket closes after it.
    connection.socket->flush();
    connection.socket->disconnectFromHost();
}

void Api::replyError(Connection& connection, int status, const QString& text)
{
    const QJsonObject body { { QStringLiteral("error"), text } };
    reply(connection, status, ApiBody { { QJsonDocument(body).toJson(QJsonDocument::Compact) } });
}
