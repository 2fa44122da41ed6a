#pragma once

// The built show program, started headless on a project with the API on a free loopback port
// and a throw-away home, in the environment of the private sound server. It is killed when
// this object goes, whatever state it is in.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

class ShowProgram
{
public:
    ~ShowProgram();

    bool start(const QString& program, const QString& project, const QString& home, QProcessEnvironment environment, QString* error);
    void kill();
    // Stops the program for `ms` and lets it go on, as a machine that gives it no processor for
    // that long does.
    void hold(int ms);
    bool alive();
    // After the program ended: "crashed" or "ended with exit code N".
    QString exitNote() const;
    QString log() const;
    // The running program's process id, 0 when none runs.
    qint64 processId() const { return process.processId(); }

    quint16 port() const { return apiPort; }
    QByteArray token() const { return QByteArrayLiteral("audience-token"); }

    static quint16 freePort();

private:
    QProcess process;
    QString logPath;
    quint16 apiPort = 0;
};
