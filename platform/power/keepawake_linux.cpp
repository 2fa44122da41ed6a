#include "platform/power/keepawake.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDebug>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>

#include <algorithm>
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

// How long a service may still answer after we stopped waiting: an answer that comes that late
// may still hold something for us, which must then be kept or given back, not lost.
constexpr int lateAnswerMs = 25000;

// One call on its way, or an error of our own when no bus is there to ask.
QDBusPendingCall send(const QDBusConnection& bus, const QDBusMessage& call)
{
    if (!bus.isConnected())
        return QDBusPendingCall::fromCompletedCall(call.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.NoServer"), QStringLiteral("no bus (%1)").arg(bus.lastError().message())));
    return bus.asyncCall(call, lateAnswerMs);
}

// Waits for the answer no longer than the call deadline. The bus library takes answers in on a
// thread of its own, so this needs no event loop of the caller's.
bool answeredInTime(const QDBusPendingCall& pending)
{
    QDeadlineTimer deadline(KeepAwake::callTimeoutMs);
    while (!pending.isFinished()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

QString noAnswer()
{
    return QStringLiteral("no answer within %1 ms").arg(KeepAwake::callTimeoutMs);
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
    // An answer still on its way finds no one: what it holds goes with our bus connection.
    lateAnswers.clear();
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
    const QDBusPendingCall pending = send(connection(buses.system, systemName, QDBusConnection::SystemBus), call);
    if (!answeredInTime(pending)) {
        // A lock that comes late is still taken while the request stands; one that comes after
        // the release goes with its answer, which closes it.
        whenAnswered(pending, [this](const QDBusMessage& reply) {
            if (active && lockFd < 0 && reply.type() == QDBusMessage::ReplyMessage && keepLock(reply).isEmpty())
                qInfo().noquote() << "Keep awake: the login manager answered late; the system is kept from sleeping";
        });
        return noAnswer();
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failure(reply);
    return keepLock(reply);
}

QString KeepAwake::keepLock(const QDBusMessage& reply)
{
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
    const QDBusPendingCall pending = send(connection(buses.session, sessionName, QDBusConnection::SessionBus), call);
    if (!answeredInTime(pending)) {
        // A cookie that comes late is kept while the request stands and given back at once
        // otherwise: the screen saver would hold its inhibit until this program ends.
        whenAnswered(pending, [this](const QDBusMessage& reply) {
            const std::optional<quint32> late = cookieIn(reply);
            if (!late)
                return;
            if (active && !cookie) {
                cookie = late;
                qInfo().noquote() << "Keep awake: the screen saver answered late; the display is kept";
            } else {
                giveBack(*late);
            }
        });
        return noAnswer();
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failure(reply);
    cookie = cookieIn(reply);
    return cookie ? QString() : QStringLiteral("the screen saver handed back no cookie");
}

std::optional<quint32> KeepAwake::cookieIn(const QDBusMessage& reply)
{
    const QVariant answer = reply.arguments().value(0);
    if (reply.type() != QDBusMessage::ReplyMessage || answer.metaType() != QMetaType::fromType<uint>())
        return std::nullopt;
    return answer.toUInt();
}

void KeepAwake::giveBack(quint32 late)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverInterface, QStringLiteral("UnInhibit"));
    call << late;
    connection(buses.session, sessionName, QDBusConnection::SessionBus).send(call);
}

void KeepAwake::whenAnswered(const QDBusPendingCall& pending, std::function<void(const QDBusMessage&)> taken)
{
    auto* watcher = new QDBusPendingCallWatcher(pending);
    lateAnswers.emplace_back(watcher);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, watcher, taken = std::move(taken)] {
        taken(watcher->reply());
        const auto held = std::find_if(lateAnswers.begin(), lateAnswers.end(), [watcher](const auto& w) { return w.get() == watcher; });
        if (held != lateAnswers.end()) {
            held->release()->deleteLater();
            lateAnswers.erase(held);
        }
    });
}

QString KeepAwake::giveBackDisplay()
{
    if (!cookie)
        return {};
    QDBusMessage call =
        QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverInterface, QStringLiteral("UnInhibit"));
    call << *cookie;
    cookie.reset();
    const QDBusPendingCall pending = send(connection(buses.session, sessionName, QDBusConnection::SessionBus), call);
    if (!answeredInTime(pending))
        return noAnswer();
    const QDBusMessage reply = pending.reply();
    return reply.type() == QDBusMessage::ReplyMessage ? QString() : failure(reply);
}
