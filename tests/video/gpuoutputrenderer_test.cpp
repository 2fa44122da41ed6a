// The GPU output renderer on the test script's X display (Mesa's OpenGL): the pixels it reads
// back (4:2:2 packing against ffmpeg, upright pictures, straight alpha), the read-back ring's
// order, back-pressure and stale generations, receivers that re-enter or delete the renderer,
// and the transition cache's shared budget.
#include "video/gpu/gpuoutputrenderer.h"
#include "video/gpu/gputransitioncache.h"
#include "videofixtures.h"
#include "videoframes.h"

#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using VideoFrames::frameOf;

// A budget of 1 MiB: four pictures of 256 x 256.
constexpr int CacheMiB = 1;
const QSize CacheSize(256, 256);
constexpr int Patience = 20000;

struct Received
{
    QImage image;
    GpuOutputToken token;
};

// A renderer whose images the test collects; `keep` false lets them go at once.
struct Collector
{
    std::unique_ptr<GpuOutputRenderer> renderer = std::make_unique<GpuOutputRenderer>();
    std::vector<Received> images;
    qint64 nextTime = 0;

    Collector()
    {
        renderer->imageReady = [this](const QImage& image, const GpuOutputToken& token, qint64) {
            images.push_back({ image, token });
        };
    }

    // Each request carries the next media time, so the order of deliveries shows.
    GpuOutputToken token(quint64 generation = 1)
    {
        return { nextTime++, generation, 0, 0 };
    }

    bool submit(const QVideoFrame& frame, QSize size, bool packed, const QJsonObject& composition = {},
                bool alpha = false, quint64 generation = 1)
    {
        return renderer->submit(frame, size, composition, 1.0, alpha, token(generation), packed);
    }

    bool waitFor(size_t count)
    {
        return QTest::qWaitFor([&] { return images.size() >= count; }, Patience);
    }

    // One picture drawn and read back.
    QImage render(const QVideoFrame& frame, QSize size, bool packed, const QJsonObject& composition = {},
                  bool alpha = false)
    {
        const size_t before = images.size();
        if (!submit(frame, size, packed, composition, alpha) || !waitFor(before + 1))
            return {};
        return images.back().image;
    }

    qint64 count(const char* key) const { return renderer->statistics().value(QLatin1StringView(key)).toInteger(); }
};

QByteArray packedBytes(const QImage& image)
{
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 2);
    return bytes;
}

// Eight bars of 40 pixels, the test card's colours, 8 lines high.
QImage colourBars()
{
    const QRgb colours[] = { qRgb(255, 255, 255), qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(0, 255, 0),
                             qRgb(255, 0, 255),   qRgb(255, 0, 0),   qRgb(0, 0, 255),   qRgb(0, 0, 0) };
    QImage image(320, 8, QImage::Format_RGB32);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y)
            image.setPixel(x, y, colours[x / 40]);
    }
    return image;
}

}

class GpuOutputRendererTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(GpuOutputRenderer().ready());
    }

    void packsPlainColours_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("white") << QColor(Qt::white) << QByteArray("\x80\xEB\x80\xEB", 4);
        QTest::newRow("black") << QColor(Qt::black) << QByteArray("\x80\x10\x80\x10", 4);
    }

    void packsPlainColours()
    {
        QFETCH(QColor, colour);
        QFETCH(QByteArray, expected);
        Collector output;
        const QImage image = output.render(frameOf(colour, 0, QSize(2, 1)), QSize(2, 1), true);
        QCOMPARE(image.format(), QImage::Format_RGB16);
        QCOMPARE(image.text(QStringLiteral("LumorinPixelFormat")), QStringLiteral("UYVY"));
        QCOMPARE(packedBytes(image), expected);
        QCOMPARE(output.renderer->statistics().value("readbackPixelFormat").toString(), QStringLiteral("UYVY"));
    }

    // The same bars through ffmpeg's BT.709 video-range 4:2:2 conversion.
    void packedBarsMatchFfmpeg()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("bars.png"));
        const QString packed = dir.filePath(QStringLiteral("bars.uyvy"));
        const QImage bars = colourBars();
        QVERIFY(bars.save(source));
        QString error;
        QVERIFY2(VideoFixtures::runFfmpeg({ "-i", source, "-sws_flags", "accurate_rnd+full_chroma_int", "-vf",
                                            "scale=out_color_matrix=bt709:out_range=tv,format=uyvy422", "-f",
                                            "rawvideo", packed },
                                          &error),
                 qPrintable(error));
        QFile file(packed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray reference = file.readAll();

        Collector output;
        const QImage image = output.render(frameOf(bars, 0), bars.size(), true);
        const QByteArray ours = packedBytes(image);
        QCOMPARE(ours.size(), reference.size());
        for (qsizetype i = 0; i < ours.size(); ++i) {
            const int difference = std::abs(int(uchar(ours[i])) - int(uchar(reference[i])));
            QVERIFY2(difference <= 1, qPrintable(QStringLiteral("byte %1: %2 against ffmpeg's %3")
                                                     .arg(i).arg(uchar(ours[i])).arg(uchar(reference[i]))));
        }
    }

    // Top and bottom must not swap on the way back, packed or not; an odd width cannot be
    // packed and comes back as RGBA.
    void readsBackUpright_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("packed");
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("rgba") << QSize(64, 36) << false << QImage::Format_RGBA8888;
        QTest::newRow("packed") << QSize(64, 36) << true << QImage::Format_RGB16;
        QTest::newRow("odd width") << QSize(63, 36) << true << QImage::Format_RGBA8888;
    }

    void readsBackUpright()
    {
        QFETCH(QSize, size);
        QFETCH(bool, packed);
        QFETCH(QImage::Format, format);
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::red);
        for (int y = size.height() / 2; y < size.height(); ++y)
            std::fill_n(reinterpret_cast<QRgb*>(picture.scanLine(y)), size.width(), qRgb(0, 0, 255));
        Collector output;
        const QImage image = output.render(frameOf(picture, 0), size, packed);
        QCOMPARE(image.format(), format);
        QCOMPARE(image.size(), size);
        if (format == QImage::Format_RGB16) {
            // Red has V far above 128, blue has U far above 128.
            const uchar* top = image.constScanLine(2);
            const uchar* bottom = image.constScanLine(size.height() - 3);
            QVERIFY2(top[2] > 200 && bottom[0] > 200, "packed picture upside down");
        } else {
            QCOMPARE(image.pixelColor(size.width() / 2, 2), QColor(Qt::red));
            QCOMPARE(image.pixelColor(size.width() / 2, size.height() - 3), QColor(Qt::blue));
        }
    }

    // Alpha asked for and no background: straight alpha, never packed.
    void transparentOutputKeepsStraightAlpha()
    {
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(qRgba(255, 0, 0, 255));
        Collector output;
        const QJsonObject layout { { "noBackground", true }, { "fit", "height" } };
        const QImage image = output.render(frameOf(picture, 0), QSize(128, 32), true, layout, true);
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        QCOMPARE(qAlpha(image.pixel(2, 16)), 0);
        QCOMPARE(image.pixelColor(64, 16), QColor(255, 0, 0, 255));
    }

    // A receiver holding all sixteen pool images stalls the ring; three requests stay in flight
    // and a fourth is refused, never queued; letting one image go resumes delivery in order.
    void fullPoolHoldsTheRingAndRefusesAFourthRequest()
    {
        Collector output;
        for (int i = 0; i < 16; ++i)
            QVERIFY(!output.render(frameOf(Qt::green, i), QSize(64, 36), false).isNull());
        for (int i = 0; i < 3; ++i)
            QVERIFY(output.submit(frameOf(Qt::green, 100 + i), QSize(64, 36), false));
        QTest::qWait(100);
        QCOMPARE(output.images.size(), size_t(16));
        QVERIFY(output.count("poolWaits") > 0);
        QVERIFY(!output.submit(frameOf(Qt::green, 200), QSize(64, 36), false));
        QCOMPARE(output.count("backpressureDrops"), 1);

        output.images.erase(output.images.begin());
        QVERIFY(output.waitFor(16));
        output.images.erase(output.images.begin(), output.images.begin() + 8);
        QVERIFY(output.waitFor(10));
        const std::vector<Received> last(output.images.end() - 3, output.images.end());
        QCOMPARE(last[0].token.mediaTimeUs + 1, last[1].token.mediaTimeUs);
        QCOMPARE(last[1].token.mediaTimeUs + 1, last[2].token.mediaTimeUs);
        QCOMPARE(output.count("submitted"), 19);
        QCOMPARE(output.count("delivered"), 19);
    }

    // Read-backs in flight when the generation moves on are dropped, never delivered.
    void newGenerationDropsReadbacksInFlight()
    {
        Collector output;
        for (int i = 0; i < 16; ++i)
            QVERIFY(!output.render(frameOf(Qt::green, i), QSize(64, 36), false).isNull());
        QVERIFY(output.submit(frameOf(Qt::red, 100), QSize(64, 36), false));
        QVERIFY(output.submit(frameOf(Qt::red, 101), QSize(64, 36), false));
        output.renderer->invalidate(2);
        output.images.clear();
        QVERIFY(QTest::qWaitFor([&] { return output.count("staleDrops") == 2; }, Patience));
        QVERIFY(output.images.empty());
        QVERIFY(!output.renderer->statistics().value("readbackPollActive").toBool());
        // The next request of the new generation is delivered.
        QVERIFY(output.submit(frameOf(Qt::red, 102), QSize(64, 36), false, {}, false, 2));
        QVERIFY(output.waitFor(1));
        QCOMPARE(output.images.front().token.generation, quint64(2));
    }

    // Two finished read-backs are harvested together; the first delivery deletes the renderer,
    // so the second must not be delivered and nothing may touch the renderer afterwards.
    void receiverDeletingTheRendererEndsTheDeliveries()
    {
        Collector output;
        for (int i = 0; i < 16; ++i)
            QVERIFY(!output.render(frameOf(Qt::green, i), QSize(64, 36), false).isNull());
        QVERIFY(output.submit(frameOf(Qt::red, 100), QSize(64, 36), false));
        QVERIFY(output.submit(frameOf(Qt::red, 101), QSize(64, 36), false));
        int deliveries = 0;
        output.renderer->imageReady = [&](const QImage&, const GpuOutputToken&, qint64) {
            ++deliveries;
            output.renderer.reset();
        };
        QTest::qWait(100); // both read-backs finish while the pool is full
        output.images.clear();
        QVERIFY(QTest::qWaitFor([&] { return deliveries > 0; }, Patience));
        QTest::qWait(50);
        QCOMPARE(deliveries, 1);
    }

    // A receiver that asks for the next picture from inside a delivery gets it delivered too.
    void receiverSubmittingFromADeliveryIsServed()
    {
        Collector output;
        std::vector<qint64> times;
        output.renderer->imageReady = [&](const QImage& image, const GpuOutputToken& token, qint64) {
            QVERIFY(!image.isNull());
            times.push_back(token.mediaTimeUs);
            if (times.size() < 5)
                output.renderer->submit(frameOf(Qt::blue, 0), QSize(64, 36), {}, 1.0, false,
                                        { qint64(times.size()), 1, 0, 0 }, false);
        };
        QVERIFY(output.submit(frameOf(Qt::blue, 0), QSize(64, 36), false));
        QVERIFY(QTest::qWaitFor([&] { return times.size() == 5; }, Patience));
        QCOMPARE(times, (std::vector<qint64> { 0, 1, 2, 3, 4 }));
    }

    // A crossfade shown twice renders once: the second time every picture comes from the cache.
    // Two renderers together never hold more than the process's budget.
    void transitionCacheStaysWithinItsBudget()
    {
        QCOMPARE(GpuTransitionCache::limit(), quint64(CacheMiB) * 1024 * 1024);
        Collector first;
        Collector second;
        const QVideoFrame outgoing = frameOf(Qt::red, 0, CacheSize);
        const QVideoFrame incoming = frameOf(Qt::blue, 0, CacheSize);
        const QList<double> progress { 0.25, 0.5, 0.75 };
        for (Collector* output : { &first, &second }) {
            output->renderer->setTransitionCacheKey(QStringLiteral("clip-a/1-2"));
            for (int pass = 0; pass < 2; ++pass) {
                for (double step : progress) {
                    output->renderer->setBlendFrame(outgoing, step, 1.0);
                    QVERIFY(!output->render(incoming, CacheSize, false).isNull());
                }
            }
            QVERIFY(GpuTransitionCache::total() <= GpuTransitionCache::limit());
        }
        // The first renderer kept all three pictures (0.75 MiB) and hit them the second time;
        // the second found room for one only.
        QCOMPARE(first.count("transitionCacheMisses"), 3);
        QCOMPARE(first.count("transitionCacheHits"), 3);
        QCOMPARE(second.count("transitionCacheMisses"), 5);
        QCOMPARE(second.count("transitionCacheHits"), 1);
        QCOMPARE(GpuTransitionCache::total(), GpuTransitionCache::limit());
        // A cached picture is the picture: halfway through, red and blue mixed.
        const QColor mixed = first.images[4].image.pixelColor(128, 128);
        QVERIFY2(std::abs(mixed.red() - 128) <= 8 && std::abs(mixed.blue() - 127) <= 8,
                 qPrintable(mixed.name()));
        // Another composition is another scope: the cache empties and its bytes go back.
        first.renderer->setBlendFrame(outgoing, 0.5, 1.0);
        QVERIFY(!first.render(incoming, CacheSize, false, { { "background", "#203040" } }).isNull());
        QCOMPARE(GpuTransitionCache::total(), quint64(CacheSize.width() * CacheSize.height() * 4 * 2));
    }
};

int main(int argc, char** argv)
{
    qputenv("LUMORIN_TRANSITION_CACHE_MIB", QByteArray::number(CacheMiB));
    QApplication application(argc, argv);
    GpuOutputRendererTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gpuoutputrenderer_test.moc"
