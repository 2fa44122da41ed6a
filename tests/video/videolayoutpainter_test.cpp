/*
 * Checks the painting side of VideoLayout by drawing plain coloured frames and reading back single
 * pixels. Some tests use raster, which returns an image of the requested size, and others use
 * paint, which draws into a rectangle of a painter the caller owns. Together they pin down the
 * fade, the image format, the placement of the picture, and what paint must leave untouched around
 * its rectangle and in the painter.
 */
#include "video/videolayout.h"

#include <QJsonDocument>
#include <QPainter>
#include <QTest>

#include <limits>

namespace {

// Invalid JSON yields an empty object, which the drawing functions take as a layout without
// settings, so a mistyped record shows up only as an unexpected pixel.
QJsonObject object(const char* json)
{
    // Records are written with single quotes here to keep them readable.
    return QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
}

// A new QImage has undefined content, so the fill is what makes every pixel known before a test
// reads it.
QImage filled(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

} // namespace

// Pixels are probed well inside an area or on whole-pixel edges, so smoothing at the picture's
// border does not affect the results.
class VideoLayoutPainterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One size is zero and the other negative; either side alone is enough to give a null image.
    void sizesBelowOneGiveNull()
    {
        const QImage frame = filled(4, 4, Qt::white);
        QVERIFY(VideoLayout::raster(frame, 0, 10, 1.0, {}, false).isNull());
        QVERIFY(VideoLayout::raster(frame, 10, -5, 1.0, {}, false).isNull());
    }

    // With the same size, full fade and no layout there is nothing to draw. Equal buffer addresses
    // prove that the result shares the frame's pixels, which saves copying a full HD image.
    void neutralCompositionReturnsTheFrameUncopied()
    {
        const QImage frame = filled(1920, 1080, QColor(10, 20, 30));
        const QImage result = VideoLayout::raster(frame, 1920, 1080, 1.0, {}, false);
        QCOMPARE(result.constBits(), frame.constBits());
    }

    // Half a fade halves each channel: 200, 100, 50 become 100, 50, 25, with one step allowed for
    // rounding. The buffer must differ from the frame's, since darkening in place would alter the
    // caller's image.
    void halfFadeDarkensTowardsBlack()
    {
        const QImage frame = filled(64, 36, QColor(200, 100, 50));
        const QImage result = VideoLayout::raster(frame, 64, 36, 0.5, {}, false);
        QVERIFY(result.constBits() != frame.constBits());
        QCOMPARE(result.format(), QImage::Format_RGB32);
        const QRgb p = result.pixel(10, 10);
        QVERIFY(std::abs(qRed(p) - 100) <= 1 && std::abs(qGreen(p) - 50) <= 1 && std::abs(qBlue(p) - 25) <= 1);
    }

    // A transparent result needs both the alpha argument and noBackground in the record; with only
    // one of them the image stays opaque.
    void formatFollowsAlphaAndNoBackground_data()
    {
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QJsonObject>("layout");
        QTest::addColumn<int>("format");
        QTest::newRow("alpha without noBackground") << true << object("{'fit':'height'}") << int(QImage::Format_RGB32);
        QTest::newRow("noBackground without alpha") << false << object("{'noBackground':true,'fit':'height'}") << int(QImage::Format_RGB32);
        QTest::newRow("both") << true << object("{'noBackground':true,'fit':'height'}") << int(QImage::Format_ARGB32);
    }
    void formatFollowsAlphaAndNoBackground()
    {
        QFETCH(bool, alpha);
        QFETCH(QJsonObject, layout);
        QFETCH(int, format);
        // By height, the square frame fills x 50 to 150 of the 200 wide canvas, so x = 5 lies in
        // the bar beside it.
        const QImage frame = filled(100, 100, Qt::white);
        const QImage result = VideoLayout::raster(frame, 200, 100, 1.0, layout, alpha);
        QCOMPARE(int(result.format()), format);
        // Around the square picture: the record's black, or transparent.
        QCOMPARE(qAlpha(result.pixel(5, 50)), format == QImage::Format_ARGB32 ? 0 : 255);
    }

    // Without a background the fade works on the alpha: 0.25 × 255 is about 64. Red stays at 255,
    // whereas an opaque result would be darkened.
    void transparentFadeLowersOpacityOnly()
    {
        const QImage frame = filled(100, 100, Qt::white);
        const QImage result = VideoLayout::raster(frame, 100, 100, 0.25, object("{'noBackground':true}"), true);
        const QRgb centre = result.pixel(50, 50);
        QVERIFY(std::abs(qAlpha(centre) - 64) <= 1);
        QCOMPARE(qRed(centre), 255); // straight alpha: no black overlay
    }

    // A fade above one counts as one. NaN counts as zero, so an invalid fade shows black and not
    // the full picture.
    void fadeOutOfRange_data()
    {
        QTest::addColumn<double>("fade");
        QTest::addColumn<int>("red");
        QTest::newRow("above one") << 1.5 << 255;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0;
        QTest::newRow("zero") << 0.0 << 0;
    }
    void fadeOutOfRange()
    {
        QFETCH(double, fade);
        QFETCH(int, red);
        // The enlarged and slightly turned picture has to be really painted, so the fade is tested
        // on the drawing path. The probe at the centre stays inside the picture despite the
        // rotation.
        const QImage frame = filled(8, 8, Qt::white);
        QCOMPARE(qRed(VideoLayout::raster(frame, 16, 16, fade, object("{'rotation':1}"), false).pixel(8, 8)), red);
    }

    // 1280 by 720 grows by 1.5 and covers the whole canvas. The portrait frame is 3413 tall by
    // width, so it runs over the top edge; by height it is 607.5 wide and covers x 656.25 to
    // 1263.75, leaving x = 10 to the background.
    void fitModes_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QString>("fit");
        QTest::addColumn<QPoint>("probe");
        QTest::addColumn<bool>("picture");
        QTest::newRow("smaller 16:9 fills the canvas") << QSize(1280, 720) << "width" << QPoint(1, 1) << true;
        QTest::newRow("portrait by width covers the top") << QSize(1080, 1920) << "width" << QPoint(960, 2) << true;
        QTest::newRow("portrait by height leaves bars") << QSize(1080, 1920) << "height" << QPoint(10, 540) << false;
        QTest::newRow("portrait by height centre") << QSize(1080, 1920) << "height" << QPoint(960, 540) << true;
    }
    void fitModes()
    {
        QFETCH(QSize, frame);
        QFETCH(QString, fit);
        QFETCH(QPoint, probe);
        QFETCH(bool, picture);
        // Blue tells the record's background apart from the default black and from the white
        // picture.
        QJsonObject layout{{"fit", fit}, {"background", "#0000ff"}};
        const QImage result = VideoLayout::raster(filled(frame.width(), frame.height(), Qt::white), 1920, 1080, 1.0, layout, false);
        QCOMPARE(result.pixel(probe), picture ? qRgb(255, 255, 255) : qRgb(0, 0, 255));
    }

    // The neighbouring parts rely on exactly this small case.
    void twoByTwoIntoFourByTwo()
    {
        // The scale is exactly 1 and the offset exactly one pixel, so columns 1 and 2 are pure
        // white and the outer columns pure black, with no blended edges.
        const QImage result = VideoLayout::raster(filled(2, 2, Qt::white), 4, 2, 1.0, object("{'fit':'height'}"), false);
        for (int y = 0; y < 2; ++y) {
            QCOMPARE(result.pixel(0, y), qRgb(0, 0, 0));
            QCOMPARE(result.pixel(1, y), qRgb(255, 255, 255));
            QCOMPARE(result.pixel(2, y), qRgb(255, 255, 255));
            QCOMPARE(result.pixel(3, y), qRgb(0, 0, 0));
        }
    }

    // Without a frame the background is still painted, and the fade covers it as well: at 0.0 the
    // second call turns the same area black.
    void nullImagePaintsBackgroundOnly()
    {
        QImage target = filled(40, 20, Qt::green);
        QPainter painter(&target);
        VideoLayout::paint(painter, QRectF(0, 0, 40, 20), QImage(), object("{'background':'#102030'}"), 1.0, false);
        QCOMPARE(target.pixel(20, 10), qRgb(0x10, 0x20, 0x30));
        VideoLayout::paint(painter, QRectF(0, 0, 40, 20), QImage(), object("{'background':'#102030'}"), 0.0, false);
        painter.end();
        QCOMPARE(target.pixel(20, 10), qRgb(0, 0, 0));
    }

    // The shifts move the picture's centre from (50, 50) to (90, 20), outside the 50 by 50
    // rectangle, so without clipping it would paint over the green. Antialiasing is off to keep
    // the border exact to the pixel.
    void nothingIsDrawnOutsideTheRectangle()
    {
        QImage target = filled(100, 100, Qt::green);
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QJsonObject layout = object("{'rotation':45,'shiftX':80,'shiftY':-60}");
        VideoLayout::paint(painter, QRectF(25, 25, 50, 50), filled(200, 200, Qt::white), layout, 0.5, false);
        painter.end();
        const QRect inside(25, 25, 50, 50);
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                if (!inside.contains(x, y))
                    QCOMPARE(target.pixel(x, y), qRgb(0, 255, 0));
            }
        }
    }

    // The painter starts with an unusual opacity and blend mode, so resetting to Qt's defaults
    // instead of restoring would be noticed. No clip was set beforehand, so none may remain.
    void painterStateIsRestored()
    {
        QImage target = filled(10, 10, Qt::green);
        QPainter painter(&target);
        painter.setOpacity(0.3);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        VideoLayout::paint(painter, QRectF(0, 0, 5, 5), filled(4, 4, Qt::white), object("{'noBackground':true}"), 0.5, true);
        QCOMPARE(painter.opacity(), 0.3);
        QCOMPARE(painter.compositionMode(), QPainter::CompositionMode_Multiply);
        QVERIFY(!painter.hasClipping());
    }
};

// Runs the tests under a GUI application object, so a Qt platform plugin must be available even
// though the drawing goes to images only.
QTEST_MAIN(VideoLayoutPainterTest)
#include "videolayoutpainter_test.moc"
