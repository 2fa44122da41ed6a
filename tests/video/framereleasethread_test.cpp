// Frames replaced on the GUI thread must be freed on the release thread, where waiting for a
// decoder's buffer pool costs no tick; a full hand-off frees on the spot instead of growing.
#include "video/framereleasethread.h"

#include <QAbstractVideoBuffer>
#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <memory>
#include <vector>

namespace {

// Records the thread it is freed on, as a decoder's pooled buffer would be returned there.
// `gate`, when given, holds the freeing thread until released, as a locked pool does.
class RecordingBuffer : public QAbstractVideoBuffer
{
public:
    struct Log
    {
        QMutex mutex;
        std::vector<QString> freedOn;
        QSemaphore* gate = nullptr;
        QSemaphore gateEntered;
    };

    explicit RecordingBuffer(Log& log, bool gated = false) : log(log), gated(gated) {}
    ~RecordingBuffer() override
    {
        if (gated && log.gate) {
            log.gateEntered.release();
            log.gate->tryAcquire(1, 30000);
        }
        QMutexLocker lock(&log.mutex);
        log.freedOn.push_back(QThread::currentThread()->objectName());
    }
    MapData map(QVideoFrame::MapMode) override { return {}; }
    QVideoFrameFormat format() const override
    {
        return QVideoFrameFormat(QSize(16, 16), QVideoFrameFormat::Format_BGRA8888);
    }

private:
    Log& log;
    bool gated;
};

QVideoFrame recordedFrame(RecordingBuffer::Log& log, bool gated = false)
{
    return QVideoFrame(std::make_unique<RecordingBuffer>(log, gated));
}

std::vector<QString> freed(RecordingBuffer::Log& log)
{
    QMutexLocker lock(&log.mutex);
    return log.freedOn;
}

} // namespace

class FrameReleaseThreadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QThread::currentThread()->setObjectName(QStringLiteral("GUI")); }

    void replacedFrameIsFreedOnTheReleaseThread()
    {
        FrameReleaseThread& releaser = FrameReleaseThread::instance();
        RecordingBuffer::Log log;
        QVideoFrame shown = recordedFrame(log);
        QVideoFrame previous = std::exchange(shown, recordedFrame(log));
        releaser.hand(previous);
        QVERIFY(!previous.isValid());
        QTRY_COMPARE_WITH_TIMEOUT(freed(log).size(), size_t(1), 10000);
        QCOMPARE(freed(log).front(), QStringLiteral("Frame release"));

        // A frame still shown elsewhere only loses one reference there; its buffer lives on.
        QVideoFrame copy = shown;
        releaser.hand(copy);
        QTest::qWait(100);
        QCOMPARE(freed(log).size(), size_t(1));
        QVERIFY(shown.isValid());
    }

    // A release thread stuck in a pool keeps at most its capacity waiting; beyond that frames
    // go at once on the caller's thread, counted, and nothing handed over is lost.
    void fullHandOffFreesOnTheSpot()
    {
        FrameReleaseThread& releaser = FrameReleaseThread::instance();
        RecordingBuffer::Log log;
        QSemaphore gate;
        log.gate = &gate;
        QVideoFrame stuck = recordedFrame(log, true);
        releaser.hand(stuck);
        QVERIFY(log.gateEntered.tryAcquire(1, 10000));

        const quint64 droppedBefore = releaser.droppedOnSpot();
        for (int i = 0; i < FrameReleaseThread::Capacity; ++i) {
            QVideoFrame frame = recordedFrame(log);
            releaser.hand(frame);
        }
        QCOMPARE(releaser.droppedOnSpot(), droppedBefore);
        QVERIFY(freed(log).empty());

        QVideoFrame overflow = recordedFrame(log);
        releaser.hand(overflow);
        QCOMPARE(releaser.droppedOnSpot(), droppedBefore + 1);
        QCOMPARE(freed(log), std::vector<QString>{QStringLiteral("GUI")});

        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(freed(log).size(), size_t(FrameReleaseThread::Capacity + 2), 10000);
        const std::vector<QString> all = freed(log);
        QCOMPARE(std::count(all.begin(), all.end(), QStringLiteral("Frame release")), FrameReleaseThread::Capacity + 1);
    }
};

QTEST_MAIN(FrameReleaseThreadTest)
#include "framereleasethread_test.moc"
