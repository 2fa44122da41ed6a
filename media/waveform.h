#pragma once

#include <QList>
#include <QString>

// One bucket of a waveform: per channel the lowest and the highest sample, in -1..1. Both start
// at 0, so a minimum is never above 0 and a maximum never below. Channels past the waveform's
// channel count stay 0.
struct WavePeak
{
    static constexpr int Channels = 8;
    float minimum[Channels] {};
    float maximum[Channels] {};
};
static_assert(sizeof(WavePeak) == 64);

// The result of one media file's peak analysis, shared by the store and every view that draws
// it. It fills in while the file is analysed and never leaves the ready state once there.
struct Waveform
{
    // Long files lose time resolution instead of growing past this many buckets.
    static constexpr int MaximumPeaks = 125000;

    QList<WavePeak> peaks;
    qint64 durationUs = 0;
    int channels = 0;
    bool ready = false;
    QString error; // empty on success, else the reason the views show
};
