#include "platform/audio/pulsestream.h"

#include "app/i18n.h"
#include "platform/audio/pulseconnection.h"
#include "platform/system/priorityinheritancemutex.h"
#include "platform/system/realtimethread.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>

namespace SoundCard {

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
    // Held while the render function runs; close() clears `render` under it.
    PriorityInheritanceMutex renderMutex;
    Render render;

    void setState(State state, const QString& error = {})
    {
        std::lock_guard lock(mutex);
        status.state = state;
        status.error = error;
        if (state == State::Running)
            ++status.connections;
    }
};

namespace {

QString streamRefused(pa_context* context)
{
    return text(QStringLiteral("Soundserver lehnt den Ausgabestrom ab: %1"),
                QStringLiteral("Sound server refused the output stream: %1"))
        .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
}

QString serverGone()
{
    return text(QStringLiteral("Soundserver beendet; warte auf ihn"),
                QStringLiteral("Sound server ended; waiting for it"));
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
        {
            std::lock_guard lock(shared.mutex);
            shared.status.channels = channels;
            shared.status.deviceChannels = sink.channels;
        }
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(SampleRate), uint8_t(channels)};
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
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(shared.options.latencyMs) * 1000, &spec));
        // No pre-buffering: the stream starts at once and never stops on an underrun, so the
        // device's clock runs on through a gap and what we render stays on its timeline (the
        // part of a late block that lies in the past is skipped by the server).
        attributes.prebuf = 0;
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = uint32_t(-1);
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

    void pull()
    {
        const auto broken = [this] {
            return !connection.alive() || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))
                || steadyNowNs() - lastRequestNs > qint64(PulseStream::StallMs) * 1000000;
        };
        while (!shared.stop) {
            if (PulseConnection::runUntil(loop, broken, steadyNowNs() + 1000000000, stopping))
                break;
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
        auto& shared = static_cast<Session*>(userdata)->shared;
        std::lock_guard lock(shared.mutex);
        ++shared.status.underruns;
    }

    // When the next frame written reaches the output. Read from the server's last timing report
    // as it stands: the frame at the server's read index plays once the device has played what
    // it holds (sink latency), and ours follows after everything queued between the two. That
    // stays put to a fraction of a millisecond from report to report, where the interpolated
    // latency drifts by milliseconds per second and swings with each request. Before the first
    // report the interpolated latency stands in, and before that the target latency. Earlier
    // than now after an underrun: the device has already played past it.
    qint64 playTimeNs(qint64 nowNs)
    {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        if (timing && !timing->read_index_corrupt && (timing->timestamp.tv_sec != 0 || timing->timestamp.tv_usec != 0)) {
            // The report's time is on the wall clock.
            timespec wall{};
            clock_gettime(CLOCK_REALTIME, &wall);
            const qint64 wallToSteady = steadyNowNs() - (qint64(wall.tv_sec) * 1000000000 + wall.tv_nsec);
            const qint64 reportNs = qint64(timing->timestamp.tv_sec) * 1000000000 + qint64(timing->timestamp.tv_usec) * 1000
                + wallToSteady;
            const qint64 queuedFrames = writtenFrames - timing->read_index / qint64(channels * sizeof(float));
            return reportNs + qint64(timing->sink_usec) * 1000 + queuedFrames * 1000000000 / SampleRate;
        }
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &usec, &negative) == 0)
            return nowNs + (negative ? -qint64(usec) : qint64(usec)) * 1000;
        return nowNs + qint64(shared.options.latencyMs) * 1000000;
    }

    void write(size_t bytes)
    {
        lastRequestNs = steadyNowNs();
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
            render(static_cast<float*>(data), frames, playNs);
            if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            writtenFrames += frames;
            bytes -= size;
            std::lock_guard lock(shared.mutex);
            shared.status.renderedFrames += quint64(frames);
            shared.status.latencyUs = latency;
        }
    }

    void render(float* out, int frames, qint64 playNs)
    {
        std::lock_guard lock(shared.renderMutex);
        if (shared.render)
            shared.render(out, frames, channels, playNs);
        else
            std::memset(out, 0, size_t(frames) * size_t(channels) * sizeof(float));
    }

    PulseStream::Shared& shared;
    pa_mainloop* loop;
    PulseConnection connection;
    pa_stream* stream = nullptr;
    int channels = 0;
    qint64 lastRequestNs = 0;
    qint64 writtenFrames = 0; // our write index in frames: the stream starts at 0 and never seeks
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
