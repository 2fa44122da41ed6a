/*
 * Checks that pictures and sound of playing cues arrive at the right output routes, and that
 * nothing else does. Each test builds a show with one configured output, plays a cue through
 * Engine::command and polls the statistics record of that output until its counters move. Between
 * engine and routes stands a small owner object: frame changes make it update the routes, the
 * result switches the audio relay on or off, and the engine asks it whether an output is ready.
 * Route state is read under the outputs' mutex, which has to be free again before the engine is
 * given its next command.
 */
#include "runtimeshow.h"
#include "testmain.h"

#include "output/decodedaudiorelay.h"
#include "runtime/runtimeoutputs.h"
#include "video/canvasmonitorwindows.h"
#include "video/displayidentity.h"
#include "video/videocanvas.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

// A headless show driven the way the main window drives its outputs: routes updated on every
// Engine::framesChanged, decoded run audio relayed to RuntimeOutputs::audio and the output-ready
// hook answering from the routes. The NDI output goes through the stand-in runtime; the monitor
// output needs a real display (the test script's Xvfb).

using namespace RuntimeShow;

namespace {

// LUMORIN_PROGRAM has to be a string literal supplied by the build. The folder is looked up beside
// that program: "/b/app" gives "/b/ndi-standin".
const QString StandInFolder = QFileInfo(QStringLiteral(LUMORIN_PROGRAM)).dir().filePath(QStringLiteral("ndi-standin"));

// Takes the first record whose outputId matches. Without a match the result is an empty object,
// whose counters read as 0 and flags as false, so a wait simply goes on polling while a route does
// not exist yet.
QJsonObject routeRecord(const QJsonArray& statistics, const QString& outputId)
{
    for (const QJsonValue& item : statistics) {
        if (item.toObject().value(QStringLiteral("outputId")).toString() == outputId)
            return item.toObject();
    }
    return {};
}

// The owner's side of the routes, as the main window installs it.
struct RoutedShow
{
    // Members are destroyed in reverse order: preview, then outputs, then the engine. The engine's
    // hooks therefore outlive what they point to unless the destructor body removes them first.
    Engine engine;
    RuntimeOutputs outputs;
    VideoCanvas preview { VideoRole::ControllerPreview };

    // The project and cues are filled in before the cue runtime is enabled. The hooks capture
    // this, so the object must stay at its address; the tests hold it in a unique_ptr.
    RoutedShow(const QJsonArray& outputRecords, const QList<QJsonObject>& cues)
    {
        engine.project.insert(QStringLiteral("outputs"), outputRecords);
        for (const QJsonObject& record : cues)
            engine.cues.append(record);
        engine.selectedIndex = 0;
        engine.enableCueRuntime();
        engine.outputReady = [this](const QString& outputId) { return ready(outputId); };
        engine.audioRelay->set([this](const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs) {
            outputs.audio(sourceId, buffer, startMs);
        });
        QObject::connect(&engine, &Engine::framesChanged, &engine, [this] { refresh(); });
    }

    // Every path from the engine back into this object is cut before the final stop, so whatever
    // that command triggers can no longer reach the routes.
    ~RoutedShow()
    {
        engine.outputReady = nullptr;
        {
            QMutexLocker lock(&engine.audioRelay->mutex);
            engine.audioRelay->active = false;
        }
        engine.audioRelay->set({});
        // Removes all connections from the engine to itself, not just the refresh() one.
        QObject::disconnect(&engine, nullptr, &engine, nullptr);
        engine.command(QStringLiteral("stop"), {});
    }

    void refresh()
    {
        // The routes are updated before the relay mutex is taken, so the audio side is not held up
        // during the update. The result decides whether decoded audio is relayed until the next
        // refresh.
        const bool embedded = outputs.update(engine, QString(), &preview);
        QMutexLocker lock(&engine.audioRelay->mutex);
        engine.audioRelay->active = embedded;
    }

    // Answers the engine's question whether an output can show its current picture. No output id
    // counts as ready, while an unknown route or one without a valid frame does not. The call also
    // retires a finished warm-up frame, so it changes the route and needs the mutex throughout.
    bool ready(const QString& outputId)
    {
        if (outputId.isEmpty())
            return true;
        QMutexLocker lock(&outputs.mutex);
        const auto found = outputs.routes.find(outputId);
        if (found == outputs.routes.end() || !found->second->frame.isValid())
            return false;
        RuntimeOutputs::Route& route = *found->second;
        if (route.warmFrame.isValid()) {
            // A hidden route gives up its warm-up frame uncounted; a visible one keeps it until
            // the compositor has prepared it, and only then counts a completion. A pending warm-up
            // frame does not delay the answer below.
            if (!route.isVisible()) {
                route.warmFrame = QVideoFrame();
            } else if (route.compositor->framePrepared(route.warmFrame)) {
                route.warmFrame = QVideoFrame();
                ++route.startupWarmCompletions;
            }
        }
        if (route.isMonitor())
            return route.compositor->framePrepared(route.frame);
        // Routes that are not monitors are ready once the current generation has been delivered:
        // with generation 5 and delivered generation 4 the answer is still no.
        return route.deliveredGeneration == route.generation;
    }

    QJsonObject statisticsOf(const QString& outputId) { return routeRecord(outputs.statistics(false), outputId); }
};

}

class RuntimeOutputsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void ndiOutputCarriesPicture();
    void staleImagesAreDropped();
    void monitorOutputShowsOnItsScreen();
    void audioReachesOnlyRoutesOfItsRun();
    void showSoundReachesTheSender();
    void emptyFrameListRemovesEveryRoute();

private:
    // Keeps the event loop running while it polls, which the timers and signals behind the
    // counters depend on. A plain sleep would stall the show.
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, Patience); }
    RoutedShow& ndiShow(const QString& media);

    QTemporaryDir media;
    QString clip;
    QString bars;
    std::unique_ptr<RoutedShow> show;
};

void RuntimeOutputsTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    qputenv("NDI_RUNTIME_DIR_V6", StandInFolder.toLocal8Bit());
    QVERIFY(media.isValid());
    clip = MediaFixtures::videoWithAudio(QDir(media.path()));
    // This clip must run past 4000 ms, because staleImagesAreDropped seeks there.
    bars = MediaFixtures::colourBars(QDir(media.path()), QStringLiteral("bars.mp4"), 8);
    QVERIFY(!clip.isEmpty() && !bars.isEmpty());
}

// Runs after each test, failed ones included, so no show or pending deletion leaks into the next
// test.
void RuntimeOutputsTest::cleanup()
{
    show.reset();
    drainDeletions();
}

// The returned reference is valid until cleanup() resets the show. The parameter hides the member
// of the same name.
RoutedShow& RuntimeOutputsTest::ndiShow(const QString& media)
{
    const QJsonObject output { { "id", "ndi" }, { "kind", "NDI" }, { "target", "Routes Unit" }, { "width", 320 },
                               { "height", 180 }, { "fps", "25" }, { "embeddedAudio", true } };
    // Serves only to build the cue record; the show plays on an Engine of its own.
    Engine probe;
    show = std::make_unique<RoutedShow>(QJsonArray { output }, QList<QJsonObject> { cue(probe, media, { { "outputId", "ndi" } }) });
    return *show;
}

void RuntimeOutputsTest::ndiOutputCarriesPicture()
{
    RoutedShow& s = ndiShow(bars);
    QVERIFY(s.engine.command(QStringLiteral("play"), {}));
    // The outcome is kept instead of verified at once, so that a timeout can print the whole
    // statistics record.
    const bool flowing = waitFor([&] {
        const QJsonObject record = s.statisticsOf(QStringLiteral("ndi"));
        return record.value("frames").toInteger() > 5 && record.value("monitorAcceptedFrames").toInteger() > 5;
    });
    const QJsonObject record = s.statisticsOf(QStringLiteral("ndi"));
    QVERIFY2(flowing, QJsonDocument(record).toJson().constData());
    QCOMPARE(record.value("monitorVisible").toBool(), false);
    QVERIFY(!record.contains("monitorScreen"));
    // The output record sets neither this nor the channel count; both come from the route's own
    // configuration.
    QCOMPARE(record.value("config").toObject().value("precomposed").toBool(), true);
    QCOMPARE(record.value("config").toObject().value("audioChannels").toInt(), 2);
    QCOMPARE(record.value("audioRejectedBuffers").toInteger(), 0);
    QVERIFY(record.value("monitorAcceptedFrames").toInteger() > 0);
    QCOMPARE(record.value("staleImages").toInteger(), 0);
}

// A read-back that arrives after the picture's source changed (here: the cue was stopped and
// started again, a new run) carries the old token; it must never reach the sender. A runtime
// seek keeps the run and its frame source, so pictures simply go on after it.
void RuntimeOutputsTest::staleImagesAreDropped()
{
    RoutedShow& s = ndiShow(bars);
    QVERIFY(s.engine.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return s.statisticsOf(QStringLiteral("ndi")).value("frames").toInteger() > 3; }));

    QVERIFY(s.engine.command(QStringLiteral("seek"), { { "positionMs", 4000 } }));
    // Taken after the seek, so only later pictures count: from 12 the wait needs at least 16.
    qint64 frames = s.statisticsOf(QStringLiteral("ndi")).value("frames").toInteger();
    QVERIFY(waitFor([&] { return s.statisticsOf(QStringLiteral("ndi")).value("frames").toInteger() > frames + 3; }));

    GpuOutputToken before;
    {
        // The lock ends with this block because ready() takes the same mutex when the commands
        // below make the engine ask for it.
        QMutexLocker lock(&s.outputs.mutex);
        before = s.outputs.routes.at(QStringLiteral("ndi"))->token(0);
    }
    QVERIFY(s.engine.command(QStringLiteral("stop"), {}));
    QVERIFY(s.engine.command(QStringLiteral("select"), { { "index", 0 } }));
    QVERIFY(s.engine.command(QStringLiteral("play"), {}));
    // A new generation alone is not enough: its first picture must also be delivered, so that the
    // delivered generation has settled before the late image is handed in. The route is searched
    // with find() because it may be absent between the two runs.
    QVERIFY(waitFor([&] {
        QMutexLocker lock(&s.outputs.mutex);
        const auto found = s.outputs.routes.find(QStringLiteral("ndi"));
        return found != s.outputs.routes.end() && found->second->generation != before.generation
            && found->second->deliveredGeneration == found->second->generation;
    }));

    RuntimeOutputs::Route& route = *s.outputs.routes.at(QStringLiteral("ndi"));
    const quint64 delivered = route.deliveredGeneration;
    // The size matches the configured output, which leaves the old token as the reason for
    // refusing the image.
    QImage late(320, 180, QImage::Format_RGBA8888);
    late.fill(Qt::red);
    route.compositor->onOutput(late, before, 1000);
    QCOMPARE(route.deliveredGeneration, delivered);
    // Exactly one: the image handed in is counted, and the restart itself added none.
    QCOMPARE(s.statisticsOf(QStringLiteral("ndi")).value("staleImages").toInteger(), 1);

    // Pictures of the new run still flow.
    frames = s.statisticsOf(QStringLiteral("ndi")).value("frames").toInteger();
    QVERIFY(waitFor([&] { return s.statisticsOf(QStringLiteral("ndi")).value("frames").toInteger() > frames; }));
}

void RuntimeOutputsTest::monitorOutputShowsOnItsScreen()
{
    // main() selects xcb when DISPLAY is set; on other platforms the test is skipped, not failed.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("Monitor windows need a display (DISPLAY unset)");
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QJsonObject output { { "id", "stage" }, { "kind", "Monitor" }, { "monitorId", monitorIdentity(screen) } };
    Engine probe;
    show = std::make_unique<RoutedShow>(QJsonArray { output },
                                        QList<QJsonObject> { cue(probe, clip, { { "outputId", "stage" } }) });
    RoutedShow& s = *show;
    QVERIFY(s.engine.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return s.statisticsOf(QStringLiteral("stage")).value("frames").toInteger() > 5; }));
    const QJsonObject record = s.statisticsOf(QStringLiteral("stage"));
    QCOMPARE(record.value("monitorVisible").toBool(), true);
    QCOMPARE(record.value("monitorScreen").toString(), screen->name());
    // Both counters come from one snapshot, so frames shown meanwhile cannot make them differ.
    QCOMPARE(record.value("frames").toInteger(), record.value("monitorAcceptedFrames").toInteger());
    QVERIFY(record.contains("monitorSwapInterval"));
    {
        QMutexLocker lock(&s.outputs.mutex);
        const QWindow* window = s.outputs.routes.at(QStringLiteral("stage"))->window->windowHandle();
        QVERIFY(window);
        QVERIFY(window->windowStates().testFlag(Qt::WindowFullScreen));
        QCOMPARE(window->geometry(), screen->geometry());
    }

    // A stale monitor identity hides the window; it comes back once the identity resolves again.
    QJsonObject moved = output;
    // The output id stays "stage", so the same route is updated. Calling refresh() directly makes
    // the result checkable at once, without waiting for the next frame change.
    moved.insert(QStringLiteral("monitorId"), QStringLiteral("gone|gone|gone"));
    s.engine.project.insert(QStringLiteral("outputs"), QJsonArray { moved });
    s.refresh();
    QCOMPARE(s.statisticsOf(QStringLiteral("stage")).value("monitorVisible").toBool(), false);
    s.engine.project.insert(QStringLiteral("outputs"), QJsonArray { output });
    s.refresh();
    QCOMPARE(s.statisticsOf(QStringLiteral("stage")).value("monitorVisible").toBool(), true);
}

void RuntimeOutputsTest::audioReachesOnlyRoutesOfItsRun()
{
    RoutedShow& s = ndiShow(bars);
    QVERIFY(s.engine.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return s.statisticsOf(QStringLiteral("ndi")).value("frames").toInteger() > 0; }));
    // Source ids begin with the instance id of their run, and that prefix is what ties a buffer to
    // a route.
    const QString instance = instanceOf(s.engine, idOf(s.engine.cues.at(0).toObject())).value("instanceId").toString();
    QVERIFY(!instance.isEmpty());

    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Float);
    // 480 frames of two 4-byte floats are 3840 bytes, or 10 ms of silence. Silence will do, since
    // buffers are counted here and not samples.
    const QAudioBuffer buffer(QByteArray(480 * 2 * sizeof(float), 0), format);
    // Stop the show's own feed so that only the buffers below are counted.
    {
        QMutexLocker lock(&s.engine.audioRelay->mutex);
        s.engine.audioRelay->active = false;
    }
    // Without this the next frame change would call refresh() and switch the relay back on.
    QObject::disconnect(&s.engine, &Engine::framesChanged, &s.engine, nullptr);
    const qint64 before = s.statisticsOf(QStringLiteral("ndi")).value("audioInputBuffers").toInteger();
    // An id without a run and one of a foreign run must both leave the counter alone; only the id
    // with this run's prefix raises it, for example 40, 40, then 41.
    s.outputs.audio(QStringLiteral("main"), buffer, 0);
    s.outputs.audio(QStringLiteral("someone-else:1:7:main"), buffer, 0);
    QCOMPARE(s.statisticsOf(QStringLiteral("ndi")).value("audioInputBuffers").toInteger(), before);
    s.outputs.audio(instance + QStringLiteral(":1:7:main"), buffer, 0);
    QCOMPARE(s.statisticsOf(QStringLiteral("ndi")).value("audioInputBuffers").toInteger(), before + 1);
}

// The sound of a playing cue goes through the runtime's pass delivery and the sender's mixer:
// the sender renders audible samples, and refuses none of the buffers it is given.
void RuntimeOutputsTest::showSoundReachesTheSender()
{
    RoutedShow& s = ndiShow(clip);
    QVERIFY(s.engine.command(QStringLiteral("play"), {}));
    // Counting nonzero samples proves real sound, whereas the buffer count would also rise with
    // silence.
    const bool sounding = waitFor([&] {
        return s.statisticsOf(QStringLiteral("ndi")).value("audioNonzeroSamples").toInteger() > 48000;
    });
    const QJsonObject record = s.statisticsOf(QStringLiteral("ndi"));
    QVERIFY2(sounding, QJsonDocument(record).toJson().constData());
    QVERIFY(record.value("audioInputBuffers").toInteger() > 0);
    QCOMPARE(record.value("audioRejectedBuffers").toInteger(), 0);
}

void RuntimeOutputsTest::emptyFrameListRemovesEveryRoute()
{
    RoutedShow& s = ndiShow(bars);
    QVERIFY(s.engine.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return s.outputs.statistics(false).size() == 1; }));
    // Empties the engine's frame list; the refresh() by hand then passes that empty list on
    // without relying on a signal.
    s.engine.runtime()->reset();
    QVERIFY(s.engine.outputFrames().isEmpty());
    s.refresh();
    QVERIFY(s.outputs.statistics(false).isEmpty());
    // The audio routes have a mutex of their own and must be emptied along with the picture
    // routes, or buffers could still find a removed output.
    QMutexLocker lock(&s.outputs.audioMutex);
    QVERIFY(s.outputs.audioRoutes.isEmpty());
}

int main(int argc, char** argv)
{
    GpuPreference::chooseDecodingHardware();
    // Monitor windows need a real platform; the test script's Xvfb provides one.
    if (qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt reads the platform variable while constructing the application, so it has to be set
    // before this line.
    QApplication app(argc, argv);
    // Monitor windows come from the factory the program installs at start.
    installMonitorWindows(std::make_shared<CanvasMonitorWindows>());
    return TestMain::run<RuntimeOutputsTest>(argc, argv);
}

#include "runtimeoutputs_test.moc"
