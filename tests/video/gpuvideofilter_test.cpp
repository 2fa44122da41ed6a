// The output renderer's native effect passes against the CPU painter: for a table of effect
// chains (colour operations only, one spatial step, chains of two and four passes, over a
// background, faded, transparent) the picture read back from the GPU must look like the CPU
// composition of the same frame and record. The scene scales bilinearly and the painter with
// its own smooth transform, so edges may differ by a pixel; flat areas must match.
// Tolerance: the mean difference per channel at most 3 levels of 255 (4 with pixelation, whose
// block edges fall a pixel apart), and at most 3 % of the pixels more than 48 levels apart in
// any channel; transparent pictures are compared premultiplied, alpha included.
#include "gpufixtures.h"
#include "video/gpu/gpuoutputrenderer.h"
#include "video/videolayout.h"
#include "videoframes.h"

#include <QApplication>
#include <QTest>

namespace {

using GpuFixtures::blocks;
using GpuFixtures::layoutOf;

const QSize OutputSize(320, 180);

}

class GpuVideoFilterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(GpuOutputRenderer().ready());
    }

    void passesMatchTheCpuPainter_data()
    {
        QTest::addColumn<QJsonObject>("layout");
        QTest::addColumn<double>("fade");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<int>("passes");
        QTest::addColumn<double>("meanLimit");
        QTest::newRow("colour operations only")
            << layoutOf("{'effects':[{'type':'brightness','brightnessPct':15},{'type':'saturation','saturationPct':150},"
                        "{'type':'contrast','contrastPct':30},{'type':'sepia','mixPct':40}]}")
            << 1.0 << false << 1 << 3.0;
        QTest::newRow("one spatial step") << layoutOf("{'effects':[{'type':'pixelate','blockSizePx':24}]}") << 1.0 << false
                                          << 1 << 4.0;
        QTest::newRow("blur, then colour in its second half")
            << layoutOf("{'effects':[{'type':'blur','radiusPx':4},{'type':'monochrome','mixPct':60}]}") << 1.0 << false
            << 2 << 3.0;
        QTest::newRow("colour, sharpen, colour")
            << layoutOf("{'effects':[{'type':'exposure','stops':0.5},{'type':'sharpen','strengthPct':80},"
                        "{'type':'invert','mixPct':30}]}")
            << 1.0 << false << 2 << 3.0;
        QTest::newRow("four passes over a background, faded")
            << layoutOf("{'shiftX':25,'background':'#204060','effects':[{'type':'gamma','gamma':1.4},"
                        "{'type':'pixelate','blockSizePx':6},{'type':'blur','radiusPx':3}]}")
            << 0.5 << false << 4 << 4.0;
        QTest::newRow("transparent and faded")
            << layoutOf("{'noBackground':true,'fit':'height','effects':[{'type':'brightness','brightnessPct':-20}]}")
            << 0.6 << true << 1 << 3.0;
    }

    void passesMatchTheCpuPainter()
    {
        QFETCH(QJsonObject, layout);
        QFETCH(double, fade);
        QFETCH(bool, alpha);
        QFETCH(int, passes);
        QFETCH(double, meanLimit);
        const QImage picture = blocks();
        GpuOutputRenderer renderer;
        const QImage shown = renderer.renderSync(VideoFrames::frameOf(picture, 0), OutputSize, layout, fade, alpha);
        QCOMPARE(GpuFixtures::statistic(renderer, "filterPasses"), passes);
        QCOMPARE(GpuFixtures::statistic(renderer, "filterTextures"), passes > 1 ? 2 : 1);
        const QImage reference = VideoLayout::raster(picture, OutputSize.width(), OutputSize.height(), fade, layout, alpha);
        const GpuFixtures::Difference d
            = GpuFixtures::compare(shown, reference, 48, GpuFixtures::Channels::ColourAndAlpha);
        if (d.mean > meanLimit || d.farShare > 0.03) {
            shown.save(QStringLiteral("gpuvideofilter-gpu-%1.png").arg(QLatin1String(QTest::currentDataTag())));
            reference.save(QStringLiteral("gpuvideofilter-cpu-%1.png").arg(QLatin1String(QTest::currentDataTag())));
        }
        QVERIFY2(d.mean <= meanLimit && d.farShare <= 0.03, qPrintable(d.describe()));
    }

    // Taking the effects away again puts the scene back on the output texture: the plain
    // picture, no passes.
    void chainRemovedDrawsThePlainPicture()
    {
        const QImage picture = blocks();
        GpuOutputRenderer renderer;
        const QJsonObject inverted = layoutOf("{'effects':[{'type':'invert','mixPct':100}]}");
        const QColor first = renderer.renderSync(VideoFrames::frameOf(picture, 0), OutputSize, inverted, 1.0, false)
                                 .pixelColor(40, 40);
        QCOMPARE(first, QColor(255 - 220, 255 - 40, 255 - 30));
        const QColor plain
            = renderer.renderSync(VideoFrames::frameOf(picture, 1), OutputSize, layoutOf("{'effects':[]}"), 1.0, false)
                  .pixelColor(40, 40);
        QCOMPARE(plain, QColor(220, 40, 30));
        QCOMPARE(GpuFixtures::statistic(renderer, "filterPasses"), 0);
    }
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    GpuVideoFilterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gpuvideofilter_test.moc"
