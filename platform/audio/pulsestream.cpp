#include "platform/audio/pulsestream.h"

#include "app/i18n.h"
#include "platform/audio/playtimereports.h"
#include "platform/audio/pulseconnection.h"
#include "platform/audio/pulserewritelag.h"
#include "platform/system/priorityinheritancemutex.h"
#include "platform/system/realtimethread.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

namespace SoundCard {

namespace {

constexpr qint64 NoRewrite = std::numeric_limits<qint64>::max();

}

// What the owner and the stream's thread share. The thread keeps it alive, so a thread left to
// finish on its own after close() never touches freed memory.
struct PulseStream::Shared
{
    StreamOptions options; // without the render function, which lives in `render`
    // Guards status, loop and finished. Both locks are shared with the stream's real-time
    // thread: a holder it waits for runs at its priority.
    mutable PriorityInheritanceMutex mutex;
    std::condition_variable_any changed;
    StreamStatus status;
    pa_mainloop* loop = nullptr;
    bool finished = false;
    std::atomic<bool> stop{false};
    // The earliest stream frame a rewrite was asked for since the last one, NoRewrite when none.
    std::atomic<qint64> rewriteFrom{NoRewrite};
    // A rewrite that places a head at its first frame was asked (rewriteForHead).
    std::atomic<bool> headAsked{false};
    // Stream thread only: frames written in the sessions before the current one.
    qint64 earlierFrames = 0;
    // Held while the render function runs; close() clears `render` under it.
    PriorityInheritanceMutex renderMutex;
    Render render;

    // Has the stream's thread look at what was asked of it.
    void wake()
    {
        std::lock_guard lock(mutex);
        if (loop)
            pa_mainloop_wakeup(loop);
    }

    void setState(State state, const QString& error = {})
    {
        std::lock_guard lock(mutex);
        status.state = state;
        status.error = error;
        if (state != State::Running)
            status.startPending = false;
        if (state == State::Running)
            ++status.connections;
        else
            status.rewriteMarginUs = 0;
    }
};

namespace {

QString streamRefused(pa_context* context)
{
    return I18n::ui(QStringLiteral("Soundserver lehnt den Ausgabestrom ab: %1"))
        .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
}

QString serverGone()
{
    return I18n::ui(QStringLiteral("Soundserver beendet; warte auf ihn"));
}

// One connection's life of the stream: open, pull until something fails or close() asks, and
// tear down. A new session starts for every retry.
class Session
{
public:
    Session(PulseStream::Shared& shared, pa_mainloop* loop)
        : shared(shared)
        , loop(loop)
        , connection(loop, shared.options.name)
    {
    }

    ~Session()
    {
        shared.earlierFrames += writtenFrames;
        for (const Probe& probe : probes) {
            pa_operation_cancel(probe.operation);
            pa_operation_unref(probe.operation);
        }
        if (!stream)
            return;
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    void run()
    {
        QString error;
        SinkInfo sink;
        if (!connection.connect(openDeadline(), stopping, error)) {
            shared.setState(State::WaitingForServer, error);
            return;
        }
        if (!connection.sinkInfo(shared.options.sinkName, openDeadline(), stopping, sink, error)) {
            shared.setState(connection.alive() ? State::Failed : State::WaitingForServer, error);
            return;
        }
        rewinds = sink.dynamicLatency;
        {
            std::lock_guard lock(shared.mutex);
            shared.status.startPending = true;
        }
        if (!open(sink, error)) {
            shared.setState(connection.alive() ? State::Failed : State::WaitingForServer, error);
            return;
        }
        shared.setState(State::Running);
        pull();
    }

private:
    qint64 openDeadline() const { return steadyNowNs() + qint64(PulseStream::OpenDeadlineMs) * 1000000; }

    bool open(const SinkInfo& sink, QString& error)
    {
        channels = shared.options.channels > 0 ? std::min(shared.options.channels, MaximumChannels)
                                               : std::min(sink.channels, MaximumChannels);
        rate = shared.options.rate > 0 ? shared.options.rate : (sink.rate > 0 ? sink.rate : SampleRate);
        reports = PlayTimeReports(rate);
        {
            std::lock_guard lock(shared.mutex);
            shared.status.channels = channels;
            shared.status.deviceChannels = sink.channels;
            shared.status.rate = rate;
        }
        const pa_sample_spec spec = sampleSpec();
        // Channels go to the device by number (no remapping flag below); the positions only
        // label them. Over the device's full width its own labels are taken, so even a server
        // that ignored the flag would place channel n on device channel n.
        pa_channel_map map{};
        if (channels == sink.channels) {
            map.channels = uint8_t(channels);
            for (int i = 0; i < channels; ++i)
                map.map[i] = pa_channel_position_t(sink.positions[i]);
        } else {
            pa_channel_map_init_extend(&map, unsigned(channels), PA_CHANNEL_MAP_AUX);
        }
        stream = pa_stream_new(connection.context(), shared.options.name.toUtf8().constData(), &spec, &map);
        if (!stream) {
            error = streamRefused(connection.context());
            return false;
        }
        pa_stream_set_write_callback(stream, &Session::writeRequested, this);
        pa_stream_set_underflow_callback(stream, &Session::underflow, this);
        const pa_buffer_attr attributes = bufferAttributes(queueMs());
        // Never moved to another device when this one goes: a card's routing means nothing on
        // another card.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NO_REMAP_CHANNELS
                                             | PA_STREAM_NO_REMIX_CHANNELS | PA_STREAM_INTERPOLATE_TIMING
                                             | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
        const QByteArray device = shared.options.sinkName.toUtf8();
        if (pa_stream_connect_playback(stream, device.isEmpty() ? nullptr : device.constData(), &attributes, flags,
                                       nullptr, nullptr)
            < 0) {
            error = streamRefused(connection.context());
            return false;
        }
        const auto settled = [this] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state) || !connection.alive();
        };
        const bool answered = PulseConnection::runUntil(loop, settled, openDeadline(), stopping);
        if (pa_stream_get_state(stream) == PA_STREAM_READY && connection.alive()) {
            lastRequestNs = steadyNowNs();
            return true;
        }
        error = answered ? streamRefused(connection.context()) : serverTimeout();
        return false;
    }

    pa_sample_spec sampleSpec() const { return { PA_SAMPLE_FLOAT32NE, uint32_t(rate), uint8_t(channels) }; }

    // What the server keeps queued for the stream: `latencyMs` of audio ahead of the device.
    // No pre-buffering: the stream starts at once and never stops on an underrun, so the
    // device's clock runs on through a gap and what we render stays on its timeline (the part
    // of a late block that lies in the past is skipped by the server).
    pa_buffer_attr bufferAttributes(int latencyMs) const
    {
        const pa_sample_spec spec = sampleSpec();
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(latencyMs) * 1000, &spec));
        attributes.prebuf = 0;
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = uint32_t(-1);
        return attributes;
    }

    int queueMs() const
    {
        std::lock_guard lock(shared.mutex);
        return shared.status.queueMs;
    }

    // The device ran dry: the server asked for audio, or this thread wrote it, later than the
    // queue lasted. Once the device plays the stream (a stream still starting may run dry
    // before its first write arrives, which says nothing of the machine), the queue doubles up
    // to LongestLatencyMs, for this session and the ones after it. One hold-up runs the device
    // dry several times over while the first audio after it trickles in: the queue grows again
    // only once it has had the time to fill.
    void ranDry()
    {
        const qint64 nowNs = steadyNowNs();
        int grown = 0;
        {
            std::lock_guard lock(shared.mutex);
            ++shared.status.underruns;
            const int queue = shared.status.queueMs;
            if (shared.status.startPending || queue >= PulseStream::LongestLatencyMs || nowNs < grownNs + qint64(queue) * 1000000)
                return;
            grown = std::min(PulseStream::LongestLatencyMs, queue * 2);
            shared.status.queueMs = grown;
        }
        grownNs = nowNs;
        const pa_buffer_attr attributes = bufferAttributes(grown);
        if (pa_operation* operation = pa_stream_set_buffer_attr(stream, &attributes, nullptr, nullptr))
            pa_operation_unref(operation);
    }

    void pull()
    {
        const auto broken = [this] {
            return !connection.alive() || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))
                || steadyNowNs() - lastRequestNs > qint64(PulseStream::StallMs) * 1000000;
        };
        const auto due = [this, &broken] {
            return broken() || shared.rewriteFrom.load() != NoRewrite || shared.headAsked.load();
        };
        while (!shared.stop) {
            if (!PulseConnection::runUntil(loop, due, steadyNowNs() + 1000000000, stopping))
                continue;
            if (broken())
                break;
            rewrite();
        }
        if (shared.stop)
            return;
        if (!connection.alive())
            shared.setState(State::WaitingForServer, serverGone());
        else if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            shared.setState(State::Failed, streamRefused(connection.context()));
        else
            shared.setState(State::Failed, serverTimeout());
    }

    static void writeRequested(pa_stream*, size_t bytes, void* userdata)
    {
        static_cast<Session*>(userdata)->write(bytes);
    }

    static void underflow(pa_stream*, void* userdata)
    {
        static_cast<Session*>(userdata)->ranDry();
    }

    // The timing report that our frames are placed by, once the server has sent one that counts
    // them. Each new report the server sends is offered to `reports`; one held back there has the
    // server asked for the next at once, so that a move of the device is followed within a round
    // trip and a wrong report is gone as soon.
    const PlayTimeReports::Report* timingReport()
    {
        if (const pa_timing_info* timing = serverReport()) {
            const qint64 stampUs = qint64(timing->timestamp.tv_sec) * 1000000 + timing->timestamp.tv_usec;
            if (stampUs != offeredStampUs) {
                offeredStampUs = stampUs;
                if (reports.offer({ reportSteadyNs(*timing), qint64(timing->sink_usec) * 1000, readFrames(*timing) }))
                    askForTimingReport();
            }
        }
        return reports.inUse();
    }

    // The server's last timing report as it came, when it has sent one that counts our frames.
    const pa_timing_info* serverReport() const
    {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        if (timing && !timing->read_index_corrupt && (timing->timestamp.tv_sec != 0 || timing->timestamp.tv_usec != 0))
            return timing;
        return nullptr;
    }

    void askForTimingReport()
    {
        if (pa_operation* operation = pa_stream_update_timing_info(stream, nullptr, nullptr))
            pa_operation_unref(operation);
    }

    // The report's time, taken on the wall clock, on the steady clock.
    static qint64 reportSteadyNs(const pa_timing_info& timing)
    {
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        const qint64 wallToSteady = steadyNowNs() - (qint64(wall.tv_sec) * 1000000000 + wall.tv_nsec);
        return qint64(timing.timestamp.tv_sec) * 1000000000 + qint64(timing.timestamp.tv_usec) * 1000 + wallToSteady;
    }

    qint64 readFrames(const pa_timing_info& timing) const
    {
        return timing.read_index / qint64(channels * sizeof(float));
    }

    // When the next frame written reaches the output. Read from the timing report in use: the
    // frame at the server's read index plays once the device has played what it holds (sink
    // latency), and ours follows after everything queued between the two. That stays put to a
    // fraction of a millisecond from report to report, where the interpolated latency drifts by
    // milliseconds per second and swings with each request. Before the first report the
    // interpolated latency stands in, and before that the target latency. Earlier than now after
    // an underrun: the device has already played past it.
    qint64 playTimeNs(qint64 nowNs)
    {
        if (timingReport())
            return reports.playNs(writtenFrames);
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &usec, &negative) == 0)
            return nowNs + (negative ? -qint64(usec) : qint64(usec)) * 1000;
        return nowNs + qint64(queueMs()) * 1000000;
    }

    // How soon after now a rewrite still changes what plays, 0 when the stream cannot rewrite.
    // A device that takes back what it holds lets a rewrite reach to just ahead of its play
    // position; any other keeps what it has taken, so a rewrite reaches only what the server
    // still queues, behind everything the device holds.
    qint64 rewriteMarginUs(const PlayTimeReports::Report& timing) const
    {
        if (rewritesRefused)
            return 0;
        const qint64 marginUs = qint64(PulseStream::RewriteMarginMs) * 1000;
        return rewinds ? marginUs : marginUs + timing.latencyNs / 1000;
    }

    // The session frame a rewrite starts at: the first one that plays later than the margin
    // from now, by the timing report in use (the frame at the read index plays once the device
    // has played what it holds).
    qint64 firstRewritableFrame(const PlayTimeReports::Report& timing, qint64 nowNs) const
    {
        const qint64 aheadNs = nowNs + rewriteMarginUs(timing) * 1000 - timing.steadyNs - timing.latencyNs;
        const qint64 frames = aheadNs * rate / 1000000000;
        return timing.readFrame + std::max<qint64>(0, frames + 1);
    }

    // Where a rewrite for a head begins: beyond the first rewritable frame by half as much again
    // as the server lately took to take what it was sent (at most HeadRoomLimitMs), so that the
    // device has not played into the head by the time the server has taken it; inside what was
    // written, so that the head goes into this rewrite. The half is for the device: a sink whose
    // thread was held up as long renders what it owes at once and then cannot take back as much
    // as it otherwise could (a lag of 20 ms cut up to 10 ms more off heads placed only the lag
    // beyond the margin).
    qint64 headFrame(const PlayTimeReports::Report& timing, qint64 nowNs) const
    {
        const qint64 roomUs = std::min(lag.highUs(nowNs) * 3 / 2, qint64(PulseStream::HeadRoomLimitMs) * 1000);
        const qint64 first = firstRewritableFrame(timing, nowNs);
        return std::max(first, std::min(first + roomUs * rate / 1000000, writtenFrames - 1));
    }

    // A rewrite for a head waits for a timing report asked for right then, and is made when it
    // comes (placeHead); rewrites asked meanwhile join it. Any other is made at once.
    void rewrite()
    {
        pending.from = std::min(pending.from, shared.rewriteFrom.exchange(NoRewrite));
        pending.head = shared.headAsked.exchange(false) || pending.head;
        if (pending.placing)
            return;
        if (pending.head && askReport(-1, true)) {
            pending.placing = true;
            return;
        }
        rewriteNow(0);
    }

    // Makes the rewrites asked: a head's first, so that its first frame is the one the render
    // places the head at, then any other asked meanwhile, from where it would have started alone.
    // Folded into the head's, another would have lost what it brought to the frames between its
    // own first frame and the head's (up to the room a head keeps for the server's lag), and
    // counted them as cut though it could still reach them.
    void rewriteNow(qint64 untaken)
    {
        const PendingRewrite asked = pending;
        pending = {};
        const PlayTimeReports::Report* timing = timingReport();
        if (!timing || rewritesRefused)
            return;
        const qint64 nowNs = steadyNowNs();
        qint64 rewrittenFrom = writtenFrames;
        if (asked.head)
            rewrittenFrom = rewriteForHead(*timing, nowNs, untaken);
        if (asked.from != NoRewrite)
            rewriteFrom(asked.from, *timing, nowNs, rewrittenFrom);
    }

    // A head goes no earlier than session frame `untaken`, the first one the server had not yet
    // taken from the stream. Returns the first frame rewritten.
    qint64 rewriteForHead(const PlayTimeReports::Report& timing, qint64 nowNs, qint64 untaken)
    {
        const qint64 from = std::max(headFrame(timing, nowNs), std::min(untaken, writtenFrames - 1));
        return writeAgain(from, nowNs, from) ? from : writtenFrames;
    }

    // A rewrite asked from stream frame `asked`; frames from `rewrittenFrom` on were rendered
    // again just now, with all that was asked.
    void rewriteFrom(qint64 asked, const PlayTimeReports::Report& timing, qint64 nowNs, qint64 rewrittenFrom)
    {
        const qint64 wanted = std::min(asked - shared.earlierFrames, writtenFrames);
        const qint64 from = std::max({ wanted, firstRewritableFrame(timing, nowNs),
                                       writtenFrames - qint64(PulseStream::RewriteLimitMs) * rate / 1000 });
        // A rewrite asked from frame 0 takes all it can (a pause, a source gone); one asked from
        // a later frame was for audio meant there, and what it cannot reach is cut.
        if (asked > 0 && from > wanted) {
            std::lock_guard lock(shared.mutex);
            shared.status.lateRewriteFrames += quint64(from - wanted);
        }
        if (from < rewrittenFrom)
            writeAgain(from, nowNs, asked > 0 ? from : -1);
    }

    // Renders the written frames from session frame `from` on again and has the server put them
    // in place of the queued ones: a relative seek back over them, so that the write index ends
    // where it was and the next write request follows on. `meant`: the first frame of audio meant
    // there, whose cut the report asked behind the rewrite counts, or -1. False when nothing was
    // rewritten.
    bool writeAgain(qint64 from, qint64 nowNs, qint64 meant)
    {
        if (from >= writtenFrames || rewritesRefused)
            return false;
        const int frames = int(writtenFrames - from);
        rewritten.resize(size_t(frames) * size_t(channels));
        const qint64 playNs = playTimeNs(nowNs) - qint64(frames) * 1000000000 / rate;
        render(rewritten.data(), frames, from, playNs);
        const size_t bytes = rewritten.size() * sizeof(float);
        const bool taken = pa_stream_write(stream, rewritten.data(), bytes, nullptr, -int64_t(bytes), PA_SEEK_RELATIVE) == 0;
        rewritesRefused = !taken;
        if (taken)
            askReport(meant);
        std::lock_guard lock(shared.mutex);
        if (taken) {
            ++shared.status.rewrites;
        } else {
            ++shared.status.failedRewrites;
            shared.status.rewriteMarginUs = 0;
        }
        return taken;
    }

    // Asks the server for a timing report right away: its round trip tells how long the server
    // takes to take what it is sent, and after a rewrite for audio meant from session frame
    // `head` on (-1 for none), where the device was once the server had taken it.
    // `placesHead`: the answer makes the head rewrite that waits for it.
    bool askReport(qint64 head, bool placesHead = false)
    {
        pa_operation* operation = pa_stream_update_timing_info(stream, &Session::reported, this);
        if (!operation)
            return false;
        lastProbeNs = steadyNowNs();
        probes.push_back(Probe { operation, lastProbeNs, head, writtenFrames, placesHead });
        return true;
    }

    static void reported(pa_stream*, int success, void* userdata)
    {
        static_cast<Session*>(userdata)->takeReport(success != 0);
    }

    // Reports come back in the order they were asked. The device had played up to the report's
    // read index less what it holds; a head it had already played into was cut in the server,
    // where the rewrite could no longer reach it. That count reads the answer as it came: a late
    // stamp on it, which `reports` guards the play times against, moves neither index.
    void takeReport(bool success)
    {
        if (probes.empty())
            return;
        const Probe probe = probes.front();
        probes.pop_front();
        pa_operation_unref(probe.operation);
        const pa_timing_info* timing = success ? serverReport() : nullptr;
        if (probe.placesHead)
            placeHead(timing);
        if (!timing)
            return;
        timingReport();
        const qint64 nowNs = steadyNowNs();
        lag.add((nowNs - probe.askedNs) / 1000, nowNs);
        qint64 cut = 0;
        if (probe.head >= 0) {
            const qint64 played = readFrames(*timing) - qint64(timing->sink_usec) * rate / 1000000;
            cut = std::max<qint64>(0, std::min(played, probe.end) - probe.head);
        }
        std::lock_guard lock(shared.mutex);
        shared.status.rewriteLagUs = lag.highUs(nowNs);
        shared.status.lateRewriteFrames += quint64(cut);
    }

    // The server hands what it takes to the sink's monitor at once, and a rewind brings back only
    // what the monitor has not yet been handed: on a null sink, a head placed inside what the
    // server had taken kept the old silence over its first milliseconds, with nothing counted
    // and no frame missing. The server takes a whole block at a time, so a report older than a
    // few milliseconds no longer says how far it has taken the stream: the head waits for one
    // asked for right then, `timing` (null when the server answered none), and goes no earlier
    // than its read index. While the device holds less than a round trip's worth, the server
    // takes its next block before our rewrite reaches it: the head asks again, until the block
    // is taken or the device could have played all it held and a round trip more. Audio that
    // came meanwhile for queued frames does not wait that long behind the head (othersAsked):
    // the device would play past it.
    void placeHead(const pa_timing_info* timing)
    {
        const qint64 nowNs = steadyNowNs();
        const qint64 heldNs = timing ? qint64(timing->sink_usec) * 1000 - (nowNs - reportSteadyNs(*timing)) : 0;
        const qint64 lagNs = lag.highUs(nowNs) * 1000;
        if (headWaitEndNs == 0)
            headWaitEndNs = nowNs + std::max<qint64>(heldNs, 0) + lagNs;
        if (timing && heldNs < lagNs && nowNs < headWaitEndNs && !othersAsked() && askReport(-1, true)) {
            pending.placing = true;
            return;
        }
        headWaitEndNs = 0;
        rewriteNow(timing ? readFrames(*timing) : 0);
    }

    // Whether a rewrite other than the head's waits: one joined to it, or one asked since.
    bool othersAsked() const { return pending.from != NoRewrite || shared.rewriteFrom.load() != NoRewrite; }

    void write(size_t bytes)
    {
        lastRequestNs = steadyNowNs();
        if (probes.empty() && lastRequestNs - lastProbeNs >= qint64(PulseStream::ProbeIntervalMs) * 1000000)
            askReport(-1);
        const size_t frameBytes = size_t(channels) * sizeof(float);
        while (bytes >= frameBytes) {
            void* data = nullptr;
            size_t size = bytes;
            if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
                return;
            size = std::min(size, bytes) / frameBytes * frameBytes;
            if (size == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            const int frames = int(size / frameBytes);
            const qint64 nowNs = steadyNowNs();
            const qint64 playNs = playTimeNs(nowNs);
            const qint64 latency = (playNs - nowNs) / 1000;
            render(static_cast<float*>(data), frames, writtenFrames, playNs);
            if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            writtenFrames += frames;
            bytes -= size;
            const PlayTimeReports::Report* timing = timingReport();
            std::lock_guard lock(shared.mutex);
            if (timing && timing->readFrame > 0)
                shared.status.startPending = false;
            shared.status.renderedFrames += quint64(frames);
            shared.status.latencyUs = latency;
            shared.status.rewriteMarginUs = timing ? rewriteMarginUs(*timing) : 0;
        }
    }

    // Renders session frames [frame, frame + frames).
    void render(float* out, int frames, qint64 frame, qint64 playNs)
    {
        std::lock_guard lock(shared.renderMutex);
        if (shared.render)
            shared.render(out, frames, channels, rate, shared.earlierFrames + frame, playNs);
        else
            std::memset(out, 0, size_t(frames) * size_t(channels) * sizeof(float));
    }

    PulseStream::Shared& shared;
    pa_mainloop* loop;
    PulseConnection connection;
    pa_stream* stream = nullptr;
    int channels = 0;
    int rate = SampleRate;
    qint64 lastRequestNs = 0;
    qint64 grownNs = 0; // when the queue last grew
    // Our write index in frames: the session's stream starts at 0; a rewrite seeks back and ends
    // where it started.
    qint64 writtenFrames = 0;
    bool rewinds = false;         // the device takes back audio it already holds
    bool rewritesRefused = false; // the server refused a rewrite: this session rewrites no more
    PlayTimeReports reports{ SampleRate };
    qint64 offeredStampUs = 0; // the time of the last report offered to `reports`
    std::vector<float> rewritten;
    // Timing reports asked and not yet answered, oldest first.
    struct Probe
    {
        pa_operation* operation = nullptr;
        qint64 askedNs = 0;
        qint64 head = -1; // the first session frame a rewrite right before it was for, or -1
        qint64 end = 0;   // the write index then: the rewrite's end
        bool placesHead = false;
    };
    std::deque<Probe> probes;
    // The rewrite asked and not yet made; `placing` while a head's waits for its report.
    struct PendingRewrite
    {
        qint64 from = NoRewrite;
        bool head = false;
        bool placing = false;
    };
    PendingRewrite pending;
    qint64 headWaitEndNs = 0; // how long a head waits for the server's next block, 0 when none does
    qint64 lastProbeNs = 0;
    PulseRewriteLag lag;
    const std::function<bool()> stopping = [this] { return shared.stop.load(); };
};

void runStream(const std::shared_ptr<PulseStream::Shared>& shared)
{
    nameCurrentThread("Sound card");
    raiseCurrentThreadPriority();
    pa_mainloop* loop = pa_mainloop_new();
    {
        std::lock_guard lock(shared->mutex);
        shared->loop = loop;
    }
    while (loop && !shared->stop) {
        {
            Session session(*shared, loop);
            session.run();
        }
        std::unique_lock lock(shared->mutex);
        shared->changed.wait_for(lock, std::chrono::milliseconds(PulseStream::RetryIntervalMs),
                                 [&] { return shared->stop.load(); });
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->loop = nullptr;
    }
    if (loop)
        pa_mainloop_free(loop);
    std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->status.state = State::Closed;
    shared->changed.notify_all();
}

} // namespace

PulseStream::PulseStream(StreamOptions options)
    : shared(std::make_shared<Shared>())
{
    shared->render = std::move(options.render);
    options.render = nullptr;
    shared->options = std::move(options);
    shared->status.startPending = true;
    shared->status.queueMs = shared->options.latencyMs;
    thread = std::thread([shared = shared] { runStream(shared); });
}

PulseStream::~PulseStream()
{
    close();
}

StreamStatus PulseStream::status() const
{
    std::lock_guard lock(shared->mutex);
    return shared->status;
}

void PulseStream::rewrite(qint64 frame)
{
    qint64 asked = shared->rewriteFrom.load();
    while (frame < asked && !shared->rewriteFrom.compare_exchange_weak(asked, frame)) {
    }
    shared->wake();
}

void PulseStream::rewriteForHead()
{
    shared->headAsked = true;
    shared->wake();
}

void PulseStream::close()
{
    if (!thread.joinable())
        return;
    {
        std::lock_guard lock(shared->mutex);
        shared->stop = true;
        if (shared->loop)
            pa_mainloop_wakeup(shared->loop);
    }
    shared->changed.notify_all();
    {
        std::lock_guard lock(shared->renderMutex);
        shared->render = nullptr;
    }
    bool ended = false;
    {
        std::unique_lock lock(shared->mutex);
        ended = shared->changed.wait_for(lock, std::chrono::milliseconds(CallDeadlineMs),
                                         [&] { return shared->finished; });
        shared->status.state = State::Closed;
    }
    if (ended)
        thread.join();
    else
        thread.detach();
}

}
