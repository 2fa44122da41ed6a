// The output compositor on the GPU renderer, on the test script's X display: unchanged requests
// cost nothing, images of an older generation never reach the owner, and an owner that drops
// the compositor from inside a delivery is safe.
#include "video/gpu/gpuvideocompositor.h"
#include "videoframes.h"

#include <QApplication>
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
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    GpuVideoCompositorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "gpuvideocompositor_test.moc"
