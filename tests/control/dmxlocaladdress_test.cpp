#include "control/dmx/dmxnetwork.h"
#include "dmxnode.h"

#include "ownnetwork.h"

#include <QFile>
#include <QTest>
#include <QUdpSocket>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// DMX output with a local address chosen, to receivers on this machine and to one behind a
// link. Runs in a network namespace of its own with a link to a peer namespace of its own
// (tests/ownnetwork.sh, then tests/peernetwork.sh): the local address 198.18.0.2 is on this
// side's end of the link, 198.18.1.1 is another address of this machine on lo, and the peer
// has 198.18.0.3.

namespace {

const QString LocalAddress = QStringLiteral("198.18.0.2");
constexpr int Patience = 10000;

// Runs `make` with the calling thread in the peer's network namespace, so the sockets it
// creates live there; they stay there when the thread returns to its own namespace.
bool inPeerNetwork(const std::function<bool()>& make)
{
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int peer = ::open(qgetenv("LUMORIN_PEER_NETWORK").constData(), O_RDONLY | O_CLOEXEC);
    bool made = false;
    if (own >= 0 && peer >= 0 && ::setns(peer, CLONE_NEWNET) == 0) {
        made = make();
        if (::setns(own, CLONE_NEWNET) != 0)
            qFatal("cannot return to the test's own network namespace");
    }
    if (own >= 0)
        ::close(own);
    if (peer >= 0)
        ::close(peer);
    return made;
}

// Frames a node socket got until it has `count` or the patience runs out.
int awaitFrames(QUdpSocket& node, int count)
{
    int frames = 0;
    QTest::qWaitFor([&] {
        while (node.hasPendingDatagrams()) {
            DmxWire::Frame frame;
            if (DmxWire::decode(node.receiveDatagram().data(), frame))
                ++frames;
        }
        return frames >= count;
    }, Patience);
    return frames;
}

}

class DmxLocalAddressTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (const QString missing = OwnNetwork::missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY2(qEnvironmentVariableIsSet("LUMORIN_PEER_NETWORK"), "needs the peer namespace of peernetwork.sh");
    }

    // Every frame reaches a node on the protocols' ports of the target, and the sent counter
    // says exactly what arrived. With sACN input from the group, the sACN socket listens on
    // every address, and the output must still leave from the local address.
    void everyFrameReachesItsTarget_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("peer");
        QTest::addColumn<bool>("input");
        QTest::newRow("loopback") << "127.0.0.1" << false << false;
        QTest::newRow("another address of this machine") << "198.18.1.1" << false << false;
        QTest::newRow("the local address itself") << LocalAddress << false << false;
        QTest::newRow("a machine behind the link") << "198.18.0.3" << true << false;
        QTest::newRow("a machine behind the link, with input from the group") << "198.18.0.3" << true << true;
    }

    void everyFrameReachesItsTarget()
    {
        QFETCH(QString, target);
        QFETCH(bool, peer);
        QFETCH(bool, input);
        QUdpSocket sacnNode;
        QUdpSocket artNetNode;
        const auto bindNodes = [&] {
            return sacnNode.bind(QHostAddress(target), DmxWire::SacnPort)
                && artNetNode.bind(QHostAddress(target), DmxWire::ArtNetPort);
        };
        QVERIFY2(peer ? inPeerNetwork(bindNodes) : bindNodes(), qPrintable(sacnNode.errorString() + artNetNode.errorString()));

        DmxSettings settings;
        settings.outputEnabled = true;
        settings.inputEnabled = input;
        settings.localAddress = LocalAddress;
        settings.sacnTarget = target;
        settings.artnetTarget = target;
        qint64 now = 0;
        DmxNetwork network([&now] { return now; });
        QVERIFY(network.open(settings));

        constexpr int Frames = 20;
        QByteArray levels(512, '\0');
        for (int i = 0; i < Frames; ++i) {
            levels[0] = char(i);
            network.transmit({{QStringLiteral("sACN:1"), levels}, {QStringLiteral("Art-Net:1"), levels}}, false);
        }
        QCOMPARE(awaitFrames(sacnNode, Frames), Frames);
        QCOMPARE(awaitFrames(artNetNode, Frames), Frames);
        QCOMPARE(network.counters().sent, qint64(2 * Frames));
    }
};

QTEST_GUILESS_MAIN(DmxLocalAddressTest)
#include "dmxlocaladdress_test.moc"
