#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLocalServer;
class QLocalSocket;

// The running instance's side of the hand-off: every received line brings the window to the
// front; a project path is opened once no modal dialog is in the way.
class ActivationReceiver
{
public:
    // The window is the context of every connection; openProject is called with the path.
    ActivationReceiver(QLocalServer& server, QWidget& window, std::function<void(const QString&)> openProject);

    static constexpr int ModalPollMs = 150;

private:
    void accept();
    void readLine(QLocalSocket* socket);
    void openWhenNoModal(const QString& path);

    QLocalServer& server;
    QPointer<QWidget> window;
    std::function<void(const QString&)> openProject;
};
