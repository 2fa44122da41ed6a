#pragma once

// A D-Bus daemon of the test's own: its own folder and socket, every name free to own and every
// call allowed, nothing else on it. The test stands it in for the machine's system bus and the
// session bus alike, and registers on it whatever services it needs.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the daemon and waits (up to 10 s) until it tells its address.
    bool start(QString* error);
    // The address clients connect to ("unix:path=…,guid=…"); empty before start.
    QString address() const { return busAddress; }

private:
    QTemporaryDir dir;
    QProcess daemon;
    QString busAddress;
};
