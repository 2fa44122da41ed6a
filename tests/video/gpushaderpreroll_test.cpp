// The output renderer reads the shader packs of its three pixel passes when it starts. A pack
// that cannot be read (here: a broken filter pack found first on the packs' search path) is
// reported once with all three results, and the renderer still starts and draws, packing
// included; once the packs are readable again the next renderer runs its effect passes.
#include "video/effectparameters.h"
#include "video/gpu/gpuoutputrenderer.h"
#include "videoframes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class GpuShaderPrerollTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void brokenPackIsReportedAndTheRendererStillDraws()
    {
        QTemporaryDir broken;
        QFile pack(broken.filePath(QStringLiteral("filter.frag.qsb")));
        QVERIFY(pack.open(QIODevice::WriteOnly));
        pack.write("not a shader pack");
        pack.close();
        QDir::setSearchPaths(QStringLiteral("lumoringpu"), { broken.path(), QStringLiteral(":/gpu") });

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^GPU filter compiler: ")));
        QTest::ignoreMessage(QtWarningMsg, "GPU shader preroll incomplete true false true");
        GpuOutputRenderer renderer;
        QVERIFY(renderer.ready());
        const QImage red = renderer.renderSync(VideoFrames::frameOf(Qt::red, 0), QSize(64, 36), {}, 1.0, false);
        QCOMPARE(red.pixelColor(32, 18), QColor(Qt::red));

        QImage packed;
        renderer.imageReady = [&](const QImage& image, const GpuOutputToken&, qint64) { packed = image; };
        QVERIFY(renderer.submit(VideoFrames::frameOf(Qt::white, 1), QSize(64, 36), {}, 1.0, false, { 0, 1, 0, 0 }, true));
        QVERIFY(QTest::qWaitFor([&] { return !packed.isNull(); }, 20000));
        QCOMPARE(packed.text(QStringLiteral("LumorinPixelFormat")), QStringLiteral("UYVY"));
        QCOMPARE(packed.constScanLine(10)[1], uchar(235));

        // The failure was not kept: with the packs readable the filter runs.
        QDir::setSearchPaths(QStringLiteral("lumoringpu"), { QStringLiteral(":/gpu") });
        QJsonObject invert { { "type", "invert" }, { "mixPct", 100 }, { "schemaVersion", EffectParameters::SchemaVersion } };
        GpuOutputRenderer next;
        const QImage inverted = next.renderSync(VideoFrames::frameOf(Qt::red, 0), QSize(64, 36),
                                                { { "effects", QJsonArray { invert } } }, 1.0, false);
        QCOMPARE(inverted.pixelColor(32, 18), QColor(Qt::cyan));
        QCOMPARE(next.statistics().value("filterPasses").toInt(), 1);
    }
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    GpuShaderPrerollTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gpushaderpreroll_test.moc"
