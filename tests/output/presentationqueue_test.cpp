/*
 * Checks the two operations on a queue of frames waiting to be shown: adding one, which may
 * replace the newest, and taking the one to show at a cutoff. Frames carry a media time (ptsUs, -1
 * for none) and a time of readiness, and the tests use both to see which frames are merged,
 * chosen, dropped or left.
 */
#include "output/presentationqueue.h"

#include <QImage>
#include <QTest>

namespace {

struct Packet
{
    QImage image;
    double fade = 1.0;
    qint64 ptsUs = -1;
    qint64 readyTime = 0;
};

Packet packet(qint64 ptsUs, qint64 readyTime, int tag = 0)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(tag);
    // Filled by position, so the order of Packet's fields matters here.
    return {image, 1.0, ptsUs, readyTime};
}

QList<qint64> times(const std::deque<Packet>& queue)
{
    QList<qint64> out;
    for (const Packet& p : queue)
        out << p.ptsUs;
    return out;
}

} // namespace

class PresentationQueueTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appendOrReplace()
    {
        std::deque<Packet> queue;
        QVERIFY(!PresentationQueue::appendOrReplace(queue, packet(-1, 10)));
        // Two frames without a media time never count as the same one, so both stay queued.
        QVERIFY(!PresentationQueue::appendOrReplace(queue, packet(-1, 20)));
        QCOMPARE(queue.size(), size_t(2));
        QVERIFY(!PresentationQueue::appendOrReplace(queue, packet(40000, 30, 1)));
        // The same media time replaces the last frame: the new image comes in, and the earlier of
        // the two ready times, 25 rather than 30, is kept.
        QVERIFY(PresentationQueue::appendOrReplace(queue, packet(40000, 25, 2)));
        QCOMPARE(queue.size(), size_t(3));
        QCOMPARE(queue.back().readyTime, qint64(25));
        // Both sides are read through pixel(), which adds opaque alpha, so the bare tag would not
        // match.
        QCOMPARE(queue.back().image.pixel(0, 0), QImage(packet(0, 0, 2).image).pixel(0, 0));
        // A later ready time, 99, does not push the kept 25 back.
        QVERIFY(PresentationQueue::appendOrReplace(queue, packet(40000, 99, 3)));
        QCOMPARE(queue.back().readyTime, qint64(25));
    }

    void takeArrived_data()
    {
        QTest::addColumn<QList<qint64>>("pts");
        QTest::addColumn<qint64>("cutoff");
        QTest::addColumn<qint64>("lastPresented");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<qint64>("chosen");
        QTest::addColumn<QList<qint64>>("left");
        QTest::newRow("late frame dropped") << QList<qint64>{10, 5, 20} << qint64(100) << qint64(8) << true << qint64(20) << QList<qint64>{};
        QTest::newRow("nothing presented yet") << QList<qint64>{10, 5, 20} << qint64(100) << qint64(-1) << true << qint64(20) << QList<qint64>{};
        QTest::newRow("cutoff before the first") << QList<qint64>{10, 20} << qint64(0) << qint64(-1) << false << qint64(-1) << QList<qint64>{10, 20};
        // The cutoff is inclusive: the frame ready at 2 is taken, the older one is discarded, and
        // the one ready at 3 waits.
        QTest::newRow("later arrivals stay") << QList<qint64>{10, 20, 30} << qint64(2) << qint64(-1) << true << qint64(20) << QList<qint64>{30};
        // -1 is below the last presented 50, yet such a frame is still taken.
        QTest::newRow("no media time is never late") << QList<qint64>{-1, -1} << qint64(100) << qint64(50) << true << qint64(-1) << QList<qint64>{};
    }
    void takeArrived()
    {
        QFETCH(QList<qint64>, pts);
        QFETCH(qint64, cutoff);
        QFETCH(qint64, lastPresented);
        QFETCH(bool, taken);
        QFETCH(qint64, chosen);
        QFETCH(QList<qint64>, left);
        std::deque<Packet> queue;
        for (int i = 0; i < pts.size(); ++i)
            queue.push_back(packet(pts[i], i + 1)); // ready at 1, 2, 3, ...
        Packet out;
        long long last = lastPresented;
        QCOMPARE(PresentationQueue::takeArrived(queue, cutoff, last, out), taken);
        // When nothing is taken, the row's chosen value is only a filler.
        if (taken)
            QCOMPARE(out.ptsUs, chosen);
        QCOMPARE(times(queue), left);
    }
};

QTEST_GUILESS_MAIN(PresentationQueueTest)
#include "presentationqueue_test.moc"
