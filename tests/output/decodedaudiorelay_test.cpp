/*
 * Checks a relay that hands audio buffers from submit() to one replaceable consumer function. A
 * buffer gets through only when the active flag is on, a consumer is set and the buffer is valid.
 * The other tests cover replacing the consumer: by the time set() returns, the old one has been
 * destroyed, and a call to it that was still running on another thread has finished.
 */
#include "output/decodedaudiorelay.h"
#include "output/floataudioformat.h"

#include <QTest>
#include <QThread>

#include <atomic>

namespace {

QAudioBuffer stereoBuffer(int frames)
{
    const QAudioFormat format = floatAudioFormat(2);
    return QAudioBuffer(QByteArray(frames * format.bytesPerFrame(), '\0'), format);
}

struct Received
{
    int calls = 0;
    QString id;
    qint64 startMs = -1;
};

} // namespace

class DecodedAudioRelayTest : public QObject
{
    Q_OBJECT

private slots:
    void forwarding_data();
    void forwarding();
    void replacedConsumerIsGoneWhenSetReturns();
    void setWaitsForARunningConsumer();
};

void DecodedAudioRelayTest::forwarding_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("withConsumer");
    QTest::addColumn<bool>("validBuffer");
    QTest::addColumn<bool>("forwarded");
    QTest::newRow("enabled with consumer") << true << true << true << true;
    QTest::newRow("flag off drops despite consumer") << false << true << true << false;
    QTest::newRow("flag on without consumer drops") << true << false << true << false;
    // enabled() is true in this row, so it is the buffer's own validity that stops it.
    QTest::newRow("invalid buffer never forwarded") << true << true << false << false;
}

void DecodedAudioRelayTest::forwarding()
{
    QFETCH(bool, active);
    QFETCH(bool, withConsumer);
    QFETCH(bool, validBuffer);
    QFETCH(bool, forwarded);
    DecodedAudioRelay relay;
    QVERIFY(!relay.enabled());
    Received received;
    if (withConsumer) {
        relay.set([&received](const QString& id, const QAudioBuffer&, qint64 startMs) {
            ++received.calls;
            received.id = id;
            received.startMs = startMs;
        });
    }
    relay.active = active;
    QCOMPARE(relay.enabled(), active && withConsumer);
    relay.submit(QStringLiteral("pass:1:7:main"), validBuffer ? stereoBuffer(480) : QAudioBuffer(), 1234);
    QCOMPARE(received.calls, forwarded ? 1 : 0);
    if (forwarded) {
        QCOMPARE(received.id, QStringLiteral("pass:1:7:main"));
        QCOMPARE(received.startMs, 1234);
    }
}

void DecodedAudioRelayTest::replacedConsumerIsGoneWhenSetReturns()
{
    DecodedAudioRelay relay;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    relay.set([token](const QString&, const QAudioBuffer&, qint64) { ++*token; });
    // From here on the copy captured by the consumer is the only owner, so the weak pointer shows
    // whether the relay still holds that consumer.
    token.reset();
    relay.active = true;
    relay.submit(QStringLiteral("main"), stereoBuffer(10), 0);
    QCOMPARE(*watch.lock(), 1);
    relay.set({});
    QVERIFY(watch.expired());
    QVERIFY(!relay.enabled());
}

void DecodedAudioRelayTest::setWaitsForARunningConsumer()
{
    DecodedAudioRelay relay;
    std::atomic<bool> inside { false };
    std::atomic<bool> release { false };
    std::atomic<bool> finished { false };
    // The consumer keeps its thread busy until released and sets finished last, so finished stays
    // false for as long as the call runs.
    relay.set([&](const QString&, const QAudioBuffer&, qint64) {
        inside = true;
        while (!release)
            QThread::msleep(1);
        finished = true;
    });
    relay.active = true;
    QThread* producer = QThread::create([&] { relay.submit(QStringLiteral("main"), stereoBuffer(10), 0); });
    producer->start();
    QTRY_VERIFY(inside.load());
    // Another thread has to set release, because set() below blocks this one. The 50 ms give set()
    // time to start waiting; if it returned early instead, finished would still be false.
    QThread* releaser = QThread::create([&] {
        QThread::msleep(50);
        release = true;
    });
    releaser->start();
    relay.set({});
    QVERIFY(finished.load());
    // Both threads use locals of this function, and a QThread must not be deleted while it runs,
    // so they are waited for first.
    producer->wait();
    releaser->wait();
    delete producer;
    delete releaser;
}

QTEST_GUILESS_MAIN(DecodedAudioRelayTest)
#include "decodedaudiorelay_test.moc"
