/*
 * Plays one media file in an engine of its own and counts what becomes of its frames. The preview
 * canvas's compositor hands every frame to the handler, which keeps an accepted one unsettled
 * until the next arrives and only then books it as seen or dropped. Output is either rendered
 * inside the handler on the processor path, or presented or requested from the preview's
 * compositor on the GPU path, where a requested image comes back through a second hook. The hooks
 * must be installed before playback starts, and tearDown must run while the preview still lives,
 * because the window's grid owns it by then.
 */
#include "selfcheck/benchplayer.h"

#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "video/gpuoutputtoken.h"
#include "video/videocanvas.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QJsonArray>
#include <QMediaMetaData>
#include <QVideoSink>

#include <cmath>

// Both references are kept, not copied, so the setup and the run clock must outlive the player.
BenchPlayer::BenchPlayer(const BenchPlayerSetup& setup, const QElapsedTimer& runClock, QString mediaPath)
    : setup(setup)
    , clock(runClock)
    , path(std::move(mediaPath))
    , playerEngine(std::make_unique<Engine>())
    , unplacedPreview(std::make_unique<VideoCanvas>())
    , previewCanvas(unplacedPreview.get())
{
    playerEngine->muted = true;
    // Without a sound card the engine still decodes the audio, for senders that would embed it.
    playerEngine->externalAudio = setup.silentLocalAudio;
    // On the GPU path the preview's own compositor produces the output as well, so no second
    // canvas is made and `output` stays null.
    if (setup.gpuPath) {
        previewCanvas->setOutputPreviewEnabled(setup.renderOutput);
        return;
    }
    previewCanvas->setOutputPreviewEnabled(false);
    output = std::make_unique<VideoCanvas>();
    output->setFixedSize(setup.raster);
    output->setAttribute(Qt::WA_DontShowOnScreen);
    output->compositor().setComposition(setup.layout, setup.raster);
}

BenchPlayer::~BenchPlayer()
{
    tearDown();
}

bool BenchPlayer::allocateOutput()
{
    // Returns true without allocating when there is no output or it is only presented.
    if (!setup.renderOutput || setup.presentOnly)
        return true;
    outputImage = QImage(setup.raster, QImage::Format_RGB32);
    if (outputImage.isNull())
        return false;
    // QImage leaves its new memory uninitialised; the fill gives it defined content before the
    // first frame.
    outputImage.fill(Qt::black);
    return true;
}

void BenchPlayer::place(QGridLayout& grid, int index)
{
    previewCanvas->compositor().setComposition(setup.layout, setup.raster);
    previewCanvas->setMinimumSize(320, 180);
    // A preview size with an empty side leaves the size to the grid. With a real one on the
    // processor path, previewImage becomes non-null, and that is what makes the handler paint the
    // preview itself and seenOnPreview accept every frame.
    if (setup.previewSize.width() >= 1 && setup.previewSize.height() >= 1) {
        previewCanvas->setFixedSize(setup.previewSize);
        if (!setup.gpuPath)
            previewImage = QImage(setup.previewSize, QImage::Format_RGB32);
    }
    // Ownership goes to the grid's widget here, while previewCanvas keeps the plain pointer. The
    // grid has two columns: index 3 lands in row 1, column 1.
    grid.addWidget(unplacedPreview.release(), index / 2, index % 2);
    previewCanvas->setVisible(setup.previewShown);
}

void BenchPlayer::load(int index, const QString& audioPath)
{
    QJsonObject video = playerEngine->defaults;
    video["id"] = QString::number(index) + QStringLiteral("-video");
    video["name"] = QFileInfo(path).fileName();
    video["mediaPath"] = path;
    video["inMs"] = 0;
    video["outMs"] = 0;
    video["endAction"] = QStringLiteral("Loop");
    video["videoLayout"] = setup.layout;
    playerEngine->cues.append(video);
    if (!audioPath.isEmpty()) {
        QJsonObject audio = playerEngine->defaults;
        audio["id"] = QString::number(index) + QStringLiteral("-audio");
        audio["name"] = QStringLiteral("Linked benchmark audio");
        audio["mediaPath"] = audioPath;
        audio["inMs"] = 0;
        audio["outMs"] = 0;
        audio["endAction"] = QStringLiteral("Loop");
        playerEngine->cues.append(audio);
        // The link names rows 0 and 1, so load relies on a cue list that was empty before.
        playerEngine->linkCues({ 0, 1 });
    }
    playerEngine->selectedIndex = 0;
    playerEngine->setPrimaryVideoSink(previewCanvas->sink());
}

void BenchPlayer::connect(QObject& context)
{
    // Kept so that tearDown can cut exactly the connections made with this context.
    errorContext = &context;
    VideoCompositor& compositor = previewCanvas->compositor();
    compositor.onFrame = [this](const QVideoFrame& frame) { onFrame(frame); };
    compositor.onOutput = [this](const QImage& image, const GpuOutputToken& token, qint64) {
        onOutputImage(image, token);
    };
    QObject::connect(&playerEngine->player, &ThreadedPlayer::errorOccurred, &context,
                     [this](QMediaPlayer::Error, const QString& text) { failure = text; });
}

bool BenchPlayer::play()
{
    if (playerEngine->command(QStringLiteral("play"), {}))
        return true;
    failure = playerEngine->lastError;
    return false;
}

const QString& BenchPlayer::follow()
{
    TrackTransport* transport = playerEngine->transport();
    const qint64 duration = playerEngine->player.duration();
    // With a range of 12000 ms and a video of 10000 ms the loop ends at 10000. While the duration
    // is still unknown (0) the end stays as it was.
    if (transport && duration > 0)
        transport->endMs = std::min(duration, transport->rangeMs);
    // Only a non-empty text is taken over, so an error that came by the player's signal is not
    // wiped by a healthy engine.
    if (!playerEngine->lastError.isEmpty())
        failure = playerEngine->lastError;
    return failure;
}

bool BenchPlayer::sinkHasRhi() const
{
    return previewCanvas->sink()->rhi() != nullptr;
}

void BenchPlayer::tearDown()
{
    if (tornDown)
        return;
    // Set first, since the destructor calls this again after an explicit teardown. The hooks go
    // before playback stops, so that no frame or image delivered during the stop is counted.
    tornDown = true;
    previewCanvas->compositor().onFrame = nullptr;
    previewCanvas->compositor().onOutput = nullptr;
    if (errorContext)
        QObject::disconnect(&playerEngine->player, nullptr, errorContext, nullptr);
    errorContext = nullptr;
    playerEngine->stopPlayback();
    playerEngine->setPrimaryVideoSink(nullptr);
    output.reset();
}

bool BenchPlayer::priming() const
{
    const TrackTransport* transport = playerEngine->transport();
    return transport && transport->priming;
}

void BenchPlayer::onFrame(const QVideoFrame& frame)
{
    // Pictures decoded while the transport is priming are not part of the measured playback.
    if (!frame.isValid() || priming())
        return;
    const qint64 now = clock.elapsed();
    const qint64 startUs = frame.startTime();
    // Start times are in microseconds and the duration in milliseconds, hence the factor. A
    // refused frame leaves the unsettled one waiting.
    if (!counted.cadence.accept(startUs, now, playerEngine->player.duration() * 1000))
        return;
    // The earlier frame is judged before the new one replaces it, while the paint counter still
    // tells whether it was painted.
    settle();
    if (counted.firstFrameMs < 0)
        counted.firstFrameMs = now;
    counted.nominalFps = playerEngine->player.metaData().value(QMediaMetaData::VideoFrameRate).toDouble();
    counted.frameSize = frame.size();
    unsettled = HandledFrame { startUs, now, frame.handleType() == QVideoFrame::RhiTextureHandle, previewCanvas->previewPaints };
    if (setup.renderOutput)
        renderOutput(frame);
    if (!previewImage.isNull() && previewCanvas->isVisible())
        previewCanvas->render(&previewImage, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    // A rendered GPU output records its time when it is presented or its image arrives; in the
    // other cases the frame's arrival stands for it.
    if (!(setup.gpuPath && setup.renderOutput))
        recordOutput(now);
}

void BenchPlayer::settle()
{
    if (unsettled)
        settle(*unsettled);
    // Emptied after counting, so the extra call at the end of a run cannot count a frame twice.
    unsettled.reset();
}

// A frame the preview never painted left nothing on the screen: it is one of the frames passed
// over between the counted ones, as a player catching up after a late start hands on several
// frames faster than the GUI thread paints. Before the first frame seen no gap shows it, so
// the first one unseen is counted here and the gap to the first seen counts the rest.
void BenchPlayer::settle(const HandledFrame& frame)
{
    if (seenOnPreview(frame)) {
        count(frame);
    } else if (counted.previousStartUs < 0 && frame.startUs >= 0) {
        // At 25 fps with the frames at 0, 40 and 80 ms unseen and the one at 120 ms seen, this
        // counts the first, and the gap of three periods adds the other two.
        ++counted.droppedFrames;
        counted.previousStartUs = frame.startUs;
    }
}

// Only the processor path paints the preview where the frames can be followed; a hidden
// preview or the GPU surface leaves every handled frame counted, and so does a fixed preview
// size, whose picture the handler itself paints for every frame.
bool BenchPlayer::seenOnPreview(const HandledFrame& frame) const
{
    if (setup.gpuPath || !previewCanvas->isVisible() || !previewImage.isNull())
        return true;
    return previewCanvas->previewPaints != frame.paintsBefore;
}

void BenchPlayer::count(const HandledFrame& frame)
{
    ++counted.decodedFrames;
    if (frame.texture)
        ++counted.textureBackedFrames;
    else
        ++counted.memoryBackedFrames;
    countStartTime(frame.startUs);
    if (counted.firstCountedMs < 0)
        counted.firstCountedMs = frame.arrivalMs;
    counted.lastCountedMs = frame.arrivalMs;
}

// A start time below the previous one is the loop starting again; one further ahead than the
// next frame of the medium's rate means the frames between were never accepted.
void BenchPlayer::countStartTime(qint64 startUs)
{
    // From 40000 to 160000 us at 25 fps is three periods, so two frames were dropped. The clamp
    // keeps two frames less than half a period apart from subtracting one. No drops are counted
    // across the loop point.
    if (startUs < counted.previousStartUs)
        ++counted.loops;
    else if (counted.previousStartUs >= 0 && startUs >= 0 && counted.nominalFps > 0)
        counted.droppedFrames += std::max<qint64>(0, std::llround((startUs - counted.previousStartUs) * counted.nominalFps / 1e6) - 1);
    counted.previousStartUs = startUs;
}

void BenchPlayer::renderOutput(const QVideoFrame& frame)
{
    if (setup.gpuPath && setup.presentOnly) {
        if (previewCanvas->presentOutput(setup.raster, setup.layout, 1.0)) {
            ++counted.outputRenders;
            recordOutput(clock.elapsed());
        }
        return;
    }
    if (setup.gpuPath) {
        const Engine& engine = *playerEngine;
        // The token carries the engine's generation and seek count at the time of the request, for
        // onOutputImage to compare.
        const GpuOutputToken token { frame.startTime(), engine.playbackGeneration + engine.seekCount,
                                     engine.playbackGeneration, engine.seekCount };
        previewCanvas->compositor().requestOutput(setup.raster, setup.layout, 1.0, false, token);
        return;
    }
    output->compositor().copyFrameFrom(previewCanvas->compositor());
    output->render(&outputImage, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    ++counted.outputRenders;
}

void BenchPlayer::onOutputImage(const QImage& image, const GpuOutputToken& token)
{
    // An image requested before a restart or a seek may arrive after it; it belongs to the old
    // position and is left out.
    if (token.playbackGeneration != playerEngine->playbackGeneration || token.seekCount != playerEngine->seekCount)
        return;
    outputImage = image;
    ++counted.outputRenders;
    recordOutput(clock.elapsed());
}

void BenchPlayer::recordOutput(qint64 nowMs)
{
    // The first output has no predecessor: outputs at 100, 140 and 220 ms give the gaps 40 and 80.
    if (counted.lastOutputMs != -1)
        counted.outputGaps.append(double(nowMs - counted.lastOutputMs));
    counted.lastOutputMs = nowMs;
}
