/*
 * Joins a server living on its own thread to an engine that may be touched only on the GUI thread.
 * Signals bring tickets over from the server; the answers go back as queued calls carrying the
 * same ticket and a copied snapshot or error, so neither thread reads the other's data.
 */
#include "control/api/api.h"

#include "app/crashdiagnostics.h"
#include "control/api/apiserver.h"
#include "engine/engine.h"
#include "platform/system/realtimethread.h"

Api::Api(Engine* engine, QByteArray token, QObject* parent)
    : QObject(parent)
    , engine(engine)
    , server(new ApiServer(std::move(token)))
{
    // The server has no parent, because Qt refuses to move an object that has one to another
    // thread.
    thread.setObjectName(QStringLiteral("API"));
    server->moveToThread(&thread);
    // Writing megabytes of status for many controllers is bulk work: it must never keep the GUI
    // thread's tick waiting for a processor when that wakes.
    connect(&thread, &QThread::started, server, [] {
        makeCurrentThreadBulkWork();
        CrashDiagnostics::guardCurrentThread();
    });
    connect(&thread, &QThread::finished, server, &QObject::deleteLater);
    connect(server, &ApiServer::statusWanted, this, &Api::takeStatus);
    connect(server, &ApiServer::commandWanted, this, &Api::runCommand);
    thread.start();
}

Api::~Api()
{
    // The thread must have finished before its member is destroyed.
    thread.quit();
    thread.wait();
}

bool Api::listen(const QHostAddress& address, quint16 port)
{
    bool listening = false;
    // Capturing by reference works only because this call blocks until the lambda has run. Calling
    // it from the API thread would deadlock.
    QMetaObject::invokeMethod(server, [&] {
        listening = server->listen(address, port);
        listenError = server->errorString();
        listenPort = server->port();
    }, Qt::BlockingQueuedConnection);
    return listening;
}

void Api::takeStatus(quint64 ticket)
{
    Q_ASSERT(QThread::currentThread() == engine->thread());
    ++snapshots;
    // The snapshot is taken now, on this thread; only the finished copy crosses over.
    QMetaObject::invokeMethod(server, [server = server, ticket, snapshot = engine->snapshot()] {
        server->statusTaken(ticket, snapshot);
    }, Qt::QueuedConnection);
}

void Api::runCommand(quint64 ticket, const QString& action, const QJsonObject& arguments)
{
    Q_ASSERT(QThread::currentThread() == engine->thread());
    if (!engine->command(action, arguments)) {
        QMetaObject::invokeMethod(server, [server = server, ticket, error = engine->lastError] {
            server->commandFailed(ticket, error);
        }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(server, [server = server, ticket, snapshot = engine->snapshot()] {
        server->commandDone(ticket, snapshot);
    }, Qt::QueuedConnection);
}
