#include "fakepowerservices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTimer>

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

struct FakePowerServices::State
{
    mutable QMutex mutex;
    bool answer = true;
    int answerAfterMs = 0;
    QList<QStringList> lockRequests;
    // Our end of each handed-out lock: it reads end-of-file once every copy of the other end is
    // closed.
    QList<int> lockEnds;
    QList<QStringList> displayRequests;
    QList<quint32> cookiesHeld;
    QList<quint32> cookiesReturned;
    quint32 nextCookie = 7001;
};

namespace {

bool heldEnd(int end)
{
    pollfd watch { end, POLLIN, 0 };
    return ::poll(&watch, 1, 0) == 0;
}

// What both stand-ins do with each Inhibit call they take: note its arguments and, set up as a
// hung service, keep the caller waiting for an answer that never comes; set up as a slow one,
// answer only after a while.
class RecordingService : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    explicit RecordingService(std::shared_ptr<FakePowerServices::State> state)
        : state(std::move(state))
    {
    }

protected:
    // With the state's mutex held. False when the call is to go unanswered.
    bool recordCall(QList<QStringList>& requests, const QStringList& arguments)
    {
        requests << arguments;
        if (state->answer)
            return true;
        setDelayedReply(true);
        return false;
    }

    // With the state's mutex held: the answer as it is to go, now or after the setup's delay.
    template<typename Answer>
    Answer answered(const Answer& answer)
    {
        if (state->answerAfterMs <= 0)
            return answer;
        setDelayedReply(true);
        const QDBusMessage reply = message().createReply(QVariant::fromValue(answer));
        QTimer::singleShot(state->answerAfterMs, this, [bus = connection(), reply] { bus.send(reply); });
        return {};
    }

    std::shared_ptr<FakePowerServices::State> state;
};

class FakeLoginManager : public RecordingService
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    using RecordingService::RecordingService;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        QMutexLocker lock(&state->mutex);
        if (!recordCall(state->lockRequests, { what, who, why, mode }))
            return {};
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        state->lockEnds << ends[0];
        // The descriptor object keeps a copy of its own, which goes with the sent answer.
        QDBusUnixFileDescriptor handed(ends[1]);
        ::close(ends[1]);
        return answered(handed);
    }
};

class FakeScreenSaver : public RecordingService
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    using RecordingService::RecordingService;

public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        QMutexLocker lock(&state->mutex);
        if (!recordCall(state->displayRequests, { application, reason }))
            return 0;
        state->cookiesHeld << state->nextCookie;
        return answered(state->nextCookie++);
    }

    void UnInhibit(uint cookie)
    {
        QMutexLocker lock(&state->mutex);
        if (state->cookiesHeld.removeOne(cookie))
            state->cookiesReturned << cookie;
        else
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown cookie"));
    }
};

}

FakePowerServices::FakePowerServices(const QString& busAddress, const Setup& setup)
    : state(std::make_shared<State>())
    , connectionName(QStringLiteral("fake-power-services-%1").arg(quintptr(this), 0, 16))
{
    state->answer = setup.answer;
    state->answerAfterMs = setup.answerAfterMs;
    thread.start();
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, connectionName);
    if (!bus.isConnected())
        return;
    names = true;
    const auto serve = [&](QObject* service, const QString& name, const QString& path) {
        service->moveToThread(&thread);
        services << service;
        // A stand-in of an earlier test may still be leaving the bus: this one takes over its name.
        names = names && bus.registerObject(path, service, QDBusConnection::ExportAllSlots)
            && bus.interface()->registerService(name, QDBusConnectionInterface::ReplaceExistingService,
                                                QDBusConnectionInterface::AllowReplacement)
                == QDBusConnectionInterface::ServiceRegistered;
        if (names)
            owned << name;
    };
    if (setup.loginManager)
        serve(new FakeLoginManager(state), QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"));
    if (setup.screenSaver)
        serve(new FakeScreenSaver(state), QStringLiteral("org.freedesktop.ScreenSaver"),
              QStringLiteral("/org/freedesktop/ScreenSaver"));
}

FakePowerServices::~FakePowerServices()
{
    // Given back before the answer, so that a test after this one meets no service of ours.
    QDBusConnection bus(connectionName);
    for (const QString& name : std::as_const(owned))
        bus.interface()->unregisterService(name);
    QDBusConnection::disconnectFromBus(connectionName);
    thread.quit();
    thread.wait();
    qDeleteAll(services);
    for (int end : std::as_const(state->lockEnds))
        ::close(end);
}

QList<QStringList> FakePowerServices::lockRequests() const
{
    QMutexLocker lock(&state->mutex);
    return state->lockRequests;
}

QList<QStringList> FakePowerServices::displayRequests() const
{
    QMutexLocker lock(&state->mutex);
    return state->displayRequests;
}

int FakePowerServices::locksHeld() const
{
    QMutexLocker lock(&state->mutex);
    return int(std::count_if(state->lockEnds.cbegin(), state->lockEnds.cend(), heldEnd));
}

// A copy of a lock is a descriptor of the other end of one of our pipes: the same pipe, open
// for writing.
int FakePowerServices::lockCopiesIn(qint64 pid) const
{
    QSet<QString> pipes;
    {
        QMutexLocker lock(&state->mutex);
        for (int end : std::as_const(state->lockEnds)) {
            struct stat status {};
            if (::fstat(end, &status) == 0)
                pipes << QStringLiteral("pipe:[%1]").arg(status.st_ino);
        }
    }
    const QString process = QStringLiteral("/proc/%1").arg(pid);
    int copies = 0;
    for (const QString& fd : QDir(process + QStringLiteral("/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] {};
        const QByteArray link = QFile::encodeName(process + QStringLiteral("/fd/") + fd);
        if (::readlink(link.constData(), target, sizeof target - 1) < 0 || !pipes.contains(QString::fromLatin1(target)))
            continue;
        QFile info(process + QStringLiteral("/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (line.startsWith("flags:") && (line.mid(6).trimmed().toInt(nullptr, 8) & O_ACCMODE) == O_WRONLY)
                ++copies;
        }
    }
    return copies;
}

QList<quint32> FakePowerServices::displayCookiesHeld() const
{
    QMutexLocker lock(&state->mutex);
    return state->cookiesHeld;
}

QList<quint32> FakePowerServices::displayCookiesReturned() const
{
    QMutexLocker lock(&state->mutex);
    return state->cookiesReturned;
}

#include "fakepowerservices.moc"
