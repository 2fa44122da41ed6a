// Our own decoding of movies with alpha that Qt's backend would flatten: ProRes 4444 made with
// ffmpeg at test time must come out with its transparency, its colours under the right matrix,
// straight alpha premultiplied once, and each picture at the time it belongs to.
#include "video/alphavideodecoder.h"
#include "videofixtures.h"

#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

using namespace VideoFixtures;

namespace {

// The three channels lie far apart, so a swapped channel or a wrong matrix exceeds the tolerances
// of 4 and 6 used below.
const QColor Colour(40, 160, 220);

// Left half fully transparent; right half the colour, opaque above and half transparent below.
QImage pattern(QSize size)
{
    // Straight alpha lets the transparent half keep white under alpha 0, so a decoder that drops
    // the alpha shows white there instead of black.
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(QColor(255, 255, 255, 0));
    QPainter painter(&picture);
    // Source mode writes colour and alpha as given; the default mode would blend them with the
    // fill.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const int half = size.width() / 2;
    painter.fillRect(QRect(half, 0, size.width() - half, size.height() / 2), Colour);
    QColor translucent = Colour;
    translucent.setAlpha(128);
    // Subtracting the half, rather than using it twice, leaves no uncovered row or column at odd
    // sizes: a height of 145 splits into 72 and 73.
    painter.fillRect(QRect(half, size.height() / 2, size.width() - half, size.height() - size.height() / 2), translucent);
    return picture;
}

// Within a tolerance that 10-bit coding, 4:4:4 YUV rounding and 8-bit output leave.
bool near(int actual, int expected, int tolerance)
{
    return std::abs(actual - expected) <= tolerance;
}

QString describe(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel)).arg(qAlpha(pixel));
}

} // namespace

class AlphaVideoDecoderTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all test functions and removed with the object, so file names must differ wherever
    // the contents do.
    QTemporaryDir folder;

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so none of them checks for ffmpeg
        // again.
        QVERIFY2(!ffmpegProgram().isEmpty(), "ffmpeg is needed for the test movies");
        QVERIFY(folder.isValid());
    }

    void keepsAlphaAndColour_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("matrix");
        QTest::addColumn<bool>("tagged");
        // The matrix column is what the pixels are encoded with. Decoding this BT.601 row as
        // BT.709 would turn red 40 into about 29 and green 160 into about 152, outside the
        // tolerance of 4.
        QTest::newRow("standard definition, untagged, BT.601") << QSize(256, 144) << "bt601" << false;
        QTest::newRow("standard definition, tagged BT.709") << QSize(256, 144) << "bt709" << true;
        QTest::newRow("HD, tagged BT.709") << QSize(1280, 720) << "bt709" << true;
        QTest::newRow("HD, untagged, BT.709 by convention") << QSize(1280, 720) << "bt709" << false;
    }
    void keepsAlphaAndColour()
    {
        QFETCH(QSize, size);
        QFETCH(QString, matrix);
        QFETCH(bool, tagged);
        const QString picture = folder.filePath(QStringLiteral("pattern-%1.png").arg(size.width()));
        QVERIFY(pattern(size).save(picture));
        const QString movie = folder.filePath(QStringLiteral("%1-%2-%3.mov").arg(size.width()).arg(matrix).arg(tagged));
        // The still picture loops endlessly, so -t is what ends the movie. The scale filter fixes
        // the matrix and the limited range of the pixels explicitly instead of leaving them to
        // ffmpeg's defaults.
        QStringList arguments{"-loop", "1", "-i", picture, "-t", "0.2", "-vf",
                              QStringLiteral("scale=out_color_matrix=%1:out_range=tv,format=yuva444p10le").arg(matrix),
                              "-c:v", "prores_ks", "-profile:v", "4444"};
        // This option sets the label only; the scale filter above has already converted the pixels
        // with the same matrix.
        if (tagged)
            arguments += QStringList{"-colorspace", matrix};
        QString error;
        QVERIFY2(runFfmpeg(arguments + QStringList{movie}, &error), qPrintable(error));

        AlphaVideoDecoder decoder;
        QVERIFY2(decoder.open(movie), qPrintable(decoder.lastError));
        QVERIFY(decoder.needed());
        const AlphaVideoDecoder::Picture first = decoder.pictureAt(0);
        QCOMPARE(first.image.size(), size);
        QCOMPARE(first.image.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(first.startUs, 0);

        const int w = size.width();
        const int h = size.height();
        // Samples sit in the middle of their areas, away from edges that compression may smear:
        // for 256x144 they are (64, 72), (192, 36) and (192, 108).
        const QRgb clear = first.image.pixel(w / 4, h / 2);
        QVERIFY2(qAlpha(clear) <= 2, qPrintable(describe(clear)));
        // The conversion divides the alpha back out, so the samples can be compared with Colour
        // directly.
        const QImage straight = first.image.convertToFormat(QImage::Format_ARGB32);
        const QRgb opaque = straight.pixel(w * 3 / 4, h / 4);
        QVERIFY2(qAlpha(opaque) >= 253 && near(qRed(opaque), Colour.red(), 4) && near(qGreen(opaque), Colour.green(), 4)
                     && near(qBlue(opaque), Colour.blue(), 4),
                 qPrintable(describe(opaque)));
        // Half transparent: alpha kept, colour the same once unpremultiplied (wider tolerance, as
        // unpremultiplying doubles the rounding), and the stored value premultiplied exactly once.
        const QRgb half = straight.pixel(w * 3 / 4, h * 3 / 4);
        QVERIFY2(near(qAlpha(half), 128, 3) && near(qRed(half), Colour.red(), 6) && near(qGreen(half), Colour.green(), 6)
                     && near(qBlue(half), Colour.blue(), 6),
                 qPrintable(describe(half)));
        const QRgb stored = first.image.pixel(w * 3 / 4, h * 3 / 4);
        // Green is expected at 160 * 128 / 255 = 80. Left straight it would be 160 and
        // premultiplied twice about 40, both far outside the tolerance.
        QVERIFY2(near(qGreen(stored), Colour.green() * 128 / 255, 4), qPrintable(describe(stored)));
    }

    // A stream's pixel format that Qt already shows with alpha, or one without alpha, is left
    // to Qt.
    void leavesOtherFormatsToQt_data()
    {
        QTest::addColumn<QStringList>("encoding");
        QTest::newRow("ProRes 4444 without alpha") << QStringList{"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuv444p10le"};
        QTest::newRow("QuickTime animation, ARGB") << QStringList{"-c:v", "qtrle", "-pix_fmt", "argb"};
        QTest::newRow("H.264, 4:2:0") << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    }
    void leavesOtherFormatsToQt()
    {
        QFETCH(QStringList, encoding);
        // Both sides are even, which the 4:2:0 row needs because its chroma is halved in each
        // direction.
        const QString picture = folder.filePath(QStringLiteral("small.png"));
        QVERIFY(pattern(QSize(64, 36)).save(picture));
        // Element 1 is the encoder's name, so each row's list must begin with -c:v and the
        // encoder.
        const QString movie = folder.filePath(QStringLiteral("other-%1.mov").arg(encoding.at(1)));
        QString error;
        QVERIFY2(runFfmpeg(QStringList{"-loop", "1", "-i", picture, "-t", "0.2"} + encoding + QStringList{movie}, &error),
                 qPrintable(error));
        AlphaVideoDecoder decoder;
        QVERIFY2(decoder.open(movie), qPrintable(decoder.lastError));
        // Opening succeeded above, so this answer comes from the stream's format and not from a
        // failure.
        QVERIFY(!decoder.needed());
    }

    void failsOnFilesWithoutVideo()
    {
        const QString text = folder.filePath(QStringLiteral("notes.txt"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("no movie");
        // Closing flushes the text to disk before the decoder reads the file.
        file.close();
        AlphaVideoDecoder decoder;
        QVERIFY(!decoder.open(text));
        QVERIFY(!decoder.lastError.isEmpty());
        QVERIFY(!decoder.needed());
        QVERIFY(decoder.pictureAt(0).image.isNull());
        // The same decoder is used again after its failure, this time on a path that does not
        // exist.
        QVERIFY(!decoder.open(folder.filePath(QStringLiteral("missing.mov"))));
    }

    // Two seconds at 25 frames per second whose alpha counts the frames (5 per frame), so each
    // picture shows which frame it is: steady steps, read-ahead, a jump, a step back, the end.
    void picturesFollowTheRequestedTime()
    {
        const QString movie = folder.filePath(QStringLiteral("counting.mov"));
        QString error;
        // The format filter gives geq an alpha plane to write. Frames 0 to 49 get alpha 0 to 245,
        // which still fits in 8 bits.
        QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x36:r=25:d=2,format=rgba,geq=r=255:g=0:b=0:a=N*5",
                            "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", movie},
                           &error),
                 qPrintable(error));
        AlphaVideoDecoder decoder;
        QVERIFY2(decoder.open(movie), qPrintable(decoder.lastError));
        // Each pair is a requested time in microseconds and the expected frame, at 40000 per
        // frame. 79500 is half a millisecond before frame 2 and must already give it, while 100000
        // falls in its middle. 5000000 lies past the end and gives the last frame.
        const QList<std::pair<qint64, int>> steps{{0, 0}, {40000, 1}, {79500, 2}, {100000, 2}, {1800000, 45},
                                                  {400000, 10}, {5000000, 49}};
        for (const auto& [us, expected] : steps) {
            const AlphaVideoDecoder::Picture picture = decoder.pictureAt(us);
            QVERIFY2(!picture.image.isNull(), qPrintable(QString::number(us)));
            // The start is the frame's own, not the requested time: asking for 100000 reports
            // 80000.
            QCOMPARE(picture.startUs, expected * 40000);
            // The tolerance of 2 is under half the step of 5, so a neighbouring frame cannot pass.
            QVERIFY2(near(qAlpha(picture.image.pixel(32, 18)), expected * 5, 2),
                     qPrintable(QStringLiteral("%1 us: alpha %2").arg(us).arg(qAlpha(picture.image.pixel(32, 18)))));
            // Reading ahead after every step means the jump and the step back meet a decoder
            // prepared for a different position.
            decoder.readAhead();
        }
        // The last step reached the final frame, so nothing remains to be decoded in advance.
        QVERIFY(!decoder.canReadAhead());
    }
};

QTEST_MAIN(AlphaVideoDecoderTest)
#include "alphavideodecoder_test.moc"
