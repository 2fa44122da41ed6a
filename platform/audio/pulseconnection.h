#pragma once

#include <QString>

#include <functional>

struct pa_context;
struct pa_mainloop;

namespace SoundCard {

qint64 steadyNowNs();

// What the sound server says about one device.
struct SinkInfo
{
    QString name;
    int channels = 0;
    int rate = 0; // frames a second the device runs at
    // The device's channel positions in its own order (the server's position numbers).
    int positions[32] = {};
    // The server sets the device's latency as its streams ask (timer-scheduled devices such as
    // the null sink and ALSA cards driven by the server's timer); such a device takes back audio
    // it has already taken from a stream when the stream rewrites it.
    bool dynamicLatency = false;
};

// One connection to the PulseAudio server on a main loop that the caller runs on its own
// thread. Every wait takes an absolute steady-clock deadline and a stop test, so nothing here
// waits on the server longer than the caller allows. Never starts a server of its own.
class PulseConnection
{
public:
    PulseConnection(pa_mainloop* loop, const QString& clientName);
    ~PulseConnection(); // disconnects

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects and waits for the server's answer; false with a translated reason.
    bool connect(qint64 deadlineNs, const std::function<bool()>& stop, QString& error);
    // The device's channel count and positions; empty name asks for the server's default device.
    bool sinkInfo(const QString& sinkName, qint64 deadlineNs, const std::function<bool()>& stop, SinkInfo& info,
                  QString& error);
    // False once the server has gone or refused the connection.
    bool alive() const;
    pa_context* context() const { return handle; }

    // Runs the main loop until `done` holds, the deadline passes or `stop` holds; true when
    // `done` held. Waits at most 50 ms per turn so a stop request is seen promptly even without
    // a wake-up.
    static bool runUntil(pa_mainloop* loop, const std::function<bool()>& done, qint64 deadlineNs,
                         const std::function<bool()>& stop);

private:
    pa_mainloop* loop;
    pa_context* handle = nullptr;
};

QString serverUnreachable();
QString serverTimeout();

}
