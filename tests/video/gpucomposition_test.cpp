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
#include "video/effectparameters.h"
#include "video/gpu/gpucanvasbackend.h"
#include "video/videocanvas.h"
#include "video/videocompositor.h"
#include "videoframes.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace {

const QSize CanvasSize(320, 180);

// Blocks of flat colour large enough that scaling leaves their insides untouched.
QImage blocks(bool alternative)
{
    static const QRgb palette[] = { qRgb(220, 40, 30), qRgb(30, 180, 60), qRgb(40, 60, 220), qRgb(230, 220, 40),
                                    qRgb(200, 200, 200), qRgb(90, 30, 140), qRgb(20, 160, 170), qRgb(120, 80, 40) };
    QImage image(160, 90, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int block = (x / 40) + 4 * (y / 45);
            image.setPixel(x, y, palette[alternative ? 7 - block : block]);
        }
    }
    return image;
}

using VideoFrames::frameOf;

QJsonObject layoutOf(const char* json)
{
    QJsonObject layout = QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
    QJsonArray effects;
    for (const QJsonValue& effect : layout.value(QStringLiteral("effects")).toArray()) {
        QJsonObject record = effect.toObject();
        record.insert(QStringLiteral("schemaVersion"), EffectParameters::SchemaVersion);
        effects.append(record);
    }
    if (!effects.isEmpty())
        layout.insert(QStringLiteral("effects"), effects);
    return layout;
}

struct Difference
{
    double mean = 0.0;
    double farShare = 0.0; // share of pixels with a channel more than `far` apart
    QString describe() const { return QStringLiteral("mean %1, far %2 %").arg(mean, 0, 'f', 2).arg(farShare * 100, 0, 'f', 2); }
};

Difference compare(const QImage& gpu, const QImage& cpu, int far)
{
    const QImage a = gpu.convertToFormat(QImage::Format_RGB32);
    const QImage b = cpu.convertToFormat(QImage::Format_RGB32);
    Difference d;
    if (a.size() != b.size() || a.isNull())
        return { 255.0, 1.0 };
    qint64 sum = 0;
    qint64 farPixels = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = std::abs(qRed(p[x]) - qRed(q[x]));
            const int dg = std::abs(qGreen(p[x]) - qGreen(q[x]));
            const int db = std::abs(qBlue(p[x]) - qBlue(q[x]));
            sum += dr + dg + db;
            farPixels += std::max({ dr, dg, db }) > far ? 1 : 0;
        }
    }
    const double pixels = double(a.width()) * a.height();
    d.mean = double(sum) / (3.0 * pixels);
    d.farShare = double(farPixels) / pixels;
    return d;
}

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
        const QJsonObject inverted = layoutOf("{'effects':[{'type':'invert','mixPct':100}]}");
        const QImage sourceLooks = painted(blocks(false), inverted);
        const QImage ownLooks = painted(blocks(true), QJsonObject());
        SharedWindow shared;
        VideoCanvas& source = *shared.left;
        VideoCanvas& target = *shared.right;
        QVERIFY(source.gpuBackEnd() && target.gpuBackEnd());
        ownPicture(target, blocks(true));
        target.setOutputPreviewEnabled(true);
        source.outputPreviewTarget = &target;
        shared.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shared.window));
        QString failure;
        QVERIFY2(showsSoon(target, ownLooks, 2.0, &failure), qPrintable(failure));

        feed(source.compositor(), inverted, 1.0, -1.0);
        QVERIFY2(showsSoon(source, sourceLooks, 3.0, &failure), qPrintable(QStringLiteral("source: ") + failure));
        QVERIFY2(showsSoon(target, sourceLooks, 3.0, &failure), qPrintable(QStringLiteral("target: ") + failure));
        QVERIFY(target.gpuBackEnd()->statistics().value(QStringLiteral("outputPreview")).toBool());

        target.compositor().acceptFrame(frameOf(blocks(true), 80000));
        QTest::qWait(100);
        QVERIFY2(showsSoon(target, sourceLooks, 3.0, &failure), qPrintable(QStringLiteral("after an own frame: ") + failure));

        target.setOutputPreviewEnabled(false);
        QVERIFY2(showsSoon(target, ownLooks, 2.0, &failure), qPrintable(QStringLiteral("turned off: ") + failure));
        QVERIFY(!target.gpuBackEnd()->statistics().value(QStringLiteral("outputPreview")).toBool());
    }

    // A picture made on another window's QRhi cannot be drawn by the preview: it ends the
    // picture handed on so far and the preview shows its own frames again.
    void pictureOfAnotherQRhiEndsTheSharedPicture()
    {
        const QJsonObject inverted = layoutOf("{'effects':[{'type':'invert','mixPct':100}]}");
        const QImage sharedLooks = painted(blocks(false), inverted);
        const QImage ownLooks = painted(blocks(true), QJsonObject());
        SharedWindow shared;
        VideoCanvas& target = *shared.left;
        VideoCanvas& neighbour = *shared.right;
        const auto elsewhere = canvasFor(VideoRole::Plain, true);
        QVERIFY(target.gpuBackEnd() && neighbour.gpuBackEnd() && elsewhere->gpuBackEnd());
        ownPicture(target, blocks(true));
        neighbour.outputPreviewTarget = &target;
        elsewhere->outputPreviewTarget = &target;
        shared.window.show();
        elsewhere->show();
        QVERIFY(QTest::qWaitForWindowExposed(&shared.window));
        QVERIFY(QTest::qWaitForWindowExposed(elsewhere.get()));
        QString failure;
        QVERIFY2(showsSoon(target, ownLooks, 2.0, &failure), qPrintable(failure));
        feed(neighbour.compositor(), inverted, 1.0, -1.0);
        QVERIFY2(showsSoon(target, sharedLooks, 3.0, &failure), qPrintable(QStringLiteral("shared: ") + failure));

        ownPicture(*elsewhere, blocks(false));
        QVERIFY(QTest::qWaitFor([&] { return elsewhere->presentOutput(CanvasSize, QJsonObject(), 1.0); }, 10000));
        QVERIFY2(showsSoon(target, ownLooks, 2.0, &failure), qPrintable(QStringLiteral("after the other QRhi: ") + failure));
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
