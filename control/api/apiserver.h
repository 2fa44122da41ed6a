#pragma once

#include "control/api/apibody.h"
#include "control/api/apistatusbody.h"
#include "engine/statussnapshot.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QTcpServer>

#include <memory>
#include <vector>

class QTcpSocket;
class QTimer;
struct ApiRequest;

// The network side of the control API, on the "API" thread: the listening socket, the
// connections, parsing, the bearer check, the status body and writing every answer. What needs
// the engine it asks for with a signal that reaches the Api on the GUI thread, and answers when
// the Api hands the result back (statusTaken, commandDone); so neither a socket nor the
// megabytes of a large show's cue text ever take time from the thread that plays the show.
//
// Every request of a status waits for a snapshot asked for after it arrived, so an answer never
// predates a command answered before the request was sent. At most one snapshot is asked for at
// a time, and all requests that came before it share it and its body. Waiting requests and
// commands belong to open connections, at most MaximumConnections of them; a connection counts
// until nothing waits for it any more.
class ApiServer : public QObject
{
    Q_OBJECT

public:
    explicit ApiServer(QByteArray token);
    ~ApiServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return server.errorString(); }
    quint16 port() const { return server.serverPort(); }

    // The Api's answers, on this object's thread.
    void statusTaken(quint64 ticket, const StatusSnapshot& snapshot);
    void commandDone(quint64 ticket, const StatusSnapshot& snapshot);
    void commandFailed(quint64 ticket, const QString& error);

    static constexpr int ConnectionTimeoutMs = 5000;
    static constexpr qint64 ReadBufferBytes = 70000;
    // Open connections at most; more are closed at once, so idle sockets cannot pile up.
    static constexpr int MaximumConnections = 64;

signals:
    // A snapshot of the engine's status is wanted, answered with statusTaken and the same ticket.
    void statusWanted(quint64 ticket);
    // An engine command, answered with commandDone or commandFailed and the same ticket.
    void commandWanted(quint64 ticket, const QString& action, const QJsonObject& arguments);

private:
    struct Connection;
    enum class Route { Status, Cues };
    struct StatusWait
    {
        // The first snapshot ticket that may answer it: one asked for after the request came.
        quint64 ticket = 0;
        Route route = Route::Status;
        std::shared_ptr<Connection> connection;
    };

    void accept(QTcpSocket* socket);
    static void armTimeout(QTimer& timer, const std::shared_ptr<Connection>& connection);
    void read(const std::shared_ptr<Connection>& connection);
    void route(const ApiRequest& request, const std::shared_ptr<Connection>& connection);
    void waitForStatus(Route route, const std::shared_ptr<Connection>& connection);
    void askForStatus();
    void askForCommand(const ApiRequest& request, const std::shared_ptr<Connection>& connection);
    static void reply(Connection& connection, int status, const ApiBody& body);
    static void replyError(Connection& connection, int status, const QString& text);

    QTcpServer server { this };
    QByteArray token;
    ApiStatusBody statusBody;
    int openConnections = 0;
    std::vector<StatusWait> statusWaits;
    // The ticket of the last snapshot asked for, and whether its answer is still out.
    quint64 statusAsked = 0;
    bool statusOut = false;
    quint64 commandsAsked = 0;
    QHash<quint64, std::shared_ptr<Connection>> commandWaits;
};
