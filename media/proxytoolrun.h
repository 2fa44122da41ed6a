#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

// One run of ffmpeg or ffprobe for a proxy render, driven by the process's signals on the GUI
// thread: nothing here waits. A run that does not start within 5 s, or that outlives its
// deadline, is killed; a kill that the process does not answer within 3 s still ends the run.
// Standard output is kept whole (probes) or handed on line by line (progress); standard error
// keeps its last 4096 characters for the error message. The tool ends with the program however
// the program ends, so no render goes on writing into the cache after a crash or a kill; runs
// are started on the GUI thread, which lives as long as the program.
class ProxyToolRun : public QObject
{
    Q_OBJECT

public:
    static constexpr int StartTimeoutMs = 5000;
    static constexpr int KillGraceMs = 3000;
    static constexpr int TailCharacters = 4096;

    explicit ProxyToolRun(QObject* parent = nullptr);
    ~ProxyToolRun() override;

    // `deadlineMs` 0: no deadline. `lines` true: standard output goes out through line()
    // instead of being kept.
    void start(const QString& program, const QStringList& arguments, int deadlineMs, bool lines);
    // Ends the run as failed; finished(false) follows once the process is gone.
    void kill();

    bool running() const { return active; }
    QByteArray output() const { return standardOutput; }
    QString errorTail() const { return tail; }
    void clearErrorTail() { tail.clear(); }
    void setErrorTail(const QString& text) { tail = text; }

signals:
    void line(const QByteArray& text);
    // true only for a normal exit with code 0 that nobody killed.
    void finished(bool ok);

private:
    void readOutput();
    void readError();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onProcessError(QProcess::ProcessError error);
    void end(bool ok);

    QProcess process;
    QTimer startTimer;
    QTimer deadline;
    QTimer killGrace;
    QByteArray standardOutput;
    QByteArray pendingLine;
    QString tail;
    bool splitLines = false;
    bool active = false;
    bool killed = false;
};
