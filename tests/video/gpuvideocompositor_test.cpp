// The output compositor on the GPU renderer, on the test script's X display: unchanged requests
// cost nothing, images of an older generation never reach the owner, an owner that drops the
// compositor from inside a delivery is safe, the statistics count what the renderer delivered,
// and the legacy read-back is chosen without a warning.
#include "video/gpu/gpuoutputcompositors.h"
#include "video/gpu/gpuvideocompositor.h"
#include "videoframes.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

namespace {

using VideoFrames::frameOf;

constexpr int Patience = 20000;
const QSize Output(64, 36);

struct Owner
{
    std::unique_ptr<GpuVideoCompositor> compositor = std::make_unique<GpuVideoCompositor>();
    std::vector<GpuOutputToken> tokens;

    Owner()
    {
        compositor->onOutput = [this](const QImage& image, const GpuOutputToken& token, qint64) {
            if (!image.isNull())
                tokens.push_back(token);
        };
    }

    void request(qint64 time, quint64 generation = 1)
    {
        compositor->requestOutput(Output, {}, 1.0, false, GpuOutputToken { time, generation, 0, 0 });
    }

    qint64 native(const char* key) const
    {
        return compositor->outputStatistics().value("native").toObject().value(QLatin1StringView(key)).toInteger();
    }
};

}

class GpuVideoCompositorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(GpuVideoCompositor().rendererReady());
    }

    void identicalRequestsRenderOnce()
    {
        Owner owner;
        owner.compositor->acceptFrame(frameOf(Qt::green, 0));
        owner.request(0);
        owner.request(1);
        QVERIFY(QTest::qWaitFor([&] { return !owner.tokens.empty(); }, Patience));
        QTest::qWait(100);
        QCOMPARE(owner.native("submitted"), 1);
        QCOMPARE(owner.tokens.size(), size_t(1));
        // A new picture goes through again.
        owner.compositor->acceptFrame(frameOf(Qt::red, 40000));
        owner.request(2);
        QVERIFY(QTest::qWaitFor([&] { return owner.tokens.size() == 2; }, Patience));
        QCOMPARE(owner.compositor->outputStatistics().value("ownedOutputRhi").toBool(), true);
    }

    // A request with the next generation drops what the renderer still reads back for the old
    // one: only the new generation's image reaches the owner.
    void olderGenerationNeverReachesTheOwner()
    {
        Owner owner;
        owner.compositor->acceptFrame(frameOf(Qt::green, 0));
        owner.request(0, 1);
        owner.compositor->acceptFrame(frameOf(Qt::red, 40000));
        owner.request(1, 2);
        QVERIFY(QTest::qWaitFor([&] { return !owner.tokens.empty(); }, Patience));
        QTest::qWait(100);
        for (const GpuOutputToken& token : owner.tokens)
            QCOMPARE(token.generation, quint64(2));
        QCOMPARE(owner.compositor->currentOutputGeneration(), quint64(2));
    }

    // The next request harvests the finished picture before it submits; the owner drops the
    // compositor (and its renderer) in that delivery, inside the request.
    void ownerDroppingTheCompositorInsideARequest()
    {
        Owner owner;
        int deliveries = 0;
        bool inRequest = false;
        bool droppedInsideRequest = false;
        owner.compositor->onOutput = [&](const QImage&, const GpuOutputToken&, qint64) {
            ++deliveries;
            droppedInsideRequest = inRequest;
            owner.compositor.reset();
        };
        owner.compositor->acceptFrame(frameOf(Qt::green, 0));
        owner.request(0);
        // Time for the GPU to finish, without an event loop turn that would poll and deliver.
        QThread::msleep(1000);
        owner.compositor->acceptFrame(frameOf(Qt::red, 40000));
        inRequest = true;
        owner.request(1);
        inRequest = false;
        QTest::qWait(100);
        QCOMPARE(deliveries, 1);
        QVERIFY(droppedInsideRequest);
        QVERIFY(!owner.compositor);
    }

    // Pictures read back without waiting count as read-backs as they come, one for each the
    // renderer delivered; the renderer tells its video memory as far as the driver gives it.
    void statisticsCountWhatTheRendererDelivered()
    {
        Owner owner;
        const QColor colours[] = { Qt::green, Qt::red, Qt::blue };
        for (size_t i = 0; i < std::size(colours); ++i) {
            owner.compositor->acceptFrame(frameOf(colours[i], qint64(i) * 40000));
            owner.request(qint64(i));
            QVERIFY(QTest::qWaitFor([&] { return owner.tokens.size() == i + 1; }, Patience));
        }
        const QJsonObject statistics = owner.compositor->outputStatistics();
        QCOMPARE(owner.native("delivered"), 3);
        QCOMPARE(statistics.value("readbacks").toInteger(), 3);
        const QJsonValue memory = statistics.value("native").toObject().value("videoMemory");
        QVERIFY2(memory.isObject(), "the renderer's statistics lack videoMemory");
        for (const QString& key : memory.toObject().keys()) {
            QVERIFY2(QStringList({ "dedicatedMiB", "budgetMiB", "usageMiB" }).contains(key), qPrintable(key));
            QVERIFY2(memory.toObject().value(key).toDouble() >= 0, qPrintable(key));
        }
    }

    // Asked for the legacy read-back, the output compositor builds no renderer of its own on
    // purpose: nothing failed, so nothing warns.
    void legacyReadbackIsChosenWithoutAWarning()
    {
        installGpuOutputCompositors();
        QTest::failOnWarning(QRegularExpression(QStringLiteral("unavailable|using")));
        qApp->setProperty("gpuVideoEnabled", true);
        qApp->setProperty("legacyGpuReadback", true);
        const std::unique_ptr<VideoCompositor> compositor = createVideoCompositor(VideoRole::Output);
        qApp->setProperty("legacyGpuReadback", false);
        qApp->setProperty("gpuVideoEnabled", false);
        QVERIFY(compositor);
        QVERIFY(!dynamic_cast<GpuVideoCompositor*>(compositor.get()));
    }
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    GpuVideoCompositorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gpuvideocompositor_test.moc"
