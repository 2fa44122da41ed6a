// The GPU surfaces against the CPU painter, on the test script's X display: the same picture,
// layout, fade, effects and crossfade shown by the preview surface and by a monitor surface
// must look like what the CPU painter draws. The surfaces filter bilinearly and the painter
// with its own smooth transform, so edges may differ by a pixel; flat areas must match.
// Tolerance: the mean difference per channel at most 2 levels of 255 (3 with a rotation or
// colour effects, 4 with pixelation, whose block edges fall a pixel apart), and at most 3 % of
// the pixels more than 48 levels apart in any channel. While effects are on or a crossfade runs,
// the preview shows the picture of an output renderer on its own QRhi (native effect passes),
// which must look the same. That picture is also handed on to another canvas that shows it
// (a preview showing an output), which must then look the same as the source.
#include "gpufixtures.h"
#include "video/gpu/gpucanvasbackend.h"
#include "video/videocanvas.h"
#include "video/videocompositor.h"
#include "videoframes.h"

#include <QApplication>
#include <QJsonArray>
#include <QTest>

#include <memory>

namespace {

const QSize CanvasSize(320, 180);

using GpuFixtures::blocks;
using GpuFixtures::compare;
using GpuFixtures::Difference;
using GpuFixtures::layoutOf;
using VideoFrames::frameOf;

// A canvas of its own for each way of showing, fed the same state; a window of its own unless
// it is placed inside `window`.
std::unique_ptr<VideoCanvas> canvasFor(VideoRole role, bool gpu, QWidget* window = nullptr)
{
    qApp->setProperty("gpuVideoEnabled", gpu);
    auto canvas = std::make_unique<VideoCanvas>(role, window, window ? Qt::WindowFlags() : Qt::FramelessWindowHint);
    qApp->setProperty("gpuVideoEnabled", false);
    canvas->setFixedSize(CanvasSize);
    return canvas;
}

void feed(VideoCompositor& shown, const QJsonObject& layout, double fade, double crossfade)
{
    shown.fadeLevel = fade;
    shown.setComposition(layout, CanvasSize);
    const QVideoFrame outgoing = crossfade >= 0.0 ? frameOf(blocks(true), 0) : QVideoFrame();
    shown.setBlendFrame(outgoing, crossfade >= 0.0 ? crossfade : 1.0, QStringLiteral("test"), 1.0);
    shown.acceptFrame(frameOf(blocks(false), 40000));
}

// What the CPU painter draws for a picture and layout without a crossfade.
QImage painted(const QImage& picture, const QJsonObject& layout)
{
    const auto cpu = canvasFor(VideoRole::Plain, false);
    cpu->compositor().setComposition(layout, CanvasSize);
    cpu->compositor().acceptFrame(frameOf(picture, 40000));
    return cpu->grab().toImage();
}

// Waits until the canvas's GPU surface shows `expected`; false (with the difference) when not.
bool showsSoon(VideoCanvas& canvas, const QImage& expected, double meanLimit, QString* failure)
{
    Difference d;
    const bool shown = QTest::qWaitFor([&] {
        d = compare(canvas.gpuBackEnd()->grab(), expected, 48);
        return d.mean <= meanLimit && d.farShare <= 0.03;
    }, 10000);
    *failure = d.describe();
    return shown;
}

// Two canvases side by side in one window, whose previews draw on the window's one QRhi.
struct SharedWindow
{
    QWidget window;
    std::unique_ptr<VideoCanvas> left = canvasFor(VideoRole::Plain, true, &window);
    std::unique_ptr<VideoCanvas> right = canvasFor(VideoRole::Plain, true, &window);

    SharedWindow()
    {
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setFixedSize(CanvasSize.width() * 2, CanvasSize.height());
        right->move(CanvasSize.width(), 0);
    }
};

void ownPicture(VideoCanvas& canvas, const QImage& picture)
{
    canvas.compositor().setComposition(QJsonObject(), CanvasSize);
    canvas.compositor().acceptFrame(frameOf(picture, 40000));
}

// Another canvas's picture handed on to a target in the shared window: the other canvas shows
// the blocks inverted by an effect (drawn by its renderer), the target its own blocks reversed.
struct HandedOnPicture
{
    const QJsonObject inverted = layoutOf("{'effects':[{'type':'invert','mixPct':100}]}");
    const QImage handedOnLooks = painted(blocks(false), inverted);
    const QImage ownLooks = painted(blocks(true), QJsonObject());
    SharedWindow shared;
};

// Shows the shared window and waits until `target` in it shows its own picture.
bool showsOwnPicture(HandedOnPicture& scene, VideoCanvas& target, QString* failure)
{
    scene.shared.window.show();
    if (!QTest::qWaitForWindowExposed(&scene.shared.window)) {
        *failure = QStringLiteral("the window was not exposed");
        return false;
    }
    return showsSoon(target, scene.ownLooks, 2.0, failure);
}

} // namespace

class GpuCompositionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void surfacesMatchTheCpuPainter_data()
    {
        QTest::addColumn<QJsonObject>("layout");
        QTest::addColumn<double>("fade");
        QTest::addColumn<double>("crossfade"); // progress, or -1 without a crossfade
        QTest::addColumn<double>("meanLimit");
        QTest::newRow("plain") << layoutOf("{}") << 1.0 << -1.0 << 2.0;
        QTest::newRow("shift over a background") << layoutOf("{'shiftX':20,'shiftY':-10,'background':'#204060'}") << 1.0
                                                 << -1.0 << 2.0;
        QTest::newRow("crop fitted by height") << layoutOf("{'cropLeft':25,'cropRight':25,'fit':'height','background':'#306030'}")
                                               << 1.0 << -1.0 << 2.0;
        QTest::newRow("turned a quarter") << layoutOf("{'rotation':90}") << 1.0 << -1.0 << 3.0;
        QTest::newRow("half faded") << layoutOf("{}") << 0.5 << -1.0 << 2.0;
        QTest::newRow("brightness and saturation")
            << layoutOf("{'effects':[{'type':'brightness','brightnessPct':20},{'type':'saturation','saturationPct':150}]}")
            << 1.0 << -1.0 << 3.0;
        QTest::newRow("monochrome and invert")
            << layoutOf("{'effects':[{'type':'monochrome','mixPct':100},{'type':'invert','mixPct':50}]}") << 1.0 << -1.0
            << 3.0;
        QTest::newRow("blur") << layoutOf("{'effects':[{'type':'blur','radiusPx':4}]}") << 1.0 << -1.0 << 3.0;
        QTest::newRow("pixelate") << layoutOf("{'effects':[{'type':'pixelate','blockSizePx':8}]}") << 1.0 << -1.0 << 4.0;
        QTest::newRow("crossfade halfway") << layoutOf("{}") << 1.0 << 0.5 << 2.0;
        QTest::newRow("crossfade into a fade") << layoutOf("{'background':'#402020'}") << 0.4 << 0.25 << 2.0;
    }

    void surfacesMatchTheCpuPainter()
    {
        QFETCH(QJsonObject, layout);
        QFETCH(double, fade);
        QFETCH(double, crossfade);
        QFETCH(double, meanLimit);
        const auto cpu = canvasFor(VideoRole::Plain, false);
        const auto preview = canvasFor(VideoRole::Plain, true);
        const auto monitor = canvasFor(VideoRole::Monitor, true);
        QVERIFY(!cpu->gpuBackEnd());
        QVERIFY(preview->gpuBackEnd());
        QVERIFY(monitor->gpuBackEnd());
        for (VideoCanvas* canvas : { cpu.get(), preview.get(), monitor.get() }) {
            feed(canvas->compositor(), layout, fade, crossfade);
            canvas->show();
            QVERIFY(QTest::qWaitForWindowExposed(canvas));
        }
        const QImage reference = cpu->grab().toImage();
        QCOMPARE(reference.size(), CanvasSize);
        for (VideoCanvas* canvas : { preview.get(), monitor.get() }) {
            const char* name = canvas == preview.get() ? "preview" : "monitor";
            QImage shown;
            Difference d;
            // The monitor presents on its own thread; the first grabs may precede the frame.
            const bool matched = QTest::qWaitFor([&] {
                shown = canvas->gpuBackEnd()->grab();
                d = compare(shown, reference, 48);
                return d.mean <= meanLimit && d.farShare <= 0.03;
            }, 10000);
            if (!matched) {
                shown.save(QStringLiteral("gpucomposition-%1-%2.png").arg(QLatin1String(name), QLatin1String(QTest::currentDataTag())));
                reference.save(QStringLiteral("gpucomposition-cpu-%1.png").arg(QLatin1String(QTest::currentDataTag())));
            }
            QVERIFY2(matched, qPrintable(QStringLiteral("%1: %2, size %3 x %4")
                                             .arg(QLatin1String(name), d.describe())
                                             .arg(shown.width())
                                             .arg(shown.height())));
        }
        const bool native = crossfade >= 0.0 || !layout.value(QStringLiteral("effects")).toArray().isEmpty();
        const QJsonObject surface = preview->gpuBackEnd()->statistics();
        QCOMPARE(surface.value(QStringLiteral("nativePreview")).toBool(), native);
        QCOMPARE(surface.value(QStringLiteral("nativePreviewRenders")).toInteger() > 0, native);
    }

    // Effects switched off again: the preview stops showing the renderer's last picture and
    // composes the plain frames itself.
    void previewLeavesTheRenderersPictureWhenEffectsEnd()
    {
        const auto cpu = canvasFor(VideoRole::Plain, false);
        const auto preview = canvasFor(VideoRole::Plain, true);
        const QJsonObject inverted = layoutOf("{'effects':[{'type':'invert','mixPct':100}]}");
        for (VideoCanvas* canvas : { cpu.get(), preview.get() }) {
            feed(canvas->compositor(), inverted, 1.0, -1.0);
            canvas->show();
            QVERIFY(QTest::qWaitForWindowExposed(canvas));
        }
        QVERIFY(QTest::qWaitFor([&] { return compare(preview->gpuBackEnd()->grab(), cpu->grab().toImage(), 48).mean <= 3.0; }, 10000));
        QVERIFY(preview->gpuBackEnd()->statistics().value(QStringLiteral("nativePreview")).toBool());

        for (VideoCanvas* canvas : { cpu.get(), preview.get() })
            feed(canvas->compositor(), layoutOf("{}"), 1.0, -1.0);
        Difference d;
        const bool plain = QTest::qWaitFor([&] {
            d = compare(preview->gpuBackEnd()->grab(), cpu->grab().toImage(), 48);
            return d.mean <= 2.0 && d.farShare <= 0.03;
        }, 10000);
        QVERIFY2(plain, qPrintable(d.describe()));
        QVERIFY(!preview->gpuBackEnd()->statistics().value(QStringLiteral("nativePreview")).toBool());
    }

    // A preview showing outputs on the same QRhi as the source shows the source renderer's
    // picture in place of its own, keeps it while its own frames go on arriving, and shows its
    // own again once it stops showing outputs.
    void outputPreviewShowsTheSourcesPicture()
    {
        HandedOnPicture scene;
        VideoCanvas& source = *scene.shared.left;
        VideoCanvas& target = *scene.shared.right;
        QVERIFY(source.gpuBackEnd() && target.gpuBackEnd());
        ownPicture(target, blocks(true));
        target.setOutputPreviewEnabled(true);
        source.outputPreviewTarget = &target;
        QString failure;
        QVERIFY2(showsOwnPicture(scene, target, &failure), qPrintable(failure));

        feed(source.compositor(), scene.inverted, 1.0, -1.0);
        QVERIFY2(showsSoon(source, scene.handedOnLooks, 3.0, &failure), qPrintable(QStringLiteral("source: ") + failure));
        QVERIFY2(showsSoon(target, scene.handedOnLooks, 3.0, &failure), qPrintable(QStringLiteral("target: ") + failure));
        QVERIFY(target.gpuBackEnd()->statistics().value(QStringLiteral("outputPreview")).toBool());

        target.compositor().acceptFrame(frameOf(blocks(true), 80000));
        QTest::qWait(100);
        QVERIFY2(showsSoon(target, scene.handedOnLooks, 3.0, &failure), qPrintable(QStringLiteral("after an own frame: ") + failure));

        target.setOutputPreviewEnabled(false);
        QVERIFY2(showsSoon(target, scene.ownLooks, 2.0, &failure), qPrintable(QStringLiteral("turned off: ") + failure));
        QVERIFY(!target.gpuBackEnd()->statistics().value(QStringLiteral("outputPreview")).toBool());
    }

    // A picture made on another window's QRhi cannot be drawn by the preview: it ends the
    // picture handed on so far and the preview shows its own frames again.
    void pictureOfAnotherQRhiEndsTheSharedPicture()
    {
        HandedOnPicture scene;
        VideoCanvas& target = *scene.shared.left;
        VideoCanvas& neighbour = *scene.shared.right;
        const auto elsewhere = canvasFor(VideoRole::Plain, true);
        QVERIFY(target.gpuBackEnd() && neighbour.gpuBackEnd() && elsewhere->gpuBackEnd());
        ownPicture(target, blocks(true));
        neighbour.outputPreviewTarget = &target;
        elsewhere->outputPreviewTarget = &target;
        elsewhere->show();
        QVERIFY(QTest::qWaitForWindowExposed(elsewhere.get()));
        QString failure;
        QVERIFY2(showsOwnPicture(scene, target, &failure), qPrintable(failure));
        feed(neighbour.compositor(), scene.inverted, 1.0, -1.0);
        QVERIFY2(showsSoon(target, scene.handedOnLooks, 3.0, &failure), qPrintable(QStringLiteral("shared: ") + failure));

        ownPicture(*elsewhere, blocks(false));
        QVERIFY(QTest::qWaitFor([&] { return elsewhere->presentOutput(CanvasSize, QJsonObject(), 1.0); }, 10000));
        QVERIFY2(showsSoon(target, scene.ownLooks, 2.0, &failure), qPrintable(QStringLiteral("after the other QRhi: ") + failure));
        QVERIFY(!target.gpuBackEnd()->statistics().value(QStringLiteral("outputPreview")).toBool());
    }

    // A crossfade seen again (a cue run once more, a scrub back) takes the renderer's cached
    // picture on the preview as well, and still looks as the painter draws it.
    void previewCrossfadeReusesCachedPictures()
    {
        const auto cpu = canvasFor(VideoRole::Plain, false);
        const auto preview = canvasFor(VideoRole::Plain, true);
        QVERIFY(preview->gpuBackEnd());
        for (VideoCanvas* canvas : { cpu.get(), preview.get() }) {
            feed(canvas->compositor(), layoutOf("{}"), 1.0, 0.5);
            canvas->show();
            QVERIFY(QTest::qWaitForWindowExposed(canvas));
        }
        const auto cache = [&](const char* counter) {
            return preview->gpuBackEnd()->statistics().value(QStringLiteral("native")).toObject().value(QLatin1String(counter)).toInteger();
        };
        const auto crossfadeAt = [&](double progress) {
            for (VideoCanvas* canvas : { cpu.get(), preview.get() }) {
                VideoCompositor& shown = canvas->compositor();
                shown.setBlendFrame(shown.outgoing(), progress, QStringLiteral("test"), 1.0);
            }
            QString failure;
            const bool shown = showsSoon(*preview, cpu->grab().toImage(), 2.0, &failure);
            if (!shown)
                qWarning() << "progress" << progress << failure;
            return shown;
        };
        QVERIFY(crossfadeAt(0.5));
        QVERIFY(crossfadeAt(0.75));
        QVERIFY(cache("transitionCacheMisses") >= 2);
        const qint64 hits = cache("transitionCacheHits");
        QVERIFY(crossfadeAt(0.5));
        QVERIFY2(cache("transitionCacheHits") > hits, qPrintable(QString::number(hits)));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    GpuCompositionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gpucomposition_test.moc"
