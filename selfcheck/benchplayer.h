#pragma once

#include "measure/benchmarkframes.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class Engine;
struct GpuOutputToken;
class QElapsedTimer;
class QGridLayout;
class QObject;
class QVideoFrame;
class VideoCanvas;

// How every player of a media benchmark run plays and renders, fixed before the first player.
struct BenchPlayerSetup
{
    QJsonObject layout;
    QSize raster;
    // Video composes on the GPU (application property gpuVideoEnabled).
    bool gpuPath = false;
    bool renderOutput = true;
    bool presentOnly = false;
    bool previewShown = true;
    QSize previewSize;
    bool silentLocalAudio = false;
};

// What a player counted of its frames. GUI thread only.
struct BenchPlayerFigures
{
    qint64 textureBackedFrames = 0;
    qint64 memoryBackedFrames = 0;
    // Accepted frames that were seen: on the processor path with the preview on the screen, a
    // frame the next one replaced before the preview painted it never reached the screen and
    // is counted as dropped instead.
    qint64 decodedFrames = 0;
    qint64 outputRenders = 0;
    // Frames of the medium that passed between two accepted frames without being accepted
    // themselves: decoded too late, replaced before the GUI thread took them, or replaced
    // before the preview showed them.
    qint64 droppedFrames = 0;
    BenchmarkFrames cadence;
    QSize frameSize { -1, -1 };
    double nominalFps = 0.0;
    QList<double> outputGaps;
    qint64 firstFrameMs = -1;
    qint64 lastOutputMs = -1;
    qint64 previousStartUs = -1;
    // Arrival times (run clock) of the first and the last frame counted in decodedFrames.
    qint64 firstCountedMs = -1;
    qint64 lastCountedMs = -1;
    int loops = 0;
};

// One player of the media benchmark: its own engine playing one looping cue, the preview canvas
// in the run's window, and on the CPU path a hidden canvas of the output raster's size that is
// rendered into the output image for every accepted frame. GUI thread only.
class BenchPlayer
{
public:
    BenchPlayer(const BenchPlayerSetup& setup, const QElapsedTimer& runClock, QString mediaPath);
    ~BenchPlayer();
    BenchPlayer(const BenchPlayer&) = delete;
    BenchPlayer& operator=(const BenchPlayer&) = delete;

    // The output raster the frames are rendered into; false when it cannot be allocated.
    bool allocateOutput();
    // Puts the preview into the window's grid (which then owns it) at the player's place.
    void place(QGridLayout& grid, int index);
    // The looping video cue, linked with a looping audio cue when `audioPath` is not empty.
    void load(int index, const QString& audioPath);
    // Installs the frame and output hooks and follows the player's errors.
    void connect(QObject& context);
    // Starts the cue; false with the engine's error text in `error`.
    bool play();

    // The sampler's look at the player: a linked cue loops at the video's length, and an error
    // of the engine becomes the player's. The player's error text, empty while healthy.
    const QString& follow();
    // True once a preview's video sink has a GPU device to hand textures on (GPU path).
    bool sinkHasRhi() const;
    // Counts the last frame as far as it was seen; before its figures are reported at the end.
    void settle();
    // Hooks cleared, signals disconnected, playback stopped, sink detached, output canvas gone.
    void tearDown();

    const BenchPlayerFigures& figures() const { return counted; }
    const QString& mediaPath() const { return path; }
    const QString& error() const { return failure; }
    Engine& engine() const { return *playerEngine; }
    VideoCanvas& preview() const { return *previewCanvas; }
    VideoCanvas* outputCanvas() const { return output.get(); }

private:
    void onFrame(const QVideoFrame& frame);
    void onOutputImage(const QImage& image, const GpuOutputToken& token);
    void renderOutput(const QVideoFrame& frame);
    // A frame handled by the frame handler, counted once the next one shows whether it was seen.
    struct HandledFrame
    {
        qint64 startUs = -1;
        qint64 arrivalMs = -1;
        bool texture = false;
        quint64 paintsBefore = 0;
    };

    void settle(const HandledFrame& frame);
    bool seenOnPreview(const HandledFrame& frame) const;
    void count(const HandledFrame& frame);
    void countStartTime(qint64 startUs);
    void recordOutput(qint64 nowMs);
    bool priming() const;

    const BenchPlayerSetup& setup;
    const QElapsedTimer& clock;
    const QString path;
    std::unique_ptr<Engine> playerEngine;
    // Owned here until placed into the window's grid.
    std::unique_ptr<VideoCanvas> unplacedPreview;
    VideoCanvas* previewCanvas = nullptr;
    std::unique_ptr<VideoCanvas> output;
    QImage outputImage;
    QImage previewImage;
    QString failure;
    BenchPlayerFigures counted;
    std::optional<HandledFrame> unsettled;
    QObject* errorContext = nullptr;
    bool tornDown = false;
};
