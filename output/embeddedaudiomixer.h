#pragma once

#include "output/audioeffects.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QString>

#include <deque>
#include <utility>
#include <vector>

class QAudioBuffer;

// sin(x * pi / 2) for 0..1 from a constant table, for equal-power runtime fades without
// trigonometry per frame: 0 at or below 0 (and for NaN), 1 above 1.
double cachedEqualPowerGain(double x);

// Mixes decoded 48 kHz float audio of several sources into one interleaved stream on the
// owner's timeline (positions are 48 kHz frame numbers). Producers push buffers per source id;
// the owner installs the audio source records and renders blocks at timeline positions. Each
// source plays only inside its window, with its fades, level, gain envelope and effect chain.
//
// No lock of its own: the owner holds its mutex for every call and every write of the public
// fields (pushes come from decoding threads, renders from an audio thread).
class EmbeddedAudioMixer
{
public:
    struct Block
    {
        qint64 start = 0;
        QList<float> samples;
        qint32 channels = 1;

        qint64 end() const { return start + samples.size() / channels; }
    };

    static constexpr int SourceLimit = 32;
    static constexpr int MaximumBufferFrames = 96000;
    static constexpr int QueueBlockLimit = 200;
    static constexpr qint64 QueueSpanLimit = 96000;
    // Blocks stay this long behind the render start, so a render that moves back a little
    // still finds its audio.
    static constexpr qint64 RenderKeepFrames = 4799;
    // A source that takes over from another one where the sound jumps (a seek) fades in over
    // this many frames while the one it replaces fades out, their gains adding up to one.
    static constexpr qint64 SpliceFrames = 5 * 48;
    // A source record that holds this key as true begins where the first audio pushed for the
    // source begins: nothing of it sounds or counts as missing before, nor while none came. Its
    // owner places that audio where the source is to begin, as the runtime places a pass on
    // the sound cards by its first audio, which a decoder brings from wherever it lands.
    static constexpr const char* FromFirstAudio = "fromFirstAudio";

    EmbeddedAudioMixer() = default;

    void setSources(const QJsonArray& list);
    bool push(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    void renderInto(qint64 start, int frames, bool playing, QList<float>& out);
    QList<float> render(qint64 start, int frames, bool playing);
    void clear();
    // The source `sourceId` fades in from timeline frame `frame` on: nothing of it sounds before.
    void spliceIn(const QString& sourceId, qint64 frame);
    // The source `sourceId` fades out into timeline frame `frame`: nothing of it sounds after.
    void spliceOut(const QString& sourceId, qint64 frame);
    // The timeline frame where the audio queued for `sourceId` ends; false when none is queued.
    bool queuedEnd(const QString& sourceId, qint64& end) const;
    QJsonArray diagnostics() const;
    // The smallest start among the first blocks of the non-empty source queues; false when no
    // queue holds a block. The embedded-audio senders start their sound from it.
    bool earliestQueuedStart(qint64& start) const;

    // Set by the owner.
    int channels = 2;
    QJsonArray sources;
    double masterDb = 0.0;
    bool muted = false;

    // Set by the owner that wants to know which frames lacked audio: each stretch counted in
    // missingSamples is also appended here, as [first, end) on the timeline.
    std::vector<std::pair<qint64, qint64>>* missingStretches = nullptr;

    // Only ever increased here; the owner reads and may reset them.
    quint64 droppedBuffers = 0;
    quint64 missingSamples = 0;
    quint64 clippedSamples = 0;
    double peak = 0.0;

private:
    using Queue = std::deque<Block>;
    struct Window;

    void removeQueue(const QString& id);
    void noteMissing(const QString& id, qint64 first, qint64 last);
    void noteStretch(qint64 first, qint64 end);
    void mixSource(const QJsonObject& record, qint64 start, int frames, float* out);
    void mixFrames(const Window& window, const Queue& queue, qint64 start, int frames, float* out);
    void mixBlocks(const Window& window, const Queue& queue, qint64 start, int frames, float* out);
    void clip(float* out, qsizetype count);
    void recycle(Block& block);
    QList<float> spareStorage();

    QMap<QString, Queue> queues;
    QMap<QString, AudioEffects> effects;
    QHash<QString, qint64> firstInput;
    QHash<QString, qint64> lastInput;
    QHash<QString, qint64> inputFrames;
    QHash<QString, qint64> backwards;
    QHash<QString, qint64> firstMissing;
    QHash<QString, qint64> lastMissing;
    // Per source, where a splice fades it in and where one fades it out (spliceIn, spliceOut).
    QHash<QString, qint64> splicedIn;
    QHash<QString, qint64> splicedOut;
    QJsonArray appliedSources;
    bool sourcesApplied = false;
    // Sample storage of blocks that left their queue, handed to the next pushes: a queue in
    // steady state then copies each buffer into memory it already owns instead of allocating.
    std::vector<QList<float>> spare;
};
