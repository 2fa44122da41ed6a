#include "control/api/apiserver.h"

#include "control/api/apireplywriter.h"
#include "control/api/apirequest.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

// What the handlers of one connection share; it lives as long as the last of them, and as long
// as a snapshot or a command is awaited for it. Counted in openConnections until then.
struct ApiServer::Connection
{
    explicit Connection(int& openConnections)
        : openConnections(openConnections)
    {
        ++openConnections;
    }
    ~Connection() { --openConnections; }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int& openConnections;
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool replied = false;
    // ConnectionTimeoutMs from acceptance, on the monotonic clock.
    QDeadlineTimer deadline;
};

ApiServer::ApiServer(QByteArray token)
    : token(std::move(token))
{
    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (server.hasPendingConnections())
            accept(server.nextPendingConnection());
    });
}

// The connections go first, while the count they keep is still there.
ApiServer::~ApiServer()
{
    statusWaits.clear();
    commandWaits.clear();
    qDeleteAll(findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly));
}

bool ApiServer::listen(const QHostAddress& address, quint16 port)
{
    return server.listen(address, port);
}

void ApiServer::accept(QTcpSocket* socket)
{
    if (openConnections >= MaximumConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    socket->setReadBufferSize(ReadBufferBytes);
    auto connection = std::make_shared<Connection>(openConnections);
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
void ApiServer::armTimeout(QTimer& timer, const std::shared_ptr<Connection>& connection)
{
    const qint64 remainingNs = connection->deadline.remainingTimeNSecs();
    if (remainingNs > 0) {
        timer.start(int((remainingNs + 999999) / 1000000));
        return;
    }
    replyError(*connection, 408, QStringLiteral("Request timeout"));
}

void ApiServer::read(const std::shared_ptr<Connection>& connection)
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
        // Nothing more is read once a request is complete: the answer is on its way.
        disconnect(connection->socket, &QTcpSocket::readyRead, this, nullptr);
        route(request, connection);
        return;
    }
}

void ApiServer::route(const ApiRequest& request, const std::shared_ptr<Connection>& connection)
{
    if (!request.authorisedBy(token)) {
        replyError(*connection, 401, QStringLiteral("Bearer token required"));
        return;
    }
    if (request.method == "GET" && request.target == "/api/v1/status")
        waitForStatus(Route::Status, connection);
    else if (request.method == "GET" && request.target == "/api/v1/cues")
        waitForStatus(Route::Cues, connection);
    else if (request.method == "POST" && request.target == "/api/v1/players/1/command")
        askForCommand(request, connection);
    else
        replyError(*connection, 404, QStringLiteral("Route not found"));
}

void ApiServer::waitForStatus(Route route, const std::shared_ptr<Connection>& connection)
{
    statusWaits.push_back(StatusWait { statusAsked + 1, route, connection });
    if (!statusOut)
        askForStatus();
}

void ApiServer::askForStatus()
{
    statusOut = true;
    emit statusWanted(++statusAsked);
}

void ApiServer::statusTaken(quint64 ticket, const StatusSnapshot& snapshot)
{
    statusOut = false;
    // Each body is written once and shared by every request this snapshot answers.
    ApiBody status;
    ApiBody cues;
    const auto answered = [&](const StatusWait& wait) {
        if (wait.ticket > ticket)
            return false;
        ApiBody& body = wait.route == Route::Status ? status : cues;
        if (body.pieces.isEmpty())
            body = wait.route == Route::Status ? statusBody.status(snapshot) : statusBody.cueList(snapshot);
        reply(*wait.connection, 200, body);
        return true;
    };
    statusWaits.erase(std::remove_if(statusWaits.begin(), statusWaits.end(), answered), statusWaits.end());
    if (!statusWaits.empty())
        askForStatus();
}

void ApiServer::askForCommand(const ApiRequest& request, const std::shared_ptr<Connection>& connection)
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
    commandWaits.insert(++commandsAsked, connection);
    emit commandWanted(commandsAsked, action.toString(), arguments);
}

void ApiServer::commandDone(quint64 ticket, const StatusSnapshot& snapshot)
{
    if (const std::shared_ptr<Connection> connection = commandWaits.take(ticket))
        reply(*connection, 200, statusBody.status(snapshot));
}

void ApiServer::commandFailed(quint64 ticket, const QString& error)
{
    if (const std::shared_ptr<Connection> connection = commandWaits.take(ticket))
        replyError(*connection, 422, error);
}

void ApiServer::reply(Connection& connection, int status, const ApiBody& body)
{
    if (connection.replied || !connection.socket)
        return;
    connection.replied = true;
    // The head and the pieces go out shared, a slice at a time: a show's cue list costs no copy
    // of its text per answer, and no single write holds the processor for long.
    ApiBody answer { { apiReplyHead(status, body.size()) } };
    answer.pieces.append(body.pieces);
    ApiReplyWriter::start(connection.socket, std::move(answer));
}

void ApiServer::replyError(Connection& connection, int status, const QString& text)
{
    const QJsonObject body { { QStringLiteral("error"), text } };
    reply(connection, status, ApiBody { { QJsonDocument(body).toJson(QJsonDocument::Compact) } });
}
