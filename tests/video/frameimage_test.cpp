// Decoded frames to upright images: every YUV layout the processor converts, in both ranges and
// both common colour matrices, must give back the colour that was encoded; a turned or mirrored
// frame comes out upright.
#include "video/frameimage.h"

#include <QTest>
#include <QVideoFrameFormat>

#include <cmath>

namespace {

// Three clearly different channels, so that swapped U and V or a wrong matrix shows up as a wrong
// colour.
const QColor Encoded(200, 80, 40);

// Sample values as they are stored, one byte each; ints keep the arithmetic in encode() free of
// casts.
struct Yuv
{
    int y, u, v;
};

// The reverse of what the conversion under test does. With BT.709 in video range, the colour above
// gives Y 104, U 98 and V 182.
Yuv encode(QColor colour, QVideoFrameFormat::ColorSpace space, QVideoFrameFormat::ColorRange range)
{
    // The weights of red and blue in the luma; green gets the rest, so the three add up to 1. Any
    // space other than BT.709 is encoded with the BT.601 weights.
    const double kr = space == QVideoFrameFormat::ColorSpace_BT709 ? 0.2126 : 0.299;
    const double kb = space == QVideoFrameFormat::ColorSpace_BT709 ? 0.0722 : 0.114;
    const double r = colour.redF(), g = colour.greenF(), b = colour.blueF();
    const double luma = kr * r + (1.0 - kr - kb) * g + kb * b;
    // The divisors bring both colour differences to -0.5 to 0.5: pure blue gives (1 - kb) / (2 *
    // (1 - kb)), which is 0.5.
    const double pb = (b - luma) / (2.0 * (1.0 - kb));
    const double pr = (r - luma) / (2.0 * (1.0 - kr));
    if (range == QVideoFrameFormat::ColorRange_Full)
        return { int(std::lround(255 * luma)), int(std::lround(128 + 255 * pb)), int(std::lround(128 + 255 * pr)) };
    // Video range puts luma at 16 to 235 and chroma at 16 to 240, centred on 128.
    return { int(std::lround(16 + 219 * luma)), int(std::lround(128 + 224 * pb)), int(std::lround(128 + 224 * pr)) };
}

// A frame of one colour in the given layout, written plane by plane as a decoder leaves it.
QVideoFrame frameOf(QVideoFrameFormat::PixelFormat pixelFormat, QSize size, Yuv yuv, QVideoFrameFormat::ColorSpace space,
                    QVideoFrameFormat::ColorRange range)
{
    QVideoFrameFormat format(size, pixelFormat);
    format.setColorSpace(space);
    format.setColorRange(range);
    QVideoFrame frame(format);
    // An invalid frame tells the caller that mapping failed; the test checks isValid() before it
    // converts anything.
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // Repeats a byte pattern along every line of a plane, padding included. The number of rows
    // comes from the mapped size, so chroma planes with fewer lines need no case of their own.
    const auto fill = [&frame](int plane, QList<int> pattern) {
        const int rows = frame.mappedBytes(plane) / frame.bytesPerLine(plane);
        for (int row = 0; row < rows; ++row) {
            uchar* line = frame.bits(plane) + row * frame.bytesPerLine(plane);
            for (int x = 0; x < frame.bytesPerLine(plane); ++x)
                line[x] = uchar(pattern[x % pattern.size()]);
        }
    };
    // Plane 0 holds the luma alone in planar and semi-planar layouts; the packed ones overwrite it
    // below.
    fill(0, { yuv.y });
    switch (pixelFormat) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
        fill(1, { yuv.u });
        fill(2, { yuv.v });
        break;
    // Same planes as YUV420P with the two chroma planes swapped.
    case QVideoFrameFormat::Format_YV12:
        fill(1, { yuv.v });
        fill(2, { yuv.u });
        break;
    // One chroma plane with U and V alternating byte by byte; NV21 has them the other way round.
    case QVideoFrameFormat::Format_NV12:
        fill(1, { yuv.u, yuv.v });
        break;
    case QVideoFrameFormat::Format_NV21:
        fill(1, { yuv.v, yuv.u });
        break;
    // Four bytes carry two pixels, which share one U and one V; YUYV only changes the order.
    case QVideoFrameFormat::Format_UYVY:
        fill(0, { yuv.u, yuv.y, yuv.v, yuv.y });
        break;
    case QVideoFrameFormat::Format_YUYV:
        fill(0, { yuv.y, yuv.u, yuv.y, yuv.v });
        break;
    default:
        break;
    }
    frame.unmap();
    return frame;
}

} // namespace

class FrameImageTest : public QObject
{
    Q_OBJECT

private slots:
    void decodedLayoutsKeepTheirColour_data()
    {
        QTest::addColumn<QVideoFrameFormat::PixelFormat>("pixelFormat");
        QTest::addColumn<QVideoFrameFormat::ColorSpace>("space");
        QTest::addColumn<QVideoFrameFormat::ColorRange>("range");
        const auto bt601 = QVideoFrameFormat::ColorSpace_BT601;
        const auto bt709 = QVideoFrameFormat::ColorSpace_BT709;
        const auto video = QVideoFrameFormat::ColorRange_Video;
        const auto full = QVideoFrameFormat::ColorRange_Full;
        // Each layout is paired with one matrix and range, and between them the rows use all four
        // combinations.
        QTest::newRow("4:2:0 planar, BT.709 video range") << QVideoFrameFormat::Format_YUV420P << bt709 << video;
        QTest::newRow("4:2:0 planar, BT.601 full range") << QVideoFrameFormat::Format_YUV420P << bt601 << full;
        QTest::newRow("4:2:2 planar, BT.601 video range") << QVideoFrameFormat::Format_YUV422P << bt601 << video;
        QTest::newRow("YV12, V before U") << QVideoFrameFormat::Format_YV12 << bt709 << video;
        QTest::newRow("NV12") << QVideoFrameFormat::Format_NV12 << bt709 << video;
        QTest::newRow("NV21, V before U") << QVideoFrameFormat::Format_NV21 << bt601 << full;
        QTest::newRow("UYVY packed") << QVideoFrameFormat::Format_UYVY << bt601 << video;
        QTest::newRow("YUYV packed") << QVideoFrameFormat::Format_YUYV << bt709 << full;
    }
    void decodedLayoutsKeepTheirColour()
    {
        QFETCH(QVideoFrameFormat::PixelFormat, pixelFormat);
        QFETCH(QVideoFrameFormat::ColorSpace, space);
        QFETCH(QVideoFrameFormat::ColorRange, range);
        const QVideoFrame frame = frameOf(pixelFormat, QSize(16, 16), encode(Encoded, space, range), space, range);
        QVERIFY(frame.isValid());
        // Every layout in the table must be reported as costly to convert.
        QVERIFY(FrameImage::costly(frame));
        const QImage image = FrameImage::convert(frame);
        QCOMPARE(image.size(), QSize(16, 16));
        // A pixel well inside the flat area. Rounding to whole bytes while encoding and again
        // while converting can shift a channel a little, hence the 3 levels.
        const QColor shown = image.pixelColor(8, 8);
        QVERIFY2(std::abs(shown.red() - Encoded.red()) <= 3 && std::abs(shown.green() - Encoded.green()) <= 3
                     && std::abs(shown.blue() - Encoded.blue()) <= 3,
                 qPrintable(shown.name()));
    }

    // The left half dark, the right half light: a quarter turn puts the light half at the
    // bottom, a mirror on the left.
    void turnedAndMirroredFramesComeOutUpright_data()
    {
        QTest::addColumn<QtVideo::Rotation>("rotation");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("light");
        QTest::newRow("as decoded") << QtVideo::Rotation::None << false << QSize(32, 16) << QPoint(28, 8);
        // A quarter turn swaps width and height, so 32 x 16 becomes 16 x 32.
        QTest::newRow("quarter turn") << QtVideo::Rotation::Clockwise90 << false << QSize(16, 32) << QPoint(8, 28);
        QTest::newRow("mirrored") << QtVideo::Rotation::None << true << QSize(32, 16) << QPoint(3, 8);
    }
    void turnedAndMirroredFramesComeOutUpright()
    {
        QFETCH(QtVideo::Rotation, rotation);
        QFETCH(bool, mirrored);
        QFETCH(QSize, size);
        QFETCH(QPoint, light);
        QVideoFrame frame(QVideoFrameFormat(QSize(32, 16), QVideoFrameFormat::Format_YUV420P));
        QVERIFY(frame.map(QVideoFrame::WriteOnly));
        // Black and white of the video range, 16 and 235, split at the middle column.
        for (int row = 0; row < 16; ++row)
            for (int x = 0; x < 32; ++x)
                frame.bits(0)[row * frame.bytesPerLine(0) + x] = x < 16 ? 16 : 235;
        // Chroma of 128 is neutral, which leaves a pure grey picture whose brightness alone tells
        // the halves apart.
        std::fill_n(frame.bits(1), frame.mappedBytes(1), 128);
        std::fill_n(frame.bits(2), frame.mappedBytes(2), 128);
        frame.unmap();
        // Both are only noted on the frame and its bytes stay as written, so it is convert() that
        // has to turn the picture.
        frame.setRotation(rotation);
        frame.setMirrored(mirrored);
        const QImage image = FrameImage::convert(frame);
        QCOMPARE(image.size(), size);
        QVERIFY2(qGray(image.pixel(light)) > 200, qPrintable(QColor(image.pixel(light)).name()));
        // The light point reflected through the centre always falls in the dark half: (28, 8)
        // gives (3, 7), and after the quarter turn (8, 28) gives (7, 3).
        const QPoint dark(size.width() - 1 - light.x(), size.height() - 1 - light.y());
        QVERIFY2(qGray(image.pixel(dark)) < 50, qPrintable(QColor(image.pixel(dark)).name()));
    }
};

QTEST_GUILESS_MAIN(FrameImageTest)
#include "frameimage_test.moc"
