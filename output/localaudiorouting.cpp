#include "output/localaudiorouting.h"

#include "app/i18n.h"
#include "output/audiorouting.h"

#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

constexpr qint64 FramesPerMs = 48;
// 20 ms at 48 kHz: the sink's buffer and what the reader always offers.
constexpr int PullFrames = 960;

bool usable(const QAudioFormat& format)
{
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
        const double value = entry.isDouble() ? entry.toDouble() : -1.0;
        if (value != std::floor(value) || value < 0 || value > channels)
            return false;
    }
    return true;
}

// A device that has left the system's list cannot be opened, and some sound back ends wait
// forever for a stream on a device that is gone instead of reporting an error.
bool listed(const QAudioDevice& device)
{
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    return std::any_of(outputs.begin(), outputs.end(), [&](const QAudioDevice& output) { return output.id() == device.id(); });
}

template <typename Sample>
void convert(const QList<float>& samples, char* data, double scale, Sample limit)
{
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const Sample value = Sample(std::clamp(double(samples.at(i)) * scale, -double(limit), double(limit)));
        std::memcpy(data + i * qsizetype(sizeof(Sample)), &value, sizeof(Sample));
    }
}

QString startFailure()
{
    return I18n::ui(QStringLiteral("Soundkarten-Kanalrouting konnte nicht gestartet werden"));
}

} // namespace

LocalAudioRouting::Reader::Reader(LocalAudioRouting* routing)
    : routing(routing)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 LocalAudioRouting::Reader::bytesAvailable() const
{
    return QIODevice::bytesAvailable() + qint64(routing->bytesPerFrame()) * PullFrames;
}

qint64 LocalAudioRouting::Reader::readData(char* data, qint64 maxBytes)
{
    return routing->read(data, maxBytes);
}

LocalAudioRouting::LocalAudioRouting(QObject* parent)
    : QObject(parent)
    , reader(this)
{
}

LocalAudioRouting::~LocalAudioRouting()
{
    stop();
}

bool LocalAudioRouting::configure(const QAudioDevice& device, const QJsonObject& cue, QString& error)
{
    stop();
    const QJsonArray cueMap = AudioRouting::mapping(cue);
    const int channels = deviceChannels(device);
    if (!mapFits(cueMap, channels)) {
        error = I18n::ui(QStringLiteral("Gewählter Soundkarten-Ausgang ist nicht verfügbar (48 kHz)"));
        return false;
    }
    if (channels == 0) {
        error = I18n::ui(QStringLiteral("Audiogerät unterstützt kein passendes 48-kHz-Format"));
        return false;
    }
    {
        QMutexLocker lock(&mutex);
        format = AudioRouting::format(device, channels);
        map = cueMap;
        mixer.channels = int(cueMap.size());
        renderedFrames = 0;
        started = true;
        playbackGeneration = NoGeneration;
    }
    return openSink(device, channels, error);
}

bool LocalAudioRouting::openSink(const QAudioDevice& device, int channels, QString& error)
{
    if (!listed(device)) {
        error = startFailure();
        stop();
        return false;
    }
    QAudioFormat deviceFormat;
    {
        QMutexLocker lock(&mutex);
        deviceFormat = format;
    }
    sink = new QAudioSink(device, deviceFormat, this);
    connect(sink, &QAudioSink::stateChanged, this, [this] { sinkStateChanged(); });
    sink->setBufferSize(qsizetype(deviceFormat.bytesPerSample()) * channels * PullFrames);
    sink->start(&reader);
    if (sink->error() != QAudio::NoError || sink->state() == QAudio::StoppedState) {
        error = startFailure();
        stop();
        return false;
    }
    sink->suspend();
    QMutexLocker lock(&mutex);
    open = true;
    return true;
}

void LocalAudioRouting::sinkStateChanged()
{
    if (!sink || sink->state() != QAudio::StoppedState || sink->error() == QAudio::NoError)
        return;
    // The owner stops playback in its handler, which deletes the sink: that must not happen
    // inside the sink's own signal.
    QTimer::singleShot(0, this, [this] {
        if (sink && sink->error() != QAudio::NoError && onFailure)
            onFailure(startFailure());
    });
}

void LocalAudioRouting::stop()
{
    {
        QMutexLocker lock(&mutex);
        open = false;
    }
    if (sink) {
        disconnect(sink, nullptr, this, nullptr);
        sink->stop();
        delete sink;
        sink = nullptr;
    }
    QMutexLocker lock(&mutex);
    playing = false;
    started = false;
    mixer.clear();
}

void LocalAudioRouting::submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    QMutexLocker lock(&mutex);
    if (open)
        mixer.push(sourceId, buffer, startMs);
}

void LocalAudioRouting::transport(qint64 positionMs, bool nowPlaying, quint64 generation, quint64 seeks,
                                  double masterDb, bool muted, const QJsonArray& sources)
{
    if (!sink)
        return;
    bool changed = false;
    bool restarted = false;
    bool wasStarted = false;
    bool audioQueued = false;
    {
        QMutexLocker lock(&mutex);
        changed = generation != playbackGeneration || seeks != seekCount;
        // The first transport after configure only sets the clock; a later change of
        // generation or seek count makes the queued audio belong to another timeline.
        restarted = changed && playbackGeneration != NoGeneration;
        if (restarted)
            mixer.clear();
        if (changed) {
            playbackGeneration = generation;
            seekCount = seeks;
            position = positionMs * FramesPerMs;
        }
        mixer.setSources(sources);
        mixer.masterDb = masterDb;
        mixer.muted = muted;
        playing = nowPlaying;
        wasStarted = started;
        if (restarted)
            started = false;
        audioQueued = queuedAudio();
    }
    if (restarted) {
        if (wasStarted)
            sink->reset();
        if (!nowPlaying)
            return;
        wasStarted = false;
    } else if (!nowPlaying) {
        if (wasStarted)
            sink->suspend();
        return;
    }
    if (wasStarted) {
        sink->resume();
    } else if (audioQueued) {
        sink->start(&reader);
        QMutexLocker lock(&mutex);
        started = true;
    }
}

bool LocalAudioRouting::queuedAudio() const
{
    const QJsonArray queues = mixer.diagnostics();
    return std::any_of(queues.begin(), queues.end(), [](const QJsonValue& queue) {
        return queue.toObject().value(QStringLiteral("queueFirstMs")).toInteger(-1) >= 0;
    });
}

int LocalAudioRouting::bytesPerFrame() const
{
    QMutexLocker lock(&mutex);
    return format.bytesPerSample() * format.channelCount();
}

qint64 LocalAudioRouting::read(char* data, qint64 maxBytes)
{
    QMutexLocker lock(&mutex);
    const int outputChannels = format.channelCount();
    const int sampleBytes = format.bytesPerSample();
    if (maxBytes <= 0 || outputChannels < 1 || sampleBytes == 0)
        return 0;
    const int frames = int(std::min<qint64>(maxBytes / (qint64(sampleBytes) * outputChannels), 1 << 20));
    const int sourceChannels = int(map.size());
    routed.resize(qsizetype(frames) * outputChannels);
    std::fill(routed.begin(), routed.end(), 0.0f);
    // A routing without source channels has nothing to mix and plays silence.
    if (sourceChannels > 0 && frames > 0) {
        mixer.renderInto(position, frames, playing, mixed);
        for (int channel = 0; channel < sourceChannels; ++channel) {
            const int target = map.at(channel).toInt(0) - 1;
            if (target < 0 || target >= outputChannels)
                continue;
            for (int frame = 0; frame < frames; ++frame)
                routed[qsizetype(frame) * outputChannels + target] += mixed.at(qsizetype(frame) * sourceChannels + channel);
        }
        for (float& sample : routed)
            sample = std::clamp(sample, -1.0f, 1.0f);
    }
    if (playing) {
        position += frames;
        renderedFrames += frames;
    }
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
    QMutexLocker lock(&mutex);
    return QJsonObject {
        { QStringLiteral("sourceChannels"), mixer.channels },
        { QStringLiteral("outputChannels"), format.channelCount() },
        { QStringLiteral("map"), map },
        { QStringLiteral("renderedFrames"), renderedFrames },
        { QStringLiteral("missingSamples"), double(mixer.missingSamples) },
        { QStringLiteral("droppedBuffers"), double(mixer.droppedBuffers) },
    };
}
