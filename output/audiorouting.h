#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

// Stateless helpers of sound-card output: a cue's channel map, the 48 kHz device format, the
// mapping of interleaved source channels onto device channels and the usable channel count.
namespace AudioRouting {

// 1-based device channel of each source channel: `audioChannelMap` when it has exactly as many
// entries as the audio mode has channels, else [leftChannel, rightChannel] for two channels,
// else 1..n.
QJsonArray mapping(const QJsonObject& cue);

// The audio mode whose layout has exactly `channels` channels; "Stereo" for any other count.
QString exactMode(int channels);

// Forgets every device answer kept by format(), so the next call asks the devices again (after
// the system's list of audio outputs changed). GUI thread, like format().
void clearCapabilities();

// The first of Float, Int32, Int16 at 48 kHz that the device accepts for the channel count;
// invalid when none fits. Answers are cached for the life of the process (GUI thread only).
QAudioFormat format(const QAudioDevice& device, int channels);

// Interleaved samples of sourceChannels (at least 1) onto outputChannels by the map; channels
// mapped to one output add up, the result is clamped to -1..1.
QList<float> route(const QList<float>& samples, int sourceChannels, int outputChannels, const QJsonArray& map);

// Adds `frames` interleaved frames of targets.size() source channels onto `out`, which holds
// outChannels channels: source channel i goes to output channel targets[i] (from 0); a target
// outside 0..outChannels-1 routes nothing. No clamping: several sources may still add up.
void addRouted(const float* samples, qsizetype frames, const QList<int>& targets, float* out, int outChannels);

// The 0-based device channel of each map entry (a 1-based channel; -1 where the entry routes nothing).
QList<int> targets(const QJsonArray& map);

// The largest channel count up to 8 for which the device has a 48 kHz format; 0 when none.
int available(const QAudioDevice& device);

}
