/*
 * Talks to the PulseAudio server synchronously, by turning the caller's main loop until an answer,
 * a deadline or a stop request ends the wait. connect() has to succeed before sinkInfo() is asked;
 * both wait through runUntil(), whose turns also run the callback that fills in the sink's data.
 * Failures come back as false with a translated text that tells an unreachable server from a slow
 * one.
 */
#include "platform/audio/pulseconnection.h"

#include "app/i18n.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>

namespace SoundCard {

namespace {

constexpr qint64 TurnNs = 50000000;

struct SinkQuery
{
    SinkInfo* info = nullptr;
    bool done = false;
    bool found = false;
};

void sinkInfoReceived(pa_context*, const pa_sink_info* sink, int eol, void* userdata)
{
    auto* query = static_cast<SinkQuery*>(userdata);
    // The answer comes as a series of calls: one with the sink, then a last one with eol set,
    // positive at the end of the list and negative on an error such as an unknown name. Both end
    // the query; `found` tells whether a sink came first.
    if (eol != 0 || !sink) {
        query->done = true;
        return;
    }
    query->found = true;
    query->info->name = QString::fromUtf8(sink->name);
    query->info->channels = sink->channel_map.channels;
    query->info->rate = int(sink->sample_spec.rate);
    query->info->dynamicLatency = (sink->flags & PA_SINK_DYNAMIC_LATENCY) != 0;
    for (int i = 0; i < sink->channel_map.channels && i < 32; ++i)
        query->info->positions[i] = sink->channel_map.map[i];
}

} // namespace

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString serverUnreachable()
{
    return I18n::ui(QStringLiteral("Kein Soundserver erreichbar"));
}

QString serverTimeout()
{
    return I18n::ui(QStringLiteral("Soundserver antwortet nicht rechtzeitig"));
}

PulseConnection::PulseConnection(pa_mainloop* loop, const QString& clientName)
    : loop(loop)
{
    handle = pa_context_new(pa_mainloop_get_api(loop), clientName.toUtf8().constData());
}

PulseConnection::~PulseConnection()
{
    if (!handle)
        return;
    pa_context_set_state_callback(handle, nullptr, nullptr);
    pa_context_disconnect(handle);
    pa_context_unref(handle);
}

bool PulseConnection::alive() const
{
    return handle && PA_CONTEXT_IS_GOOD(pa_context_get_state(handle));
}

bool PulseConnection::runUntil(pa_mainloop* loop, const std::function<bool()>& done, qint64 deadlineNs,
                               const std::function<bool()>& stop)
{
    // `done` is tested before the deadline, so a condition that already holds succeeds even when
    // no time is left.
    while (!done()) {
        const qint64 left = deadlineNs - steadyNowNs();
        if (left <= 0 || stop())
            return false;
        // The timeout is in microseconds: with 20 ms left it is 20000, with 300 ms left the cap
        // makes it 50000.
        if (pa_mainloop_prepare(loop, int(std::min(left, TurnNs) / 1000)) < 0 || pa_mainloop_poll(loop) < 0
            || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

bool PulseConnection::connect(qint64 deadlineNs, const std::function<bool()>& stop, QString& error)
{
    // No autospawn: a show machine's sound server is started by its session, never by us.
    if (!handle || pa_context_connect(handle, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = serverUnreachable();
        return false;
    }
    const auto settled = [this] {
        const pa_context_state_t state = pa_context_get_state(handle);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    const bool answered = runUntil(loop, settled, deadlineNs, stop);
    if (pa_context_get_state(handle) == PA_CONTEXT_READY)
        return true;
    // A stop request also ends the wait without an answer, so it yields the timeout text too.
    error = answered ? serverUnreachable() : serverTimeout();
    return false;
}

bool PulseConnection::sinkInfo(const QString& sinkName, qint64 deadlineNs, const std::function<bool()>& stop,
                               SinkInfo& info, QString& error)
{
    SinkQuery query;
    query.info = &info;
    const QByteArray name = sinkName.isEmpty() ? QByteArrayLiteral("@DEFAULT_SINK@") : sinkName.toUtf8();
    pa_operation* operation = pa_context_get_sink_info_by_name(handle, name.constData(), sinkInfoReceived, &query);
    if (!operation) {
        error = serverUnreachable();
        return false;
    }
    const bool answered = runUntil(loop, [&] { return query.done || !alive(); }, deadlineNs, stop);
    // The callback writes to `query` on this stack frame and to the caller's `info`, so a request
    // still running is cancelled; otherwise a later turn of the loop could write to them after the
    // return.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (query.found && info.channels > 0)
        return true;
    if (!answered)
        error = serverTimeout();
    else if (!alive())
        error = serverUnreachable();
    else
        error = I18n::ui(QStringLiteral("Soundkarte nicht gefunden: %1"))
                    .arg(sinkName.isEmpty() ? I18n::ui(QStringLiteral("Standardausgang"))
                                            : sinkName);
    return false;
}

}
