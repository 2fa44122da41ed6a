#pragma once

#include "engine/engine.h"
#include "measure/benchmarkframes.h"
#include "runtime/runtimeoutputs.h"
#include "selfcheck/cueoutputsmedia.h"
#include "video/videocanvas.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

// The route run of the cue outputs check: two cues on two NDI outputs, "A" (the movie looping
// three times with crossfades, 7.1 audio and a low-pass effect) and "B" (the tone), through
// output routes driven the way the main window drives them. It counts what reaches each route,
// calls the routes' audio entry from a second thread while the GUI thread is inside the route
// update, opens the media import dialog over the output for a moment, and writes every route's
// statistics with its own findings to "cue-outputs-test.json" in the working folder.
class CueOutputsRouteRun
{
public:
    struct Options
    {
        bool delayedLoopStart = false;
        bool disableAudioStartCatchup = false;
        // Absent "--cue-outputs-no-dialog-control": the run opens the dialog itself.
        bool dialogControl = true;

        static Options fromArguments(const QStringList& arguments);
    };

    // How long cue A may take to play its three passes to the end before the run is judged.
    static constexpr int RunDeadlineMs = 6000;
    // How long the frame probe holds the route update up for its audio call on the other thread.
    static constexpr int ProbeDeadlineMs = 200;

    CueOutputsRouteRun(const CueOutputsMedia::Files& media, const QString& folder, const Options& options);
    ~CueOutputsRouteRun();
    CueOutputsRouteRun(const CueOutputsRouteRun&) = delete;
    CueOutputsRouteRun& operator=(const CueOutputsRouteRun&) = delete;

    // 0 or the code of the first failing finding (352 to 358, 367, 371, 372, 374).
    int run();

    // The canvas whose sink the next stage plays into; lives as long as the run.
    VideoCanvas& canvas() { return *shown; }

    // The judgement of one route record: 0, 353 (too little reached it) or 355 (route A's audio
    // not in eight channels, or its pictures drawn without the transition cache counting).
    static int judgeRoute(const QJsonObject& record);

private:
    void build(const CueOutputsMedia::Files& media);
    void connectSteps();
    void routeStep();
    void frameProbe(const QString& outputId, const QVideoFrame& frame, qint64 timeUs);
    void dialogStep();
    void finishSteps();
    void requestRouteStep();
    QJsonArray reportRecords(const QJsonArray& routes);
    int judge(const QJsonArray& routes, bool aRunning, bool bRunning) const;
    qint64 framesCounted(const QString& outputId);

    const Options options;
    const QString folder;
    // Declared so that the routes go first, then the engine, then the canvas its sink lives in.
    std::unique_ptr<VideoCanvas> shown;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<RuntimeOutputs> outputs;

    QMap<QString, BenchmarkFrames> frameCounters;
    QSet<QString> loopSourceIds;
    QJsonArray timingEvents;
    qint64 lastMissing = -1;
    std::thread probeThread;
    std::atomic_bool probeDone { false };
    bool probeStarted = false;
    bool probeFinished = false;
    QElapsedTimer elapsed;
    quint64 modalFrames = 0;
    bool dialogReturned = false;
    qint64 dialogStart = -1;
    qint64 dialogFinish = -1;
    // The steps run only between the start of the cues and the run's end.
    bool stepping = false;
    // One route step asked of the GUI thread by the audio tap and not yet run.
    std::atomic_bool stepPending { false };
};
