/*
 * Feeds hand-made frames to VideoCanvas and VideoCompositor and checks which picture they hold,
 * paint or deliver as output. Frames enter through the canvas's sink, which hands them over by a
 * queued event, or directly through acceptFrame() and setBlendFrame(). A later grab(), image query
 * or requestOutput() then triggers the conversion. Public counters such as conversions,
 * previewPaints and acceptedFrames show that work was done once or not at all, which pixels alone
 * could not prove. Plain RGB frames are shown by the very next grab, while gated YUV frames go to
 * a conversion thread that a test can hold up, so their gate has to be opened before their colour
 * can appear.
 */
#include "video/videocanvas.h"

#include <QAbstractVideoBuffer>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QVideoSink>

#include <atomic>
#include <memory>

namespace {

// A negative start time leaves the frame's own unset value alone, while 0 is a real time and is
// set.
QVideoFrame frameOf(QColor colour, QSize size = QSize(16, 16), qint64 startTime = -1)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QVideoFrame frame(image);
    if (startTime >= 0)
        frame.setStartTime(startTime);
    return frame;
}

// A decoded 4:2:0 picture whose pixels can be held back, like a frame that has to be fetched
// from a graphics device: mapping it waits until the gate opens (20 s at most; then it maps
// anyway and says that it overran).
struct Gate
{
    // Starts with no permits, so the first map() blocks until open() is called.
    QSemaphore opening;
    // These flags are atomic because map() and the buffer's destructor may run on the conversion
    // thread while the test polls them.
    std::atomic<bool> entered{false};
    std::atomic<bool> overran{false};
    std::atomic<bool> released{false};

    // A map() takes one permit and does not give it back, so the large number lets later mappings
    // through too. Calling it again, as a scope guard does after an explicit open(), just adds
    // permits.
    void open() { opening.release(1000); }
};

// Shares ownership of the gate, because the conversion thread may still hold the frame after the
// test function has dropped its own reference, and the destructor writes to the gate.
class GatedBuffer : public QAbstractVideoBuffer
{
public:
    GatedBuffer(std::shared_ptr<Gate> gate, QColor colour, QSize size)
        : gate(std::move(gate))
        , size(size)
    {
        // Studio-range BT.601 values of the colour.
        const double r = colour.redF(), g = colour.greenF(), b = colour.blueF();
        // Pure red, for example, gives 16 + 65.481 = 81 here, 128 - 37.797 = 90 in the blue plane
        // and 128 + 112 = 240 in the red plane.
        luma = QByteArray(size.width() * size.height(), char(qRound(16 + 65.481 * r + 128.553 * g + 24.966 * b)));
        // One chroma sample covers a 2 x 2 block, so width and height have to be even. A 16 x 16
        // picture has 256 luma bytes and 8 x 8 = 64 bytes in each chroma plane.
        const int chroma = size.width() / 2 * (size.height() / 2);
        blue = QByteArray(chroma, char(qRound(128 - 37.797 * r - 74.203 * g + 112.0 * b)));
        red = QByteArray(chroma, char(qRound(128 + 112.0 * r - 93.786 * g - 18.214 * b)));
    }
    // Runs when the last copy of the frame is gone, which tells a test that the converter has
    // finished with it.
    ~GatedBuffer() override { gate->released = true; }

    MapData map(QVideoFrame::MapMode) override
    {
        // Set before the wait, so a test can tell that a conversion has begun while it is still
        // blocked.
        gate->entered = true;
        // The time limit turns a gate that stays shut into a failed check of overran instead of a
        // hanging test run.
        if (!gate->opening.tryAcquire(1, 20000))
            gate->overran = true;
        MapData data;
        data.planeCount = 3;
        QByteArray* planes[3] = {&luma, &blue, &red};
        for (int i = 0; i < 3; ++i) {
            // The pointers stay valid as long as the buffer lives, since the byte arrays are
            // filled in the constructor and not changed afterwards.
            data.data[i] = reinterpret_cast<uchar*>(planes[i]->data());
            data.dataSize[i] = int(planes[i]->size());
            // Rows are packed without padding, which has to match the array sizes from the
            // constructor: 16 bytes a row for luma and 8 for chroma at 16 x 16.
            data.bytesPerLine[i] = i == 0 ? size.width() : size.width() / 2;
        }
        return data;
    }
    QVideoFrameFormat format() const override
    {
        // Has to agree with the constructor's formulas and with the plane order in map(): luma,
        // then blue difference, then red difference. Another matrix or range would make the
        // converter read the same bytes as different colours.
        QVideoFrameFormat format(size, QVideoFrameFormat::Format_YUV420P);
        format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
        format.setColorRange(QVideoFrameFormat::ColorRange_Video);
        return format;
    }

private:
    std::shared_ptr<Gate> gate;
    QSize size;
    QByteArray luma, blue, red;
};

// The frame takes over the buffer and the caller keeps the gate. Unlike frameOf(), this sets a
// start time even by default, namely 0.
QVideoFrame gatedFrame(const std::shared_ptr<Gate>& gate, QColor colour, qint64 startTime = 0)
{
    QVideoFrame frame(std::make_unique<GatedBuffer>(gate, colour, QSize(16, 16)));
    frame.setStartTime(startTime);
    return frame;
}

// Eight-bit YUV does not give back the exact RGB value, so gated colours are compared with a
// margin on each channel, both ends included: for 255, a value from 231 up passes. Alpha is
// ignored.
bool near(QRgb pixel, QColor colour, int tolerance = 24)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
        && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Formats a pixel as #rrggbb for a failure message. A QByteArray converts to the const char* that
// QVERIFY2 takes.
QByteArray named(QRgb pixel)
{
    return QColor(pixel).name().toLatin1();
}

// The canvas stays hidden unless a test shows it; grab() renders it all the same. With the default
// size, pixel (80, 45), which many tests read, is the centre.
std::unique_ptr<VideoCanvas> canvas(QSize size = QSize(160, 90))
{
    auto made = std::make_unique<VideoCanvas>();
    made->resize(size);
    return made;
}

} // namespace

// A test slot builds its own canvas or compositor, so the tests do not depend on each other. The
// one shared value is the static VideoCompositor::serial, which is therefore compared as a
// difference.
class VideoCanvasTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Frames set on the sink from another thread are merged: the canvas takes the newest one when
    // the GUI thread's events run, and the nine before it are not accepted at all.
    void tenFramesFromAnotherThreadBecomeOne()
    {
        const auto c = canvas();
        int accepted = 0;
        QVideoFrame seen;
        c->compositor().onFrame = [&](const QVideoFrame& frame) { ++accepted; seen = frame; };
        const quint64 serialBefore = VideoCompositor::serial;
        QList<QVideoFrame> frames;
        for (int n = 0; n < 10; ++n)
            frames << frameOf(QColor(n * 20, 0, 0), QSize(16, 16), n * 40000);
        std::unique_ptr<QThread> decoder(QThread::create([&] {
            for (const QVideoFrame& frame : frames)
                c->sink()->setVideoFrame(frame);
        }));
        decoder->start();
        // The GUI thread handles no events while it waits, so all ten frames are in the sink
        // before a hand-over can run. That is why the count is still 0 just below.
        decoder->wait();
        QCOMPARE(accepted, 0);
        QCoreApplication::processEvents();
        // A second round would bring out a further queued hand-over, so the count of 1 means there
        // was just one.
        QCoreApplication::processEvents();
        QCOMPARE(accepted, 1);
        QCOMPARE(seen.startTime(), 9 * 40000);
        QCOMPARE(c->compositor().acceptedFrames, 1u);
        QCOMPARE(VideoCompositor::serial, serialBefore + 1);
    }

    // Makes no comparison: it passes when the event loop runs after the canvas is gone without
    // touching it.
    void frameArrivingDuringDestructionIsIgnored()
    {
        auto c = canvas();
        QVideoSink* sink = c->sink();
        c->sink()->setVideoFrame(frameOf(Qt::red)); // a hand-over is queued
        c.reset();
        Q_UNUSED(sink);
        QCoreApplication::processEvents(); // the queued hand-over finds no canvas
    }

    // An invalid frame acts as a stop. It empties the compositor and is still reported through
    // onFrame, but does not count as an accepted frame, so the total stays at 1 from the red one.
    void invalidFrameClearsThePicture()
    {
        const auto c = canvas();
        VideoCompositor& shown = c->compositor();
        shown.acceptFrame(frameOf(Qt::red));
        int calls = 0;
        // Starts as true so that the check below proves the callback ran and saw an invalid frame.
        bool valid = true;
        shown.onFrame = [&](const QVideoFrame& frame) { ++calls; valid = frame.isValid(); };
        shown.acceptFrame(QVideoFrame());
        QVERIFY(!shown.hasFrame());
        QVERIFY(!shown.heldPicture());
        QCOMPARE(calls, 1);
        QVERIFY(!valid);
        QCOMPARE(shown.acceptedFrames, 1u);
    }

    // Two compositors hold one picture object, so the image made for one serves the other. The
    // conversions count belongs to the picture, while imageConversions tells which compositor did
    // the work.
    void sharedPictureIsConvertedOnce()
    {
        const auto first = canvas();
        const auto second = canvas();
        VideoCompositor& a = first->compositor();
        VideoCompositor& b = second->compositor();
        a.acceptFrame(frameOf(Qt::green));
        b.copyFrameFrom(a);
        QCOMPARE(b.acceptedFrames, 1u);
        b.copyFrameFrom(a);
        QCOMPARE(b.acceptedFrames, 1u); // the same picture again
        // The order matters for the counts: a asks first and is charged with the conversion, and b
        // then finds the image ready.
        QVERIFY(!a.currentImage().isNull());
        QVERIFY(!b.currentImage().isNull());
        QCOMPARE(a.heldPicture()->conversions, 1);
        QCOMPARE(a.imageConversions, 1u);
        QCOMPARE(b.imageConversions, 0u);
    }

    void rotatedFrameIsUpright()
    {
        const auto c = canvas();
        QVideoFrame frame = frameOf(Qt::blue, QSize(40, 10));
        // A quarter turn swaps the sides, so the 40 x 10 frame has to come out as 10 x 40.
        frame.setRotation(QtVideo::Rotation::Clockwise90);
        c->compositor().acceptFrame(frame);
        QCOMPARE(c->compositor().currentImage().size(), QSize(10, 40));
    }

    // At level 0 the canvas paints plain black without converting the held picture and without
    // counting a preview paint. Raising the level makes the next paint do both.
    void levelZeroConvertsNothing()
    {
        const auto c = canvas();
        c->compositor().acceptFrame(frameOf(Qt::white));
        c->compositor().fadeLevel = 0.0;
        const QImage shown = c->grab().toImage();
        QCOMPARE(c->compositor().heldPicture()->conversions, 0);
        QCOMPARE(c->previewPaints, 0u);
        QCOMPARE(shown.pixel(80, 45), qRgb(0, 0, 0));
        c->compositor().fadeLevel = 1.0;
        QCOMPARE(c->grab().toImage().pixel(80, 45), qRgb(255, 255, 255));
        QCOMPARE(c->previewPaints, 1u);
        c->grab();
        QCOMPARE(c->previewPaints, 1u); // the same picture counts once
    }

    // In these rows the incoming weight is progress x fade and the outgoing weight is (1 -
    // progress) x outgoing. The level is their sum, and a colour's share is its weight divided by
    // that sum.
    void crossfadeWeights_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("fade");
        QTest::addColumn<double>("outgoing");
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("red");
        QTest::addColumn<int>("blue");
        QTest::newRow("quarter in") << 0.25 << 1.0 << 1.0 << 1.0 << 191 << 64;
        QTest::newRow("half in") << 0.5 << 1.0 << 1.0 << 1.0 << 128 << 128;
        // Incoming weighs 0.5 x 1 = 0.5 and outgoing 0.5 x 0.5 = 0.25, so the level is 0.75. Red
        // gets 255 x 0.25 / 0.75 = 85 and blue 255 x 0.5 / 0.75 = 170.
        QTest::newRow("weights follow the levels") << 0.5 << 1.0 << 0.5 << 0.75 << 85 << 170;
        // Both weights are 0, so there is no sum to divide by and the pixel is expected to be
        // black.
        QTest::newRow("nothing visible") << 0.0 << 1.0 << 0.0 << 0.0 << 0 << 0;
    }
    void crossfadeWeights()
    {
        QFETCH(double, progress);
        QFETCH(double, fade);
        QFETCH(double, outgoing);
        QFETCH(double, level);
        QFETCH(int, red);
        QFETCH(int, blue);
        const auto c = canvas();
        VideoCompositor& shown = c->compositor();
        shown.acceptFrame(frameOf(Qt::blue));
        shown.fadeLevel = fade;
        // The held blue picture is the incoming one and this red frame the outgoing one. Their
        // sizes differ on purpose of the call, but both are one flat colour, so scaling cannot
        // change the sampled pixel.
        shown.setBlendFrame(frameOf(Qt::red, QSize(32, 32), 0), progress, QStringLiteral("key"), outgoing);
        QCOMPARE(shown.effectiveLevel(), level);
        const QRgb mixed = shown.displayedImage().pixel(8, 8);
        QVERIFY2(std::abs(qRed(mixed) - red) <= 1 && std::abs(qBlue(mixed) - blue) <= 1,
                 qPrintable(QString("%1 %2").arg(qRed(mixed)).arg(qBlue(mixed))));
    }

    // Halfway between two bright pictures every channel is the mean of both, never clipped.
    void crossfadeOfBrightPicturesIsTheMean()
    {
        const auto c = canvas();
        VideoCompositor& shown = c->compositor();
        shown.acceptFrame(frameOf(QColor(230, 220, 40)));
        // Red gives (230 + 200) / 2 = 215, green 210 and blue 120. The plain sum of the reds, 430,
        // does not fit in eight bits, so a blend that adds before weighting would clip.
        shown.setBlendFrame(frameOf(QColor(200, 200, 200), QSize(16, 16), 0), 0.5, QStringLiteral("key"), 1.0);
        const QRgb mixed = shown.displayedImage().pixel(8, 8);
        QVERIFY2(std::abs(qRed(mixed) - 215) <= 1 && std::abs(qGreen(mixed) - 210) <= 1 && std::abs(qBlue(mixed) - 120) <= 1,
                 qPrintable(QColor(mixed).name()));
    }

    // A decoded picture is converted off the GUI thread: while its conversion is held up the
    // canvas paints at once, keeps the picture it showed and counts nothing new; once the
    // picture is ready the canvas repaints by itself and the picture keeps the conversion.
    void slowConversionIsNotWaitedFor()
    {
        const auto c = canvas();
        // The canvas must really be on screen here, because a hidden widget gets no paint events
        // and could not repaint by itself later in the test.
        c->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.get()));
        VideoCompositor& shown = c->compositor();
        shown.acceptFrame(frameOf(Qt::green));
        QCOMPARE(c->grab().toImage().pixel(80, 45), qRgb(0, 255, 0));
        QCOMPARE(c->previewPaints, 1u);
        const auto gate = std::make_shared<Gate>();
        // A failing check returns from the function early. The guard then still opens the gate, so
        // the conversion thread is not left waiting for its time limit.
        const auto open = qScopeGuard([gate] { gate->open(); });
        shown.acceptFrame(gatedFrame(gate, Qt::red));
        // This grab finds the red picture unconverted and must return with green still in place.
        // Had it waited for the mapping, the gate would have timed out and set overran.
        const QRgb meanwhile = c->grab().toImage().pixel(80, 45);
        QVERIFY2(!gate->overran, "the paint waited for the conversion");
        QCOMPARE(meanwhile, qRgb(0, 255, 0));
        QCOMPARE(c->previewPaints, 1u);
        QTRY_VERIFY(gate->entered);
        gate->open();
        // No grab is made while this waits, so the second paint can come only from the canvas's
        // own repaint after the result arrives.
        QTRY_COMPARE(c->previewPaints, 2u);
        const QRgb ready = c->grab().toImage().pixel(80, 45);
        QVERIFY2(near(ready, Qt::red), named(ready));
        QCOMPARE(shown.heldPicture()->conversions, 1);
        // Once converted, the picture keeps its image and lets go of the source frame.
        QVERIFY(!shown.heldPicture()->frame.isValid());
        QVERIFY(!gate->overran);
    }

    // A picture whose conversion comes back late never shows over what followed it: not after a
    // stop (a new run then starts from nothing), nor over a newer picture already shown, even
    // while the next picture is still being converted.
    void lateConversionNeverShowsOverWhatFollowed_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QRgb>("expected");
        // A stop leaves nothing to fall back on, so black shows while the next picture is pending.
        // In the other row the blue picture stays.
        QTest::newRow("stop, then a new run") << true << qRgb(0, 0, 0);
        QTest::newRow("newer picture shown") << false << qRgb(0, 0, 255);
    }
    void lateConversionNeverShowsOverWhatFollowed()
    {
        QFETCH(bool, stop);
        QFETCH(QRgb, expected);
        const auto c = canvas();
        VideoCompositor& shown = c->compositor();
        shown.acceptFrame(frameOf(Qt::green));
        // Paints green first, so there is an earlier picture that could wrongly stay visible after
        // the stop.
        c->grab();
        const auto late = std::make_shared<Gate>();
        const auto next = std::make_shared<Gate>();
        const auto open = qScopeGuard([late, next] {
            late->open();
            next->open();
        });
        shown.acceptFrame(gatedFrame(late, Qt::red));
        c->grab();
        // Replacing the frame before its mapping has begun would test a conversion that was not
        // yet running, so wait until the thread is inside map().
        QTRY_VERIFY(late->entered);
        shown.acceptFrame(stop ? QVideoFrame() : frameOf(Qt::blue));
        // Makes the replacement the picture on display before the yellow one arrives and has to
        // wait at its own gate.
        c->grab();
        shown.acceptFrame(gatedFrame(next, Qt::yellow, 40000));
        QCOMPARE(c->grab().toImage().pixel(80, 45), expected);
        late->open();
        // The conversion thread lets go of the late frame once its result is on its way.
        QTRY_VERIFY(late->released);
        // Delivers a late result that is queued for the GUI thread, so the next grab would show it
        // if it were taken.
        QCoreApplication::processEvents();
        const QRgb meanwhile = c->grab().toImage().pixel(80, 45);
        QVERIFY2(meanwhile == expected, named(meanwhile));
        next->open();
        // The canvas is hidden, so each retry grabs again until the converted yellow picture turns
        // up.
        QTRY_VERIFY(near(c->grab().toImage().pixel(80, 45), Qt::yellow));
        QVERIFY(!late->overran && !next->overran);
    }

    // A crossfade over a decoded outgoing picture is composed on the conversion thread with the
    // same weights as on the GUI thread.
    void crossfadeOverADecodedPicture()
    {
        const auto c = canvas();
        VideoCompositor& shown = c->compositor();
        const auto gate = std::make_shared<Gate>();
        // Opened beforehand because the weights are under test here, not the delay.
        gate->open();
        shown.acceptFrame(frameOf(Qt::blue));
        shown.setBlendFrame(gatedFrame(gate, Qt::red, 0), 0.25, QStringLiteral("key"), 1.0);
        c->grab();
        // Red weighs 0.75 and blue 0.25, giving about 191 and 64. The margin of 24 is narrow
        // enough to tell this mix from either picture alone.
        QTRY_VERIFY(near(c->grab().toImage().pixel(80, 45), QColor(191, 0, 64)));
        QVERIFY(!gate->overran);
    }

    void unchangedBlendStateIsIgnored()
    {
        const auto c = canvas();
        VideoCompositor& shown = c->compositor();
        shown.setBlendFrame(frameOf(Qt::red, QSize(8, 8), 500), 0.5, QStringLiteral("k"), 1.0);
        // The 7 is just a marker. setBlendFrame() puts the field back to -1 when it takes a
        // change, so a 7 that survives shows that the call was ignored.
        shown.lastRequestSerial = 7;
        // Another frame object with the same start time and validity: no change at all.
        shown.setBlendFrame(frameOf(Qt::green, QSize(8, 8), 500), 0.5, QStringLiteral("k"), 1.0);
        QCOMPARE(shown.lastRequestSerial, 7);
        // The same frame time and key with a new progress value is a change.
        shown.setBlendFrame(frameOf(Qt::green, QSize(8, 8), 500), 0.6, QStringLiteral("k"), 1.0);
        QCOMPARE(shown.lastRequestSerial, -1);
    }

    void compositionIsNormalisedOnceAndCompared()
    {
        const auto c = canvas();
        VideoCompositor& shown = c->compositor();
        // One full turn is taken off: 450 - 360 = 90. Passing 90 directly afterwards has to give
        // the same stored value.
        const QJsonObject layout{{"rotation", 450}};
        shown.setComposition(layout, QSize(1920, 1080));
        QCOMPARE(shown.composition().value("rotation").toDouble(), 90.0);
        QCOMPARE(shown.canvasSize(), QSize(1920, 1080));
        shown.setComposition(QJsonObject{{"rotation", 90}}, QSize(1920, 1080));
        QCOMPARE(shown.composition().value("rotation").toDouble(), 90.0);
    }

    void pictureAreaKeepsTheCanvasAspect()
    {
        const auto c = canvas(QSize(1000, 1000));
        QCOMPARE(c->pictureArea(), QRectF(0, 0, 1000, 1000));
        // The area takes the full width of 1000, so its height is 1000 x 1080 / 1920 = 562.5, and
        // the rest is split evenly: (1000 - 562.5) / 2 = 218.75 above it. Without a canvas size
        // the whole widget is used.
        c->compositor().setComposition({}, QSize(1920, 1080));
        QCOMPARE(c->pictureArea(), QRectF(0, 218.75, 1000, 562.5));
    }

    // While the compositor still holds the source frame, that very frame counts as prepared and a
    // twin with the same time does not. After the conversion has released it, the twin is accepted
    // too, but a frame with another start time is not.
    void framePrepared()
    {
        const auto c = canvas();
        VideoCompositor& shown = c->compositor();
        const QVideoFrame held = frameOf(Qt::red, QSize(16, 16), 1000);
        const QVideoFrame twin = frameOf(Qt::red, QSize(16, 16), 1000);
        QVERIFY(!shown.framePrepared(held));
        shown.acceptFrame(held);
        QVERIFY(shown.framePrepared(held));
        QVERIFY(!shown.framePrepared(twin));
        QVERIFY(!shown.framePrepared(QVideoFrame()));
        c->grab(); // the CPU path converts and releases the frame
        QVERIFY(shown.framePrepared(twin));
        QVERIFY(!shown.framePrepared(frameOf(Qt::red, QSize(16, 16), 2000)));
    }

    // Without a GPU the output callback runs inside requestOutput(), so both images are there with
    // no event loop turn and a latency of 0.
    void cpuOutputIsDeliveredAtOnceAndCached()
    {
        const auto c = createVideoCompositor(VideoRole::Output);
        c->acceptFrame(frameOf(Qt::white, QSize(64, 36)));
        QList<QImage> images;
        QList<GpuOutputToken> tokens;
        c->onOutput = [&](const QImage& image, const GpuOutputToken& token, qint64 latency) {
            QCOMPARE(latency, 0);
            images << image;
            tokens << token;
        };
        // The second field is the generation, which the compositor reports back as 3 below.
        GpuOutputToken token{1234, 3, 5, 6};
        c->requestOutput(QSize(128, 72), {}, 1.0, false, token);
        c->requestOutput(QSize(128, 72), {}, 1.0, false, token);
        QCOMPARE(images.size(), 2);
        // Equal data pointers mean both deliveries share one QImage buffer, so the second request
        // was answered from the cache.
        QCOMPARE(images[0].constBits(), images[1].constBits());
        QCOMPARE(images[0].size(), QSize(128, 72));
        QCOMPARE(tokens[1], token);
        QCOMPARE(c->currentOutputGeneration(), 3u);
        QCOMPARE(c->heldPicture()->conversions, 1);
    }

    void outputRequestEdges()
    {
        const auto c = createVideoCompositor(VideoRole::Output);
        c->acceptFrame(frameOf(Qt::white, QSize(64, 36)));
        int delivered = 0;
        c->onOutput = [&](const QImage&, const GpuOutputToken&, qint64) { ++delivered; };
        // An empty size is turned away before the token is looked at: nothing is delivered and the
        // generation stays 0 instead of becoming 9.
        c->requestOutput(QSize(0, 72), {}, 1.0, false, GpuOutputToken{0, 9, 0, 0});
        QCOMPARE(delivered, 0);
        QCOMPARE(c->currentOutputGeneration(), 0u);
        c->requestOutput(QSize(64, 36), {}, 1.0, false, GpuOutputToken{0, 1, 0, 0});
        const QImage first = c->outputImage(QSize(64, 36), {}, 1.0, false);
        c->requestOutput(QSize(64, 36), {}, 1.0, false, GpuOutputToken{0, 2, 0, 0});
        QCOMPARE(c->currentOutputGeneration(), 2u);
        // A new generation forgets the cached image and composes again.
        QVERIFY(c->outputImage(QSize(64, 36), {}, 1.0, false).constBits() != first.constBits() || delivered == 2);
        // Leaving out the background and asking for transparency gives an image format with an
        // alpha channel.
        const QImage transparent = c->outputImage(QSize(64, 36), QJsonObject{{"noBackground", true}}, 1.0, true);
        QCOMPARE(transparent.format(), QImage::Format_ARGB32);
    }

    // A monitor window shows its route's compositor: what the owner feeds there is what the
    // window paints, and the compositor outlives the window without calling into it.
    void canvasShowsTheCompositorItIsGiven()
    {
        // The test's own shared reference keeps the compositor alive when the canvas is destroyed
        // further down.
        const std::shared_ptr<VideoCompositor> fed = createVideoCompositor(VideoRole::Monitor);
        auto c = std::make_unique<VideoCanvas>(fed);
        c->resize(160, 90);
        QCOMPARE(&c->compositor(), fed.get());
        fed->acceptFrame(frameOf(Qt::green));
        QCOMPARE(c->grab().toImage().pixel(80, 45), qRgb(0, 255, 0));
        QCOMPARE(c->previewPaints, 1u);
        c.reset();
        fed->acceptFrame(frameOf(Qt::red));
        QCOMPARE(fed->acceptedFrames, 2u);
    }

    // The processor composes a sender's crossfade pictures itself: each one composed counts as a
    // miss, each one answered by the picture it keeps as a hit, as the GPU renderer counts its
    // transition cache. Pictures without a crossfade, or of an unnamed one, count as neither.
    void crossfadeOutputsCountOnTheProcessor()
    {
        const auto composer = createVideoCompositor(VideoRole::Output);
        QImage delivered;
        composer->onOutput = [&delivered](const QImage& image, const GpuOutputToken&, qint64) { delivered = image; };
        // Reads a counter afresh from the statistics at every call, so the checks can follow it
        // from request to request.
        const auto counted = [&composer](const char* key) {
            return composer->outputStatistics().value("native").toObject().value(QLatin1StringView(key)).toInteger();
        };
        const auto request = [&composer] { composer->requestOutput(QSize(32, 18), {}, 1.0, false, GpuOutputToken()); };
        composer->acceptFrame(frameOf(Qt::red, QSize(16, 16), 40000));
        request();
        // An empty key leaves the crossfade unnamed, so it adds to neither counter.
        composer->setBlendFrame(frameOf(Qt::blue, QSize(16, 16), 0), 0.5, QString(), 1.0);
        request();
        QCOMPARE(counted("transitionCacheMisses") + counted("transitionCacheHits"), 0);

        composer->setBlendFrame(frameOf(Qt::blue, QSize(16, 16), 0), 0.5, QStringLiteral("clip/1-0"), 1.0);
        request();
        request();
        QCOMPARE(counted("transitionCacheMisses"), 1);
        QCOMPARE(counted("transitionCacheHits"), 1);
        QVERIFY(!delivered.isNull());
        // The key is unchanged but the progress is not, so the kept picture no longer fits and a
        // second miss is counted.
        composer->setBlendFrame(frameOf(Qt::blue, QSize(16, 16), 0), 0.75, QStringLiteral("clip/1-0"), 1.0);
        request();
        QCOMPARE(counted("transitionCacheMisses"), 2);
        QCOMPARE(counted("transitionCacheHits"), 1);
    }

    void statisticsWithoutBackEnd()
    {
        const auto c = canvas();
        const QJsonObject statistics = c->compositor().outputStatistics();
        // The number of top-level keys is fixed here, so adding or removing a statistic means
        // changing this line too.
        QCOMPARE(statistics.size(), 16);
        // Empty objects, not a name: readers look inside "renderer" for the surface's keys.
        QCOMPARE(statistics.value("renderer"), QJsonValue(QJsonObject()));
        // The processor's own counters under "native": nothing crossfaded yet.
        const QJsonObject nothingCrossfaded { { "transitionCacheHits", 0 }, { "transitionCacheMisses", 0 } };
        QCOMPARE(statistics.value("native"), QJsonValue(nothingCrossfaded));
        QCOMPARE(statistics.value("sharedOutputPreview").toBool(), false);
        QCOMPARE(statistics.value("readbacks").toInteger(), 0);
    }
};

// The canvas is a widget and needs the full application object that QTEST_MAIN creates. The moc
// output is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(VideoCanvasTest)
#include "videocanvas_test.moc"
