#pragma once

// Stand-ins for the login manager (org.freedesktop.login1) and the session's screen saver
// (org.freedesktop.ScreenSaver) on a test's private bus. They answer from a thread of their own,
// so that code on the test's thread may call them and wait for the answer. They record what
// they are asked, and watch a lock they hand out as the real login manager does: it lasts until
// the last copy of its descriptor, in whatever process, is closed.

#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <memory>

class FakePowerServices
{
public:
    struct Setup
    {
        bool loginManager = true;
        bool screenSaver = true;
        // Take the calls but never answer them, as a hung service does.
        bool answer = true;
        // Answer this long after the call, as a slow service does.
        int answerAfterMs = 0;
    };

    FakePowerServices(const QString& busAddress, const Setup& setup);
    ~FakePowerServices();
    FakePowerServices(const FakePowerServices&) = delete;
    FakePowerServices& operator=(const FakePowerServices&) = delete;

    // Both services of the setup own their names on the bus.
    bool registered() const { return names; }

    // The arguments of every Inhibit call each service took, in order.
    QList<QStringList> lockRequests() const;
    QList<QStringList> displayRequests() const;
    // Locks handed out that are still held somewhere.
    int locksHeld() const;
    // Copies of the locks' descriptors that process `pid` holds open.
    int lockCopiesIn(qint64 pid) const;
    // Screen-saver cookies handed out and not given back, and those given back.
    QList<quint32> displayCookiesHeld() const;
    QList<quint32> displayCookiesReturned() const;

    struct State;

private:
    std::shared_ptr<State> state;
    QThread thread;
    // Served on the thread; deleted once it has ended.
    QList<QObject*> services;
    QString connectionName;
    QStringList owned;
    bool names = false;
};
