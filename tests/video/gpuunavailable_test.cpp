// Where no OpenGL context can be made (the offscreen platform, or an X display without GL),
// a canvas asked to compose on the GPU falls back with its warning and shows the picture on the
// processor. CTest runs this program in both environments.
#include "video/gpu/gpucanvasbackend.h"
#include "video/gpu/gpuoutputcompositors.h"
#include "video/gpu/gpuscene.h"
#include "video/videocanvas.h"
#include "video/videocompositor.h"
#include "videoframes.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>

Q_DECLARE_METATYPE(VideoRole)

namespace {

const QColor Picture(30, 160, 200);

using VideoFrames::frameOf;

} // namespace

class GpuUnavailableTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!GpuScene::contextAvailable(), "this environment must have no OpenGL");
        // As the program starts: the controller preview asks for a renderer of its own.
        installGpuOutputCompositors();
    }

    void canvasFallsBackAndShowsThePicture_data()
    {
        QTest::addColumn<VideoRole>("role");
        QTest::addColumn<QString>("warning");
        QTest::newRow("preview") << VideoRole::Plain << QStringLiteral("GPU video composition unavailable; using CPU renderer");
        QTest::newRow("monitor") << VideoRole::Monitor << QStringLiteral("Independent monitor unavailable; using CPU output");
        QTest::newRow("controller preview") << VideoRole::ControllerPreview
                                            << QStringLiteral("Independent controller preview RHI unavailable; using CPU preview");
    }

    void canvasFallsBackAndShowsThePicture()
    {
        QFETCH(VideoRole, role);
        QFETCH(QString, warning);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        // One warning names what fell back; nothing else is tried.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("unavailable")));
        qApp->setProperty("gpuVideoEnabled", true);
        VideoCanvas canvas(role);
        qApp->setProperty("gpuVideoEnabled", false);
        QVERIFY(!canvas.gpuBackEnd());
        QVERIFY(!canvas.compositor().outputStatistics().value("controllerRasterPreview").toBool());
        canvas.resize(160, 90);
        canvas.compositor().acceptFrame(frameOf(Picture));
        const QImage shown = canvas.grab().toImage();
        QCOMPARE(shown.pixelColor(80, 45), Picture);
    }
};

QTEST_MAIN(GpuUnavailableTest)
#include "gpuunavailable_test.moc"
