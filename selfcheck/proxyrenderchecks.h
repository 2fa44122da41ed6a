#pragma once

#include <QByteArray>
#include <QString>

struct ProxyImageRun;

// The proxy and still-image check from the linked 7.1 cue on: its proxy render and the movie's
// streams and tones, proxy playback, what does and does not invalidate the proxy, the show file,
// the embedded mixer and the waveform store with eight channels, a cancelled render, a 50 fps
// source, the timeline editor's pictures and its write-back. Codes 242 to 264 and 272.
namespace ProxyRenderChecks {

// A render or an editor that outlives this is cancelled or closed, and its step fails.
constexpr int RenderDeadlineMs = 120000;
constexpr int EditorDeadlineMs = 20000;

int afterLink(ProxyImageRun& run);

// The proxy movie's audio as ffprobe sees it: 244 when it cannot be read, 245 without an
// eight-channel stream in the 7.1 layout.
int surroundStreams(const QString& proxyPath);
// Half a second of the proxy's audio from 1 s on: 246 when it cannot be decoded to exactly
// 768000 bytes, 247 when a channel lacks its tone (channel k carries 110 k Hz).
int surroundTones(const QString& proxyPath);
// 247 when the eight interleaved float channels of `samples` do not each carry their tone.
int toneAnalysis(const QByteArray& samples);
// 263 when ffprobe cannot read the proxy, 264 without a video stream at 50/1.
int nativeRate(const QString& proxyPath);

}
