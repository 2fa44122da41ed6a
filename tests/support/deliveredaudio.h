#pragma once

// What the cue runtime hands to an audio exit (the senders' relay, the sound cards), recorded
// with the audio source records of every pass and mixed afterwards by the senders' own mixer, and
// the measures that tell a seamless mix from one with holes, doubled stretches or clicks.

#include "engine/engine.h"
#include "output/embeddedaudiomixer.h"
#include "runtime/cueruntime.h"

#include <QAudioBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace DeliveredAudio {

constexpr int BlockFrames = 480;
constexpr qint64 SecondFrames = 48000;

struct Delivery
{
    QString sourceId;
    QAudioBuffer buffer;
    qint64 startMs = 0;
    // Runtime-clock time from which the exit could still play the buffer when it was handed on
    // (the time then plus the exit's lead).
    qint64 playableFromMs = 0;
};

// What the runtime gave the outputs, collected on the decoding threads and the GUI thread.
struct Recorder
{
    QMutex mutex;
    QList<Delivery> deliveries;
    QMap<QString, QJsonObject> sources;

    void deliver(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs, qint64 playableFromMs = 0)
    {
        QMutexLocker lock(&mutex);
        deliveries.append({ sourceId, buffer, startMs, playableFromMs });
    }

    void noteSources(const QJsonArray& records)
    {
        QMutexLocker lock(&mutex);
        for (const QJsonValue& item : records)
            sources.insert(item.toObject().value(QStringLiteral("id")).toString(), item.toObject());
    }

    // The first channel of the mixed show, from the first delivered frame to the last.
    QList<float> mix()
    {
        QMutexLocker lock(&mutex);
        qint64 first = std::numeric_limits<qint64>::max();
        qint64 last = 0;
        for (const Delivery& item : std::as_const(deliveries)) {
            first = std::min(first, frameOf(item));
            last = std::max(last, frameOf(item) + item.buffer.frameCount());
        }
        return mixed({}, first, last - first);
    }

    // The first channel of what the sources whose ids begin with `prefix` (one pass's: its id and
    // a colon) sound for `frames` from frame `from` of the runtime clock, mixed alone.
    QList<float> mixOf(const QString& prefix, qint64 from, qint64 frames)
    {
        QMutexLocker lock(&mutex);
        return mixed(prefix, from, frames);
    }

private:
    // Where a delivery begins, in 48 kHz frames of the runtime clock, as the mixer places it.
    static qint64 frameOf(const Delivery& item)
    {
        return item.startMs * 48 + std::llround(double(item.buffer.startTime()) * 0.048);
    }

    // Rendered from the first delivery of the chosen sources on, pushed in time order a few
    // blocks ahead of the render, as a sender receives them; the mutex is held.
    QList<float> mixed(const QString& prefix, qint64 from, qint64 frames)
    {
        EmbeddedAudioMixer mixer;
        mixer.channels = 2;
        QJsonArray records;
        for (const QJsonObject& record : std::as_const(sources)) {
            if (record.value(QStringLiteral("id")).toString().startsWith(prefix))
                records.append(record);
        }
        mixer.setSources(records);
        QList<Delivery> pending;
        for (const Delivery& item : std::as_const(deliveries)) {
            if (item.sourceId.startsWith(prefix))
                pending.append(item);
        }
        if (pending.isEmpty() || frames <= 0)
            return QList<float>(std::max<qint64>(frames, 0), 0.0f);
        std::stable_sort(pending.begin(), pending.end(), [](const Delivery& a, const Delivery& b) {
            return a.startMs * 1000 + a.buffer.startTime() < b.startMs * 1000 + b.buffer.startTime();
        });
        const qint64 begin = std::min(from, frameOf(pending.first()));
        QList<float> left;
        qsizetype next = 0;
        for (qint64 at = begin; at < from + frames; at += BlockFrames) {
            while (next < pending.size()
                   && pending[next].startMs * 48 + pending[next].buffer.startTime() * 48 / 1000 < at + SecondFrames / 2) {
                mixer.push(pending[next].sourceId, pending[next].buffer, pending[next].startMs);
                ++next;
            }
            const QList<float> block = mixer.render(at, BlockFrames, true);
            for (int i = 0; i < BlockFrames; ++i)
                left.append(block[i * 2]);
        }
        return left.mid(from - begin, frames);
    }
};

// One cue played on the runtime clock of a fresh engine, from GO to the end of its run, while
// the recorder takes what the runtime hands to the audio exit under test.
struct Show
{
    QTemporaryDir dir; // the cue's media
    Engine engine;
    Recorder recorder;
    int highestPlayCount = 0;
    // The GO waits until the cue is armed (its first pass prepared), as an operator's GO does
    // once the cue has stood selected for a moment.
    bool armedFirst = false;

    // Makes `cue` the project's only cue (with `outputs` as the project's outputs), enables the
    // runtime, lets `attach` install the exit's recording (false: give up), plays and waits at
    // most `patienceMs` for the run to end; `detach` removes the recording. True when it ended.
    bool play(const QJsonObject& cue, const QJsonArray& outputs, int patienceMs, const std::function<bool()>& attach,
              const std::function<void()>& detach)
    {
        engine.project.insert(QStringLiteral("outputs"), outputs);
        engine.cues.append(cue);
        engine.selectedIndex = 0;
        engine.enableCueRuntime();
        if (!attach())
            return false;
        if (armedFirst && !QTest::qWaitFor([this] { return engine.runtime()->standbyReady(); }, patienceMs))
            return false;
        if (!engine.command(QStringLiteral("play"), {}))
            return false;
        const bool ended = QTest::qWaitFor([this] {
            const QJsonArray instances = engine.runningInstances();
            if (!instances.isEmpty())
                highestPlayCount = std::max(highestPlayCount, instances.first().toObject().value(QStringLiteral("playCount")).toInt());
            return instances.isEmpty();
        }, patienceMs);
        detach();
        return ended;
    }

    // Where each pass starts on the runtime clock, in the order the passes played.
    QList<qint64> passStarts()
    {
        QMutexLocker lock(&recorder.mutex);
        QList<qint64> starts;
        for (const QJsonObject& record : std::as_const(recorder.sources))
            starts.append(record.value(QStringLiteral("runtimeStartMs")).toInteger());
        std::sort(starts.begin(), starts.end());
        return starts;
    }
};

inline float largestStep(const QList<float>& samples, qsizetype from, qsizetype to)
{
    float largest = 0;
    for (qsizetype i = std::max<qsizetype>(from, 1); i < std::min(to, samples.size()); ++i)
        largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    return largest;
}

// Where the largest step between neighbouring samples lies, for a failure to name the spot.
inline qsizetype largestStepAt(const QList<float>& samples, qsizetype from, qsizetype to)
{
    qsizetype at = from;
    float largest = -1;
    for (qsizetype i = std::max<qsizetype>(from, 1); i < std::min(to, samples.size()); ++i) {
        const float step = std::abs(samples[i] - samples[i - 1]);
        if (step > largest) {
            largest = step;
            at = i;
        }
    }
    return at;
}

// The longest stretch of exact zeros: a hole where no pass delivered audio.
inline qsizetype longestSilence(const QList<float>& samples, qsizetype from, qsizetype to)
{
    qsizetype longest = 0;
    qsizetype current = 0;
    for (qsizetype i = from; i < std::min(to, samples.size()); ++i) {
        current = samples[i] == 0.0f ? current + 1 : 0;
        longest = std::max(longest, current);
    }
    return longest;
}

// The sounding part of a mix: from its first to its last sample that is not silent.
inline QPair<qsizetype, qsizetype> soundingSpan(const QList<float>& samples)
{
    qsizetype begin = 0;
    while (begin < samples.size() && samples[begin] == 0.0f)
        ++begin;
    qsizetype end = samples.size();
    while (end > begin && samples[end - 1] == 0.0f)
        --end;
    return { begin, end };
}

}
