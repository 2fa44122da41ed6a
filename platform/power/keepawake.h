#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusMessage;
class QDBusPendingCall;
class QDBusPendingCallWatcher;

// Keeps the machine and its display awake while a long measurement runs: no suspend, no idle
// action, no screen blanking until the request is released. On this platform two requests stand
// for it, each on its own bus:
// - the system: a "block" inhibitor lock of the login manager (org.freedesktop.login1) on
//   "sleep:idle", held for as long as this program keeps open the descriptor the manager hands
//   back; the descriptor is not handed on to child processes, so an engine that outlives the
//   request does not keep the machine awake;
// - the display: an inhibit of the session's screen saver (org.freedesktop.ScreenSaver), held
//   until its cookie is given back.
// Either may be missing (no bus, no such service, a service that does not answer): what can be
// had is held, what cannot is said in one log line per request, and the run goes on. No call
// waits longer than callTimeoutMs, so a request or release never holds the calling thread long.
// A service that answers after that is still heard, through the owner thread's event loop: what
// it hands back is kept if the request still stands and given back otherwise.
// Not thread-safe: one owner thread (the tester's GUI thread).
class KeepAwake
{
public:
    static constexpr int callTimeoutMs = 500;

    // Bus addresses in the D-Bus form ("unix:path=…"); empty means the machine's standard system
    // and session bus.
    struct Buses
    {
        QString system;
        QString session;
    };

    // `who` names this program to the services and to the user who lists what keeps the machine
    // awake.
    explicit KeepAwake(const QString& who, const Buses& buses = {});
    // Releases what is still held.
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // Asks for both parts, giving `why` as the reason. Nothing while a request is held.
    void request(const QString& why);
    // Gives back whatever the last request holds. Nothing when none is held.
    void release();

    bool requested() const { return active; }
    // The login manager's lock is held (its descriptor open).
    bool sleepBlocked() const { return lockFd >= 0; }
    // The screen saver holds our cookie.
    bool displayKept() const { return cookie.has_value(); }

private:
    // Each takes its part; the reason it could not, or empty.
    QString blockSleep(const QString& why);
    QString keepDisplay(const QString& why);
    QString giveBackDisplay();
    QString keepLock(const QDBusMessage& reply);
    static std::optional<quint32> cookieIn(const QDBusMessage& reply);
    void giveBack(quint32 late);
    // Calls `taken` with the answer the call still gets.
    void whenAnswered(const QDBusPendingCall& pending, std::function<void(const QDBusMessage&)> taken);

    QString who;
    Buses buses;
    // Names of the connections made to the given addresses; the standard buses need none.
    QString systemName;
    QString sessionName;
    bool active = false;
    int lockFd = -1;
    std::optional<quint32> cookie;
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> lateAnswers;
};
