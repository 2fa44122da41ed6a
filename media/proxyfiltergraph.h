#pragma once

#include <QString>
#include <QStringList>

// One track of a linked cue as the proxy render hands it to ffmpeg: where it stands on the
// cue's timeline, its trims, fades and gain (times in ms).
struct ProxyRenderInput
{
    int index = 0;
    bool video = false;
    QString path; // absolute
    bool still = false;
    qint64 sourceMs = 0;
    qint64 inMs = 0;
    qint64 outMs = 0;
    qint64 offsetMs = 0;
    qint64 fadeInMs = 0;
    qint64 fadeOutMs = 0;
    QString gainExpression; // ProxyCache::dbExpression of the track
    qint64 totalSoFarMs = 0;
};

// The ffmpeg command line of a proxy render, as text only: inputs, filter graph and output
// options. File names reach ffmpeg only as data: each one absolute behind the "file:" protocol
// (which alone is allowed), so a name that starts with "-" or holds ":" is never an option or
// another protocol, and a still is read as exactly the one named file, never as a numbered
// sequence. The frame rate must be digits/digits before it enters the graph.
class ProxyFilterGraph
{
public:
    explicit ProxyFilterGraph(int channels);

    void add(const ProxyRenderInput& input);
    // The input number the next added track gets.
    int inputCount() const { return added; }
    bool hasVideo() const { return !videoChain.isEmpty(); }
    bool hasAudio() const { return !audioLabels.isEmpty(); }

    QStringList inputArguments() const { return inputs; }
    QString graph(qint64 totalMs, const QString& frameRate) const;
    QStringList arguments(qint64 totalMs, const QString& frameRate, const QString& outputPath) const;

    int channels() const { return channelCount; }
    QString layout() const { return layoutName(channelCount); }
    QString profile(const QString& frameRate) const;

    static QString layoutName(int channels);
    static QString seconds(qint64 ms);
    // A probed rate as the graph may carry it: "num/den" of plain digits with a finite quotient
    // above 0 and at most 120, else empty.
    static QString acceptedFrameRate(const QString& probed);
    // The input options that make ffmpeg and ffprobe read one file literally.
    static QStringList literalInput(const QString& absolutePath, bool still);
    static QString fileUrl(const QString& absolutePath);

private:
    QString audioChain(const ProxyRenderInput& input) const;

    int channelCount;
    int added = 0;
    QStringList inputs;
    QString videoChain;
    QStringList audioChains;
    QStringList audioLabels;
};
