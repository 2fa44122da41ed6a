// The GPU surfaces' own rules, on the test script's X display: the levels and sizes they pass
// to the scene, the exact-size read-back, the shared output texture (shown only from the same
// QRhi), the effect stages, the controller preview's swap interval, and the monitor's
// presentation timing and frame accounting.
#include "video/effectparameters.h"
#include "video/gpu/gpucanvasbackend.h"
#include "video/gpu/gpumonitorsurface.h"
#include "video/gpu/gpuscene.h"
#include "video/gpu/gpuvideosurface.h"
#include "video/videocanvas.h"
#include "video/videocompositor.h"
#include "videoframes.h"

#include <QApplication>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTest>
#include <QVideoSink>
#include <rhi/qrhi.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

const QColor Picture(200, 120, 40);

using VideoFrames::frameOf;

QColor centreOf(const QImage& image)
{
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

bool near(const QColor& seen, const QColor& wanted, int tolerance = 6)
{
    return seen.isValid() && std::abs(seen.red() - wanted.red()) <= tolerance
        && std::abs(seen.green() - wanted.green()) <= tolerance && std::abs(seen.blue() - wanted.blue()) <= tolerance;
}

// A surface rendered off the screen at 64 x 36, showing the picture.
std::unique_ptr<GpuVideoSurface> previewSurface()
{
    auto surface = std::make_unique<GpuVideoSurface>();
    surface->setAttribute(Qt::WA_DontShowOnScreen);
    surface->setOutputPixelSize(QSize(64, 36));
    surface->show();
    surface->setComposition({}, 1.0, false);
    GpuScene::push(surface->videoSink(), frameOf(Picture, 0));
    return surface;
}

// A plain canvas composing on the GPU, 160 x 90, not shown yet.
std::unique_ptr<VideoCanvas> gpuCanvas()
{
    qApp->setProperty("gpuVideoEnabled", true);
    auto canvas = std::make_unique<VideoCanvas>(VideoRole::Plain);
    qApp->setProperty("gpuVideoEnabled", false);
    canvas->resize(160, 90);
    return canvas;
}

// The preview surface of a canvas composing on the GPU; null when it has none.
GpuVideoSurface* surfaceOf(const VideoCanvas& canvas)
{
    return dynamic_cast<GpuVideoSurface*>(canvas.findChild<QQuickWidget*>());
}

// A texture of one flat colour on the given QRhi, deleted with the test's last holder.
std::shared_ptr<QRhiTexture> flatTexture(QRhi* rhi, QColor colour)
{
    std::shared_ptr<QRhiTexture> texture(rhi->newTexture(QRhiTexture::RGBA8, QSize(64, 36)));
    if (!texture->create())
        return {};
    QImage image(64, 36, QImage::Format_RGBA8888);
    image.fill(colour);
    QRhiResourceUpdateBatch* batch = rhi->nextResourceUpdateBatch();
    batch->uploadTexture(texture.get(), image);
    QRhiCommandBuffer* commands = nullptr;
    if (rhi->beginOffscreenFrame(&commands) != QRhi::FrameOpSuccess)
        return {};
    commands->resourceUpdate(batch);
    rhi->endOffscreenFrame();
    return texture;
}

} // namespace

class GpuSurfacesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    // A record applied again writes nothing; a changed layout rewrites the keys but leaves the
    // effect passes alone while the effect chain is the same.
    void compositionIsWrittenOnlyWhenItChanges()
    {
        QObject root;
        GpuSceneComposition composition;
        const QJsonObject brighter { { "type", "brightness" }, { "brightnessPct", 20 }, { "schemaVersion", EffectParameters::SchemaVersion } };
        const QJsonObject first { { "shiftX", 10 }, { "rotation", 90 }, { "effects", QJsonArray { brighter } } };
        QVERIFY(composition.apply(&root, first));
        QCOMPARE(root.property("shiftX").toDouble(), 10.0);
        QCOMPARE(root.property("layoutRotation").toDouble(), 90.0);
        QCOMPARE(root.property("effectPasses").toList().size(), 1);
        root.setProperty("effectPasses", QStringLiteral("untouched"));
        QVERIFY(!composition.apply(&root, first));
        QJsonObject shifted = first;
        shifted.insert(QStringLiteral("shiftX"), 20);
        QVERIFY(composition.apply(&root, shifted));
        QCOMPARE(root.property("shiftX").toDouble(), 20.0);
        QCOMPARE(root.property("effectPasses").toString(), QStringLiteral("untouched"));
        shifted.insert(QStringLiteral("effects"), QJsonArray());
        QVERIFY(composition.apply(&root, shifted));
        QCOMPARE(root.property("effectPasses").toList().size(), 0);
    }

    // Only the main window's controller preview drops the vertical sync, and only when the
    // operator asks for it with exactly 1: the swap interval of the preview and of its window.
    void controllerSwapInterval_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<bool>("controller");
        QTest::addColumn<bool>("withoutVsync");
        QTest::newRow("1, controller") << QByteArray("1") << true << true;
        QTest::newRow("1, other window") << QByteArray("1") << false << false;
        QTest::newRow("0, controller") << QByteArray("0") << true << false;
        QTest::newRow("2, controller") << QByteArray("2") << true << false;
        QTest::newRow("yes, controller") << QByteArray("yes") << true << false;
        QTest::newRow("unset, controller") << QByteArray() << true << false;
    }

    void controllerSwapInterval()
    {
        QFETCH(QByteArray, variable);
        QFETCH(bool, controller);
        QFETCH(bool, withoutVsync);
        if (variable.isNull())
            qunsetenv("LUMORIN_CONTROLLER_NO_VSYNC");
        else
            qputenv("LUMORIN_CONTROLLER_NO_VSYNC", variable);
        QWidget window;
        window.setProperty("lumorinController", controller);
        const int defaultInterval = QSurfaceFormat::defaultFormat().swapInterval();
        GpuVideoSurface surface(&window);
        qunsetenv("LUMORIN_CONTROLLER_NO_VSYNC");
        QCOMPARE(surface.format().swapInterval(), withoutVsync ? 0 : defaultInterval);
        QVERIFY(window.windowHandle() || !withoutVsync);
        if (withoutVsync)
            QCOMPARE(window.windowHandle()->requestedFormat().swapInterval(), 0);
    }

    void levelsAreLimited_data()
    {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("fade");
        QTest::addColumn<double>("applied"); // crossfade position and outgoing level
        // An infinite fade shows nothing; an infinite position is simply the end.
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 0.0 << 1.0;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0.0 << 0.0;
        QTest::newRow("above one") << 1.5 << 1.0 << 1.0;
        QTest::newRow("negative") << -0.25 << 0.0 << 0.0;
        QTest::newRow("inside") << 0.25 << 0.25 << 0.25;
    }
    void levelsAreLimited()
    {
        QFETCH(double, given);
        QFETCH(double, fade);
        QFETCH(double, applied);
        const auto surface = previewSurface();
        QQuickItem* root = surface->rootObject();
        surface->setComposition({}, given, false);
        surface->setBlendFrame(frameOf(Qt::blue, 0), given, given);
        QCOMPARE(root->property("fadeLevel").toDouble(), fade);
        QCOMPARE(root->property("blendProgress").toDouble(), applied);
        QCOMPARE(root->property("previousLevel").toDouble(), applied);
        QVERIFY(root->property("blendEnabled").toBool());
        surface->setBlendFrame(QVideoFrame(), 1.0, 1.0);
        QVERIFY(!root->property("blendEnabled").toBool());
    }

    void readbackHasTheOutputSize()
    {
        const auto surface = previewSurface();
        const QImage image = surface->readback();
        QCOMPARE(image.size(), QSize(64, 36));
        QCOMPARE(image.devicePixelRatio(), 1.0);
        QVERIFY2(near(centreOf(image), Picture), qPrintable(centreOf(image).name()));
        // A size without area is ignored; the read-back keeps the size set before.
        surface->setOutputPixelSize(QSize(0, 20));
        QCOMPARE(surface->readback().size(), QSize(64, 36));
        // A framebuffer smaller than the output size gives no picture rather than a wrong one.
        surface->resize(63, 36);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^GPU output size mismatch")));
        QVERIFY(surface->readback().isNull());
    }

    // Only the first sixteen passes have a stage: a seventeenth that would invert the picture
    // changes nothing.
    void seventeenthPassHasNoStage()
    {
        const auto surface = previewSurface();
        const QVariantList keep { QVariant(QVariantList { 0.0, 0.0, 0.0, 0.0 }) };
        const QVariantList invert { QVariant(QVariantList { 7.0, 1.0, 0.0, 0.0 }) };
        QVariantList passes;
        for (int n = 0; n < 16; ++n)
            passes.append(QVariant(keep));
        passes.append(QVariant(invert));
        surface->rootObject()->setProperty("effectPasses", passes);
        QVERIFY2(near(centreOf(surface->readback()), Picture), qPrintable(centreOf(surface->readback()).name()));
        passes[15] = QVariant(invert);
        surface->rootObject()->setProperty("effectPasses", passes);
        const QColor inverted(255 - Picture.red(), 255 - Picture.green(), 255 - Picture.blue());
        QVERIFY2(near(centreOf(surface->readback()), inverted), qPrintable(centreOf(surface->readback()).name()));
    }

    void sharedTextureShowsOnlyFromTheSameRhi()
    {
        const auto surface = previewSurface();
        QVERIFY(!surface->readback().isNull()); // the scene graph is initialised now
        QRhi* rhi = surface->rhi();
        QVERIFY(rhi);
        const QColor shared(30, 200, 90);
        std::shared_ptr<QRhiTexture> texture = flatTexture(rhi, shared);
        QVERIFY(texture);
        surface->setOutputPreview(texture, QSize(64, 36));
        QVERIFY(surface->hasOutputPreview());
        QVERIFY(!surface->videoSink()->videoFrame().isValid());
        QVERIFY2(near(centreOf(surface->readback()), shared), qPrintable(centreOf(surface->readback()).name()));

        // A texture of another QRhi cannot be sampled here: the item draws nothing.
        QRhiNullInitParams params;
        std::unique_ptr<QRhi> other(QRhi::create(QRhi::Null, &params));
        QVERIFY(other);
        std::shared_ptr<QRhiTexture> foreign = flatTexture(other.get(), Qt::white);
        QVERIFY(foreign);
        surface->setOutputPreview(foreign, QSize(64, 36));
        QVERIFY2(near(centreOf(surface->readback()), Qt::black), qPrintable(centreOf(surface->readback()).name()));

        // Ended: the composition shows again once frames are pushed.
        surface->setOutputPreview(nullptr, QSize(-1, -1));
        QVERIFY(!surface->hasOutputPreview());
        GpuScene::push(surface->videoSink(), frameOf(Picture, 40000));
        QVERIFY2(near(centreOf(surface->readback()), Picture), qPrintable(centreOf(surface->readback()).name()));
        foreign.reset();
        other.reset();
    }

    // A hidden preview uploads nothing; shown, it takes the picture of that moment at once.
    void hiddenPreviewSkipsItsFrames()
    {
        const auto canvas = gpuCanvas();
        QVERIFY(canvas->gpuBackEnd());
        GpuVideoSurface* surface = surfaceOf(*canvas);
        QVERIFY(surface);
        for (int n = 0; n < 3; ++n)
            canvas->compositor().acceptFrame(frameOf(Picture, n * 40000));
        QCOMPARE(canvas->hiddenPreviewSkips, 3u);
        QVERIFY(!surface->videoSink()->videoFrame().isValid());
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas.get()));
        QCOMPARE(surface->videoSink()->videoFrame().startTime(), 80000);
        QVERIFY(QTest::qWaitFor([&] { return near(centreOf(canvas->gpuBackEnd()->grab()), Picture); }, 10000));
    }

    // Decoded frames are to arrive as textures on the preview's device: the canvas's sink takes
    // the QRhi of the preview's scene once its scene graph is made, and lets go of it when the
    // scene graph goes (said here by the scene's own signals).
    void canvasSinkFollowsThePreviewsQRhi()
    {
        const auto canvas = gpuCanvas();
        QVERIFY(canvas->gpuBackEnd());
        GpuVideoSurface* surface = surfaceOf(*canvas);
        QVERIFY(surface);
        QVERIFY(!canvas->sink()->rhi());
        canvas->compositor().acceptFrame(frameOf(Picture, 0));
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas.get()));
        QVERIFY(QTest::qWaitFor([&] { return canvas->sink()->rhi() != nullptr; }, 10000));
        QCOMPARE(canvas->sink()->rhi(), surface->rhi());
        QCOMPARE(canvas->sink()->rhi(), surface->videoSink()->rhi());
        emit surface->quickWindow()->sceneGraphInvalidated();
        QVERIFY(!canvas->sink()->rhi());
        emit surface->quickWindow()->sceneGraphInitialized();
        QVERIFY(!canvas->sink()->rhi()); // taken once the scene has synchronised
        QVERIFY(QTest::qWaitFor([&] { return canvas->sink()->rhi() != nullptr; }, 10000));
    }

    void presentationTiming_data()
    {
        QTest::addColumn<QList<qint64>>("presentMs");
        QTest::addColumn<QList<qint64>>("ptsUs");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("steady 25 fps") << QList<qint64> { 0, 40, 80, 120, 160 }
                                       << QList<qint64> { 0, 40000, 80000, 120000, 160000 }
                                       << QJsonObject { { "presentedSourceFrames", 5 }, { "presentedSourceFps", 25.0 },
                                                        { "presentedSourceGapMaxMs", 40 }, { "presentedObservationMs", 120 },
                                                        { "presentedStartupAdvanceMs", 40 }, { "presentationTimingAvailable", true },
                                                        { "presentedUnknownPts", 0 } };
        // A held frame shown on many swaps counts once; the hold shows as a gap afterwards.
        QTest::newRow("hold") << QList<qint64> { 0, 100, 140, 160, 180, 200, 300 }
                              << QList<qint64> { 0, 40000, 80000, 80000, 80000, 80000, 120000 }
                              << QJsonObject { { "presentedSourceFrames", 4 }, { "presentedSourceGapMaxMs", 160 },
                                               { "presentedStartupAdvanceMs", 100 }, { "presentedObservationMs", 200 } };
        QTest::newRow("frames without a start time") << QList<qint64> { 0, 40, 80 } << QList<qint64> { -1, -1, -1 }
                                                     << QJsonObject { { "presentedSourceFrames", 0 }, { "presentedUnknownPts", 3 },
                                                                      { "presentationTimingAvailable", false },
                                                                      { "presentedStartupAdvanceMs", -1 }, { "presentedSourceFps", 0.0 } };
    }
    void presentationTiming()
    {
        QFETCH(QList<qint64>, presentMs);
        QFETCH(QList<qint64>, ptsUs);
        QFETCH(QJsonObject, expected);
        GpuMonitorSurface::State state;
        for (qsizetype n = 0; n < presentMs.size(); ++n)
            state.notePresented(presentMs[n], ptsUs[n]);
        const QJsonObject timing = state.timing();
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QVERIFY2(timing.value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(": ") + timing.value(it.key()).toVariant().toString()));
    }

    // A frame counts as prepared only once it has been presented at the window's size; binding
    // the same frame again does not count as a new one.
    void monitorFramePreparedAfterItsSwap()
    {
        QWidget window;
        window.resize(160, 90);
        GpuMonitorSurface surface(&window);
        surface.setGeometry(0, 0, 160, 90);
        QVERIFY(surface.ready());
        const QVideoFrame frame = frameOf(Picture, 0);
        QVERIFY(!surface.framePrepared(frame));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        surface.setComposition({}, QSize(-1, -1), 1.0);
        surface.setFrames(frame, QVideoFrame(), 1.0, 1.0);
        surface.setFrames(frame, QVideoFrame(), 1.0, 1.0);
        QVERIFY(QTest::qWaitFor([&] { return surface.framePrepared(frame); }, 10000));
        const QJsonObject statistics = surface.statistics();
        QCOMPARE(statistics.value("boundFrameSerial").toInteger(), statistics.value("presentedFrameSerial").toInteger());
        QVERIFY(statistics.value("guiRebound").toBool());
        QVERIFY(near(centreOf(surface.grabOutput()), Picture));
        QVERIFY(!surface.framePrepared(frameOf(Picture, 40000)));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    GpuSurfacesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gpusurfaces_test.moc"
