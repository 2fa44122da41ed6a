#include "control/dmx/dmxruntime.h"
#include "dmxnode.h"

#include "control/dmx/dmxnetwork.h"

#include "mediafixtures.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QUuid>

#include <memory>

// The DMX runtime on an engine, over loopback UDP only: the runtime binds 127.0.0.1 on free
// ports, a test socket on 127.0.0.2 plays the lighting desk and the DMX node.

namespace {

constexpr int Patience = 20000;
const QHostAddress Runtime(QStringLiteral("127.0.0.1"));
const QHostAddress Peer(QStringLiteral("127.0.0.2"));

quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(Runtime, 0);
    return probe.localPort();
}

// A level 200 cut on sACN universe 7, channel 1, at the cue's start, held until a stop.
QJsonArray levelMarkers()
{
    const QJsonObject action{{"protocol", "sACN"}, {"universe", 7}, {"channel", 1}, {"channelEnd", 1},
                             {"value", 200}, {"transition", "Cut"}, {"holdMs", -1}, {"endAction", "Hold"}};
    return QJsonArray{QJsonObject{{"positionMs", 0}, {"actions", QJsonArray{action}}}};
}

// Waits, running the event loop, for a frame that satisfies the condition.
bool awaitFrame(QUdpSocket& node, const std::function<bool(const DmxWire::Frame&)>& condition)
{
    QDeadlineTimer deadline(Patience);
    while (!deadline.hasExpired()) {
        for (const DmxWire::Frame& frame : drain(node, 20)) {
            if (condition(frame))
                return true;
        }
    }
    return false;
}

int level(const DmxWire::Frame& frame, int slot)
{
    return quint8(frame.data.at(slot - 1));
}

// Accepted input packets, as the status line counts them.
int received(const Engine& engine)
{
    static const QRegularExpression rx(QStringLiteral("^RX (\\d+) \\|"));
    const QRegularExpressionMatch match = rx.match(engine.dmxStatus);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Ways a datagram for the control universe can be unfit: broken packets, packets of another
// universe, protocol or of this very run, and packets out of sequence.
enum class Unfit { Truncated, Oversized, Preview, ForceSync, SyncAddress, StartCode, Priority, RootVector,
                   OtherUniverse, OwnCid, ArtNet, Repeated, FarBehind };

const QByteArray DeskCid = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");

// Levels of the control universe with the default profile: Next is channel 5.
QByteArray nextAt(int nextLevel)
{
    QByteArray levels(512, '\0');
    levels[4] = char(nextLevel);
    return levels;
}

QByteArray deskPacket(const QByteArray& levels, int sequence)
{
    DmxWire::Frame frame;
    frame.protocol = DmxWire::sacn();
    frame.universe = 100;
    frame.sequence = sequence;
    frame.data = levels;
    frame.cid = DeskCid;
    return DmxWire::encode(frame);
}

// The packet that would follow lastSequence, spoilt in one way.
QByteArray unfitPacket(Unfit fault, const QByteArray& levels, int lastSequence)
{
    DmxWire::Frame frame;
    frame.protocol = DmxWire::sacn();
    frame.universe = 100;
    frame.sequence = lastSequence + 1;
    frame.data = levels;
    frame.cid = DeskCid;
    switch (fault) {
    case Unfit::OtherUniverse: frame.universe = 101; break;
    case Unfit::OwnCid: frame.cid = DmxNetwork::cid(); break;
    case Unfit::ArtNet: frame.protocol = DmxWire::artNet(); break;
    case Unfit::Repeated: frame.sequence = lastSequence; break;
    case Unfit::FarBehind: frame.sequence = (lastSequence + 128) & 0xFF; break;
    default: break;
    }
    QByteArray packet = DmxWire::encode(frame);
    switch (fault) {
    case Unfit::Truncated: packet.truncate(300); break;
    case Unfit::Oversized: packet.append(QByteArray(1400, '\0')); break;
    case Unfit::Preview: packet[112] = char(0x80); break;
    case Unfit::ForceSync: packet[112] = char(0x20); break;
    case Unfit::SyncAddress: DmxWire::put16(packet, 109, 1); break;
    case Unfit::StartCode: packet[125] = char(0x17); break;
    case Unfit::Priority: packet[108] = char(201); break;
    case Unfit::RootVector: packet[21] = char(3); break;
    default: break;
    }
    return packet;
}

}

Q_DECLARE_METATYPE(Unfit)

class DmxRuntimeTest : public QObject
{
    Q_OBJECT

private:
    DmxPorts ports;
    QTemporaryDir media;
    QString tone;

    QJsonObject outputRecord(int rate) const
    {
        return QJsonObject{{"outputEnabled", true}, {"localAddress", "127.0.0.1"}, {"sacnTarget", "127.0.0.2"},
                           {"artnetTarget", "127.0.0.2"}, {"rate", rate}};
    }

    bool bindNode(QUdpSocket& node) const { return node.bind(Peer, ports.sacn, QAbstractSocket::ShareAddress); }

    void playMarkedCue(Engine& engine)
    {
        QJsonObject cue = engine.defaults;
        cue.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        cue.insert("name", "Levels");
        cue.insert("mediaPath", tone);
        cue.insert("markers", levelMarkers());
        engine.cues = QJsonArray{cue};
        engine.selectedIndex = 0;
        QVERIFY2(engine.command("play", {}), qPrintable(engine.lastError));
    }

    static void sendDesk(QUdpSocket& desk, const QByteArray& levels, int sequence, quint16 port)
    {
        DmxWire::Frame frame;
        frame.protocol = DmxWire::sacn();
        frame.universe = 100;
        frame.sequence = sequence;
        frame.data = levels;
        frame.cid = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
        QCOMPARE(desk.writeDatagram(DmxWire::encode(frame), Runtime, port), qint64(638));
    }

private slots:
    void initTestCase()
    {
        qApp->setProperty("testLanguage", QStringLiteral("English"));
        QVERIFY(media.isValid());
        tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 30);
        QVERIFY(!tone.isEmpty());
    }

    void init()
    {
        ports.sacn = freePort();
        ports.artNet = freePort();
    }

    void statusLine_data()
    {
        QTest::addColumn<QJsonValue>("record");
        QTest::addColumn<QString>("status");
        QTest::newRow("no record") << QJsonValue() << "RX 0 | TX 0 | Input: off | Output: off";
        QTest::newRow("empty record") << QJsonValue(QJsonObject()) << "RX 0 | TX 0 | Input: off | Output: off";
        QTest::newRow("input waiting")
            << QJsonValue(QJsonObject{{"inputEnabled", true}, {"localAddress", "127.0.0.1"}, {"inputMulticast", false}})
            << "RX 0 | TX 0 | Input: no signal | Output: off";
        QTest::newRow("output on") << QJsonValue(outputRecord(30)) << "RX 0 | TX 0 | Input: off | Output: on";
        QTest::newRow("address on no interface")
            << QJsonValue(QJsonObject{{"outputEnabled", true}, {"localAddress", "192.0.2.1"}})
            << "DMX: network interface unavailable";
    }

    void statusLine()
    {
        QFETCH(QJsonValue, record);
        QFETCH(QString, status);
        Engine engine;
        if (!record.isUndefined())
            engine.project.insert("dmxIO", record);
        DmxRuntime runtime(engine, ports);
        QTRY_COMPARE_WITH_TIMEOUT(engine.dmxStatus, status, Patience);
    }

    // A playing cue's marker sets its level, which goes out at the configured rate; a stop
    // resets it, and switching output off ends the stream with three terminated packets.
    void playingCueSendsItsLevels()
    {
        QUdpSocket node;
        QVERIFY(bindNode(node));
        Engine engine;
        engine.project.insert("dmxIO", outputRecord(10));
        DmxRuntime runtime(engine, ports);
        playMarkedCue(engine);
        QVERIFY(awaitFrame(node, [](const DmxWire::Frame& frame) { return frame.universe == 7 && level(frame, 1) == 200; }));

        QElapsedTimer span;
        span.start();
        const QList<DmxWire::Frame> frames = drain(node, 1000);
        const qint64 elapsed = span.elapsed();
        QVERIFY(frames.size() >= 2);
        // Never faster than the rate (100 ms); a late tick may add one packet.
        QVERIFY2(frames.size() <= elapsed / 100 + 2, qPrintable(QString::number(frames.size())));
        for (int i = 1; i < frames.size(); ++i)
            QCOMPARE(frames.at(i).sequence, (frames.at(i - 1).sequence + 1) & 0xFF);

        QVERIFY(engine.command("stop", {}));
        QVERIFY(awaitFrame(node, [](const DmxWire::Frame& frame) { return level(frame, 1) == 0; }));
        drain(node, 50);

        QJsonObject off = outputRecord(10);
        off.insert("outputEnabled", false);
        engine.project.insert("dmxIO", off);
        emit engine.changed();
        const QList<DmxWire::Frame> last = drain(node, 500);
        QCOMPARE(last.size(), 4);
        QVERIFY(!last.at(0).terminated);
        for (int i = 1; i < 4; ++i)
            QVERIFY(last.at(i).terminated);
        QVERIFY(drain(node, 300).isEmpty());
    }

    void destructionEndsTheStream()
    {
        QUdpSocket node;
        QVERIFY(bindNode(node));
        Engine engine;
        QJsonObject record = outputRecord(10);
        record.insert("stopMode", "Hold");
        engine.project.insert("dmxIO", record);
        auto runtime = std::make_unique<DmxRuntime>(engine, ports);
        playMarkedCue(engine);
        QVERIFY(awaitFrame(node, [](const DmxWire::Frame& frame) { return level(frame, 1) == 200; }));
        drain(node, 50);
        runtime.reset();
        const QList<DmxWire::Frame> last = drain(node, 500);
        QCOMPARE(last.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(last.at(i).terminated, i > 0);
            QCOMPARE(level(last.at(i), 1), 200); // "Hold" keeps the last levels
        }
    }

    // A desk's frames select a cue, set the master and press GO; a refused command shows as
    // the status line.
    void inputFramesFireCommands()
    {
        QUdpSocket desk;
        QVERIFY(desk.bind(Peer, 0));
        Engine engine;
        engine.cues = QJsonArray{QJsonObject{{"id", "a"}, {"name", "A"}}, QJsonObject{{"id", "b"}, {"name", "B"}}};
        engine.project.insert("dmxIO", QJsonObject{{"inputEnabled", true}, {"localAddress", "127.0.0.1"},
                                                   {"inputMulticast", false}, {"masterEnabled", true}});
        DmxRuntime runtime(engine, ports);

        QByteArray levels(512, '\0');
        levels[0] = char(2); // cue number 2
        levels[6] = char(255); // master at +6 dB
        sendDesk(desk, levels, 1, ports.sacn);
        QTRY_COMPARE_WITH_TIMEOUT(engine.selectedIndex, 1, Patience);
        QCOMPARE(engine.masterDb, 6.0);
        QCOMPARE(engine.muted, false);
        QTRY_COMPARE_WITH_TIMEOUT(engine.dmxStatus, QStringLiteral("RX 1 | TX 0 | Input: signal | Output: off"), Patience);

        levels[1] = char(255); // GO rises from the re-arm level of the first packet
        levels[6] = char(0); // master down: -60 dB and muted
        sendDesk(desk, levels, 2, ports.sacn);
        QTRY_VERIFY_WITH_TIMEOUT(engine.muted, Patience);
        QCOMPARE(engine.masterDb, -60.0);
        // The cue has no media, so GO is refused and the refusal is the status line.
        QTRY_VERIFY_WITH_TIMEOUT(engine.dmxStatus.startsWith(QStringLiteral("DMX: Media missing: ")), Patience);
    }

    void unfitPacketsChangeNothing_data()
    {
        QTest::addColumn<Unfit>("fault");
        QTest::newRow("truncated") << Unfit::Truncated;
        QTest::newRow("larger than a datagram may be") << Unfit::Oversized;
        QTest::newRow("preview data") << Unfit::Preview;
        QTest::newRow("force synchronization") << Unfit::ForceSync;
        QTest::newRow("synchronization address") << Unfit::SyncAddress;
        QTest::newRow("alternate START code") << Unfit::StartCode;
        QTest::newRow("priority above 200") << Unfit::Priority;
        QTest::newRow("wrong root vector") << Unfit::RootVector;
        QTest::newRow("another universe") << Unfit::OtherUniverse;
        QTest::newRow("this run's own CID") << Unfit::OwnCid;
        QTest::newRow("Art-Net for the sACN control universe") << Unfit::ArtNet;
        QTest::newRow("repeated sequence") << Unfit::Repeated;
        QTest::newRow("128 steps behind") << Unfit::FarBehind;
    }

    // Over UDP into the runtime and the engine: a sound rise of the Next channel moves the
    // selection exactly once; an unfit packet neither fires an armed channel nor re-arms a
    // fired one, and is not counted. Each packet is followed by a sound one whose count shows
    // that the runtime has handled both (one socket pair keeps its order on loopback).
    void unfitPacketsChangeNothing()
    {
        QFETCH(Unfit, fault);
        QUdpSocket desk;
        QVERIFY(desk.bind(Peer, 0));
        Engine engine;
        for (int i = 0; i < 5; ++i)
            engine.cues.append(QJsonObject{{"id", QString::number(i)}, {"name", QString::number(i)}});
        engine.selectedIndex = 0;
        engine.project.insert("dmxIO", QJsonObject{{"inputEnabled", true}, {"localAddress", "127.0.0.1"},
                                                   {"inputMulticast", false}});
        DmxRuntime runtime(engine, ports);
        const auto send = [&](const QByteArray& datagram) {
            QCOMPARE(desk.writeDatagram(datagram, Runtime, ports.sacn), qint64(datagram.size()));
        };

        send(deskPacket(nextAt(0), 1)); // adopts the desk and arms Next
        QTRY_COMPARE_WITH_TIMEOUT(received(engine), 1, Patience);
        send(unfitPacket(fault, nextAt(255), 1));
        send(deskPacket(nextAt(128), 2)); // between the thresholds: changes nothing
        QTRY_COMPARE_WITH_TIMEOUT(received(engine), 2, Patience);
        QCOMPARE(engine.selectedIndex, 0);

        send(deskPacket(nextAt(255), 3));
        QTRY_COMPARE_WITH_TIMEOUT(received(engine), 3, Patience);
        QCOMPARE(engine.selectedIndex, 1);

        send(unfitPacket(fault, nextAt(0), 3));
        send(deskPacket(nextAt(128), 4));
        send(deskPacket(nextAt(255), 5));
        QTRY_COMPARE_WITH_TIMEOUT(received(engine), 5, Patience);
        QCOMPARE(engine.selectedIndex, 1);
        QVERIFY2(engine.dmxStatus.endsWith(QStringLiteral("Input: signal | Output: off")), qPrintable(engine.dmxStatus));
    }

    // GO and a direct cue trigger start playback once per rise, however long the level stays up.
    void buttonsFireOncePerRise()
    {
        QUdpSocket desk;
        QVERIFY(desk.bind(Peer, 0));
        Engine engine;
        for (const char* id : {"a", "b", "c"}) {
            QJsonObject cue = engine.defaults;
            cue.insert("id", id);
            cue.insert("mediaPath", tone);
            engine.cues.append(cue);
        }
        engine.selectedIndex = 0;
        engine.project.insert("dmxIO", QJsonObject{{"inputEnabled", true}, {"localAddress", "127.0.0.1"},
                                                   {"inputMulticast", false},
                                                   {"directMappings", QJsonArray{QJsonObject{{"address", 20}, {"cueId", "c"}}}}});
        DmxRuntime runtime(engine, ports);
        const quint64 generation = engine.playbackGeneration;
        QByteArray levels(512, '\0');
        int sequence = 0;
        const auto send = [&] {
            ++sequence;
            QCOMPARE(desk.writeDatagram(deskPacket(levels, sequence), Runtime, ports.sacn), qint64(638));
            QTRY_COMPARE_WITH_TIMEOUT(received(engine), sequence, Patience);
        };

        send(); // arms GO and the trigger
        levels[1] = char(255); // GO
        send();
        QCOMPARE(engine.playbackGeneration, generation + 1);
        QCOMPARE(engine.activeIndex, 0);
        send();
        QCOMPARE(engine.playbackGeneration, generation + 1);

        levels[19] = char(200); // the trigger on channel 20 starts cue "c"
        send();
        QCOMPARE(engine.playbackGeneration, generation + 2);
        QCOMPARE(engine.activeIndex, 2);
        send();
        QCOMPARE(engine.playbackGeneration, generation + 2);
        QVERIFY2(!engine.dmxStatus.startsWith(QStringLiteral("DMX:")), qPrintable(engine.dmxStatus));
    }
};

QTEST_MAIN(DmxRuntimeTest)
#include "dmxruntime_test.moc"
