#pragma once

// Listens to what the eight-channel null sink of a private sound server plays, for as long as a
// soak runs, without keeping the sound itself (an hour of it would not fit): parec on the sink's
// monitor, read as it comes and judged sample by sample per pair of channels. Each pair carries
// one tone of known frequency and peak; what is kept are the silences inside the recording and
// the sample steps larger than the tone's own, each with its frame, and when the recording held
// how many frames, so that frames can be placed on the monotonic clock afterwards.

#include "recordingclock.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class PrivateSoundServer;

class SinkListener
{
public:
    static constexpr int Channels = 8;

    // A pair of sink channels playing a tone.
    struct Pair
    {
        int firstChannel = 0;
        double hz = 0;
        double peak = 0;
    };

    struct Silence
    {
        int pair = 0;
        qint64 start = 0; // first silent frame
        qint64 end = 0;   // first frame with sound again
    };

    struct Step
    {
        int pair = 0;
        qint64 frame = 0;
        double factor = 0; // the step over the tone's own largest step
    };

    // Everything kept so far, copied out under the lock.
    struct Findings
    {
        std::vector<Silence> silences;
        std::vector<Step> steps;
        RecordingClock clock;
        qint64 frames = 0;
        qint64 dropped = 0; // findings not kept because the lists were full
    };

    SinkListener(std::vector<Pair> pairs, double stepFactor);
    ~SinkListener();

    bool start(const PrivateSoundServer& server, const QString& sink, QString* error);
    void stop();
    Findings findings() const;

private:
    struct PairState
    {
        qint64 silentSince = -1;
        float previous[2] {};
        qint64 lastStepFrame = -1;
    };

    void listen(QString environmentServer);
    void judge(const float* frames, qint64 count);

    std::vector<Pair> pairs;
    std::vector<PairState> states;
    double stepFactor;
    qint64 framesSeen = 0;
    std::atomic<bool> listening { false };
    std::atomic<bool> connected { false };
    std::thread reader;
    mutable std::mutex mutex;
    std::vector<Silence> silences;
    std::vector<Step> steps;
    std::vector<RecordingClock::Arrival> arrivals;
    qint64 dropped = 0;
    QStringList environment;
};
