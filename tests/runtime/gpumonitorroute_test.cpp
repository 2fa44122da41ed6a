// A show's monitor output on the GPU path, on the test script's X display: the route's window
// composes the played cue with the composition scene and presents it, and the route's
// statistics count the source frames presented.
#include "runtimeshow.h"
#include "testmain.h"

#include "video/canvasmonitorwindows.h"
#include "video/displayidentity.h"

#include <QApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>

using namespace RuntimeShow;

namespace {

// 4 s of 320 x 180 at 25 fps with a running counter, so every frame is a new source frame.
QString countingClip(const QDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("counting.mp4"));
    return MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=4", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", path })
        ? path
        : QString();
}

QJsonObject monitorRecord(const QJsonObject& route)
{
    return route.value("renderer").toObject().value("renderer").toObject();
}

} // namespace

class GpuMonitorRouteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        qApp->setProperty("gpuVideoEnabled", true);
        installMonitorWindows(std::make_shared<CanvasMonitorWindows>());
        QVERIFY(media.isValid());
        clip = countingClip(QDir(media.path()));
        QVERIFY(!clip.isEmpty());
    }

    void cleanupTestCase()
    {
        installMonitorWindows(nullptr);
    }

    void monitorPresentsThePlayedCue()
    {
        const QString monitorId = monitorIdentity(QGuiApplication::primaryScreen());
        const QJsonObject output { { "id", "stage" }, { "kind", "Monitor" }, { "monitorId", monitorId } };
        // No fallback on the way: the route stays on the GPU surface throughout.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("unavailable|failed")));
        HeadlessShow show(output, clip);
        QVERIFY(show.engine.command(QStringLiteral("play"), {}));

        QJsonObject route;
        const bool presented = QTest::qWaitFor([&] {
            route = routeRecord(show.outputs, QStringLiteral("stage"));
            return monitorRecord(route).value("presentedSourceFrames").toInteger() >= 10;
        }, Patience);
        QVERIFY2(presented, QJsonDocument(route).toJson().constData());
        const QJsonObject monitor = monitorRecord(route);
        QCOMPARE(monitor.value("backend").toString(), QStringLiteral("Native Qt Quick monitor window"));
        QCOMPARE(monitor.value("api").toString(), QStringLiteral("OpenGL"));
        QVERIFY(monitor.value("ready").toBool());
        // Presented from the scene graph's own thread, not from the GUI thread.
        QVERIFY(monitor.value("monitorThreaded").toBool());
        QVERIFY(route.value("monitorVisible").toBool());
        QVERIFY(monitor.value("presentedFrameSerial").toInteger() > 0);
        QCOMPARE(monitor.value("inputFrame").toObject().value("width").toInt(), 320);
    }

private:
    QTemporaryDir media;
    QString clip;
};

int main(int argc, char** argv)
{
    GpuPreference::chooseDecodingHardware();
    QApplication app(argc, argv);
    return TestMain::run<GpuMonitorRouteTest>(argc, argv);
}

#include "gpumonitorroute_test.moc"
