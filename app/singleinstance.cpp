#include "app/singleinstance.h"

#include "app/commandline.h"
#include "app/i18n.h"
#include "platform/process/processlist.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMessageBox>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace {

constexpr int ConnectWaitMs = 400;
constexpr int WriteWaitMs = 500;
constexpr int StartingAttempts = 15;
constexpr int StartingConnectWaitMs = 100;
constexpr int StartingPauseMs = 80;
// Nobody may be at the screen to answer a box (a start by a show controller or a script, a
// remote session): it goes by itself, and the start ends as if it had been answered.
constexpr int MessageShownMs = 20000;

void defaultMessage(bool warning, const QString& text)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("Lumorin"), text,
                    QMessageBox::Ok);
    QTimer::singleShot(MessageShownMs, &box, [&box] { box.done(QMessageBox::Ok); });
    box.exec();
}

// The instance protocol is per user and home folder. Headless shows and check runs skip it by
// design and may run beside a GUI instance, so only another interactive run of the same name,
// user and home is taken for an older version that predates the protocol.
bool defaultOlderProcessRunning()
{
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    for (const ProcessList::Process& process : ProcessList::otherProcessesNamed(name)) {
        const CommandLine other(process.arguments);
        const bool sameHome = process.home.isEmpty() || QDir(process.home) == QDir(QDir::homePath());
        if (process.sameUser && sameHome && !other.has(QStringLiteral("--headless")) && !other.isCheckRun())
            return true;
    }
    return false;
}

} // namespace

SingleInstance::SingleInstance()
    : showMessage(defaultMessage)
    , olderProcessRunning(defaultOlderProcessRunning)
    , localServer(std::make_unique<QLocalServer>())
    , lock(std::make_unique<QLockFile>(lockPath()))
{
    lock->setStaleLockTime(0);
}

QString SingleInstance::serverName()
{
    const QByteArray digest = QCryptographicHash::hash(QDir::homePath().toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("Trevask-Lumorin-") + QString::fromLatin1(digest.left(16));
}

QString SingleInstance::serverAddress()
{
    const QString runtimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtimeFolder.isEmpty() ? serverName() : QDir(runtimeFolder).filePath(serverName());
}

QString SingleInstance::lockPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("gui-instance.lock"));
}

QByteArray SingleInstance::activationMessage(const QString& projectValue)
{
    const QString project = projectValue.isEmpty() ? QString() : QFileInfo(projectValue).absoluteFilePath();
    return QJsonDocument(QJsonObject { { QStringLiteral("project"), project } }).toJson(QJsonDocument::Compact) + '\n';
}

bool SingleInstance::handOff(int waitMs, const QByteArray& message)
{
    QLocalSocket socket;
    socket.connectToServer(serverAddress(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(waitMs))
        return false;
    socket.write(message);
    // Handed over only once the whole line has left for the running instance: an instance that
    // closes the connection, or stops reading, has not got it, and this start must go on as if
    // nobody listened.
    QDeadlineTimer deadline(WriteWaitMs);
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForBytesWritten(int(deadline.remainingTime()));
    return socket.bytesToWrite() == 0 && socket.state() == QLocalSocket::ConnectedState;
}

std::optional<int> SingleInstance::claim(const CommandLine& commandLine)
{
    if (commandLine.has(QStringLiteral("--headless")) || commandLine.isCheckRun())
        return std::nullopt;
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    const QByteArray message = activationMessage(commandLine.value(QStringLiteral("--project"), QString()));
    if (handOff(ConnectWaitMs, message)) {
        qInfo("Single instance: handed this start to the running instance");
        return 0;
    }
    if (lock->tryLock(0)) {
        if (olderProcessRunning()) {
            qWarning("Single instance: an older version of the program still runs; this start ends");
            showMessage(false, I18n::ui(QStringLiteral("Eine ältere Lumorin-Instanz läuft noch. Bitte dort das Projekt speichern und die Software beenden; anschliessend diese Version starten.")));
            return 0;
        }
        // Holding the lock means no instance listens: a socket file left by a run that died
        // would otherwise refuse every later start.
        QLocalServer::removeServer(serverAddress());
        localServer->setSocketOptions(QLocalServer::UserAccessOption);
        if (!localServer->listen(serverAddress())) {
            qCritical().noquote() << "Single instance: cannot listen on" << serverAddress() << ":"
                                  << localServer->errorString() << "; this start ends";
            showMessage(true, I18n::ui(QStringLiteral("Lumorin läuft bereits oder die Instanzsperre ist nicht verfügbar.")));
            return 3;
        }
        return std::nullopt;
    }
    // Another instance holds the lock but is not listening yet: it is still starting.
    for (int attempt = 0; attempt < StartingAttempts; ++attempt) {
        if (handOff(StartingConnectWaitMs, message)) {
            qInfo("Single instance: handed this start to the instance that was starting");
            return 0;
        }
        QThread::msleep(StartingPauseMs);
    }
    qWarning().noquote() << "Single instance: another instance holds" << lockPath()
                         << "but does not answer; this start ends";
    showMessage(false, I18n::ui(QStringLiteral("Lumorin läuft bereits. Bitte das bestehende Fenster verwenden.")));
    return 0;
}
