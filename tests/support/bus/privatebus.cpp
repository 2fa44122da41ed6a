/*
 * Writes a bus configuration into the object's temporary folder, runs dbus-daemon on it as a child
 * process and reads the address it prints on standard output. A failing step sets the error text
 * and returns false, and a daemon already running by then is left to the destructor. The socket
 * lies in the same folder as the configuration, so the folder has to outlast the daemon.
 */
#include "privatebus.h"

#include <QDeadlineTimer>
#include <QFile>

namespace {

QByteArray configuration(const QString& socket)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        + socket.toUtf8()
        + "</listen>\n"
          "  <auth>EXTERNAL</auth>\n"
          "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "  </policy>\n"
          "</busconfig>\n";
}

}

// Kills and reaps the daemon here, before the members go: they are destroyed in reverse order, the
// folder last.
PrivateBus::~PrivateBus()
{
    if (daemon.state() != QProcess::NotRunning) {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
}

bool PrivateBus::start(QString* error)
{
    if (!dir.isValid()) {
        *error = QStringLiteral("no folder for the bus");
        return false;
    }
    QFile config(dir.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write(configuration(dir.filePath(QStringLiteral("bus")))) < 0) {
        *error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // QFile buffers what is written, so the text must be flushed by closing before the daemon
    // opens the file by name.
    config.close();
    daemon.setProgram(QStringLiteral("dbus-daemon"));
    daemon.setArguments({ QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1") });
    // Its complaints as root (it cannot raise its descriptor limit) are kept beside it, not in
    // the test's output.
    daemon.setStandardErrorFile(dir.filePath(QStringLiteral("bus.log")));
    daemon.start(QIODevice::ReadOnly);
    if (!daemon.waitForStarted(10000)) {
        *error = QStringLiteral("dbus-daemon did not start: ") + daemon.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    // One wait may bring only part of the line, so this repeats until a whole line is there, the
    // daemon ends or the 10 s are used up.
    while (!daemon.canReadLine() && !deadline.hasExpired() && daemon.state() == QProcess::Running)
        daemon.waitForReadyRead(int(deadline.remainingTime()));
    busAddress = QString::fromUtf8(daemon.readLine()).trimmed();
    if (busAddress.isEmpty()) {
        *error = QStringLiteral("dbus-daemon told no address");
        return false;
    }
    return true;
}
