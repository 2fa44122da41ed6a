#pragma once

#include "video/alphavideodecoder.h"

#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

class ThreadedPlayer;
class QUrl;

// Keeps the alpha channel of movies that Qt's media backend flattens (see AlphaVideoDecoder).
// The player goes on loading, decoding, pacing, seeking and ending exactly as before, but into
// the follower's own pacing sink; the follower hands each of its frames on to the real sink.
// For a source that needs it, every frame the player presents is replaced, by its start time,
// with the same picture decoded here with its alpha, so seeks, pauses, loops and stops follow
// the player by themselves. Every other source passes through untouched.
//
// While the follower lives it holds the player's video sink slot: whoever sets the player's sink
// (the engine, the cue runtime, a check) sets the follower's target instead, taken over as the
// player announces it. The player has the pacing sink only while a target exists, so a player
// without a sink stays one. The follower must go before its player. A target's owner clears it
// through the player before its destruction begins (ThreadedPlayer::setVideoSink): the follower
// lets it go under `mutex`, so no delivery can reach it any more.
//
// Threads: the player's frames arrive on Qt's rendering thread; the probe and our own decoding
// run on the follower's "Alpha video" thread, started with the first source; everything else is
// on the GUI thread. `mutex` guards the target, the mode and the requests; deliveries to the
// target happen under it, so a frame of an earlier request can never follow a newer one.
// The destructor never waits for the thread: it raises `closing`, and the thread finishes its
// current step, closes its decoder and ends; its QThread object is deleted on the GUI thread
// once it has finished.
class AlphaVideoFollower
{
public:
    explicit AlphaVideoFollower(ThreadedPlayer* player);
    ~AlphaVideoFollower();
    AlphaVideoFollower(const AlphaVideoFollower&) = delete;
    AlphaVideoFollower& operator=(const AlphaVideoFollower&) = delete;

    // Whether the current source's frames are decoded here.
    bool decodingOwnFrames() const;
    // Frames replaced by our own, and frames passed on as the player made them because our
    // decoding failed (the picture stays visible, without alpha).
    quint64 replacedFrames() const { return state->replaced.load(); }
    quint64 fallbackFrames() const { return state->fallbacks.load(); }
    // Player frames whose request was replaced by a newer one before the decoder took it.
    quint64 supersededFrames() const { return state->superseded.load(); }

    // Live "Alpha video" threads, counted until each thread's object is gone. Diagnostics.
    static int liveWorkers();
    // Called on the worker before each probe; tests hold the worker busy with it.
    static void setProbeHookForTest(std::function<void()> hook);

private:
    enum class Mode { PassThrough, Probing, Own };

    // Latest-only: a request not yet taken is replaced by a newer one (counted in `superseded`).
    struct Request
    {
        QVideoFrame frame;
        quint64 serial = 0;
        bool pending = false;
    };

    // Everything the worker touches. The worker holds it too, so the follower can go without
    // waiting for a probe or a decode to finish: the worker sees `closing` and ends on its own.
    struct State
    {
        void playerFrame(const QVideoFrame& frame);
        void requestLocked(const QVideoFrame& frame);
        void deliverLocked(const QVideoFrame& frame);
        void run();
        void probe(const QString& path, quint64 source);
        void serve(const Request& request);

        mutable QMutex mutex;
        QWaitCondition wake;
        // Written on the GUI thread under the mutex; read there freely, elsewhere under the mutex.
        QVideoSink* target = nullptr;
        Mode mode = Mode::PassThrough;
        bool closing = false;
        // `closing` for the decoder's file reads, which run without the lock.
        std::atomic<bool> stopping{false};
        // Raised by every source change; a probe answer for an older source is dropped.
        quint64 sourceSerial = 0;
        QString probePath;
        bool probePending = false;
        // Raised when the picture starts over (a cleared frame, a new source or target); a picture
        // decoded for a request from before is dropped. Newer frames do not drop older results, so
        // a decoder slower than the frame rate still shows every picture it finishes, in order.
        quint64 clearSerial = 0;
        QVideoFrame held;
        Request request;
        bool warned = false;

        // Worker thread only.
        AlphaVideoDecoder decoder;

        std::atomic<quint64> replaced{0};
        std::atomic<quint64> fallbacks{0};
        std::atomic<quint64> superseded{0};
    };

    void adoptSink();
    void sourceChanged(const QUrl& source);
    void startWorker();

    QPointer<ThreadedPlayer> player;
    const std::shared_ptr<State> state = std::make_shared<State>();
    QVideoSink pacing;
    bool workerStarted = false;
    QMetaObject::Connection outputConnection;
    QMetaObject::Connection sourceConnection;
    QMetaObject::Connection targetConnection;
};
