#include "engine/engine.h"
#include "runtime/runtimeoutputs.h"
#include "video/canvasmonitorwindows.h"
#include "video/displayidentity.h"
#include "video/videocanvas.h"
#include "testmain.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QScreen>
#include <QTest>

// The route paths that a played show reaches only by chance: decimation of fast media, the
// packed-pixel switch, a change of output kind, the start-up warm frame and the preroll hold.
// The frame lists are made here as the cue runtime publishes them, so every case is exact; the
// compositors compose on the CPU and hand their images back inside the update.

namespace {

QVideoFrame picture(const QColor& colour, qint64 startUs = 0)
{
    QImage image(64, 36, QImage::Format_RGBA8888);
    image.fill(colour);
    QVideoFrame frame(image);
    frame.setStartTime(startUs);
    return frame;
}

QJsonObject cueFor(const QString& outputId)
{
    return { { "id", "cue-" + outputId }, { "outputId", outputId }, { "mediaPath", "/media/clip.mp4" } };
}

CueOutputFrame outputFrame(const QString& outputId, const QVideoFrame& frame, qint64 mediaTimeUs = 0,
                           double frameRate = 25.0)
{
    CueOutputFrame record;
    record.cue = cueFor(outputId);
    record.frame = frame;
    record.mediaTimeUs = mediaTimeUs;
    record.frameRate = frameRate;
    record.opacity = frame.isValid() ? 1.0 : 0.0;
    record.id = QStringLiteral("run-") + outputId;
    return record;
}

// A project with the given output records and no runs; the tests hand the frame lists in.
struct Routes
{
    Engine engine;
    RuntimeOutputs outputs;
    VideoCanvas preview { VideoRole::ControllerPreview };

    explicit Routes(const QJsonArray& records) { engine.project.insert(QStringLiteral("outputs"), records); }

    bool update(const QList<CueOutputFrame>& frames) { return outputs.update(engine, frames, QString(), &preview); }

    RuntimeOutputs::Route& route(const QString& outputId) { return *outputs.routes.at(outputId); }

    // From now on every image that the route's compositor hands back is also noted here.
    void watchImages(const QString& outputId, QList<QImage>& images)
    {
        VideoCompositor& compositor = *route(outputId).compositor;
        auto deliver = compositor.onOutput;
        compositor.onOutput = [deliver, &images](const QImage& image, const GpuOutputToken& token, qint64 latencyUs) {
            images.append(image);
            deliver(image, token, latencyUs);
        };
    }

    // The main window's output-ready check as far as it concerns the warm frame: once the
    // window holds the warm frame, the warm-up is complete.
    void completeWarm(const QString& outputId)
    {
        QMutexLocker lock(&outputs.mutex);
        RuntimeOutputs::Route& warmed = route(outputId);
        if (warmed.warmFrame.isValid() && warmed.compositor->framePrepared(warmed.warmFrame)) {
            warmed.warmFrame = QVideoFrame();
            ++warmed.startupWarmCompletions;
        }
    }

    qint64 submittedFrames(const QString& outputId)
    {
        const QJsonObject trace = route(outputId).sender.statistics(true).value("frameTrace").toObject();
        return trace.value("submitted").toArray().size();
    }
};

QJsonObject ndiOutput(const QString& id, const QJsonObject& extra = {})
{
    QJsonObject record { { "id", id }, { "kind", "NDI" }, { "target", "Routes " + id }, { "width", 320 },
                         { "height", 180 }, { "fps", "25" } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

bool haveDisplay()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

}

class OutputRoutesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decimationKeepsOneRequestPerOutputSlot_data();
    void decimationKeepsOneRequestPerOutputSlot();
    void packedPixelsFollowTheOutputRecord_data();
    void packedPixelsFollowTheOutputRecord();
    void outputRecordChanges_data();
    void outputRecordChanges();
    void prerollRendersButHoldsTheSender();
    void idleMonitorIsWarmedOnceAndCompletesWithItsOwnFrame();
};

void OutputRoutesTest::initTestCase()
{
    // No NDI runtime: the senders stay closed, and the submitted-frame trace shows what reached them.
    qputenv("NDI_RUNTIME_DIR_V6", "/nonexistent");
    qputenv("LUMORIN_FRAME_TRACE", "1");
}

void OutputRoutesTest::decimationKeepsOneRequestPerOutputSlot_data()
{
    QTest::addColumn<QJsonValue>("outputFps");
    QTest::addColumn<double>("mediaRate");
    QTest::addColumn<qint64>("firstMediaTimeUs");
    QTest::addColumn<int>("expectedRequests");

    // Ten frames after the first; 50 frames per second on a 25 output: one per 40 ms slot.
    QTest::newRow("50 on 25") << QJsonValue("25") << 50.0 << qint64(0) << 5;
    QTest::newRow("100 on 50") << QJsonValue("50") << 100.0 << qint64(0) << 5;
    QTest::newRow("25.2 on 25 is not faster") << QJsonValue("25") << 25.2 << qint64(0) << 10;
    QTest::newRow("without media time") << QJsonValue("25") << 50.0 << qint64(-1) << 10;
    QTest::newRow("rate as a number") << QJsonValue(25) << 50.0 << qint64(0) << 10;
    QTest::newRow("rate not a number") << QJsonValue("fast") << 50.0 << qint64(0) << 10;
}

void OutputRoutesTest::decimationKeepsOneRequestPerOutputSlot()
{
    QFETCH(QJsonValue, outputFps);
    QFETCH(double, mediaRate);
    QFETCH(qint64, firstMediaTimeUs);
    QFETCH(int, expectedRequests);

    Routes routes({ ndiOutput("a", { { "fps", outputFps } }) });
    const qint64 stepUs = std::llround(1000000.0 / mediaRate);
    auto timeOf = [&](int n) { return firstMediaTimeUs < 0 ? qint64(-1) : firstMediaTimeUs + n * stepUs; };
    routes.update({ outputFrame("a", picture(Qt::red), timeOf(0), mediaRate) });
    QList<QImage> images;
    routes.watchImages("a", images);
    for (int n = 1; n <= 10; ++n)
        routes.update({ outputFrame("a", picture(QColor::fromHsv(n * 30, 255, 255)), timeOf(n), mediaRate) });
    QCOMPARE(int(images.size()), expectedRequests);

    // A seek starts the slots afresh: the next frame is requested even within the same slot.
    if (expectedRequests < 10) {
        routes.engine.seekCount += 1;
        routes.update({ outputFrame("a", picture(Qt::blue), timeOf(10), mediaRate) });
        QCOMPARE(int(images.size()), expectedRequests + 1);
    }
}

void OutputRoutesTest::packedPixelsFollowTheOutputRecord_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<bool>("packed");
    QTest::addColumn<QSize>("imageSize");

    auto output = [](const QString& kind, const QJsonObject& extra) {
        QJsonObject record { { "id", "a" }, { "kind", kind } };
        for (auto it = extra.begin(); it != extra.end(); ++it)
            record.insert(it.key(), it.value());
        return record;
    };
    QTest::newRow("PAL size") << output("NDI", { { "pixelFormat", "auto" }, { "width", 720 }, { "height", 576 } })
                              << false << QSize(720, 576);
    QTest::newRow("wider than PAL") << output("NDI", { { "pixelFormat", "auto" }, { "width", 1280 }, { "height", 576 } })
                                    << true << QSize(1280, 576);
    QTest::newRow("taller than PAL") << output("NDI", { { "width", 720 }, { "height", 577 } }) << true << QSize(720, 577);
    QTest::newRow("rgba at 1080p") << output("NDI", { { "pixelFormat", "rgba" }, { "width", 1920 }, { "height", 1080 } })
                                   << false << QSize(1920, 1080);
    QTest::newRow("no size given") << output("NDI", {}) << false << QSize(1920, 1080);
    QTest::newRow("DeckLink 1080p") << output("DeckLink", { { "width", 1920 }, { "height", 1080 } }) << true
                                    << QSize(1920, 1080);
    QTest::newRow("not a sender") << output("Matrox", { { "width", 1920 }, { "height", 1080 } }) << false << QSize();
}

void OutputRoutesTest::packedPixelsFollowTheOutputRecord()
{
    QFETCH(QJsonObject, record);
    QFETCH(bool, packed);
    QFETCH(QSize, imageSize);

    Routes routes({ record });
    routes.update({ outputFrame("a", picture(Qt::red)) });
    QList<QImage> images;
    routes.watchImages("a", images);
    routes.update({ outputFrame("a", picture(Qt::green)) });
    QCOMPARE(routes.route("a").compositor->packedOutput, packed);
    QCOMPARE(images.isEmpty() ? QSize() : images.last().size(), imageSize);
    if (imageSize.isEmpty())
        return;

    // Switching the pixel format renders the same picture afresh in the new form.
    QJsonObject switched = record;
    switched.insert(QStringLiteral("pixelFormat"), packed ? QStringLiteral("rgba") : QStringLiteral("auto"));
    switched.insert(QStringLiteral("width"), 1920);
    switched.insert(QStringLiteral("height"), 1080);
    routes.engine.project.insert(QStringLiteral("outputs"), QJsonArray { switched });
    const QImage before = images.last();
    routes.update({ outputFrame("a", picture(Qt::green)) });
    QCOMPARE(routes.route("a").compositor->packedOutput, !packed);
    QVERIFY(images.last().cacheKey() != before.cacheKey());
    QCOMPARE(routes.route("a").deliveredGeneration, routes.route("a").generation);
}

void OutputRoutesTest::outputRecordChanges_data()
{
    QTest::addColumn<QJsonObject>("from");
    QTest::addColumn<QJsonObject>("to");
    QTest::addColumn<bool>("rebuilt");
    QTest::addColumn<bool>("audioRoute");

    const QJsonObject ndi = ndiOutput("a", { { "embeddedAudio", true } });
    QJsonObject deckLink = ndi;
    deckLink.insert(QStringLiteral("kind"), QStringLiteral("DeckLink"));
    QJsonObject retargeted = ndi;
    retargeted.insert(QStringLiteral("target"), QStringLiteral("Elsewhere"));
    QJsonObject silent = ndi;
    silent.insert(QStringLiteral("embeddedAudio"), false);
    QJsonObject matrox = ndi;
    matrox.insert(QStringLiteral("kind"), QStringLiteral("Matrox"));

    QTest::newRow("NDI to DeckLink") << ndi << deckLink << true << true;
    QTest::newRow("DeckLink to NDI") << deckLink << ndi << true << true;
    QTest::newRow("new target") << ndi << retargeted << false << true;
    QTest::newRow("embedded audio off") << ndi << silent << false << false;
    QTest::newRow("NDI to another kind") << ndi << matrox << true << false;
    QTest::newRow("another kind to NDI") << matrox << ndi << true << true;
}

void OutputRoutesTest::outputRecordChanges()
{
    QFETCH(QJsonObject, from);
    QFETCH(QJsonObject, to);
    QFETCH(bool, rebuilt);
    QFETCH(bool, audioRoute);

    Routes routes({ from });
    routes.update({ outputFrame("a", picture(Qt::red)) });
    const std::weak_ptr<VideoCompositor> oldCompositor = routes.route("a").compositor;
    const qint64 oldChanges = routes.route("a").sender.statistics(false).value("configurationChanges").toInteger();

    routes.engine.project.insert(QStringLiteral("outputs"), QJsonArray { to });
    const bool embedded = routes.update({ outputFrame("a", picture(Qt::red)) });
    RuntimeOutputs::Route& route = routes.route("a");
    QCOMPARE(oldCompositor.expired(), rebuilt);
    QCOMPARE(route.generation, rebuilt ? quint64(1) : quint64(2));
    QCOMPARE(route.config.value("kind"), to.value("kind"));
    const bool sender = RuntimeOutputs::isSenderKind(to.value("kind").toString());
    const qint64 changes = route.sender.statistics(false).value("configurationChanges").toInteger();
    QCOMPARE(changes, !sender ? 0 : rebuilt ? 1 : oldChanges + 1);
    QCOMPARE(embedded, audioRoute);
    QMutexLocker lock(&routes.outputs.audioMutex);
    QCOMPARE(routes.outputs.audioRoutes.contains("a"), audioRoute);
    // The audio table never points at a sender that went with the old route.
    if (audioRoute)
        QCOMPARE(routes.outputs.audioRoutes.value("a").sender, &route.sender);
}

// While a frame is held by the output preroll its route renders it, but the sender gets
// nothing and the owner's frame observer is not told; when the preroll ends the same picture is
// handed on once, under a new generation.
void OutputRoutesTest::prerollRendersButHoldsTheSender()
{
    Routes routes({ ndiOutput("a") });
    QStringList observed;
    routes.outputs.onFrame = [&](const QString& outputId, const QVideoFrame&, qint64) { observed << outputId; };
    const QVideoFrame held = picture(Qt::red, 40000);
    CueOutputFrame preparing = outputFrame("a", held, 40000);
    preparing.preparing = true;
    preparing.id += QStringLiteral(":prepare");

    routes.update({ preparing });
    routes.update({ preparing });
    RuntimeOutputs::Route& route = routes.route("a");
    QCOMPARE(route.deliveredGeneration, route.generation);
    QCOMPARE(routes.submittedFrames("a"), qint64(0));
    QVERIFY(observed.isEmpty());
    QCOMPARE(route.compositor->acceptedFrames, quint64(1));
    const quint64 preparedGeneration = route.generation;

    routes.update({ outputFrame("a", held, 40000) });
    QCOMPARE(route.generation, preparedGeneration + 1);
    QCOMPARE(route.deliveredGeneration, route.generation);
    QCOMPARE(route.compositor->acceptedFrames, quint64(2));
    QCOMPARE(observed, QStringList { "a" });
    QCOMPARE(routes.submittedFrames("a"), qint64(1));

    routes.update({ outputFrame("a", held, 40000) });
    QCOMPARE(int(observed.size()), 1);
    QCOMPARE(route.compositor->acceptedFrames, quint64(2));
}

// A visible monitor window with nothing to show renders another output's preroll picture once,
// invisibly; the warm-up completes when the window holds its own first frame. A hidden window
// and a second update get no warm frame.
void OutputRoutesTest::idleMonitorIsWarmedOnceAndCompletesWithItsOwnFrame()
{
    if (!haveDisplay())
        QSKIP("Monitor windows need a display (DISPLAY unset)");
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    Routes routes({ ndiOutput("a"),
                    QJsonObject { { "id", "m" }, { "kind", "Monitor" }, { "monitorId", monitorIdentity(screen) } },
                    QJsonObject { { "id", "hidden" }, { "kind", "Monitor" }, { "monitorId", "gone|gone|gone" } } });
    const QVideoFrame coming = picture(Qt::red, 40000);
    CueOutputFrame preparing = outputFrame("a", coming, 40000);
    preparing.preparing = true;
    preparing.id += QStringLiteral(":prepare");
    const QList<CueOutputFrame> waiting { preparing, outputFrame("m", QVideoFrame()),
                                          outputFrame("hidden", QVideoFrame()) };

    routes.update(waiting);
    RuntimeOutputs::Route& monitor = routes.route("m");
    QVERIFY(monitor.isVisible());
    QCOMPARE(monitor.startupWarmRequests, qint64(1));
    QCOMPARE(monitor.warmFrame, coming);
    QVERIFY(monitor.compositor->framePrepared(coming));
    QCOMPARE(monitor.compositor->fadeLevel, 0.0);
    QVERIFY(!monitor.frame.isValid());
    QCOMPARE(routes.route("hidden").startupWarmRequests, qint64(0));
    QCOMPARE(routes.route("a").startupWarmRequests, qint64(0));

    routes.update(waiting);
    QCOMPARE(monitor.startupWarmRequests, qint64(1));
    QCOMPARE(monitor.compositor->fadeLevel, 0.0);
    QCOMPARE(monitor.compositor->acceptedFrames, quint64(1));

    // The monitor's own first frame replaces the warm frame it is waited for by.
    const QVideoFrame own = picture(Qt::blue, 80000);
    routes.update({ preparing, outputFrame("m", own, 80000), outputFrame("hidden", QVideoFrame()) });
    QCOMPARE(monitor.warmFrame, own);
    QCOMPARE(monitor.compositor->fadeLevel, 1.0);
    routes.completeWarm("m");
    QCOMPARE(monitor.startupWarmCompletions, qint64(1));
    QVERIFY(!monitor.warmFrame.isValid());
    for (const QJsonValue& record : routes.outputs.statistics(false)) {
        if (record.toObject().value("outputId").toString() == QLatin1String("m"))
            QCOMPARE(record.toObject().value("startupWarmCompletions").toInteger(), qint64(1));
    }

    // A later preroll elsewhere does not warm the window again.
    routes.update({ preparing, outputFrame("m", QVideoFrame()), outputFrame("hidden", QVideoFrame()) });
    QCOMPARE(monitor.startupWarmRequests, qint64(1));
}

int main(int argc, char** argv)
{
    GpuPreference::chooseDecodingHardware();
    // Monitor windows need a real platform; the test script's Xvfb provides one.
    if (qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // Monitor windows come from the factory the program installs at start.
    installMonitorWindows(std::make_shared<CanvasMonitorWindows>());
    return TestMain::run<OutputRoutesTest>(argc, argv);
}

#include "outputroutes_test.moc"
