#pragma once

#include <QJsonArray>
#include <QString>

#include <vector>

// The audio effect processor: one cue's or track's effect chain with its running state, run in
// place over interleaved 48 kHz float blocks of 1 to 8 channels. It has no lock; its owner
// serialises prepare and process. process allocates nothing, so it is safe on audio threads.
class AudioEffects
{
public:
    static constexpr int MaximumChannels = 8;
    static constexpr double SampleRate = 48000.0;

    // One delay line for up to 8 interleaved channels: the slot of position p and channel c is
    // p * 8 + c, whatever the block's channel count.
    struct Delay
    {
        // A std::vector, not an implicitly shared list: a copied processor must never detach
        // (allocate) on the audio thread.
        std::vector<float> buffer;
        qint32 index = 0;
        qint32 length = 0;
        double filter[MaximumChannels] = {};
        double feedback = 0.0;

        void allocate(int positions);
        float* slot(int channel) { return buffer.data() + qsizetype(index) * MaximumChannels + channel; }
        // Positions left before the index wraps to 0; effects run up to there without testing
        // the wrap per frame.
        int framesBeforeWrap() const { return length - index; }
        // Moves by `frames`, at most framesBeforeWrap(); a line never allocated stays put.
        void advance(int frames);
    };

    enum class Kind { Lowpass, Highpass, Compressor, Limiter, Delay, Reverb, Distortion, Other };

    struct Effect
    {
        QString type;
        Kind kind = Kind::Other;
        double mix = 0.0;
        double drive = 1.0;
        double output = 1.0;
        double onePole = 0.0;
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double threshold = 1.0;
        double slope = 0.0;
        double attack = 0.0, release = 0.0;
        double envelope = 0.0;
        double gain = 1.0;
        double damping = 0.0;
        bool firstOrder = false;
        double z1[MaximumChannels] = {};
        double z2[MaximumChannels] = {};
        Delay delay;
        Delay preDelay;
        Delay combs[4];
        Delay allpasses[2];
    };

    // Rebuilds the chain from effect records unless the array equals the one already prepared,
    // in which case every running tail and envelope continues.
    void prepare(const QJsonArray& chain);
    void process(float* samples, int frames, int channels);

    const QJsonArray& configuration() const { return config; }
    const std::vector<Effect>& effects() const { return chain; }

private:
    QJsonArray config;
    std::vector<Effect> chain;
};
