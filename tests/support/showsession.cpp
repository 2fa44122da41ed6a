/*
 * Sets up a show and collects what happened in it: takes, commands, holds and polls. open() brings
 * the parts up in order: project file, sound server, recorder, program, poller. finish() stops
 * polling and recording first, then notes the program's state and ends it, and stops the server
 * last. The project, the recordings and the program's home share one temporary folder.
 */
#include "showsession.h"

#include "monotonicclock.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <thread>

namespace {

QJsonObject cueDefaults()
{
    return { { "imageDurationMs", 10000 }, { "gainDb", 0 }, { "endAction", "Stop" }, { "audioDevice", "" }, { "outputId", "" },
             { "audioMode", "Stereo" }, { "leftChannel", 1 }, { "rightChannel", 2 }, { "preWaitMs", 0 }, { "postWaitMs", 0 },
             { "loopInfinite", true }, { "loopPlayCount", 1 }, { "loopCrossfadeEnabled", false }, { "loopCrossfadeMs", 1000 },
             { "loopEndAction", "Stop" }, { "videoEndAction", "Empty" } };
}

}

ShowSession::ShowSession() = default;

ShowSession::~ShowSession()
{
    finish();
}

QJsonObject ShowSession::cue(const QString& mediaFile, qint64 durationMs, const QJsonObject& extra)
{
    QJsonObject record = cueDefaults();
    record.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    record.insert(QStringLiteral("name"), QFileInfo(mediaFile).fileName());
    record.insert(QStringLiteral("mediaPath"), QFileInfo(mediaFile).fileName());
    record.insert(QStringLiteral("inMs"), 0);
    record.insert(QStringLiteral("outMs"), 0);
    record.insert(QStringLiteral("markers"), QJsonArray());
    record.insert(QStringLiteral("durationMs"), durationMs);
    // Inserted last, because insert() replaces the value of a key already present.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

QString ShowSession::deviceOf(const QString& sink)
{
    // Hex digits of the UTF-8 bytes: a sink named "ab" becomes "6162".
    return QString::fromLatin1(sink.toUtf8().toHex());
}

bool ShowSession::open(const QString& programPath, const QJsonArray& cues, const QString& sink, int channels, QString* error)
{
    sinkName = sink;
    sinkChannels = channels;
    const QJsonObject project { { "schemaVersion", 1 }, { "name", "Audience" }, { "outputs", QJsonArray() }, { "dmxPresets", QJsonArray() },
                                { "defaults", cueDefaults() }, { "cues", cues } };
    const QString projectPath = dir.filePath(QStringLiteral("Audience.lumorin"));
    QFile file(projectPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(project).toJson()) < 0) {
        *error = QStringLiteral("cannot write the project");
        return false;
    }
    // Closing writes out buffered data, so the program finds the whole project on disk.
    file.close();
    // The recorder runs before the program starts, so the take covers the show from its first
    // sound.
    if (!server.start(error) || !record(error))
        return false;
    if (!program.start(programPath, projectPath, dir.filePath(QStringLiteral("home")), server.environment(), error))
        return false;
    // Made only now because api() needs the port that program.start() chose.
    poller = std::make_unique<StatusPoller>(api(), 20);
    poller->start();
    return true;
}

bool ShowSession::record(QString* error)
{
    // Numbered after the takes already kept: the first is take1.f32, the one after a restart
    // take2.f32. keepTake() must therefore come before the next record(), or the name would
    // repeat.
    const QString file = dir.filePath(QStringLiteral("take%1.f32").arg(recorded.size() + 1));
    return recorder.start(server, sinkName, sinkChannels, file, error);
}

void ShowSession::keepTake()
{
    if (!recorder.started())
        return;
    recorder.stop();
    recorded.append({ recorder.recording(), recorder.clock() });
}

ApiClient::Answer ShowSession::command(const QJsonObject& body)
{
    const ApiClient::Answer answer = api().command(body, 5000);
    // Kept whatever the answer was, failures included.
    sent.append({ body, answer });
    return answer;
}

bool ShowSession::restartServer(int downMs, QString* error)
{
    // The program keeps running throughout, so it lives through the loss and return of its sound
    // server.
    server.stop();
    keepTake();
    std::this_thread::sleep_for(std::chrono::milliseconds(downMs));
    return server.start(error) && record(error);
}

void ShowSession::holdProgram(int ms)
{
    // Both times are taken outside the hold, so the span encloses the whole stop.
    const qint64 startNs = MonotonicClock::nowNs();
    program.hold(ms);
    held.append({ startNs, MonotonicClock::nowNs() });
}

void ShowSession::finish()
{
    if (finished)
        return;
    // Makes a second call do nothing, so the destructor can follow an explicit finish().
    finished = true;
    if (poller)
        poller->stop();
    keepTake();
    // Must be read before the kill below, which would make every program look as if it had not
    // survived.
    programSurvived = program.alive();
    if (!programSurvived)
        programExit = program.exitNote();
    lastLog = program.log();
    program.kill();
    server.stop();
}
