/*
 * Runs a PulseAudio daemon as a child process inside a temporary folder and steers clients to it
 * purely through environment variables. The constructor lays out the folder, start() launches the
 * daemon and waits until a real client gets an answer, and stop() ends it. The folder outlives the
 * daemon, so after a stop() the next start() brings the server back at the same socket path and
 * clients can keep their environment. The socket path appears in both environment() and start(),
 * and the two must agree.
 */
#include "privatesoundserver.h"

#include "monotonicclock.h"

#include <QDir>
#include <QFile>

#include <thread>

PrivateSoundServer::PrivateSoundServer()
{
    QDir(dir.path()).mkpath(QStringLiteral("run"));
    // A runtime directory has to belong to its user alone, mode 0700.
    QFile::setPermissions(dir.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile config(dir.filePath(QStringLiteral("client.conf")));
    if (config.open(QIODevice::WriteOnly))
        config.write("autospawn = no\n");
}

// Any name other than the 44.1 kHz sink gives 48000, unknown names included.
int PrivateSoundServer::rateOf(const QString& sink)
{
    return sink == QLatin1String(Stereo44kSink) ? 44100 : 48000;
}

PrivateSoundServer::~PrivateSoundServer()
{
    // The body runs before the members are destroyed, so the daemon is ended while its folder
    // still exists.
    stop();
}

// Works on its own copy of the variables and overrides those already set, so a caller's
// PULSE_SERVER cannot lead a client to another server.
QProcessEnvironment PrivateSoundServer::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    base.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir.filePath(QStringLiteral("run/pulse")));
    base.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + dir.filePath(QStringLiteral("native")));
    base.insert(QStringLiteral("PULSE_CLIENTCONFIG"), dir.filePath(QStringLiteral("client.conf")));
    base.insert(QStringLiteral("PULSE_STATE_PATH"), dir.filePath(QStringLiteral("state")));
    return base;
}

bool PrivateSoundServer::start(QString* error)
{
    // A second call while the daemon runs changes nothing and leaves the error text untouched.
    if (running())
        return true;
    QProcessEnvironment env = environment();
    // The daemon alone gets the temporary folder as its home, which keeps it off the user's own
    // PulseAudio settings. Clients keep their real home.
    env.insert(QStringLiteral("HOME"), dir.path());
    daemon.setProcessEnvironment(env);
    // Both streams append to one log, so neither overwrites the other and a restart keeps the
    // earlier output.
    daemon.setStandardOutputFile(dir.filePath(QStringLiteral("daemon.log")), QIODevice::Append);
    daemon.setStandardErrorFile(dir.filePath(QStringLiteral("daemon.log")), QIODevice::Append);
    const QString stereo = QStringLiteral("module-null-sink sink_name=%1 channels=2 rate=48000 sink_properties=device.description=AudienceStereo")
                               .arg(QLatin1String(StereoSink));
    const QString eight = QStringLiteral("module-null-sink sink_name=%1 channels=8 rate=48000 channel_map=%2 sink_properties=device.description=AudienceEight")
                              .arg(QLatin1String(EightChannelSink), QLatin1String(EightChannelMap));
    const QString stereo44k = QStringLiteral("module-null-sink sink_name=%1 channels=2 rate=44100 sink_properties=device.description=AudienceStereo44k")
                                  .arg(QLatin1String(Stereo44kSink));
    const QString socket = QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + dir.filePath(QStringLiteral("native"));
    // Staying in the foreground keeps the daemon the direct child that state() and terminate() act
    // on. It must not exit when idle or at a client's request, and -n skips the default script, so
    // just the modules listed here are loaded.
    daemon.start(QStringLiteral("pulseaudio"),
                 { QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                   QStringLiteral("--use-pid-file=no"), QStringLiteral("-n"), QStringLiteral("--load=") + stereo,
                   QStringLiteral("--load=") + eight, QStringLiteral("--load=") + stereo44k, QStringLiteral("--load=") + socket });
    // A started process does not yet answer on its socket, hence the second wait.
    if (!daemon.waitForStarted(10000) || !ready(15000)) {
        if (error) {
            QFile log(dir.filePath(QStringLiteral("daemon.log")));
            log.open(QIODevice::ReadOnly);
            *error = QStringLiteral("private PulseAudio server did not start: ") + QString::fromUtf8(log.readAll().right(2000));
        }
        // A daemon that runs but never answered is ended too, otherwise the next start() would
        // take it for a working one.
        stop();
        return false;
    }
    // The stereo sink is the system default output of every client.
    QProcess pactl;
    // Without these variables pactl would talk to the desktop's server and change its default
    // output.
    pactl.setProcessEnvironment(environment());
    pactl.start(QStringLiteral("pactl"), { QStringLiteral("set-default-sink"), QLatin1String(StereoSink) });
    pactl.waitForFinished(10000);
    return true;
}

// Polls with a real client request until it succeeds, and gives up early once the daemon has
// exited. The deadline is checked between attempts, so the last one can run past it by up to 5 s.
bool PrivateSoundServer::ready(int timeoutMs) const
{
    // Widened before multiplying: 15000 ms is 15,000,000,000 ns, more than an int holds.
    const qint64 deadline = MonotonicClock::nowNs() + qint64(timeoutMs) * 1000000;
    while (MonotonicClock::nowNs() < deadline && daemon.state() != QProcess::NotRunning) {
        QProcess pactl;
        pactl.setProcessEnvironment(environment());
        pactl.start(QStringLiteral("pactl"), { QStringLiteral("info") });
        if (pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void PrivateSoundServer::stop()
{
    // Makes repeated calls harmless, such as the destructor's after an explicit stop().
    if (daemon.state() == QProcess::NotRunning)
        return;
    daemon.terminate();
    if (!daemon.waitForFinished(5000)) {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
}

bool PrivateSoundServer::running() const
{
    return daemon.state() != QProcess::NotRunning;
}
