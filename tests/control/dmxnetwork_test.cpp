/*
 * Pins down when DMX packets are sent and what the sockets send, accept and count. The pacing
 * tests feed DmxRatePacer::due() made-up tick times, so they need neither sockets nor real
 * waiting. The socket tests open a DmxNetwork, push levels through transmit(), and judge it by the
 * datagrams that reach plain QUdpSockets, by its received and failed signals and by its counters.
 * init() gives each test newly picked ports and a clock at zero. Receiving sockets are bound
 * before transmit(), since UDP keeps nothing for a socket that is not there yet.
 */
#include "control/dmx/dmxnetwork.h"
#include "control/dmx/dmxratepacer.h"
#include "dmxnode.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

// Output pacing and the DMX sockets, on loopback only: the runtime's sockets bind to
// 127.0.0.1 on free ports and a test socket on 127.0.0.2 plays the desk or the node.
class DmxNetworkTest : public QObject
{
    Q_OBJECT

private:
    // Handed to each DmxNetwork in place of the protocols' standard ports, so the test sockets and
    // the network agree on where packets go.
    DmxPorts ports;
    // Milliseconds as the network sees them. Time stands still unless a test assigns a new value.
    qint64 now = 0;

    // Binding to port 0 lets the system choose a number. The probe closes on return, which
    // releases that number for the sockets of the test.
    static quint16 freePort()
    {
        QUdpSocket probe;
        probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        return probe.localPort();
    }

    // Input keeps its default, off, so a test that needs both directions switches it on itself.
    DmxSettings output(const QString& artnetTarget = QStringLiteral("127.0.0.2")) const
    {
        DmxSettings settings;
        settings.outputEnabled = true;
        settings.localAddress = QStringLiteral("127.0.0.1");
        settings.sacnTarget = QStringLiteral("127.0.0.2");
        settings.artnetTarget = artnetTarget;
        // Differs from sACN's usual default of 100, so a 150 read back from a packet must have
        // come from these settings.
        settings.priority = 150;
        return settings;
    }

    // A key joins protocol and universe number with a colon. With one entry for each protocol, a
    // normal transmit() yields two packets when both can be sent.
    static QMap<QString, QByteArray> universes()
    {
        QByteArray levels(512, '\0');
        levels[0] = char(11);
        return {{QStringLiteral("Art-Net:3"), levels}, {QStringLiteral("sACN:7"), levels}};
    }

    // Reads one datagram within a bounded wait.
    static QByteArray next(QUdpSocket& socket)
    {
        // The datagram may already be queued, and then there is nothing to wait for. A timeout
        // gives an empty array, which a size check on the result catches.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(2000))
            return {};
        return socket.receiveDatagram().data();
    }

    // qWait() runs the event loop, which the network needs to notice incoming datagrams. The
    // condition is tested once more after the loop, so one that comes true just as the time runs
    // out still counts.
    static bool waitFor(const std::function<bool()>& condition)
    {
        QDeadlineTimer deadline(3000);
        while (!condition() && !deadline.hasExpired())
            QTest::qWait(5);
        return condition();
    }

    // The lambda reads the member at each call, so assigning now moves the time of a network that
    // is already open.
    std::function<qint64()> clock()
    {
        return [this] { return now; };
    }

private slots:
    void init()
    {
        ports.sacn = freePort();
        ports.artNet = freePort();
        now = 0;
    }

    // 44 packets a second is the ceiling: 1000 / 44 rounds to 23 ms, and 45 gives the same 23
    // instead of the 22 its own division would round to. Rates below 1 count as 1, hence 1000 ms.
    void intervals_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("interval");
        QTest::newRow("45") << 45 << 23;
        QTest::newRow("44") << 44 << 23;
        QTest::newRow("30") << 30 << 33;
        QTest::newRow("2") << 2 << 500;
        QTest::newRow("1") << 1 << 1000;
        QTest::newRow("0") << 0 << 1000;
        QTest::newRow("-5") << -5 << 1000;
    }

    void intervals()
    {
        QFETCH(int, rate);
        QFETCH(int, interval);
        QCOMPARE(DmxRatePacer::interval(rate), interval);
    }

    // At 30 a second the interval is 33 ms. After the sends at 0 and 10, the slots 33, 66, 99 and
    // 132 go out on the first tick at or after them: 40, 70, 100 and 140. Lateness does not add
    // up, because slots are not measured from the previous send.
    void pacingFollowsSlots()
    {
        DmxRatePacer pacer;
        QList<qint64> sends;
        for (qint64 t = 0; t <= 150; t += 10) {
            if (pacer.due(t, 30))
                sends.append(t);
        }
        QCOMPARE(sends, (QList<qint64>{0, 10, 40, 70, 100, 140}));
    }

    // No tick comes between 100 and 600, about fifteen intervals of 33 ms. The missed slots must
    // not be made up in a burst: two sends in a row are allowed, then no two neighbouring ticks
    // may both send.
    void stallSendsAtMostTwice()
    {
        DmxRatePacer pacer;
        for (qint64 t = 0; t <= 100; t += 10)
            pacer.due(t, 30);
        QList<bool> after;
        for (qint64 t = 600; t <= 700; t += 10)
            after.append(pacer.due(t, 30));
        QCOMPARE(after.mid(0, 3), (QList<bool>{true, true, false}));
        for (int i = 2; i < after.size(); ++i)
            QVERIFY(!(after.at(i) && after.at(i - 1)));
    }

    // The ticks of the runtime: every 10 ms, and one at each change the schedule knows of.
    // Returns the ticks that sent.
    static QList<qint64> paced(int rate, const QList<qint64>& changes, qint64 untilMs)
    {
        QList<qint64> ticks;
        for (qint64 t = 0; t <= untilMs; t += 10)
            ticks.append(t);
        // A change at 333 becomes a tick of its own, while one at 330 falls on an existing tick
        // and the duplicate is removed. std::unique only drops neighbours, so the sort must come
        // first.
        ticks.append(changes);
        std::sort(ticks.begin(), ticks.end());
        ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
        DmxRatePacer pacer;
        QList<qint64> sends;
        qint64 previous = -1;
        for (const qint64 t : ticks) {
            // A change belongs to the first tick at or after it. Starting previous at -1 lets a
            // change at 0 count for the first tick.
            const bool changed = std::any_of(changes.begin(), changes.end(), [&](qint64 c) { return c > previous && c <= t; });
            // Finds the nearest change still ahead, which requires the list to be in ascending
            // order. The pacer gets the distance to it, or -1 when none is left.
            const auto next = std::find_if(changes.begin(), changes.end(), [t](qint64 c) { return c > t; });
            if (pacer.due(t, rate, changed, next == changes.end() ? -1 : *next - t))
                sends.append(t);
            previous = t;
        }
        return sends;
    }

    void changesGoOutOnTime_data()
    {
        QTest::addColumn<QList<qint64>>("changes");
        QTest::addColumn<QList<qint64>>("sends");
        // Five packets a second: a change between two slots used to wait for the next one.
        QTest::newRow("none") << QList<qint64>{} << QList<qint64>{0, 10, 200, 400, 600, 800};
        // The interval is 200 ms. At 200 the change is only 130 ms away, so that slot is held back
        // and the packet leaves at 330 with the new levels. Later slots count from there: 530,
        // 730.
        QTest::newRow("between two slots") << QList<qint64>{330} << QList<qint64>{0, 10, 330, 530, 730};
        // Slots then count from 333, so 533 and 733 go out on the ticks 540 and 740.
        QTest::newRow("on a tick of its own") << QList<qint64>{333} << QList<qint64>{0, 10, 333, 540, 740};
        // At 200 and 400 the change is 500 and 300 ms off, more than an interval, so both slots
        // send. The slot at 600 waits for 700.
        QTest::newRow("more than a slot ahead") << QList<qint64>{700} << QList<qint64>{0, 10, 200, 400, 700};
        // The change at 380 comes 50 ms after a send and waits for the slot at 530, which keeps
        // the rate.
        QTest::newRow("two within one interval") << QList<qint64>{330, 380} << QList<qint64>{0, 10, 330, 530, 730};
    }

    void changesGoOutOnTime()
    {
        QFETCH(QList<qint64>, changes);
        QFETCH(QList<qint64>, sends);
        QCOMPARE(paced(5, changes, 800), sends);
    }

    // A paused cue's next change stays ahead for ever: the stream still goes on, a packet at
    // most two intervals after the one before.
    void changeThatNeverComesKeepsTheStream()
    {
        DmxRatePacer pacer;
        QList<qint64> sends;
        for (qint64 t = 0; t <= 2000; t += 10) {
            // A change forever 100 ms ahead is always within the 200 ms interval, so waiting for
            // it without a limit would silence the stream.
            if (pacer.due(t, 5, false, 100))
                sends.append(t);
        }
        // Without this the gap check below would pass on an empty list.
        QVERIFY(sends.size() >= 5);
        for (qsizetype i = 1; i < sends.size(); ++i)
            QVERIFY2(sends.at(i) - sends.at(i - 1) <= 400, qPrintable(QString::number(sends.at(i))));
    }

    void sendsBothProtocolsWithSequences()
    {
        QUdpSocket desk;
        QVERIFY(desk.bind(QHostAddress(QStringLiteral("127.0.0.2")), ports.sacn, QAbstractSocket::ShareAddress));
        QUdpSocket node;
        QVERIFY(node.bind(QHostAddress(QStringLiteral("127.0.0.2")), ports.artNet, QAbstractSocket::ShareAddress));
        DmxNetwork network(clock(), ports);
        QVERIFY(network.open(output()));
        // 256 rounds take both one-byte sequence counters past their wrap. Each round reads its
        // packets before the next is sent.
        for (int i = 1; i <= 256; ++i) {
            network.transmit(universes(), false);
            const QByteArray sacn = next(desk);
            const QByteArray art = next(node);
            // 126 bytes of sACN headers and start code plus 512 levels; the Art-Net packet below
            // has 18 bytes of header plus 512.
            QCOMPARE(sacn.size(), 638);
            QCOMPARE(art.size(), 530);
            QCOMPARE(int(quint8(sacn.at(111))), i & 0xFF); // 1..255, then 0
            // Art-Net reserves sequence 0 for senders that do not use sequencing, so its counter
            // goes from 255 to 1.
            QCOMPARE(int(quint8(art.at(12))), i == 256 ? 1 : i); // never 0
        }
        QVERIFY(!desk.hasPendingDatagrams());
        network.transmit(universes(), true);
        DmxWire::Frame frame;
        QVERIFY(DmxWire::decode(next(desk), frame));
        QVERIFY(frame.terminated);
        QCOMPARE(frame.priority, 150);
        QCOMPARE(frame.universe, 7);
        QCOMPARE(frame.cid, DmxNetwork::cid());
        QVERIFY(!node.waitForReadyRead(100)); // Art-Net has no termination
        // Two packets in each of the 256 rounds, then the single terminated sACN packet: 513.
        QCOMPARE(network.counters().sent, qint64(2 * 256 + 1));
    }

    void invalidTargetSkipsOnlyItsUniverse()
    {
        QUdpSocket desk;
        QVERIFY(desk.bind(QHostAddress(QStringLiteral("127.0.0.2")), ports.sacn, QAbstractSocket::ShareAddress));
        DmxNetwork network(clock(), ports);
        QSignalSpy failures(&network, &DmxNetwork::failed);
        QVERIFY(network.open(output(QStringLiteral("node.local"))));
        network.transmit(universes(), false);
        network.transmit(universes(), false);
        // The fault is reported again at each transmit(), unlike a failed bind, which is reported
        // once.
        QCOMPARE(failures.size(), 2);
        QCOMPARE(failures.first().first().toString(), QStringLiteral("DMX: gültige IPv4-Zieladresse erforderlich"));
        QCOMPARE(next(desk).size(), 638);
        // The second sACN packet carries sequence 2, so the failing Art-Net universe did not
        // disturb the sACN count.
        QCOMPARE(int(quint8(next(desk).at(111))), 2);
        QCOMPARE(network.counters().sent, qint64(2));
    }

    void missingInterfaceBindsNothing()
    {
        DmxSettings settings = output();
        // An address from a block reserved for documentation, which no interface is expected to
        // carry.
        settings.localAddress = QStringLiteral("192.0.2.77");
        DmxNetwork network(clock(), ports);
        QSignalSpy failures(&network, &DmxNetwork::failed);
        QVERIFY(!network.open(settings));
        QVERIFY(!network.bound());
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), QStringLiteral("DMX: Netzwerkinterface nicht verfügbar"));
        QVERIFY(network.open(DmxSettings())); // input and output off: nothing to bind, no fault
        QVERIFY(!network.bound());
    }

    // A DMX node on this machine that bound the protocols' ports before the show started gets
    // every packet the show sends it while the show's input is off.
    void outputLeavesTheReceivePortsToANodeBoundFirst_data()
    {
        QTest::addColumn<QString>("nodeAddress");
        QTest::addColumn<QString>("localAddress");
        QTest::newRow("node on all addresses, show on all") << "0.0.0.0" << "";
        QTest::newRow("node on loopback, show on all") << "127.0.0.1" << "";
        QTest::newRow("node on all addresses, show on loopback") << "0.0.0.0" << "127.0.0.1";
    }
    void outputLeavesTheReceivePortsToANodeBoundFirst()
    {
        QFETCH(QString, nodeAddress);
        QFETCH(QString, localAddress);
        // Shared, as a node that also listens for multicast binds them.
        const auto shared = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
        QUdpSocket sacnNode;
        QVERIFY(sacnNode.bind(QHostAddress(nodeAddress), ports.sacn, shared));
        QUdpSocket artNetNode;
        QVERIFY(artNetNode.bind(QHostAddress(nodeAddress), ports.artNet, shared));
        DmxSettings settings = output(QStringLiteral("127.0.0.1"));
        settings.sacnTarget = QStringLiteral("127.0.0.1");
        settings.localAddress = localAddress;
        DmxNetwork network(clock(), ports);
        QVERIFY(network.open(settings));
        constexpr int Packets = 20;
        for (int i = 0; i < Packets; ++i)
            network.transmit(universes(), false);
        // A unicast datagram reaches only one of the sockets sharing a port, so a show that also
        // held this port could take packets from the node. drain() uses its whole wait, so surplus
        // packets would show too.
        QCOMPARE(drain(sacnNode, 300).size(), Packets);
        QCOMPARE(drain(artNetNode, 100).size(), Packets);
        QCOMPARE(network.counters().sent, qint64(2 * Packets));
        // Nothing of the show's holds the receive ports.
        QVERIFY(network.localPort(DmxWire::sacn()) != ports.sacn);
        QVERIFY(network.localPort(DmxWire::artNet()) != ports.artNet);
    }

    // With the sACN port held by another program the sACN socket stays unbound: nothing goes
    // out on it, nothing is counted, and the bind failure is the one reason given. Art-Net,
    // bound, still sends.
    void failedBindSendsNothing_data()
    {
        QTest::addColumn<bool>("inputMulticast");
        QTest::newRow("multicast input") << true;
        QTest::newRow("unicast input") << false;
    }
    void failedBindSendsNothing()
    {
        QFETCH(bool, inputMulticast);
        QUdpSocket holder;
        // An exclusive bind on all addresses, so the network cannot share the port that its input
        // needs.
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, ports.sacn, QAbstractSocket::DontShareAddress));
        QUdpSocket node;
        QVERIFY(node.bind(QHostAddress(QStringLiteral("127.0.0.2")), ports.artNet, QAbstractSocket::ShareAddress));
        DmxSettings settings = output();
        settings.inputEnabled = true;
        settings.inputMulticast = inputMulticast;
        DmxNetwork network(clock(), ports);
        QSignalSpy failures(&network, &DmxNetwork::failed);
        network.open(settings);
        // One bound socket is enough for bound() to be true.
        QVERIFY(network.bound());
        constexpr int Packets = 5;
        for (int i = 0; i < Packets; ++i)
            network.transmit(universes(), false);
        // Adds nothing to the count: Art-Net has no termination packet and the sACN socket is
        // unbound.
        network.transmit(universes(), true);
        QCOMPARE(drain(node, 300).size(), Packets);
        // The holder is on every address of the sACN port: an sACN packet of ours would land there.
        QCOMPARE(drain(holder, 100).size(), 0);
        QCOMPARE(network.counters().sent, qint64(Packets));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().first().toString().startsWith(QStringLiteral("DMX Bind: ")),
                 qPrintable(failures.first().first().toString()));
    }

    // Only sound packets of other senders come through; the rest is counted and dropped.
    void receiveChecksEveryDatagram()
    {
        DmxSettings settings;
        settings.inputEnabled = true;
        settings.inputMulticast = false;
        settings.localAddress = QStringLiteral("127.0.0.1");
        DmxNetwork network(clock(), ports);
        QVERIFY(network.open(settings));
        QList<DmxWire::Frame> frames;
        QList<QHostAddress> senders;
        connect(&network, &DmxNetwork::received, this, [&](const DmxWire::Frame& frame, const QHostAddress& sender) {
            frames.append(frame);
            senders.append(sender);
        });
        QUdpSocket desk;
        QVERIFY(desk.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        const QHostAddress runtime(QStringLiteral("127.0.0.1"));
        DmxWire::Frame frame;
        frame.protocol = DmxWire::sacn();
        frame.universe = 100;
        frame.data = QByteArray(512, '\x7f');
        frame.cid = QByteArray(16, 'D');
        const QByteArray good = DmxWire::encode(frame);
        desk.writeDatagram(good.left(300), runtime, ports.sacn);
        desk.writeDatagram(QByteArray(2000, 'x'), runtime, ports.sacn);
        desk.writeDatagram(QByteArray(), runtime, ports.artNet);
        // A packet with the network's own CID counts as an echo even though it was never
        // transmitted here and comes from another address.
        frame.cid = DmxNetwork::cid();
        desk.writeDatagram(DmxWire::encode(frame), runtime, ports.sacn);
        // Sent last, so its arrival shows that the earlier datagrams on the sACN port were
        // handled.
        desk.writeDatagram(good, runtime, ports.sacn);
        QVERIFY(waitFor([&] { return frames.size() == 1; }));
        // The empty datagram went to the Art-Net port, whose order relative to the sACN port is
        // not fixed, so the counters get a wait of their own.
        QVERIFY(waitFor([&] { return network.counters().rejected == 3 && network.counters().echoes == 1; }));
        QCOMPARE(frames.first().cid, QByteArray(16, 'D'));
        QCOMPARE(senders.first(), QHostAddress(QStringLiteral("127.0.0.2")));
    }

    // The runtime's own output coming back is dropped for 3000 ms by its digest.
    void echoWindow()
    {
        DmxSettings settings = output(QStringLiteral("127.0.0.1"));
        settings.inputEnabled = true;
        DmxNetwork network(clock(), ports);
        QVERIFY(network.open(settings));
        int heard = 0;
        connect(&network, &DmxNetwork::received, this, [&] { ++heard; });
        const QMap<QString, QByteArray> art{{QStringLiteral("Art-Net:0"), QByteArray(512, '\1')}};
        network.transmit(art, false);
        QVERIFY(waitFor([&] { return network.counters().echoes == 1; }));
        DmxWire::Frame frame;
        frame.protocol = DmxWire::artNet();
        frame.data = QByteArray(512, '\1');
        // Equals the sequence of the network's first Art-Net packet, which makes the bytes, and so
        // the digest, the same.
        frame.sequence = 1;
        const QByteArray same = DmxWire::encode(frame);
        QUdpSocket desk;
        QVERIFY(desk.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        // One millisecond inside the window that began with the send at 0. The packet comes from
        // the desk's address, so it is the content that marks it as an echo.
        now = 2999;
        desk.writeDatagram(same, QHostAddress(QStringLiteral("127.0.0.1")), ports.artNet);
        QVERIFY(waitFor([&] { return network.counters().echoes == 2; }));
        // The window is over at exactly 3000. The echo heard at 2999 did not extend it.
        now = 3000;
        desk.writeDatagram(same, QHostAddress(QStringLiteral("127.0.0.1")), ports.artNet);
        QVERIFY(waitFor([&] { return heard == 1; }));
    }
};

// Supplies a QCoreApplication, whose event loop the sockets need, without requiring a display.
QTEST_GUILESS_MAIN(DmxNetworkTest)
#include "dmxnetwork_test.moc"
