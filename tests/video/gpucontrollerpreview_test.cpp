// The main window's controller preview on its own GPU renderer, on the test script's X display
// (Mesa's software OpenGL under Xvfb): what the canvas paints must look like what the CPU painter
// draws (layout, fade, effects, crossfade), from an image read back no larger than 320 x 180,
// rendered at most once per interval and only while something changed. An image still in
// flight when the picture went, or when the output generation changed, never shows.
#include "gpufixtures.h"
#include "video/gpu/gpucontrollercompositor.h"
#include "video/gpu/gpuoutputcompositors.h"
#include "video/videocanvas.h"
#include "video/videocompositor.h"
#include "videoframes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QVideoSink>

#include <memory>

namespace {

using GpuFixtures::blocks;
using GpuFixtures::compare;
using GpuFixtures::Difference;
using GpuFixtures::layoutOf;
using VideoFrames::frameOf;

constexpr int Patience = 10000;
const QSize CanvasSize(320, 180);

// What the canvas paints. Not read from the X server: other tests' windows on the same display
// may cover it.
QImage onScreen(VideoCanvas& canvas)
{
    return canvas.grab().toImage();
}

QColor centreOf(VideoCanvas& canvas)
{
    const QImage shown = onScreen(canvas);
    return shown.isNull() ? QColor() : shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

bool near(const QColor& seen, const QColor& wanted)
{
    return seen.isValid() && std::abs(seen.red() - wanted.red()) <= 8 && std::abs(seen.green() - wanted.green()) <= 8
        && std::abs(seen.blue() - wanted.blue()) <= 8;
}

std::unique_ptr<VideoCanvas> canvasFor(VideoRole role, bool gpu)
{
    qApp->setProperty("gpuVideoEnabled", gpu);
    auto canvas = std::make_unique<VideoCanvas>(role, nullptr, Qt::FramelessWindowHint);
    qApp->setProperty("gpuVideoEnabled", false);
    canvas->setFixedSize(CanvasSize);
    return canvas;
}

// A controller preview on the screen.
std::unique_ptr<VideoCanvas> shownController(QSize size = CanvasSize)
{
    auto canvas = canvasFor(VideoRole::ControllerPreview, true);
    canvas->setFixedSize(size);
    canvas->show();
    return QTest::qWaitForWindowExposed(canvas.get()) ? std::move(canvas) : nullptr;
}

qint64 statistic(const VideoCanvas& canvas, const char* key)
{
    return canvas.compositor().outputStatistics().value(QLatin1StringView(key)).toInteger();
}

double native(const VideoCanvas& canvas, const char* key)
{
    return canvas.compositor().outputStatistics().value("native").toObject().value(QLatin1StringView(key)).toDouble();
}

// Turns the event loop one pass at a time until the preview has submitted one more render, so
// that the renderer's read-back poll (started by the submission) has not run yet.
bool untilSubmitted(const VideoCanvas& canvas, double before)
{
    QElapsedTimer waited;
    waited.start();
    while (native(canvas, "submitted") == before) {
        if (waited.elapsed() > Patience)
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

} // namespace

class GpuControllerPreviewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        installGpuOutputCompositors();
        const auto canvas = canvasFor(VideoRole::ControllerPreview, true);
        QCOMPARE(canvas->compositor().role(), VideoRole::ControllerPreview);
        QVERIFY(canvas->compositor().outputStatistics().value("controllerRhiReady").toBool());
        // Decoded frames are to arrive as textures on the device that renders them.
        QVERIFY(canvas->sink()->rhi());
        QCOMPARE(canvas->sink()->rhi(), canvas->compositor().renderRhi());
    }

    void cleanupTestCase()
    {
        installGpuOutputCompositorMaker(nullptr);
    }

    void paintsTheComposedPicture_data()
    {
        QTest::addColumn<QJsonObject>("layout");
        QTest::addColumn<double>("fade");
        QTest::addColumn<double>("crossfade"); // progress, or -1 without a crossfade
        QTest::addColumn<double>("meanLimit");
        QTest::newRow("plain") << layoutOf("{}") << 1.0 << -1.0 << 2.0;
        QTest::newRow("shift over a background") << layoutOf("{'shiftX':20,'shiftY':-10,'background':'#204060'}") << 1.0
                                                 << -1.0 << 2.0;
        QTest::newRow("half faded") << layoutOf("{}") << 0.5 << -1.0 << 2.0;
        QTest::newRow("brightness and saturation")
            << layoutOf("{'effects':[{'type':'brightness','brightnessPct':20},{'type':'saturation','saturationPct':150}]}")
            << 1.0 << -1.0 << 3.0;
        QTest::newRow("monochrome and invert")
            << layoutOf("{'effects':[{'type':'monochrome','mixPct':100},{'type':'invert','mixPct':50}]}") << 1.0 << -1.0
            << 3.0;
        QTest::newRow("crossfade into a fade") << layoutOf("{'background':'#402020'}") << 0.4 << 0.25 << 2.0;
    }

    void paintsTheComposedPicture()
    {
        QFETCH(QJsonObject, layout);
        QFETCH(double, fade);
        QFETCH(double, crossfade);
        QFETCH(double, meanLimit);
        const auto cpu = canvasFor(VideoRole::Plain, false);
        const auto controller = shownController();
        QVERIFY(controller);
        for (VideoCanvas* canvas : { cpu.get(), controller.get() }) {
            VideoCompositor& shown = canvas->compositor();
            shown.fadeLevel = fade;
            shown.setComposition(layout, CanvasSize);
            const QVideoFrame outgoing = crossfade >= 0.0 ? frameOf(blocks(true), 0) : QVideoFrame();
            shown.setBlendFrame(outgoing, crossfade >= 0.0 ? crossfade : 1.0, QStringLiteral("test"), 1.0);
            shown.acceptFrame(frameOf(blocks(false), 40000));
        }
        const QImage reference = cpu->grab().toImage();
        Difference d;
        QImage shown;
        const bool matched = QTest::qWaitFor([&] {
            shown = onScreen(*controller);
            d = compare(shown, reference, 48);
            return d.mean <= meanLimit && d.farShare <= 0.03;
        }, Patience);
        if (!matched) {
            shown.save(QStringLiteral("gpucontroller-%1.png").arg(QLatin1String(QTest::currentDataTag())));
            reference.save(QStringLiteral("gpucontroller-cpu-%1.png").arg(QLatin1String(QTest::currentDataTag())));
        }
        QVERIFY2(matched, qPrintable(d.describe()));
        QCOMPARE(statistic(*controller, "controllerPreviewWidth"), 320);
        QCOMPARE(statistic(*controller, "controllerPreviewHeight"), 180);
        QVERIFY(controller->previewPaints >= 1);
    }

    // The image read back is the picture's shape fitted within 320 x 180, whatever the size of
    // the canvas it previews; without a configured canvas size, the widget's shape.
    void imageFitsWithinThePreviewSize_data()
    {
        QTest::addColumn<QSize>("canvasSize");
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QSize>("image");
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << CanvasSize << QSize(320, 180);
        QTest::newRow("upright 1080 x 1920") << QSize(1080, 1920) << CanvasSize << QSize(101, 180);
        QTest::newRow("8 x 1") << QSize(8, 1) << CanvasSize << QSize(320, 40);
        QTest::newRow("smaller than the limit") << QSize(160, 90) << CanvasSize << QSize(320, 180);
        QTest::newRow("no canvas size, wide widget") << QSize(-1, -1) << QSize(400, 100) << QSize(320, 80);
    }

    void imageFitsWithinThePreviewSize()
    {
        QFETCH(QSize, canvasSize);
        QFETCH(QSize, widget);
        QFETCH(QSize, image);
        const auto controller = shownController(widget);
        QVERIFY(controller);
        controller->compositor().setComposition({}, canvasSize);
        controller->compositor().acceptFrame(frameOf(Qt::green, 0, QSize(1920, 1080)));
        QVERIFY(QTest::qWaitFor([&] { return statistic(*controller, "controllerPreviewReadbacks") > 0; }, Patience));
        QCOMPARE(QSize(int(statistic(*controller, "controllerPreviewWidth")), int(statistic(*controller, "controllerPreviewHeight"))),
                 image);
        QVERIFY(QTest::qWaitFor([&] { return near(centreOf(*controller), Qt::green); }, Patience));
    }

    // Frames arriving every 20 ms are rendered at most once per interval (measured from the
    // first render); once they stop, nothing more is rendered. A large picture in processor
    // memory waits five times as long.
    void rendersAtMostOncePerInterval_data()
    {
        QTest::addColumn<QSize>("frameSize");
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("HD") << QSize(640, 360) << 100;
        QTest::newRow("wider than 3840, processor memory") << QSize(4000, 16) << 500;
    }

    void rendersAtMostOncePerInterval()
    {
        QFETCH(QSize, frameSize);
        QFETCH(int, intervalMs);
        const auto controller = shownController();
        QVERIFY(controller);
        VideoCompositor& shown = controller->compositor();
        shown.acceptFrame(frameOf(Qt::red, 0, frameSize));
        QVERIFY(untilSubmitted(*controller, 0));
        QElapsedTimer playing;
        playing.start();
        int n = 1;
        for (; playing.elapsed() < 1500; ++n) {
            shown.acceptFrame(frameOf(n % 2 ? Qt::blue : Qt::red, n * 20000, frameSize));
            QTest::qWait(20);
        }
        const double renders = native(*controller, "submitted");
        QVERIFY2(renders <= 1 + double(playing.elapsed()) / intervalMs + 1,
                 qPrintable(QStringLiteral("%1 renders in %2 ms").arg(renders).arg(playing.elapsed())));
        QVERIFY2(renders >= 2, qPrintable(QString::number(renders)));

        // A last frame, then nothing changes any more: it is rendered once, then nothing.
        shown.acceptFrame(frameOf(Qt::green, n * 20000, frameSize));
        QVERIFY(QTest::qWaitFor([&] { return near(centreOf(*controller), Qt::green); }, Patience));
        const double settled = native(*controller, "submitted");
        QTest::qWait(2 * intervalMs + 200);
        QCOMPARE(native(*controller, "submitted"), settled);
    }

    // A render is in flight (its image not yet taken) when something happens to the picture.
    void imageInFlightAfterAChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QColor>("expected");
        QTest::addColumn<bool>("dropped");
        // The picture went: its image must not show, the preview is black.
        QTest::newRow("picture cleared") << QStringLiteral("clear") << QColor(Qt::black) << true;
        // The output generation changed: that image is dropped and the picture is rendered again.
        QTest::newRow("new output generation") << QStringLiteral("generation") << QColor(Qt::red) << true;
        // A new picture: the older image may show until the new one's arrives, never after it.
        QTest::newRow("new picture") << QStringLiteral("picture") << QColor(Qt::blue) << false;
    }

    void imageInFlightAfterAChange()
    {
        QFETCH(QString, change);
        QFETCH(QColor, expected);
        QFETCH(bool, dropped);
        const auto controller = shownController();
        QVERIFY(controller);
        VideoCompositor& shown = controller->compositor();
        shown.acceptFrame(frameOf(Qt::green, 0));
        QVERIFY(QTest::qWaitFor([&] { return near(centreOf(*controller), Qt::green); }, Patience));
        // Past the interval, the next picture renders at once; the GPU finishes it while the
        // event loop stands still, so its image is waiting when the change comes.
        QTest::qWait(150);
        shown.acceptFrame(frameOf(Qt::red, 40000));
        QVERIFY(untilSubmitted(*controller, native(*controller, "submitted")));
        QThread::msleep(200);
        if (change == QLatin1String("clear"))
            shown.acceptFrame(QVideoFrame());
        else if (change == QLatin1String("generation"))
            shown.invalidateOutput(shown.currentOutputGeneration() + 1);
        else
            shown.acceptFrame(frameOf(Qt::blue, 80000));
        QVERIFY(QTest::qWaitFor([&] { return near(centreOf(*controller), expected); }, Patience));
        QTest::qWait(300);
        QVERIFY(near(centreOf(*controller), expected));
        QCOMPARE(native(*controller, "staleDrops") > 0, dropped);
        if (change == QLatin1String("clear"))
            QCOMPARE(statistic(*controller, "controllerPreviewWidth"), 0);
    }

    // The output routes warm the preview with the coming picture once; a hidden preview, an
    // invalid frame and a preview that already shows images are not warmed by drawing.
    void prepareControllerSceneOnce()
    {
        const QJsonObject layout = layoutOf("{'effects':[{'type':'invert','mixPct':100}]}");
        const auto hidden = canvasFor(VideoRole::ControllerPreview, true);
        QVERIFY(!hidden->prepareControllerScene(frameOf(Qt::red, 0), layout));

        const auto controller = shownController();
        QVERIFY(controller);
        QVERIFY(!controller->prepareControllerScene(QVideoFrame(), layout));
        QVERIFY(controller->prepareControllerScene(frameOf(Qt::red, 0), layout));
        QVERIFY(controller->compositor().outputStatistics().value("controllerScenePrepared").toBool());
        QVERIFY(!controller->prepareControllerScene(frameOf(Qt::red, 40000), layout));
        // A warm-up draws no image for the preview.
        QCOMPARE(native(*controller, "submitted"), 0.0);
        QCOMPARE(statistic(*controller, "controllerPreviewReadbacks"), 0);

        const auto showing = shownController();
        QVERIFY(showing);
        showing->compositor().acceptFrame(frameOf(Qt::red, 0));
        QVERIFY(QTest::qWaitFor([&] { return statistic(*showing, "controllerPreviewReadbacks") > 0; }, Patience));
        const double drawn = native(*showing, "renderMs");
        QVERIFY(showing->prepareControllerScene(frameOf(Qt::blue, 40000), layout));
        QCOMPARE(native(*showing, "renderMs"), drawn);
    }
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    GpuControllerPreviewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gpucontrollerpreview_test.moc"
