#include "video/framemailbox.h"

#include "videoframes.h"

#include <QGuiApplication>
#include <QTest>
#include <QThread>
#include <QVideoSink>

#include <memory>

// The hand-over of a sink's frames to the GUI thread: a decoder that delivers faster than the
// GUI thread takes them leaves one frame and one queued call, never a backlog; a frame replaced
// unseen is counted; a discarded frame and anything after the mailbox's end reach nobody.

class FrameMailboxTest : public QObject
{
    Q_OBJECT

private slots:
    void floodLeavesOnlyTheNewestFrame();
    void discardDropsTheFrameWaiting();
    void nothingArrivesAfterTheEnd();
};

namespace {

// Frames set into the sink on a thread of their own, as a decoder's rendering thread sets them.
void feedFromThread(QVideoSink& sink, int count)
{
    std::unique_ptr<QThread> feeder(QThread::create([&sink, count] {
        for (int i = 0; i < count; ++i)
            sink.setVideoFrame(VideoFrames::frameOf(Qt::red, qint64(i) * 1000));
    }));
    feeder->start();
    feeder->wait();
}

}

void FrameMailboxTest::floodLeavesOnlyTheNewestFrame()
{
    QVideoSink sink;
    QObject context;
    QList<qint64> taken;
    FrameMailbox mailbox(sink, context, [&taken](const QVideoFrame& frame) { taken.append(frame.startTime()); });

    // The GUI thread is busy while the decoder delivers 500 frames.
    feedFromThread(sink, 500);
    QCoreApplication::processEvents();
    QCOMPARE(taken, QList<qint64> { 499000 });
    QCOMPARE(mailbox.replacedTotal(), quint64(499));
    QCOMPARE(mailbox.takeReplaced(), quint64(499));
    QCOMPARE(mailbox.takeReplaced(), quint64(0));

    // A frame set on the GUI thread itself comes through the same single queued call.
    sink.setVideoFrame(VideoFrames::frameOf(Qt::blue, 7000));
    QCOMPARE(taken.size(), 1);
    QTRY_COMPARE(taken.size(), 2);
    QCOMPARE(taken.last(), qint64(7000));

    // A cleared sink clears the receiver too.
    sink.setVideoFrame(QVideoFrame());
    QTRY_COMPARE(taken.size(), 3);
    QCOMPARE(taken.last(), qint64(-1));
}

void FrameMailboxTest::discardDropsTheFrameWaiting()
{
    QVideoSink sink;
    QObject context;
    QList<qint64> taken;
    FrameMailbox mailbox(sink, context, [&taken](const QVideoFrame& frame) { taken.append(frame.startTime()); });

    feedFromThread(sink, 3);
    mailbox.discard();
    QCoreApplication::processEvents();
    QVERIFY(taken.isEmpty());
    QCOMPARE(mailbox.discardedTotal(), quint64(1));

    // The next frame is taken as usual.
    feedFromThread(sink, 1);
    QTRY_COMPARE(taken, QList<qint64> { 0 });
}

void FrameMailboxTest::nothingArrivesAfterTheEnd()
{
    QVideoSink sink;
    QObject context;
    int calls = 0;
    auto mailbox = std::make_unique<FrameMailbox>(sink, context, [&calls](const QVideoFrame&) { ++calls; });
    feedFromThread(sink, 2);
    mailbox.reset();
    sink.setVideoFrame(VideoFrames::frameOf(Qt::green, 1000));
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    FrameMailboxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "framemailbox_test.moc"
