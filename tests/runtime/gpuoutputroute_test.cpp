// An NDI output route on the GPU path, on the test script's X display: the route's pictures are
// composed and read back by the GPU output renderer and reach a stand-in NDI receiver, packed
// to 4:2:2 or as RGBA; and a picture still being read back when the show seeks never reaches
// the sender after the seek, even before the next output update comes.
#include "runtimeshow.h"
#include "standinreceiver.h"
#include "testmain.h"

#include "runtime/runtimeoutputs.h"
#include "video/gpu/gpuoutputcompositors.h"

#include <QApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace RuntimeShow;
using StandInReceiver::Receiver;
using StandInReceiver::near;
using StandInReceiver::StandInFolder;
using StandInReceiver::Left;
using StandInReceiver::Right;
using StandInReceiver::halvesClip;

namespace {

QJsonObject ndiOutput(const QString& target, QSize size)
{
    return { { "id", "ndi" }, { "kind", "NDI" }, { "target", target }, { "width", size.width() },
             { "height", size.height() }, { "fps", "25" } };
}

QJsonObject nativeRecord(const QJsonObject& route)
{
    return route.value("renderer").toObject().value("native").toObject();
}

}

class GpuOutputRouteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        qputenv("NDI_RUNTIME_DIR_V6", StandInFolder.toLocal8Bit());
        qApp->setProperty("gpuVideoEnabled", true);
        installGpuOutputCompositors();
        QVERIFY(media.isValid());
        clip = halvesClip(QDir(media.path()));
        QVERIFY(!clip.isEmpty());
    }

    void cleanupTestCase()
    {
        installGpuOutputCompositorMaker(nullptr);
    }

    void sendsGpuPictures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("format");
        QTest::newRow("rgba") << QSize(320, 180) << QStringLiteral("RGBA");
        QTest::newRow("packed above standard definition") << QSize(1280, 720) << QStringLiteral("UYVY");
    }

    void sendsGpuPictures()
    {
        QFETCH(QSize, size);
        QFETCH(QString, format);
        const QString target = QStringLiteral("GPU Route %1 %2").arg(QCoreApplication::applicationPid()).arg(format);
        // No fallback on the way: the route stays on the GPU renderer throughout.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("unavailable|fallback")));
        HeadlessShow show(ndiOutput(target, size), clip);
        Receiver receiver(target);
        QVERIFY(receiver.usable());
        QVERIFY(show.engine.command(QStringLiteral("play"), {}));

        const bool received = QTest::qWaitFor([&] {
            return receiver.poll() && near(receiver.left, Left) && near(receiver.right, Right);
        }, Patience);
        QVERIFY2(received, qPrintable(receiver.describe()));
        QCOMPARE(receiver.size, size);
        const QJsonObject route = routeRecord(show.outputs, QStringLiteral("ndi"));
        const QJsonObject native = nativeRecord(route);
        QVERIFY2(native.value("delivered").toInteger() > 0, QJsonDocument(route).toJson().constData());
        QCOMPARE(native.value("readbackPixelFormat").toString(), format);
        QCOMPARE(route.value("renderer").toObject().value("ownedOutputRhi").toBool(), true);
        QCOMPARE(route.value("staleImages").toInteger(), 0);
    }

    // The show seeks while a picture of the old position is on its way back from the GPU: it
    // arrives after the seek and before the next output update, and must be dropped.
    void seekDropsThePictureInFlight()
    {
        const QString target = QStringLiteral("GPU Seek %1").arg(QCoreApplication::applicationPid());
        HeadlessShow show(ndiOutput(target, QSize(320, 180)), clip);
        QVERIFY(show.engine.command(QStringLiteral("play"), {}));
        QVERIFY(QTest::qWaitFor([&] {
            return nativeRecord(routeRecord(show.outputs, QStringLiteral("ndi"))).value("delivered").toInteger() >= 5;
        }, Patience));

        RuntimeOutputs::Route& route = *show.outputs.routes.at(QStringLiteral("ndi"));
        const auto forward = route.compositor->onOutput;
        bool seeked = false;
        quint64 staleBefore = 0;
        quint64 staleAfter = 0;
        route.compositor->onOutput = [&](const QImage& image, const GpuOutputToken& token, qint64 latencyUs) {
            if (!seeked) {
                seeked = true;
                QVERIFY(show.engine.command(QStringLiteral("seek"), { { "positionMs", 2000 } }));
                staleBefore = route.staleImages;
                forward(image, token, latencyUs);
                staleAfter = route.staleImages;
                return;
            }
            forward(image, token, latencyUs);
        };
        QVERIFY(QTest::qWaitFor([&] { return seeked; }, Patience));
        QCOMPARE(staleAfter, staleBefore + 1);
        // Pictures of the new position flow again.
        const qint64 delivered = nativeRecord(routeRecord(show.outputs, QStringLiteral("ndi"))).value("delivered").toInteger();
        QVERIFY(QTest::qWaitFor([&] {
            return nativeRecord(routeRecord(show.outputs, QStringLiteral("ndi"))).value("delivered").toInteger()
                > delivered + 3;
        }, Patience));
        route.compositor->onOutput = forward;
    }

    // A looping cue's crossfade is drawn through the transition cache: its pictures count on
    // the route, as misses the first time each is drawn.
    void loopCrossfadeCountsTransitionPictures()
    {
        const QString target = QStringLiteral("GPU Loop %1").arg(QCoreApplication::applicationPid());
        HeadlessShow show(ndiOutput(target, QSize(320, 180)), clip);
        QJsonObject looping = show.engine.cues.at(0).toObject();
        looping.insert("endAction", "Loop");
        looping.insert("loopCrossfadeEnabled", true);
        looping.insert("loopCrossfadeMs", 800);
        show.engine.cues.replace(0, looping);
        QVERIFY(show.engine.command(QStringLiteral("play"), {}));
        QJsonObject route;
        const bool counted = QTest::qWaitFor([&] {
            route = routeRecord(show.outputs, QStringLiteral("ndi"));
            return route.value("transitionCacheMisses").toInteger() > 0;
        }, Patience);
        QVERIFY2(counted, QJsonDocument(route).toJson().constData());
        const QJsonObject native = nativeRecord(route);
        QCOMPARE(native.value("transitionCacheMisses").toInteger(), route.value("transitionCacheMisses").toInteger());
        QVERIFY(native.value("transitionCacheMiB").toDouble() > 0.0);
    }

private:
    QTemporaryDir media;
    QString clip;
};

int main(int argc, char** argv)
{
    GpuPreference::chooseDecodingHardware();
    QApplication app(argc, argv);
    return TestMain::run<GpuOutputRouteTest>(argc, argv);
}

#include "gpuoutputroute_test.moc"
