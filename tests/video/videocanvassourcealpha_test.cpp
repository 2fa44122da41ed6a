// Source alpha through the canvas: a movie whose decoder hands Qt a pixel format with alpha must
// keep its transparency in the canvas's image, in its transparent output images and in what it
// paints over its background. The movies are made with ffmpeg at test time from the picture the
// source-alpha check uses: transparent, with an opaque red 64 x 36 rectangle at (32, 18).
#include "video/videocanvas.h"
#include "videofixtures.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <memory>

using namespace VideoFixtures;

namespace {

QImage alphaPicture()
{
    QImage picture(128, 72, QImage::Format_RGBA8888);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(QRect(32, 18, 64, 36), QColor(255, 0, 0, 255));
    return picture;
}

bool carriesAlpha(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_ARGB8888_Premultiplied:
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
    case QVideoFrameFormat::Format_ABGR8888:
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_AYUV:
    case QVideoFrameFormat::Format_AYUV_Premultiplied:
        return true;
    default:
        return false;
    }
}

// Where the border and the rectangle land in an image of the given size that shows the
// 128 x 72 picture scaled to fill it.
QPoint border(QSize size)
{
    return QPoint(size.width() * 8 / 128, size.height() * 8 / 72);
}

QPoint centre(QSize size)
{
    return QPoint(size.width() / 2, size.height() / 2);
}

} // namespace

class VideoCanvasSourceAlphaTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    QString ffmpeg;
    QString picture;

private Q_SLOTS:
    void initTestCase()
    {
        ffmpeg = ffmpegProgram();
        QVERIFY2(!ffmpeg.isEmpty(), "ffmpeg is needed for the test movies");
        QVERIFY(folder.isValid());
        picture = folder.filePath(QStringLiteral("source.png"));
        QVERIFY(alphaPicture().save(picture));
    }

    void canvasKeepsSourceAlpha_data()
    {
        QTest::addColumn<QStringList>("encoding");
        QTest::newRow("QuickTime animation, ARGB") << QStringList{"-c:v", "qtrle", "-pix_fmt", "argb"};
        QTest::newRow("PNG in QuickTime, RGBA") << QStringList{"-c:v", "png", "-pix_fmt", "rgba"};
    }
    void canvasKeepsSourceAlpha()
    {
        QFETCH(QStringList, encoding);
        const QString movie = folder.filePath(QStringLiteral("%1.mov").arg(encoding.at(1)));
        QProcess process;
        process.start(ffmpeg, QStringList{"-v", "error", "-y", "-loop", "1", "-i", picture, "-t", "0.5"} + encoding + QStringList{movie});
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

        VideoCanvas canvas;
        canvas.resize(256, 144);
        VideoCompositor& composed = canvas.compositor();
        QVideoFrameFormat::PixelFormat decoded = QVideoFrameFormat::Format_Invalid;
        composed.onFrame = [&decoded](const QVideoFrame& frame) {
            if (frame.isValid() && decoded == QVideoFrameFormat::Format_Invalid)
                decoded = frame.pixelFormat();
        };
        QMediaPlayer player;
        player.setVideoSink(canvas.sink());
        player.setSource(QUrl::fromLocalFile(movie));
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(composed.hasFrame(), 20000);
        player.stop();
        composed.onFrame = nullptr;
        QVERIFY2(carriesAlpha(decoded), qPrintable(QVideoFrameFormat::pixelFormatToString(decoded)));

        // The held picture as an image.
        const QImage image = composed.currentImage();
        QCOMPARE(image.size(), QSize(128, 72));
        QVERIFY(image.hasAlphaChannel());
        QVERIFY(qAlpha(image.pixel(8, 8)) <= 5);
        QCOMPARE(image.pixel(64, 36), qRgba(255, 0, 0, 255));

        // A transparent output: transparent around the picture's own rectangle, opaque red in it.
        const QJsonObject transparent{{QStringLiteral("noBackground"), true}};
        const QSize size(256, 144);
        const QImage output = composed.outputImage(size, transparent, 1.0, true);
        QCOMPARE(output.format(), QImage::Format_ARGB32);
        QVERIFY(qAlpha(output.pixel(border(size))) <= 5);
        QCOMPARE(output.pixel(centre(size)), qRgba(255, 0, 0, 255));

        // An output that cannot carry alpha turns the transparent parts black.
        const QImage opaque = composed.outputImage(size, transparent, 1.0, false);
        QCOMPARE(opaque.format(), QImage::Format_RGB32);
        QCOMPARE(opaque.pixel(border(size)), qRgb(0, 0, 0));
        QCOMPARE(opaque.pixel(centre(size)), qRgb(255, 0, 0));

        // The canvas's own display shows the layout's background through the transparent parts.
        composed.setComposition(QJsonObject{{QStringLiteral("background"), QStringLiteral("#0000ff")}}, QSize(-1, -1));
        const QImage shown = canvas.grab().toImage();
        QCOMPARE(shown.pixel(border(canvas.size())), qRgb(0, 0, 255));
        QCOMPARE(shown.pixel(centre(canvas.size())), qRgb(255, 0, 0));
    }
};

QTEST_MAIN(VideoCanvasSourceAlphaTest)
#include "videocanvassourcealpha_test.moc"
