#pragma once

// One headless show as an audience meets it: a private sound server, the sink the show plays
// into recorded from its monitor, the show program on a project of the given cues, and its
// status asked for every 20 ms throughout. Commands go through the HTTP API and are kept with
// their send and answer times on the monotonic clock. Every wait has a deadline; the program is
// killed at the end whatever state it is in.

#include "apiclient.h"
#include "monitorrecorder.h"
#include "privatesoundserver.h"
#include "showprogram.h"
#include "statuspoller.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QTemporaryDir>

#include <memory>

class ShowSession
{
public:
    struct SentCommand
    {
        QJsonObject body;
        ApiClient::Answer answer;
    };

    // One continuous recording of the sink (a new one starts after each server restart).
    struct Take
    {
        PcmRecording recording;
        RecordingClock clock;
        double msAt(qint64 frame) const { return double(frame) * 1000.0 / PcmRecording::Rate; }
        // Monotonic time at which the frame left the sink.
        qint64 frameNs(qint64 frame) const { return clock.frameNs(frame); }
    };

    ShowSession();
    ~ShowSession();

    QString folder() const { return dir.path(); }
    // A cue record as the program writes it after an import: the cue defaults plus an id, a
    // name and the media path relative to the project folder; `extra` keys win.
    static QJsonObject cue(const QString& mediaFile, qint64 durationMs, const QJsonObject& extra = {});
    // The device text of a sink of the private server, as a cue names it.
    static QString deviceOf(const QString& sink);

    bool open(const QString& program, const QJsonArray& cues, const QString& sink, int channels, QString* error);
    ApiClient::Answer command(const QJsonObject& body);
    // Ends the sound server, waits downMs, starts it again and records anew.
    bool restartServer(int downMs, QString* error);
    // Stops the program for `ms` (ShowProgram::hold); the spans held are kept.
    void holdProgram(int ms);
    // Stops polling and recording, notes whether the program is still running, kills it.
    void finish();

    const QList<SentCommand>& commands() const { return sent; }
    const QList<Take>& takes() const { return recorded; }
    // When each hold began and ended, on the monotonic clock.
    const QList<QPair<qint64, qint64>>& holds() const { return held; }
    QList<StatusPoller::Sample> polls() const { return poller ? poller->samples() : QList<StatusPoller::Sample>(); }
    bool survived() const { return programSurvived; }
    // How the program ended when it did not survive: "crashed" or its exit code.
    QString exitNote() const { return programExit; }
    QString programLog() const { return lastLog; }
    ApiClient api() const { return ApiClient(program.port(), program.token()); }

private:
    bool record(QString* error);
    void keepTake();

    QTemporaryDir dir;
    PrivateSoundServer server;
    MonitorRecorder recorder;
    ShowProgram program;
    std::unique_ptr<StatusPoller> poller;
    QString sinkName;
    int sinkChannels = 2;
    QList<SentCommand> sent;
    QList<Take> recorded;
    QList<QPair<qint64, qint64>> held;
    bool programSurvived = false;
    QString programExit;
    bool finished = false;
    QString lastLog;
};
