/*
 * Packs small images built in memory and compares the resulting bytes with values worked out by
 * hand or from a floating-point luma formula. Two neighbouring pixels become four bytes in the
 * order U, first Y, V, second Y, so a row of pixels takes two bytes per pixel. The last test packs
 * nothing and checks how an already packed image is told apart from an ordinary one.
 */
#include "output/uyvypacker.h"

#include <QTest>

#include <cmath>

namespace {

QByteArray pack(const QImage& image, int rowBytes)
{
    // The 0x55 fill makes bytes the packer leaves alone recognisable, which the row padding test
    // relies on.
    QByteArray bytes(image.height() * rowBytes, char(0x55));
    uyvy(image, reinterpret_cast<uchar*>(bytes.data()), rowBytes);
    return bytes;
}

// Takes ints because values above 127, such as 235, would be a narrowing error in a braced list of
// signed chars.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

class UyvyPackerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pairs_data()
    {
        QTest::addColumn<QRgb>("left");
        QTest::addColumn<QRgb>("right");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("white") << qRgb(255, 255, 255) << qRgb(255, 255, 255) << bytes({128, 235, 128, 235});
        QTest::newRow("black") << qRgb(0, 0, 0) << qRgb(0, 0, 0) << bytes({128, 16, 128, 16});
        // BT.709 video range: red Y 63, U 102, V 240; blue Y 32, U 240, V 118.
        QTest::newRow("red") << qRgb(255, 0, 0) << qRgb(255, 0, 0) << bytes({102, 63, 240, 63});
        QTest::newRow("blue") << qRgb(0, 0, 255) << qRgb(0, 0, 255) << bytes({240, 32, 118, 32});
        // Chroma comes from the pair's rounded average, luma per pixel.
        QTest::newRow("black then white") << qRgb(0, 0, 0) << qRgb(255, 255, 255) << bytes({128, 16, 128, 235});
        // ARGB32 is not premultiplied, so a fully transparent white still carries 255 in each
        // colour channel and must give luma 235.
        QTest::newRow("alpha ignored") << qRgba(255, 255, 255, 0) << qRgba(255, 255, 255, 0) << bytes({128, 235, 128, 235});
    }
    void pairs()
    {
        QFETCH(QRgb, left);
        QFETCH(QRgb, right);
        QFETCH(QByteArray, expected);
        QImage image(2, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, left);
        image.setPixel(1, 0, right);
        QCOMPARE(pack(image, 4), expected);
        // The byte-ordered layout packs to the same bytes.
        QCOMPARE(pack(image.convertToFormat(QImage::Format_RGBA8888), 4), expected);
    }

    void matchesTheReferenceFormulaWithinOne()
    {
        QImage image(256, 1, QImage::Format_RGB32);
        // Red rises while blue falls, and green wraps around: x = 37 gives 259 & 255 = 3.
        for (int x = 0; x < 256; ++x)
            image.setPixel(x, 0, qRgb(x, (x * 7) & 255, 255 - x));
        const QByteArray packed = pack(image, 512);
        for (int x = 0; x < 256; ++x) {
            const QRgb p = image.pixel(x, 0);
            const double y = 16 + (0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p)) * 219.0 / 255.0;
            // Luma sits at the odd offsets, x = 1 at byte 3. Without the uchar cast, 235 would
            // read as -21 where char is signed.
            const int got = uchar(packed[2 * x + 1]);
            QVERIFY2(std::abs(got - y) <= 1.0, qPrintable(QStringLiteral("x %1: %2 vs %3").arg(x).arg(got).arg(y)));
        }
    }

    void oddWidthPairsTheLastColumnWithItself()
    {
        QImage image(3, 1, QImage::Format_RGB32);
        image.fill(qRgb(0, 0, 0));
        image.setPixel(2, 0, qRgb(255, 255, 255));
        // Three pixels need two groups, hence 8 bytes; the lone white column fills both luma slots
        // of the second.
        const QByteArray packed = pack(image, 8);
        QCOMPARE(packed.mid(4, 4), bytes({128, 235, 128, 235}));
    }

    void rowsLandRowBytesApartAndPaddingStays()
    {
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(qRgb(255, 255, 255));
        // Two pixels fill 4 of the 8 row bytes, so the second row starts at offset 8.
        const QByteArray packed = pack(image, 8);
        QCOMPARE(packed.mid(0, 4), bytes({128, 235, 128, 235}));
        QCOMPARE(packed.mid(4, 4), bytes({0x55, 0x55, 0x55, 0x55}));
        QCOMPARE(packed.mid(8, 4), bytes({128, 235, 128, 235}));
    }

    void packedImagesAreRecognisedByTheirText()
    {
        // RGB16 also has two bytes per pixel, so the format alone cannot mark an image as packed;
        // the text does.
        QImage image(4, 2, QImage::Format_RGB16);
        QVERIFY(!isPackedUyvy(image));
        image.setText(QString::fromLatin1(PixelFormatTextKey), QString::fromLatin1(PackedUyvyText));
        QVERIFY(isPackedUyvy(image));
        QVERIFY(!isPackedUyvy(image.convertToFormat(QImage::Format_RGB32)));
    }
};

QTEST_GUILESS_MAIN(UyvyPackerTest)
#include "uyvypacker_test.moc"
