// A GPU surface whose context is lost falls back once, says so, and the canvas goes on showing
// the picture on the processor; it never tries again on every frame. Forced here by the scene
// graph's own error signal, on the test script's X display.
#include "video/gpu/gpucanvasbackend.h"
#include "video/videocanvas.h"
#include "video/videocompositor.h"
#include "videoframes.h"

#include <QApplication>
#include <QQuickView>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QTest>
#include <QVideoSink>

#include <memory>

Q_DECLARE_METATYPE(VideoRole)

namespace {

const QColor Picture(200, 60, 30);

using VideoFrames::frameOf;

bool showsPicture(VideoCanvas& canvas)
{
    const QImage shown = canvas.grab().toImage();
    const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    return std::abs(centre.red() - Picture.red()) <= 8 && std::abs(centre.green() - Picture.green()) <= 8
        && std::abs(centre.blue() - Picture.blue()) <= 8;
}

} // namespace

class GpuFallbackTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lostContextFallsBackOnce_data()
    {
        QTest::addColumn<VideoRole>("role");
        QTest::addColumn<QString>("warning");
        QTest::newRow("preview") << VideoRole::Plain << QStringLiteral("GPU video context failed; using CPU renderer: context lost");
        QTest::newRow("monitor") << VideoRole::Monitor << QStringLiteral("Monitor scene graph failed: context lost");
    }

    void lostContextFallsBackOnce()
    {
        QFETCH(VideoRole, role);
        QFETCH(QString, warning);
        qApp->setProperty("gpuVideoEnabled", true);
        VideoCanvas canvas(role);
        qApp->setProperty("gpuVideoEnabled", false);
        canvas.resize(320, 180);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QVERIFY(canvas.gpuBackEnd());
        canvas.compositor().acceptFrame(frameOf(Picture, 0));

        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        // Said once: a second error and every later frame find the surface already given up.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("failed")));
        for (int n = 0; n < 2; ++n) {
            if (auto* preview = canvas.findChild<QQuickWidget*>())
                emit preview->sceneGraphError(QQuickWindow::ContextNotAvailable, QStringLiteral("context lost"));
            for (QWindow* window : QGuiApplication::allWindows()) {
                if (auto* view = qobject_cast<QQuickView*>(window))
                    emit view->sceneGraphError(QQuickWindow::ContextNotAvailable, QStringLiteral("context lost"));
            }
            QCoreApplication::processEvents();
        }
        QVERIFY(!canvas.gpuBackEnd());
        // Decoded frames no longer go to the failed surface's device.
        QVERIFY(!canvas.sink()->rhi());
        for (int n = 1; n <= 5; ++n)
            canvas.compositor().acceptFrame(frameOf(Picture, n * 40000));
        QVERIFY(showsPicture(canvas));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    GpuFallbackTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gpufallback_test.moc"
