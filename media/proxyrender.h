#pragma once

#include "media/proxyfiltergraph.h"
#include "media/proxytoolrun.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class Engine;
class QLockFile;
class QTemporaryFile;

// Renders one linked cue of an engine into a proxy movie in the proxy cache (ProRes 4444 with
// alpha, 24-bit PCM at 48 kHz in the cue's layout) and stores the cue's "proxy" record. It
// probes each track with ffprobe, renders with ffmpeg and probes the result again, each run
// driven by process signals on the GUI thread, so the program stays responsive and nothing
// waits. The caller shows progress and offers cancel through the signals below; no widget is
// made here.
//
// One render per cache folder at a time (".render.lock", also across processes). The engine's
// cue changes only when the proxy is in place: then its "proxy" record alone is written, into
// the cue of the same id as it is at that moment, so edits made meanwhile survive. A failed or
// cancelled render leaves the cue, its old record and the old file as they were and no
// temporary file behind.
class ProxyRender : public QObject
{
    Q_OBJECT

public:
    enum class Phase { Idle, Probing, Rendering, Verifying };

    // Free space the cache's volume must keep while a render writes.
    static constexpr qint64 MinimumFreeBytes = 536870912;
    static constexpr int ProbeDeadlineMs = 45000;
    static constexpr int PruneIntervalMs = 500;

    // Renders the engine's selected cue, or its first when none is selected.
    explicit ProxyRender(Engine& engine, QObject* parent = nullptr);
    ~ProxyRender() override;

    // Checks the cue, takes the cache's lock and starts the first probe. False (with error())
    // when the render cannot begin; finished() then never comes.
    bool start();
    // Stops a running render; finished(false) with the cancel text follows.
    void cancel();

    bool running() const { return active; }
    Phase phase() const { return step; }
    // Progress of the render run: time written against the whole composition, 0 to 99.
    static int percent(qint64 writtenUs, qint64 compositionMs);
    int progress() const { return value; }
    QString label() const { return stage; }
    QString error() const { return failure; }
    QString outputPath() const { return finalPath; }

    // Runs a render to its end in a local event loop (self-checks and callers without their own
    // progress view). GUI thread only.
    static bool create(Engine& engine, QString* error);

signals:
    void labelChanged(const QString& text);
    void progressChanged(int value);
    void finished(bool ok);

private:
    struct Track
    {
        QJsonObject record;
        bool video = false;
    };

    bool prepare();
    bool takeLock();
    void chooseTracks();
    void probeNext();
    void onProbed(bool ok);
    bool acceptTrack(const Track& track, const QJsonObject& probe);
    void startRender();
    void onRenderLine(const QByteArray& line);
    void checkCacheDuringRender();
    void onRendered(bool ok);
    void verify();
    void onVerified(bool ok);
    void commit();
    void writeRecord();
    bool fail(const QString& message);
    void conclude(bool ok, const QString& message = QString());
    void setLabel(const QString& text);
    void setProgress(int percent);
    QString runFailure(const QString& german) const;
    QJsonObject presentCue() const;

    QPointer<Engine> engine;
    QJsonObject cue;
    QString cueId;
    QString ffmpeg;
    QString ffprobe;
    QByteArray key;
    QString folder;
    QString finalPath;
    QString oldPath;
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<QTemporaryFile> temporary;
    ProxyToolRun run;
    QTimer pruneTimer;
    QList<Track> tracks;
    int nextTrack = 0;
    std::unique_ptr<ProxyFilterGraph> graph;
    qint64 totalMs = 0;
    int width = 0;
    int height = 0;
    QString frameRate;
    bool videoTaken = false;
    bool overLimit = false;
    bool cancelled = false;
    bool active = false;
    Phase step = Phase::Idle;
    int value = 0;
    QString stage;
    QString failure;
};
