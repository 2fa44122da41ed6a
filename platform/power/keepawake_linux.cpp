#include "platform/power/keepawake.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDebug>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString loginService = QStringLiteral("org.freedesktop.login1");
const QString loginPath = QStringLiteral("/org/freedesktop/login1");
const QString loginInterface = QStringLiteral("org.freedesktop.login1.Manager");
// Suspend and hibernation, and the idle actions (blanking, locking, a sleep after idle time);
// "block" holds them off outright rather than only delaying them.
const QString blockedActions = QStringLiteral("sleep:idle");
const QString blockMode = QStringLiteral("block");

const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString screenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

QString connectionName(const QString& address, const char* bus, const void* owner)
{
    if (address.isEmpty())
        return {};
    return QStringLiteral("lumorin-keepawake-%1-%2").arg(QLatin1String(bus)).arg(quintptr(owner), 0, 16);
}

QDBusConnection connection(const QString& address, const QString& name, QDBusConnection::BusType standard)
{
    if (address.isEmpty())
        return standard == QDBusConnection::SystemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, name);
}

// The answer of one call, or an error message of our own when no bus is there to ask.
QDBusMessage ask(const QDBusConnection& bus, const QDBusMessage& call)
{
    if (!bus.isConnected())
        return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                     QStringLiteral("no bus (%1)").arg(bus.lastError().message()));
    return bus.call(call, QDBus::Block, KeepAwake::callTimeoutMs);
}

QString failure(const QDBusMessage& reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

}

KeepAwake::KeepAwake(const QString& who, const Buses& buses)
    : who(who)
    , buses(buses)
    , systemName(connectionName(buses.system, "system", this))
    , sessionName(connectionName(buses.session, "session", this))
{
}

KeepAwake::~KeepAwake()
{
    release();
    if (!systemName.isEmpty())
        QDBusConnection::disconnectFromBus(systemName);
    if (!sessionName.isEmpty())
        QDBusConnection::disconnectFromBus(sessionName);
}

void KeepAwake::request(const QString& why)
{
    if (active)
        return;
    active = true;
    QStringList missing;
    const QString sleep = blockSleep(why);
    if (!sleep.isEmpty())
        missing << QStringLiteral("the system may sleep (%1)").arg(sleep);
    const QString display = keepDisplay(why);
    if (!display.isEmpty())
        missing << QStringLiteral("the display may blank (%1)").arg(display);
    if (!missing.isEmpty())
        qWarning().noquote() << "Keep awake:" << missing.join(QStringLiteral("; "));
}

void KeepAwake::release()
{
    if (!active)
        return;
    active = false;
    // Closing the last copy of the descriptor is what ends the login manager's lock.
    if (lockFd >= 0) {
        ::close(lockFd);
        lockFd = -1;
    }
    const QString display = giveBackDisplay();
    if (!display.isEmpty())
        qWarning().noquote() << "Keep awake: the screen saver kept its inhibit (" + display + ")";
}

QString KeepAwake::blockSleep(const QString& why)
{
    QDBusMessage call = QDBusMessage::createMethodCall(loginService, loginPath, loginInterface, QStringLiteral("Inhibit"));
    call << blockedActions << who << why << blockMode;
    const QDBusMessage reply = ask(connection(buses.system, systemName, QDBusConnection::SystemBus), call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failure(reply);
    const auto lock = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    if (!lock.isValid())
        return QStringLiteral("the login manager handed back no lock");
    // Our own copy, closed on exec: an engine started during the run must not inherit the lock,
    // or one left running would keep the machine awake after the release.
    lockFd = ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (lockFd < 0)
        return QStringLiteral("the lock could not be kept: %1").arg(qt_error_string(errno));
    return {};
}

QString KeepAwake::keepDisplay(const QString& why)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverInterface, QStringLiteral("Inhibit"));
    call << who << why;
    const QDBusMessage reply = ask(connection(buses.session, sessionName, QDBusConnection::SessionBus), call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failure(reply);
    const QVariant answer = reply.arguments().value(0);
    if (answer.metaType() != QMetaType::fromType<uint>())
        return QStringLiteral("the screen saver handed back no cookie");
    cookie = answer.toUInt();
    return {};
}

QString KeepAwake::giveBackDisplay()
{
    if (!cookie)
        return {};
    QDBusMessage call =
        QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverInterface, QStringLiteral("UnInhibit"));
    call << *cookie;
    cookie.reset();
    const QDBusMessage reply = ask(connection(buses.session, sessionName, QDBusConnection::SessionBus), call);
    return reply.type() == QDBusMessage::ReplyMessage ? QString() : failure(reply);
}
