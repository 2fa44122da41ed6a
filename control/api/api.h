#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QThread>

class ApiServer;
class Engine;

// The HTTP control API: remote controllers read the show's status and send the commands the
// window uses. One request per connection, JSON in and out, three routes. The network side
// (ApiServer) runs on a thread of its own, "API"; this object stays on the GUI thread with the
// engine and does there only what needs the engine: it takes a status snapshot, or runs a
// command and takes the snapshot after it, and hands either back. A command takes effect before
// its answer is written, and a status request answered after it shows it.
class Api : public QObject
{
    Q_OBJECT

public:
    Api(Engine* engine, QByteArray token, QObject* parent = nullptr);
    // Ends the API thread with its connections; call it on the GUI thread.
    ~Api() override;

    // Waits for the API thread to bind the port.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return listenError; }
    quint16 port() const { return listenPort; }
    // Snapshots taken for status requests so far; requests that arrive together share one.
    quint64 statusSnapshots() const { return snapshots; }

private:
    void takeStatus(quint64 ticket);
    void runCommand(quint64 ticket, const QString& action, const QJsonObject& arguments);

    Engine* engine;
    QThread thread;
    // Lives on the API thread, deleted there when it ends.
    ApiServer* server;
    QString listenError;
    quint16 listenPort = 0;
    quint64 snapshots = 0;
};
