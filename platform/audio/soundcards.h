#pragma once

#include <QString>

#include <functional>
#include <memory>

// Playback streams on the machine's sound cards as the show program needs them: a stream on one
// device in float samples, at the device's own rate or at one the owner asks for, whose channel
// n is the device's channel n, pulled by a render function
// on the stream's own thread, that survives the sound server going away and coming back. One
// back end serves the process; platformSoundCards() picks it.
//
// Nothing here waits for the sound server on the caller's thread without a deadline: streams
// connect, reconnect and pull on their own threads, and the few calls that ask the server
// directly take a deadline.
namespace SoundCard {

inline constexpr int SampleRate = 48000;
inline constexpr int MaximumChannels = 8;
// The longest any call on a caller's thread waits for the sound server or a stream's thread.
inline constexpr int CallDeadlineMs = 200;

// Fills `frames` interleaved float frames of `channels` channels at `rate` frames a second into
// `out`: the stream's frames `frame` onwards (counted from 0 at the stream's start, on across
// reconnections; a reconnection may bring another rate, counted on in its frames), the first of
// which reaches the device's output at steady-clock time `playNs` (std::chrono::steady_clock,
// the monotonic clock, in nanoseconds). Frames follow on from the previous call, except after
// a rewrite was asked for: then the call renders frames that were rendered before (`frame` lies
// behind the end of what was written), and they replace the queued ones. Called on the stream's
// thread only; it must not block.
using Render = std::function<void(float* out, int frames, int channels, int rate, qint64 frame, qint64 playNs)>;

enum class State {
    Opening,          // connecting to the server, or the stream is starting
    Running,          // the device pulls
    WaitingForServer, // no sound server (any more): retried at an interval
    Failed,           // the server refused the stream (error() says why): retried at an interval
    Closed,           // close() was called
};

// Stable text of a state for statistics: "opening", "running", "waitingForServer", "failed", "closed".
QString stateName(State state);

struct StreamOptions
{
    QString sinkName;    // the sound server's name of the device; empty for its default device
    int channels = 0;    // 1..8 stream channels; 0 for every channel of the device, at most 8
    // Frames a second; 0 for the device's own rate, so that the server converts nothing and
    // every sample the device plays is one the render function placed.
    int rate = SampleRate;
    int latencyMs = 10;  // audio the stream keeps buffered ahead of the device
    QString name;        // shown by the sound server; also names the stream's thread
    Render render;
};

struct StreamStatus
{
    State state = State::Opening;
    QString error;               // translated reason of the last failure; empty while running
    int channels = 0;            // the stream's channel count once known, else 0
    int rate = 0;                // the stream's frames a second once known, else 0
    int deviceChannels = 0;      // the device's own channel count once known, else 0
    qint64 latencyUs = 0;        // how long a frame written now takes to reach the output (negative: late)
    quint64 renderedFrames = 0;  // frames rendered into the stream since it was created
    quint64 underruns = 0;       // times the device ran out of audio
    // The audio the stream keeps queued ahead of the device: the latency asked for in its
    // options, grown after underruns (back ends that cannot grow keep the one asked for).
    int queueMs = 0;
    quint64 connections = 0;     // times the stream has started running (1 after the first open)
    // How soon after now a rewrite can still change what the device plays; 0 while the stream
    // cannot rewrite its queued audio (not running, refused by the server, no such facility).
    qint64 rewriteMarginUs = 0;
    quint64 rewrites = 0;        // rewrites of queued audio the server took
    // How long the server lately took at most to take a rewrite once asked (the round trip of a
    // timing report asked right behind it, and of one asked now and then between rewrites): a
    // head placed closer ahead of the rewrite margin than this may already be playing when the
    // server replaces the queued audio, so rewriteForHead keeps that far beyond it. 0 while
    // nothing was measured.
    qint64 rewriteLagUs = 0;
    quint64 failedRewrites = 0;  // rewrites the server refused; the stream then stops rewriting
    // Frames a rewrite was asked to reach but could not, the device having played them or come
    // too close, by the stream's reckoning when it rewrote or by the server's report right after
    // it took the rewrite (a server that takes it late): audio meant for them (a GO's head) was cut.
    quint64 lateRewriteFrames = 0;
    // Opening, or open while the device has not yet taken a frame of it: a server may leave a
    // new stream waiting for a good part of a second, and what is placed on it meanwhile is never
    // heard. A failing stream is not pending: the show goes on without it.
    bool startPending = false;
};

class Stream
{
public:
    virtual ~Stream() = default; // closes like close()
    // Any thread; never waits for the server.
    virtual StreamStatus status() const = 0;
    // Any thread; never waits. The stream's frames from `frame` on have changed: the stream
    // renders them again, as far as they have not yet reached the device or come too close
    // to it (rewriteMarginUs), and the server replaces its queued ones. Does nothing while the
    // stream cannot rewrite. Frame 0 asks for all the stream can still rewrite; a later frame
    // that the stream can no longer reach counts in lateRewriteFrames.
    virtual void rewrite(qint64 frame) = 0;
    // Any thread; never waits. A rewrite as from frame 0, whose first frame the render function
    // is asked to take for the head of a new sound (a GO's): the earliest frame the stream can
    // still change, with room for the server's recent lag in taking rewrites (rewriteLagUs),
    // and none the server has already taken, by a timing report asked for then (the rewrite
    // waits a round trip or two for it). What of it the device had played by the time the
    // server took the rewrite counts in lateRewriteFrames. A stream without that reckoning
    // rewrites as from frame 0.
    virtual void rewriteForHead() { rewrite(0); }
    // After it returns the render function is never called again. Waits at most CallDeadlineMs
    // for the stream's thread to end; a thread stuck in the sound server is left to finish on
    // its own. Idempotent.
    virtual void close() = 0;
};

class System
{
public:
    virtual ~System() = default;
    // False with a translated reason when this machine has no sound server client at all.
    virtual bool available(QString* reason) const = 0;
    // Starts a stream; returns at once, the stream connects on its own thread.
    virtual std::unique_ptr<Stream> open(const StreamOptions& options) = 0;
    // The device's channel count as the sound server reports it, asked with a deadline; 0 with
    // a translated reason when the server does not answer in time or has no such device.
    virtual int deviceChannels(const QString& sinkName, int deadlineMs, QString* error) = 0;
};

// The process's back end: PulseAudio (also served by PipeWire's PulseAudio server), else one
// that has no devices and says why. Any thread.
std::shared_ptr<System> platformSoundCards();

// Puts another back end in place of the machine's (tests); a null pointer returns to the
// machine's own. Streams already open keep the back end that opened them.
void installPlatformSoundCards(std::shared_ptr<System> system);

// The rest of the show names a device by the lower-case hexadecimal text of its QAudioDevice id;
// with the PulseAudio back end of Qt that id is the sink name. Empty stays empty (the default).
QString sinkNameOfDevice(const QString& deviceText);
QString deviceOfSinkName(const QString& sinkName);

}
