/*
 * Plays a cue's decoded audio on selected channels of one sound card. configure checks the cue's
 * channel map and opens a stream whose render callback is pull; submit fills the mixer, and
 * transport supplies position, play state, levels and sources. The mutex guards what the callback
 * shares with these calls: the mixer, the position and the flags. After a change of generation or
 * seek count the output stays silent, with the position standing still, until a transport finds
 * new audio queued.
 */
#include "output/localaudiorouting.h"

#include "app/i18n.h"
#include "output/audiorouting.h"

#include <QMediaDevices>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr qint64 FramesPerMs = 48;
constexpr int WatchIntervalMs = 100;

bool usable(const QAudioFormat& format)
{
    // A default-constructed QAudioFormat fails all three tests, so it counts as no format.
    return format.sampleRate() > 0 && format.channelCount() > 0 && format.sampleFormat() != QAudioFormat::Unknown;
}

// The largest channel count up to 8 that the device plays at 48 kHz; 0 when none.
int deviceChannels(const QAudioDevice& device)
{
    for (int channels = std::min(device.maximumChannelCount(), 8); channels >= 1; --channels) {
        if (usable(AudioRouting::format(device, channels)))
            return channels;
    }
    return 0;
}

// Every entry a whole device channel from 0 (silent) to the device's count.
bool mapFits(const QJsonArray& map, int channels)
{
    if (map.isEmpty())
        return false;
    for (const QJsonValue& entry : map) {
        // Anything but a number becomes -1 and fails. For two channels, [0, 2] fits while [3] and
        // [1.5] do not.
        const double value = entry.isDouble() ? entry.toDouble() : -1.0;
        if (value != std::floor(value) || value < 0 || value > channels)
            return false;
    }
    return true;
}

// A device that has left the system's list is not opened: the stream would only wait for it.
bool listed(const QAudioDevice& device)
{
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    return std::any_of(outputs.begin(), outputs.end(), [&](const QAudioDevice& output) { return output.id() == device.id(); });
}

template <typename Sample>
void convert(const QList<float>& samples, char* data, double scale, Sample limit)
{
    for (qsizetype i = 0; i < samples.size(); ++i) {
        // Computed in double because a float cannot hold 2147483647 exactly. For 16 bits, 1.0
        // gives 32767, -1.0 gives -32767, and 0.5 is truncated to 16383.
        const Sample value = Sample(std::clamp(double(samples.at(i)) * scale, -double(limit), double(limit)));
        // Copied bytewise because data need not be aligned for Sample.
        std::memcpy(data + i * qsizetype(sizeof(Sample)), &value, sizeof(Sample));
    }
}

QString startFailure()
{
    return I18n::ui(QStringLiteral("Soundkarten-Kanalrouting konnte nicht gestartet werden"));
}

} // namespace

LocalAudioRouting::LocalAudioRouting(QObject* parent)
    : QObject(parent)
{
    watch.setInterval(WatchIntervalMs);
    connect(&watch, &QTimer::timeout, this, [this] { watchStream(); });
}

LocalAudioRouting::~LocalAudioRouting()
{
    // The stream's render callback captures this object, so the stream has to be closed before the
    // members go.
    stop();
}

bool LocalAudioRouting::configure(const QAudioDevice& device, const QJsonObject& cue, QString& error)
{
    // The old stream goes before any check, so a failed configure leaves nothing playing.
    stop();
    const QJsonArray cueMap = AudioRouting::mapping(cue);
    const int channels = deviceChannels(device);
    if (!mapFits(cueMap, channels)) {
        error = I18n::ui(QStringLiteral("Gewählter Soundkarten-Ausgang ist nicht verfügbar (48 kHz)"));
        return false;
    }
    // A map of zeros alone passes mapFits even with no usable channel count, so this case needs
    // its own test.
    if (channels == 0) {
        error = I18n::ui(QStringLiteral("Audiogerät unterstützt kein passendes 48-kHz-Format"));
        return false;
    }
    if (!listed(device)) {
        error = startFailure();
        return false;
    }
    {
        // Everything the callback reads is set before the stream opens, since pull may run from
        // then on.
        QMutexLocker lock(&mutex);
        format = AudioRouting::format(device, channels);
        map = cueMap;
        targets = AudioRouting::targets(cueMap);
        mixer.channels = int(cueMap.size());
        renderedFrames = 0;
        started = true;
        // Started but suspended: pull gives silence until the first transport that plays. submit
        // already queues audio meanwhile.
        suspended = true;
        playbackGeneration = NoGeneration;
        open = true;
    }
    SoundCard::StreamOptions options;
    options.sinkName = QString::fromUtf8(device.id());
    options.channels = channels;
    options.name = QStringLiteral("Trevask Lumorin");
    // The callback uses the channel count the stream passes, not the one asked for above.
    options.render = [this](float* out, int frames, int streamChannels, int, qint64, qint64) { pull(out, frames, streamChannels); };
    stream = SoundCard::platformSoundCards()->open(options);
    seenConnections = 0;
    failureReported = false;
    watch.start();
    return true;
}

// A stream that cannot be opened on the device is reported once; one that ran and lost its
// server waits for it instead, so the show goes on and the sound comes back with the server.
void LocalAudioRouting::watchStream()
{
    if (!stream || failureReported)
        return;
    const SoundCard::StreamStatus status = stream->status();
    // One connection is enough to end the watch; a later loss is handled in transport through the
    // connection count.
    if (status.connections > 0) {
        watch.stop();
        return;
    }
    if (status.state != SoundCard::State::Failed)
        return;
    failureReported = true;
    watch.stop();
    // The owner stops playback in its handler, which closes the stream: not inside our timer.
    QTimer::singleShot(0, this, [this] {
        // The stream may have been closed before this call runs; then there is nothing to report.
        // With this object as context, the call is also dropped if the object is destroyed first.
        if (stream && onFailure)
            onFailure(startFailure());
    });
}

void LocalAudioRouting::stop()
{
    {
        // open goes first, so submit queues nothing more. The lock is released before close
        // because pull takes the same mutex: holding it would deadlock if close waits for a
        // running callback.
        QMutexLocker lock(&mutex);
        open = false;
    }
    watch.stop();
    if (stream) {
        stream->close();
        stream.reset();
    }
    QMutexLocker lock(&mutex);
    playing = false;
    started = false;
    suspended = false;
    mixer.clear();
}

void LocalAudioRouting::submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    QMutexLocker lock(&mutex);
    // Audio that arrives while no stream is configured is dropped.
    if (open)
        mixer.push(sourceId, buffer, startMs);
}

void LocalAudioRouting::transport(qint64 positionMs, bool nowPlaying, quint64 generation, quint64 seeks,
                                  double masterDb, bool muted, const QJsonArray& sources)
{
    if (!stream)
        return;
    const quint64 connections = stream->status().connections;
    // A stream that came back after its server went away resumes at the engine's position.
    const bool reconnected = seenConnections > 0 && connections > seenConnections;
    seenConnections = connections;
    QMutexLocker lock(&mutex);
    const bool changed = generation != playbackGeneration || seeks != seekCount;
    // The first transport after configure only sets the clock; a later change of generation or
    // seek count makes the queued audio belong to another timeline.
    const bool restarted = changed && playbackGeneration != NoGeneration;
    if (restarted)
        mixer.clear();
    if (changed) {
        playbackGeneration = generation;
        seekCount = seeks;
    }
    // Otherwise the position is left alone: it advances by rendered frames, and setting it from
    // each transport would make the sound jump. A seek to 5000 ms sets it to frame 240000.
    if (changed || reconnected)
        position = positionMs * FramesPerMs;
    mixer.setSources(sources);
    mixer.masterDb = masterDb;
    mixer.muted = muted;
    playing = nowPlaying;
    // pull stays silent and keeps the position until new audio is queued, so the start of the new
    // timeline is not skipped.
    if (restarted)
        started = false;
    if (!nowPlaying) {
        // Pausing leaves started as it is, so playback without a restart resumes from the same
        // position.
        suspended = true;
        return;
    }
    // Playing: a started pull resumes; one stopped by a restart waits for audio of the new timeline.
    if (!started && queuedAudio())
        started = true;
    suspended = false;
}

bool LocalAudioRouting::queuedAudio() const
{
    // Only the result matters here; the start frame is a required out parameter. The caller holds
    // the mutex.
    qint64 start = 0;
    return mixer.earliestQueuedStart(start);
}

void LocalAudioRouting::mixInto(float* out, int frames, int outChannels)
{
    // The caller holds the mutex. The output is cleared first because the routed channels are
    // added onto it.
    std::fill(out, out + qsizetype(frames) * outChannels, 0.0f);
    // A routing without source channels has nothing to mix and plays silence.
    if (!targets.isEmpty() && frames > 0) {
        mixer.renderInto(position, frames, playing, mixed);
        AudioRouting::addRouted(mixed.constData(), frames, targets, out, outChannels);
        // mapFits lets two source channels share one device channel, where 0.7 and 0.6 would add
        // up to 1.3, so the limit is applied again after routing.
        for (qsizetype i = 0; i < qsizetype(frames) * outChannels; ++i)
            out[i] = std::clamp(out[i], -1.0f, 1.0f);
    }
    // The position also moves on when there are no targets, so the clock keeps running through a
    // silent routing.
    if (playing) {
        position += frames;
        renderedFrames += frames;
    }
}

void LocalAudioRouting::pull(float* out, int frames, int channels)
{
    QMutexLocker lock(&mutex);
    // Silence here leaves the position untouched, unlike a playing mixInto.
    if (!started || suspended) {
        std::fill(out, out + qsizetype(frames) * channels, 0.0f);
        return;
    }
    mixInto(out, frames, channels);
}

qint64 LocalAudioRouting::read(char* data, qint64 maxBytes)
{
    // Gives the same mix as pull but in the device's sample format, and advances the same
    // position, so the two must not drain one timeline together.
    QMutexLocker lock(&mutex);
    const int outputChannels = format.channelCount();
    const int sampleBytes = format.bytesPerSample();
    if (maxBytes <= 0 || outputChannels < 1 || sampleBytes == 0)
        return 0;
    // Whole frames only: 1000 bytes at six 16-bit channels are 83 frames, and 996 bytes are
    // reported as written. The cap also keeps the cast to int in range.
    const int frames = int(std::min<qint64>(maxBytes / (qint64(sampleBytes) * outputChannels), 1 << 20));
    routed.resize(qsizetype(frames) * outputChannels);
    mixInto(routed.data(), frames, outputChannels);
    switch (format.sampleFormat()) {
    case QAudioFormat::Float:
        std::memcpy(data, routed.constData(), size_t(routed.size()) * sizeof(float));
        break;
    case QAudioFormat::Int32:
        convert<qint32>(routed, data, 2147483647.0, 2147483647);
        break;
    case QAudioFormat::Int16:
        convert<qint16>(routed, data, 32767.0, 32767);
        break;
    default:
        std::memset(data, 0, size_t(routed.size()) * size_t(sampleBytes));
        break;
    }
    return qint64(frames) * outputChannels * sampleBytes;
}

QJsonObject LocalAudioRouting::statistics()
{
    // The status is fetched before the lock is taken, as in transport, so the mutex is not held
    // during a call into the stream.
    const SoundCard::StreamStatus status = stream ? stream->status() : SoundCard::StreamStatus{};
    QMutexLocker lock(&mutex);
    QJsonObject result{
        { QStringLiteral("sourceChannels"), mixer.channels },
        { QStringLiteral("outputChannels"), format.channelCount() },
        { QStringLiteral("map"), map },
        { QStringLiteral("renderedFrames"), renderedFrames },
        { QStringLiteral("missingSamples"), double(mixer.missingSamples) },
        { QStringLiteral("droppedBuffers"), double(mixer.droppedBuffers) },
    };
    // The stream's own figures are present only while one exists, so readers have to expect these
    // keys to be absent.
    if (stream) {
        result.insert(QStringLiteral("state"), SoundCard::stateName(status.state));
        result.insert(QStringLiteral("error"), status.error);
        result.insert(QStringLiteral("latencyMs"), double(status.latencyUs) / 1000.0);
        result.insert(QStringLiteral("underruns"), double(status.underruns));
        result.insert(QStringLiteral("queueMs"), status.queueMs);
    }
    return result;
}
