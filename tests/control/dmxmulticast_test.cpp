#include "control/dmx/dmxruntime.h"
#include "dmxnode.h"

#include "mediafixtures.h"
#include "ownnetwork.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QUuid>

// sACN multicast on the loopback interface: output to each universe's group, input from the
// control universe's group, and the runtime's own output coming back over the group. Runs in
// a network namespace of its own (tests/ownnetwork.sh) whose lo carries 239.0.0.0/8, so the
// test owns port 5568 and the groups.

namespace {

constexpr int Patience = 20000;
const QHostAddress Loopback(QStringLiteral("127.0.0.1"));

QNetworkInterface loopbackInterface()
{
    for (const QNetworkInterface& candidate : QNetworkInterface::allInterfaces()) {
        if (candidate.flags().testFlag(QNetworkInterface::IsLoopBack))
            return candidate;
    }
    return {};
}

// A socket on the sACN port that has joined one universe's group, as a DMX node would.
bool joinGroup(QUdpSocket& node, int universe)
{
    return node.bind(QHostAddress::AnyIPv4, DmxWire::SacnPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)
        && node.joinMulticastGroup(DmxWire::multicast(universe), loopbackInterface());
}

bool awaitLevel(QUdpSocket& node, int universe, int level)
{
    QDeadlineTimer deadline(Patience);
    while (!deadline.hasExpired()) {
        for (const DmxWire::Frame& frame : drain(node, 20)) {
            if (frame.universe == universe && quint8(frame.data.at(0)) == level)
                return true;
        }
    }
    return false;
}

}

class DmxMulticastTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir media;
    QString tone;

    // A cue whose marker cuts channel 1 of an sACN universe to a level while it plays.
    void playLevel(Engine& engine, int universe, int level)
    {
        const QJsonObject action{{"protocol", "sACN"}, {"universe", universe}, {"channel", 1}, {"value", level}};
        QJsonObject cue = engine.defaults;
        cue.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        cue.insert("mediaPath", tone);
        cue.insert("markers", QJsonArray{QJsonObject{{"positionMs", 0}, {"actions", QJsonArray{action}}}});
        engine.cues = QJsonArray{cue, QJsonObject{{"id", "second"}, {"name", "Second"}}};
        engine.selectedIndex = 0;
        QVERIFY2(engine.command("play", {}), qPrintable(engine.lastError));
    }

    static void sendToGroup(QUdpSocket& desk, int universe, int cueNumber, int sequence)
    {
        DmxWire::Frame frame;
        frame.protocol = DmxWire::sacn();
        frame.universe = universe;
        frame.sequence = sequence;
        frame.data = QByteArray(512, '\0');
        frame.data[0] = char(cueNumber);
        frame.cid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        QCOMPARE(desk.writeDatagram(DmxWire::encode(frame), DmxWire::multicast(universe), DmxWire::SacnPort), qint64(638));
    }

private slots:
    void initTestCase()
    {
        if (const QString missing = OwnNetwork::missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(loopbackInterface().isValid());
        qApp->setProperty("testLanguage", QStringLiteral("English"));
        QVERIFY(media.isValid());
        tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 30);
        QVERIFY(!tone.isEmpty());
    }

    void outputGoesToTheUniverseGroup()
    {
        QUdpSocket node;
        QVERIFY2(joinGroup(node, 9), qPrintable(node.errorString()));
        Engine engine;
        // No unicast target at all: the packets can only arrive through the group.
        engine.project.insert("dmxIO", QJsonObject{{"outputEnabled", true}, {"outputMode", "Multicast"},
                                                   {"localAddress", "127.0.0.1"}, {"rate", 20}});
        DmxRuntime runtime(engine);
        playLevel(engine, 9, 180);
        QVERIFY(awaitLevel(node, 9, 180));
        QVERIFY2(engine.dmxStatus.startsWith(QStringLiteral("RX 0 | TX ")), qPrintable(engine.dmxStatus));
    }

    // The runtime joins the control universe's group; a desk on the group selects cues while the
    // runtime's own output to the same group, which comes back to it, is never taken as input.
    void inputFromTheGroupIgnoresTheOwnEcho()
    {
        QUdpSocket node;
        QVERIFY2(joinGroup(node, 100), qPrintable(node.errorString()));
        Engine engine;
        engine.project.insert("dmxIO", QJsonObject{{"inputEnabled", true}, {"outputEnabled", true},
                                                   {"outputMode", "Multicast"}, {"localAddress", "127.0.0.1"},
                                                   {"rate", 20}});
        DmxRuntime runtime(engine);
        // The own output on the control universe carries cue number 2 on the cue channel.
        playLevel(engine, 100, 2);
        QVERIFY(awaitLevel(node, 100, 2));
        drain(node, 500);
        QCOMPARE(engine.selectedIndex, 0);
        QVERIFY2(engine.dmxStatus.startsWith(QStringLiteral("RX 0 | TX ")), qPrintable(engine.dmxStatus));

        QUdpSocket desk;
        QVERIFY(desk.bind(Loopback, 0));
        desk.setMulticastInterface(loopbackInterface());
        sendToGroup(desk, 100, 2, 1);
        QTRY_COMPARE_WITH_TIMEOUT(engine.selectedIndex, 1, Patience);
        QTRY_VERIFY_WITH_TIMEOUT(engine.dmxStatus.startsWith(QStringLiteral("RX 1 | TX ")), Patience);
    }
};

QTEST_MAIN(DmxMulticastTest)
#include "dmxmulticast_test.moc"
