#include "control/dmx/dmxruntime.h"

#include "../engine/mediafixtures.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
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

// Everything a node on the peer address received within a bounded wait.
QList<DmxWire::Frame> drain(QUdpSocket& node, int waitMs)
{
    QList<DmxWire::Frame> frames;
    QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired()) {
        QTest::qWait(5);
        while (node.hasPendingDatagrams()) {
            DmxWire::Frame frame;
            if (DmxWire::decode(node.receiveDatagram().data(), frame))
                frames.append(frame);
        }
    }
    return frames;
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

}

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
};

QTEST_MAIN(DmxRuntimeTest)
#include "dmxruntime_test.moc"
