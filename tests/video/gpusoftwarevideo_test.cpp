// Frames from CPU memory converted on the GPU by the output renderer, read back as pixels: the
// same YUV frame that ffmpeg made from a test card must come back as ffmpeg's own RGB of that
// frame (its BT.601 or BT.709 matrix and video or full range), whatever the plane layout; the
// conversion runs at the size the frame is shown, never larger than the frame, and a frame the
// converter refuses is still shown by the scene itself.
// Tolerance: inside the colour blocks (4 pixels from every edge, where chroma subsampling
// blurs) each channel within 3 levels of 255 of ffmpeg's; a wrong matrix or range is 10 to 40
// levels off on the saturated blocks.
#include "gpufixtures.h"
#include "video/gpu/gpuoutputrenderer.h"
#include "videofixtures.h"
#include "videoframes.h"

#include <QAbstractVideoBuffer>
#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <array>

namespace {

constexpr int Block = 16;
// Chroma subsampling blurs block edges; an odd size also stretches the chroma grid a little.
constexpr int Margin = 4;

QImage testCard(QSize size)
{
    static const QRgb palette[] = { qRgb(255, 0, 0),   qRgb(0, 255, 0),     qRgb(0, 0, 255),   qRgb(255, 255, 0),
                                    qRgb(0, 255, 255), qRgb(255, 0, 255),   qRgb(255, 255, 255), qRgb(0, 0, 0),
                                    qRgb(200, 60, 40), qRgb(40, 140, 200), qRgb(128, 128, 128), qRgb(90, 200, 120) };
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, palette[(x / Block + 4 * (y / Block)) % 12]);
    }
    return image;
}

struct PlaneShape
{
    int width;
    int height;
};

// The planes as ffmpeg writes them in a raw file (and as Qt lays them out).
std::vector<PlaneShape> planesOf(QVideoFrameFormat::PixelFormat format, QSize size)
{
    const int w = size.width();
    const int h = size.height();
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    switch (format) {
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
        return { { w, h }, { cw * 2, ch } };
    case QVideoFrameFormat::Format_YUV422P:
        return { { w, h }, { cw, h }, { cw, h } };
    default:
        return { { w, h }, { cw, ch }, { cw, ch } };
    }
}

// The raw planes as a decoder hands them over in CPU memory: ffmpeg's layout, chroma of an
// odd size rounded up.
class RawPlanes : public QAbstractVideoBuffer
{
public:
    RawPlanes(QByteArray bytes, std::vector<PlaneShape> shapes, QVideoFrameFormat format)
        : raw(std::move(bytes))
        , planes(std::move(shapes))
        , frameFormat(std::move(format))
    {
    }

    MapData map(QVideoFrame::MapMode) override
    {
        MapData data;
        data.planeCount = int(planes.size());
        qsizetype offset = 0;
        for (int i = 0; i < data.planeCount; ++i) {
            data.bytesPerLine[i] = planes[size_t(i)].width;
            data.data[i] = reinterpret_cast<uchar*>(raw.data()) + offset;
            data.dataSize[i] = planes[size_t(i)].width * planes[size_t(i)].height;
            offset += data.dataSize[i];
        }
        return data;
    }

    QVideoFrameFormat format() const override { return frameFormat; }

private:
    QByteArray raw;
    std::vector<PlaneShape> planes;
    QVideoFrameFormat frameFormat;
};

// A frame in CPU memory holding the raw planes, tagged with matrix and range.
QVideoFrame frameOfRaw(const QByteArray& raw, QVideoFrameFormat::PixelFormat pixelFormat, QSize size, bool bt709,
                       bool full)
{
    QVideoFrameFormat format(size, pixelFormat);
    format.setColorSpace(bt709 ? QVideoFrameFormat::ColorSpace_BT709 : QVideoFrameFormat::ColorSpace_BT601);
    format.setColorRange(full ? QVideoFrameFormat::ColorRange_Full : QVideoFrameFormat::ColorRange_Video);
    const std::vector<PlaneShape> planes = planesOf(pixelFormat, size);
    qsizetype bytes = 0;
    for (const PlaneShape& plane : planes)
        bytes += qsizetype(plane.width) * plane.height;
    if (bytes != raw.size())
        return {};
    QVideoFrame frame(std::make_unique<RawPlanes>(raw, planes, format));
    frame.setStartTime(0);
    return frame;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using GpuFixtures::statistic;

}

class GpuSoftwareVideoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(GpuOutputRenderer().ready());
    }

    void convertsLikeFfmpeg_data()
    {
        QTest::addColumn<QString>("ffmpegFormat");
        QTest::addColumn<QVideoFrameFormat::PixelFormat>("format");
        QTest::addColumn<bool>("bt709");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QSize>("size");
        const auto yuv420p = QVideoFrameFormat::Format_YUV420P;
        const auto nv12 = QVideoFrameFormat::Format_NV12;
        QTest::newRow("yuv420p BT.601 video range") << "yuv420p" << yuv420p << false << false << QSize(64, 48);
        QTest::newRow("yuv420p BT.709 video range") << "yuv420p" << yuv420p << true << false << QSize(64, 48);
        QTest::newRow("nv12 BT.601 video range") << "nv12" << nv12 << false << false << QSize(64, 48);
        QTest::newRow("nv12 BT.709 video range") << "nv12" << nv12 << true << false << QSize(64, 48);
        QTest::newRow("nv12 BT.709 full range") << "nv12" << nv12 << true << true << QSize(64, 48);
        QTest::newRow("nv21 BT.709 video range") << "nv21" << QVideoFrameFormat::Format_NV21 << true << false
                                                 << QSize(64, 48);
        QTest::newRow("yv12 BT.601 video range") << "yv12" << QVideoFrameFormat::Format_YV12 << false << false
                                                 << QSize(64, 48);
        QTest::newRow("yuv422p BT.709 video range") << "yuv422p" << QVideoFrameFormat::Format_YUV422P << true << false
                                                    << QSize(64, 48);
        QTest::newRow("yuv420p odd size") << "yuv420p" << yuv420p << true << false << QSize(61, 35);
    }

    void convertsLikeFfmpeg()
    {
        QFETCH(QString, ffmpegFormat);
        QFETCH(QVideoFrameFormat::PixelFormat, format);
        QFETCH(bool, bt709);
        QFETCH(bool, full);
        QFETCH(QSize, size);
        QTemporaryDir dir;
        const QString card = dir.filePath(QStringLiteral("card.png"));
        const QString yuv = dir.filePath(QStringLiteral("card.yuv"));
        const QString rgb = dir.filePath(QStringLiteral("card.rgb"));
        QVERIFY(testCard(size).save(card));
        // ffmpeg has no YV12: its yuv420p with the chroma planes exchanged below.
        const QString rawFormat = ffmpegFormat == QLatin1StringView("yv12") ? QStringLiteral("yuv420p") : ffmpegFormat;
        const QString matrix = bt709 ? QStringLiteral("bt709") : QStringLiteral("bt601");
        const QString range = full ? QStringLiteral("pc") : QStringLiteral("tv");
        QString error;
        QVERIFY2(VideoFixtures::runFfmpeg({ "-i", card, "-sws_flags", "accurate_rnd+full_chroma_int", "-vf",
                                            QStringLiteral("scale=out_color_matrix=%1:out_range=%2,format=%3")
                                                .arg(matrix, range, rawFormat),
                                            "-f", "rawvideo", yuv },
                                          &error),
                 qPrintable(error));
        QVERIFY2(VideoFixtures::runFfmpeg({ "-f", "rawvideo", "-pix_fmt", rawFormat, "-s",
                                            QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), "-i", yuv,
                                            "-sws_flags", "accurate_rnd+full_chroma_int", "-vf",
                                            QStringLiteral("scale=in_color_matrix=%1:in_range=%2,format=rgb24")
                                                .arg(matrix, range),
                                            "-f", "rawvideo", rgb },
                                          &error),
                 qPrintable(error));
        QByteArray raw = readAll(yuv);
        if (format == QVideoFrameFormat::Format_YV12) {
            const qsizetype luma = qsizetype(size.width()) * size.height();
            const qsizetype chroma = (raw.size() - luma) / 2;
            raw = raw.left(luma) + raw.mid(luma + chroma, chroma) + raw.mid(luma, chroma);
        }
        const QByteArray reference = readAll(rgb);
        QCOMPARE(reference.size(), qsizetype(size.width()) * size.height() * 3);
        const QVideoFrame frame = frameOfRaw(raw, format, size, bt709, full);
        QVERIFY(frame.isValid());

        GpuOutputRenderer renderer;
        const QImage image = renderer.renderSync(frame, size, {}, 1.0, false);
        QCOMPARE(image.size(), size);
        // Converted by the renderer's own pass, not by the scene's video output.
        QCOMPARE(statistic(renderer, "softwarePlaneUploads"), 1);
        int worst = 0;
        QPoint where;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const bool inside = x % Block >= Margin && x % Block < Block - Margin && y % Block >= Margin
                    && y % Block < Block - Margin && x < size.width() - Margin && y < size.height() - Margin;
                if (!inside)
                    continue;
                const QColor ours = image.pixelColor(x, y);
                const auto* theirs = reinterpret_cast<const uchar*>(reference.constData()) + (y * size.width() + x) * 3;
                const int difference = std::max({ std::abs(ours.red() - theirs[0]), std::abs(ours.green() - theirs[1]),
                                                  std::abs(ours.blue() - theirs[2]) });
                if (difference > worst) {
                    worst = difference;
                    where = QPoint(x, y);
                }
            }
        }
        QVERIFY2(worst <= 3, qPrintable(QStringLiteral("%1 levels off at %2, %3").arg(worst).arg(where.x()).arg(where.y())));
    }

    // The frame is converted at the size it is shown (crop and fit included), never larger
    // than the frame; the same frame drawn again is not uploaded again.
    void convertsAtTheShownSize_data()
    {
        QTest::addColumn<QSize>("output");
        QTest::addColumn<QJsonObject>("layout");
        QTest::addColumn<QSize>("converted");
        QTest::newRow("half size") << QSize(160, 90) << QJsonObject() << QSize(160, 90);
        QTest::newRow("larger output") << QSize(640, 360) << QJsonObject() << QSize(320, 180);
        QTest::newRow("narrow output fitted by width") << QSize(80, 180) << QJsonObject() << QSize(80, 45);
        QTest::newRow("half cropped away and enlarged") << QSize(320, 180)
                                                        << QJsonObject { { "cropLeft", 50 } } << QSize(320, 180);
        QTest::newRow("cropped, fitted by height into a small output")
            << QSize(64, 18) << QJsonObject { { "cropLeft", 50 }, { "fit", "height" } } << QSize(32, 18);
    }

    void convertsAtTheShownSize()
    {
        QFETCH(QSize, output);
        QFETCH(QJsonObject, layout);
        QFETCH(QSize, converted);
        QVideoFrameFormat format(QSize(320, 180), QVideoFrameFormat::Format_NV12);
        QVideoFrame frame(format);
        QVERIFY(frame.map(QVideoFrame::WriteOnly));
        std::memset(frame.bits(0), 81, size_t(frame.mappedBytes(0)));
        std::memset(frame.bits(1), 90, size_t(frame.mappedBytes(1)));
        frame.unmap();
        GpuOutputRenderer renderer;
        for (int i = 0; i < 2; ++i)
            QVERIFY(!renderer.renderSync(frame, output, layout, 1.0, false).isNull());
        QCOMPARE(statistic(renderer, "softwareTextureWidth"), converted.width());
        QCOMPARE(statistic(renderer, "softwareTextureHeight"), converted.height());
        QCOMPARE(statistic(renderer, "softwarePlaneUploads"), 1);
    }

    // A turned frame is left to the scene, which still shows it: the red of the frame, on its
    // side, fills the middle of a wide output.
    void refusedFrameIsShownByTheScene()
    {
        QVideoFrameFormat format(QSize(32, 64), QVideoFrameFormat::Format_NV12);
        format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
        QVideoFrame frame(format);
        QVERIFY(frame.map(QVideoFrame::WriteOnly));
        // BT.601 video-range red: Y 81, U 90, V 240.
        std::memset(frame.bits(0), 81, size_t(frame.mappedBytes(0)));
        for (qsizetype i = 0; i + 1 < frame.mappedBytes(1); i += 2) {
            frame.bits(1)[i] = 90;
            frame.bits(1)[i + 1] = 240;
        }
        frame.unmap();
        frame.setRotation(QtVideo::Rotation::Clockwise90);
        GpuOutputRenderer renderer;
        const QImage image = renderer.renderSync(frame, QSize(128, 64), {}, 1.0, false);
        QCOMPARE(statistic(renderer, "softwarePlaneUploads"), 0);
        const QColor middle = image.pixelColor(64, 32);
        QVERIFY2(middle.red() > 230 && middle.green() < 25 && middle.blue() < 25, qPrintable(middle.name()));
    }
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    GpuSoftwareVideoTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gpusoftwarevideo_test.moc"
