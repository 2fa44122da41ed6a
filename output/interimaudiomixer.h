#pragma once

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QString>

#include <deque>

class QAudioBuffer;

// The sound-card routing's mixer until the embedded audio mixer joins this build: the same
// interface and the same queue rules (format checks, 1 to 96000 frames, at most 32 sources,
// backward refusal, replacement at an equal start, trimming to 200 blocks and 2 s), placing each
// source by its offset, in and out points and runtime window at its level and the master level.
// It applies no fades, gain envelopes or effect chains; those belong to the embedded mixer.
//
// No lock of its own: the owner holds its mutex for every call and every field write.
class InterimAudioMixer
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

    void setSources(const QJsonArray& list);
    bool push(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    void renderInto(qint64 start, int frames, bool playing, QList<float>& out);
    void clear();
    QJsonArray diagnostics() const;

    int channels = 2;
    QJsonArray sources;
    double masterDb = 0.0;
    bool muted = false;

    quint64 droppedBuffers = 0;
    quint64 missingSamples = 0;
    quint64 clippedSamples = 0;
    double peak = 0.0;

private:
    using Queue = std::deque<Block>;

    void mixSource(const QJsonObject& record, qint64 start, int frames, float* out);

    QMap<QString, Queue> queues;
    QJsonArray appliedSources;
    bool sourcesApplied = false;
};
