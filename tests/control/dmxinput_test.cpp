/*
 * Feeds hand-built DMX frames to a DmxInput and compares the commands it issues, written down as
 * text lines, with the lines expected. A test builds a Fixture from a JSON settings text, passes
 * frames through send() and collects the lines with take(), which also empties the list, so the
 * next check sees only what came after. No socket or clock takes part: the time is the number
 * handed to send(), tick() and state(), so seconds of silence cost nothing. Order matters in the
 * button tests: a low packet has to come before the high one, because a source's first packet can
 * arm a button but not fire it.
 */
#include "control/dmx/dmxinput.h"

#include <QJsonDocument>
#include <QTest>

// DMX input as cue control: the control profile, clean trigger edges, source arbitration,
// sequence order, termination, input loss and the sender filter.
class DmxInputTest : public QObject
{
    Q_OBJECT

private:
    using Levels = QMap<int, int>; // DMX address (1-based) to level

    // An input whose commands land in a list of "action args" lines.
    struct Fixture
    {
        // Both callbacks capture this, so a Fixture has to stay where it was built; a copy would
        // write into the list of the first one. They return true, which tells the input that its
        // command was carried out.
        explicit Fixture(const QByteArray& settings = "{\"inputEnabled\":true}", int cueCount = 10)
            : input([this](const QString& action, const QJsonObject& args) { return record(action, args); },
                    [this](int index) {
                        // Direct triggers select through this callback, while a cue number arrives
                        // as a "select" action with arguments. The two spellings, "select(3)" and
                        // "select {"index":2}", let a test see which way was taken.
                        issued.append(QStringLiteral("select(%1)").arg(index));
                        return true;
                    })
        {
            // Text that does not parse gives an empty object, the same as "{}", for which
            // filters() expects a closed input. A typo in a settings row therefore shows as
            // missing commands, not as a parse error.
            input.configure(DmxSettings::read(QJsonDocument::fromJson(settings).object()));
            for (int i = 0; i < cueCount; ++i)
                cues.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("c%1").arg(i)}});
        }

        bool record(const QString& action, const QJsonObject& args)
        {
            // Without arguments the line is the bare action, so "play" can be compared directly.
            // With arguments the compact JSON follows after one space, and the expected lines have
            // to match it to the character.
            issued.append(args.isEmpty() ? action
                                         : action + QLatin1Char(' ')
                                               + QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
            return true;
        }

        void send(const DmxWire::Frame& frame, qint64 atMs, const QString& sender = QStringLiteral("10.0.0.5"))
        {
            // The cue list goes in with each frame, so cues a test adds after construction count
            // from the next send() on.
            input.input(frame, QHostAddress(sender), atMs, cues);
        }

        QStringList take()
        {
            QStringList result = issued;
            issued.clear();
            return result;
        }

        // Built before the list the callbacks append to, as members are initialised in the order
        // of declaration. The constructor body configures it only once all of them exist.
        DmxInput input;
        QJsonArray cues;
        QStringList issued;
    };

    // Addresses not named in levels are 0, so an empty map is a packet with all buttons low. Keys
    // must lie in 1 to 512, as key - 1 indexes the 512 bytes. The source letter fills all 16 bytes
    // of the CID: 'B' makes sourceId() read "42" sixteen times.
    static DmxWire::Frame frame(const Levels& levels, int sequence, char source = 'A', int priority = 100)
    {
        DmxWire::Frame f;
        f.protocol = DmxWire::sacn();
        f.universe = 100;
        f.priority = priority;
        f.sequence = sequence;
        f.cid = QByteArray(16, source);
        f.data = QByteArray(512, '\0');
        for (auto it = levels.cbegin(); it != levels.cend(); ++it)
            f.data[it.key() - 1] = char(it.value());
        return f;
    }

    // Clearing the CID leaves the sender's address as the only thing that tells Art-Net sources
    // apart here.
    static DmxWire::Frame artNet(const Levels& levels, int sequence)
    {
        DmxWire::Frame f = frame(levels, sequence);
        f.protocol = DmxWire::artNet();
        f.cid.clear();
        return f;
    }

private slots:
    // The rows fix the default thresholds: 64 is low enough to arm and 192 high enough to fire,
    // while 191 is not. The third row traced: 255 finds nothing armed, 0 arms, 200 fires, the dip
    // to 150 stays inside the band and does not arm, 10 arms and the last 255 fires, which makes
    // two.
    void goEdges_data()
    {
        QTest::addColumn<QList<int>>("levels");
        QTest::addColumn<int>("fires");
        QTest::newRow("held high from the first packet") << QList<int>{255, 255, 255} << 0;
        QTest::newRow("dip then rise") << QList<int>{255, 64, 192} << 1;
        QTest::newRow("fires again only after a dip") << QList<int>{255, 0, 200, 255, 150, 255, 10, 255} << 2;
        // The 100 in between neither fires nor disarms, so a slowly raised fader still triggers.
        QTest::newRow("0 100 200") << QList<int>{0, 100, 200} << 1;
        QTest::newRow("stays inside the band") << QList<int>{0, 100, 150, 191} << 0;
        QTest::newRow("never low") << QList<int>{100, 200} << 0;
        QTest::newRow("low on the first packet arms") << QList<int>{0, 255} << 1;
    }

    void goEdges()
    {
        QFETCH(QList<int>, levels);
        QFETCH(int, fires);
        Fixture fixture;
        // Address 2 is GO in the default profile. Rising sequence numbers and 20 ms steps keep the
        // packets from being refused as old or taken for a new source after a silence.
        for (int i = 0; i < levels.size(); ++i)
            fixture.send(frame({{2, levels.at(i)}}, i + 1), i * 20);
        QCOMPARE(fixture.take().count(QStringLiteral("play")), fires);
    }

    void profileChannels_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("command");
        const QByteArray defaults = "{\"inputEnabled\":true}";
        // A 16-bit cue number takes two addresses, so the buttons move up by one: from start 10
        // the number lies on 10 and 11, GO on 12 and Previous on 16.
        const QByteArray wide = "{\"inputEnabled\":true,\"cue16bit\":true,\"startAddress\":10}";
        QTest::newRow("GO 2") << defaults << 2 << "play";
        QTest::newRow("Pause 3") << defaults << 3 << "pause";
        QTest::newRow("Stop 4") << defaults << 4 << "stop";
        QTest::newRow("Next 5") << defaults << 5 << "next";
        QTest::newRow("Previous 6") << defaults << 6 << "previous";
        QTest::newRow("16-bit GO 12") << wide << 12 << "play";
        QTest::newRow("16-bit Previous 16") << wide << 16 << "previous";
        // The highest start that fits: Previous falls on 511 and the master level on 512, the last
        // address of a universe.
        QTest::newRow("last start 506") << QByteArray("{\"inputEnabled\":true,\"startAddress\":506}") << 511 << "previous";
    }

    void profileChannels()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, channel);
        QFETCH(QString, command);
        Fixture fixture(settings);
        // The all-zero packet arms the buttons; without it the next one would be the source's
        // first and fire nothing.
        fixture.send(frame({}, 1), 0);
        fixture.send(frame({{channel, 255}}, 2), 10);
        // Comparing the whole list also proves that the neighbouring channels stayed silent.
        QCOMPARE(fixture.take(), QStringList{command});
    }

    // From 507, or from 506 with a 16-bit cue number, the master level would fall on 513. These
    // rows do not enable the master, yet its address still has to fit. The direct mapping points
    // to a cue that exists, so its silence can only come from the disabled profile. The two
    // integer limits catch an address sum that overflows.
    void disabledProfile_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("start 507") << QByteArray(R"({"inputEnabled":true,"startAddress":507,"directMappings":[{"address":20,"cueId":"c1"}]})");
        QTest::newRow("start 506 16-bit") << QByteArray(R"({"inputEnabled":true,"startAddress":506,"cue16bit":true,"directMappings":[{"address":20,"cueId":"c1"}]})");
        QTest::newRow("start 0") << QByteArray(R"({"inputEnabled":true,"startAddress":0,"directMappings":[{"address":20,"cueId":"c1"}]})");
        QTest::newRow("start at the integer limit") << QByteArray(R"({"inputEnabled":true,"startAddress":2147483647,"directMappings":[{"address":20,"cueId":"c1"}]})");
        QTest::newRow("start at the lowest integer") << QByteArray(R"({"inputEnabled":true,"startAddress":-2147483648,"directMappings":[{"address":20,"cueId":"c1"}]})");
        QTest::newRow("off not below on") << QByteArray(R"({"inputEnabled":true,"triggerOn":64,"triggerOff":64,"directMappings":[{"address":20,"cueId":"c1"}]})");
    }

    // A profile that cannot fit fires nothing, direct triggers included; packets still count.
    void disabledProfile()
    {
        QFETCH(QByteArray, settings);
        Fixture fixture(settings);
        for (int i = 0; i < 4; ++i) {
            // Two full rises from 0 to 255, on the mapped address and around the end of the
            // universe, where buttons of a misplaced profile would lie.
            const int level = i % 2 ? 255 : 0;
            Levels levels{{20, level}, {506, level}, {507, level}, {508, level}, {511, level}, {512, level}};
            fixture.send(frame(levels, i + 1), i * 10);
        }
        QVERIFY(fixture.take().isEmpty());
        QCOMPARE(fixture.input.received(), qint64(4));
    }

    // Steps are counted forward from 250 modulo 256: 10 is 16 steps on, 121 is 127 and still new,
    // 122 is 128 and already old. 200 would be 206 steps on, so it counts as behind.
    void sequence_data()
    {
        QTest::addColumn<int>("sequence");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("251") << 251 << true;
        QTest::newRow("250 repeated") << 250 << false;
        QTest::newRow("10 wrapped") << 10 << true;
        QTest::newRow("122, 128 steps on") << 122 << false;
        QTest::newRow("121, 127 steps on") << 121 << true;
        QTest::newRow("200 behind") << 200 << false;
    }

    void sequence()
    {
        QFETCH(int, sequence);
        QFETCH(bool, accepted);
        Fixture fixture;
        fixture.send(frame({}, 250), 0);
        fixture.send(frame({}, sequence), 10);
        // A refused packet is not counted, so received() shows whether the second one was
        // accepted.
        QCOMPARE(fixture.input.received(), qint64(accepted ? 2 : 1));
    }

    // Sequence 0 in Art-Net means that the sender does not number its packets. Three zeros in a
    // row must all pass, although a repeated number is otherwise refused.
    void unnumberedArtNet()
    {
        Fixture fixture("{\"inputEnabled\":true,\"inputProtocol\":\"Art-Net\"}");
        fixture.send(artNet({}, 0), 0);
        fixture.send(artNet({{2, 0}}, 0), 10);
        fixture.send(artNet({{2, 255}}, 0), 20);
        QCOMPARE(fixture.input.received(), qint64(3));
        QCOMPARE(fixture.take(), QStringList{"play"});
    }

    void arbitration()
    {
        Fixture fixture;
        // A arms GO here, so B's high packet at equal priority would fire if it were let through.
        fixture.send(frame({{2, 0}}, 1, 'A'), 0);
        fixture.send(frame({{2, 255}}, 1, 'B', 100), 10); // equal priority: ignored
        QCOMPARE(fixture.input.received(), qint64(1));
        fixture.send(frame({{2, 0}}, 1, 'B', 101), 20); // takes over at once
        fixture.send(frame({{2, 255}}, 2, 'A', 100), 30); // the old source is now ignored
        QCOMPARE(fixture.input.sourceId(), QString::fromLatin1(QByteArray(16, 'B').toHex()));
        fixture.send(frame({{2, 255}}, 2, 'B', 101), 40);
        // GO was sent high three times, but only the last packet came from the source in charge,
        // after B had armed the button itself with its first, low packet.
        QCOMPARE(fixture.take(), QStringList{"play"});
        // Silent for 2501 ms: any source takes over, and its first packet fires nothing.
        fixture.send(frame({{2, 255}}, 7, 'C', 50), 40 + 2501);
        QCOMPARE(fixture.input.sourceId(), QString::fromLatin1(QByteArray(16, 'C').toHex()));
        QVERIFY(fixture.take().isEmpty());
    }

    // Arming belongs to the source that did it. If A's low level still counted after the takeover,
    // B's first packet would start a cue; its second one is no rise, as the level was high before.
    void adoptionDisarms()
    {
        Fixture fixture;
        fixture.send(frame({{2, 0}}, 1, 'A'), 0); // A arms GO
        fixture.send(frame({{2, 255}}, 1, 'B', 150), 10); // B takes over high: no fire
        fixture.send(frame({{2, 255}}, 2, 'B', 150), 20);
        QVERIFY(fixture.take().isEmpty());
    }

    void termination()
    {
        Fixture fixture;
        fixture.send(frame({{2, 0}}, 1, 'A', 150), 0);
        // At priority 200 this source would take over from A if the packet were not marked as
        // terminated.
        DmxWire::Frame other = frame({}, 1, 'B', 200);
        other.terminated = true;
        fixture.send(other, 5); // a terminated packet of another source is ignored
        QCOMPARE(fixture.input.state(5), QStringLiteral("Signal"));
        // GO rises from 0 to 255 in the terminated packet, so an input that evaluated its levels
        // would play.
        DmxWire::Frame last = frame({{2, 255}}, 2, 'A', 150);
        last.terminated = true;
        fixture.send(last, 10);
        QVERIFY(fixture.take().isEmpty());
        // The signal is gone at once, without the 2.5 s of silence that a lost source needs.
        QCOMPARE(fixture.input.state(10), QStringLiteral("kein Signal"));
        fixture.send(frame({}, 1, 'B', 10), 20); // lower priority, adopted at once
        QCOMPARE(fixture.input.sourceId(), QString::fromLatin1(QByteArray(16, 'B').toHex()));
    }

    // Cue numbers count from 1 and the index from 0. The 16-bit number has its high byte first: 1
    // * 256 + 44 = 300, index 299. A number beyond the list selects nothing rather than the last
    // cue.
    void cueNumber_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("cueCount");
        QTest::addColumn<Levels>("levels");
        QTest::addColumn<QStringList>("commands");
        const QByteArray wide = "{\"inputEnabled\":true,\"cue16bit\":true}";
        QTest::newRow("8-bit 3") << QByteArray("{\"inputEnabled\":true}") << 10 << Levels{{1, 3}} << QStringList{"select {\"index\":2}"};
        QTest::newRow("8-bit beyond list") << QByteArray("{\"inputEnabled\":true}") << 10 << Levels{{1, 11}} << QStringList{};
        QTest::newRow("0 keeps selection") << QByteArray("{\"inputEnabled\":true}") << 10 << Levels{{1, 0}} << QStringList{};
        QTest::newRow("16-bit 300 of 300") << wide << 300 << Levels{{1, 1}, {2, 44}} << QStringList{"select {\"index\":299}"};
        QTest::newRow("16-bit 300 of 299") << wide << 299 << Levels{{1, 1}, {2, 44}} << QStringList{};
    }

    void cueNumber()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, cueCount);
        QFETCH(Levels, levels);
        QFETCH(QStringList, commands);
        Fixture fixture(settings, cueCount);
        // Unlike a button, the cue number already acts on a source's first packet.
        fixture.send(frame(levels, 1), 0);
        QCOMPARE(fixture.take(), commands);
        fixture.send(frame(levels, 2), 10); // unchanged: no second select
        QVERIFY(fixture.take().isEmpty());
    }

    // The level maps linearly onto -60 to +6 dB: 51 / 255 * 66 - 60 = -46.8. Level 0 also mutes,
    // as -60 dB alone is not silence, and any other row sends the unmute along with its level.
    void master_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("0 mutes") << 0 << QStringList{"master {\"db\":-60}", "mute {\"muted\":true}"};
        QTest::newRow("255 is +6 dB") << 255 << QStringList{"master {\"db\":6}", "mute {\"muted\":false}"};
        QTest::newRow("51 is -46.8 dB") << 51 << QStringList{"master {\"db\":-46.8}", "mute {\"muted\":false}"};
    }

    void master()
    {
        QFETCH(int, level);
        QFETCH(QStringList, commands);
        Fixture fixture("{\"inputEnabled\":true,\"masterEnabled\":true}");
        fixture.send(frame({{7, level}}, 1), 0);
        QCOMPARE(fixture.take(), commands);
        // The same level again sends nothing, so a steady stream does not override a master set
        // elsewhere.
        fixture.send(frame({{7, level}}, 2), 10);
        QVERIFY(fixture.take().isEmpty());
    }

    // After loss or termination the returning source is adopted anew: it re-selects its cue and
    // re-sends the master level, but fires no button.
    void returnAfterLoss()
    {
        Fixture fixture("{\"inputEnabled\":true,\"masterEnabled\":true}");
        const Levels levels{{1, 2}, {2, 0}, {7, 128}};
        fixture.send(frame(levels, 1), 0);
        fixture.take();
        // 2600 ms after the last packet the source counts as lost.
        fixture.input.tick(2600);
        QVERIFY(fixture.take().isEmpty()); // "Hold" leaves playback alone
        // Cue number and master are the same as before the loss, yet both are sent again. GO went
        // from 0 to 255 across the gap, which would be a rise if the arming had survived.
        fixture.send(frame({{1, 2}, {2, 255}, {7, 128}}, 2), 2700);
        const QStringList commands = fixture.take();
        QCOMPARE(commands.size(), 3);
        QCOMPARE(commands.first(), QStringLiteral("select {\"index\":1}"));
        QVERIFY(commands.at(1).startsWith(QStringLiteral("master ")));
        QCOMPARE(commands.at(2), QStringLiteral("mute {\"muted\":false}"));
    }

    void inputLossStops()
    {
        Fixture fixture("{\"inputEnabled\":true,\"inputLoss\":\"Stop\"}");
        fixture.send(frame({}, 1), 0);
        // The limit is exclusive: at exactly 2500 ms the signal still stands, one millisecond
        // later it is lost.
        fixture.input.tick(2500);
        QVERIFY(fixture.take().isEmpty());
        QCOMPARE(fixture.input.state(2500), QStringLiteral("Signal"));
        fixture.input.tick(2501);
        QCOMPARE(fixture.take(), QStringList{"stop"});
        QCOMPARE(fixture.input.state(2501), QStringLiteral("kein Signal"));
        fixture.input.tick(9000); // lost once, stopped once
        QVERIFY(fixture.take().isEmpty());
    }

    // Address 20 finds "c3" at index 3. "gone" is in no cue, and the mapping on 22 has no cueId,
    // which must not match the appended cue that has no id either.
    void directTrigger()
    {
        Fixture fixture(R"({"inputEnabled":true,"directMappings":[{"address":20,"cueId":"c3"},{"address":21,"cueId":"gone"},{"address":22}]})");
        fixture.cues.append(QJsonObject{}); // a cue without an id is never a trigger's target
        fixture.send(frame({}, 1), 0);
        fixture.send(frame({{20, 255}, {21, 255}, {22, 255}}, 2), 10);
        // The selection comes before the play, which would otherwise start the cue selected
        // earlier.
        QCOMPARE(fixture.take(), (QStringList{"select(3)", "play"}));
    }

    void filters_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<int>("universe");
        QTest::addColumn<bool>("heard");
        QTest::newRow("input off") << QByteArray("{}") << "10.0.0.5" << 100 << false;
        QTest::newRow("other universe") << QByteArray("{\"inputEnabled\":true}") << "10.0.0.5" << 101 << false;
        QTest::newRow("other protocol") << QByteArray("{\"inputEnabled\":true,\"inputProtocol\":\"Art-Net\"}") << "10.0.0.5" << 100 << false;
        QTest::newRow("sender matches") << QByteArray("{\"inputEnabled\":true,\"sourceAddress\":\"10.0.0.5\"}") << "10.0.0.5" << 100 << true;
        // The IPv4-mapped IPv6 form of an address, as a dual-stack socket reports it, has to match
        // the plain IPv4 filter.
        QTest::newRow("mapped sender matches") << QByteArray("{\"inputEnabled\":true,\"sourceAddress\":\"10.0.0.5\"}") << "::ffff:10.0.0.5" << 100 << true;
        QTest::newRow("other sender") << QByteArray("{\"inputEnabled\":true,\"sourceAddress\":\"10.0.0.5\"}") << "10.0.0.6" << 100 << false;
        // A filter that is no address must not be read as "no filter", or a typing error would
        // open the input to every sender.
        QTest::newRow("invalid filter blocks all") << QByteArray("{\"inputEnabled\":true,\"sourceAddress\":\"desk\"}") << "10.0.0.5" << 100 << false;
    }

    void filters()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, sender);
        QFETCH(int, universe);
        QFETCH(bool, heard);
        Fixture fixture(settings);
        DmxWire::Frame f = frame({}, 1, 'A', 200);
        f.universe = universe;
        fixture.send(f, 0, sender);
        QCOMPARE(fixture.input.received(), qint64(heard ? 1 : 0));
    }

    // The filter outranks priority: a higher-priority desk at another address is never heard.
    void senderFilterBeatsPriority()
    {
        Fixture fixture("{\"inputEnabled\":true,\"sourceAddress\":\"10.0.0.5\"}");
        fixture.send(frame({{2, 0}}, 1, 'A', 100), 0);
        fixture.send(frame({{2, 255}}, 1, 'B', 200), 10, QStringLiteral("10.0.0.6"));
        // Without the filter B's priority of 200 would win at once, as in arbitration().
        QCOMPARE(fixture.input.sourceId(), QString::fromLatin1(QByteArray(16, 'A').toHex()));
        QCOMPARE(fixture.input.received(), qint64(1));
    }

    // Even unchanged settings drop the source and its arming, so the high GO that follows counts
    // as a first packet and fires nothing. The count of packets received goes on across
    // configure().
    void reconfigureForgetsSource()
    {
        Fixture fixture;
        fixture.send(frame({{2, 0}}, 1), 0);
        fixture.input.configure(DmxSettings::read(QJsonObject{{QStringLiteral("inputEnabled"), true}}));
        QCOMPARE(fixture.input.state(10), QStringLiteral("kein Signal"));
        fixture.send(frame({{2, 255}}, 2), 10);
        QVERIFY(fixture.take().isEmpty());
        QCOMPARE(fixture.input.received(), qint64(2));
    }
};

// A test without a GUI application is enough, as nothing here needs a window. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(DmxInputTest)
#include "dmxinput_test.moc"
