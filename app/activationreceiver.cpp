/*
 * Turns each local-socket connection into one request for the running window. accept() wires a
 * socket, readLine() gathers bytes until a newline and raises the window, and openWhenNoModal()
 * passes a project path on. Each connection keeps its state in the socket's "buffer" and "done"
 * properties, so parallel senders do not mix. The slots capture this, so the receiver must live
 * while window and sockets can still signal.
 */
#include "app/activationreceiver.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

ActivationReceiver::ActivationReceiver(QLocalServer& server, QWidget& window, std::function<void(const QString&)> openProject)
    : server(server)
    , window(&window)
    , openProject(std::move(openProject))
{
    QObject::connect(&server, &QLocalServer::newConnection, &window, [this] { accept(); });
}

void ActivationReceiver::accept()
{
    while (QLocalSocket* socket = server.nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::readyRead, window, [this, socket] { readLine(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that came in before the connect above emit no further readyRead by themselves, so
        // they are read here.
        if (socket->bytesAvailable() > 0)
            readLine(socket);
    }
}

void ActivationReceiver::readLine(QLocalSocket* socket)
{
    // Only the first line of a connection counts; after it the socket is closing.
    if (socket->property("done").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype newline = buffer.indexOf('\n');
    if (newline < 0)
        return;
    // Set before disconnecting, so that bytes arriving while the socket closes are discarded and
    // no second line is acted on.
    socket->setProperty("done", true);
    const QJsonObject message = QJsonDocument::fromJson(buffer.left(newline)).object();
    socket->disconnectFromServer();
    window->showNormal();
    window->raise();
    window->activateWindow();
    const QJsonValue project = message.value(QStringLiteral("project"));
    if (project.isString() && !project.toString().isEmpty())
        openWhenNoModal(project.toString());
}

void ActivationReceiver::openWhenNoModal(const QString& path)
{
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [this, timer, path] {
        if (QApplication::activeModalWidget())
            return;
        // Stopped before the call: openProject may run a nested event loop, where a live timer
        // would open the path again.
        timer->stop();
        timer->deleteLater();
        openProject(path);
    });
    timer->start(ModalPollMs);
}
