/*
 * Feeds DmxMixer small sets of JSON markers, moves its clock by hand and compares the levels and
 * the queue it reports. Markers go in through start(), which takes the time to begin from, or
 * through enqueue(), which adds an offset, a window and an owner. An advance() then applies what
 * is due, and the checks read universes() for output bytes, channelStates() for exact values, and
 * schedule() and position() for the queue. Every test function builds its own mixer and times are
 * plain numbers, so nothing depends on real time or on test order.
 */
#include "control/dmx/dmxmixer.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

// Timing of DMX marker actions on the runtime clock: cuts, fades, delays, holds and the end
// actions, how actions on one channel hand over, and how owners and stops end them.
class DmxMixerTest : public QObject
{
    Q_OBJECT

private:
    using Steps = QList<QPair<qint64, int>>; // advance time, expected byte of sACN:1 channel 1

    static QJsonArray markers(const QByteArray& json)
    {
        // Text that doesn't parse gives an empty array instead of an error, so a typo in a row
        // shows up as level -1 or as a missing event.
        return QJsonDocument::fromJson(json).array();
    }

    // One marker at positionMs with one action on sACN universe 1; extra JSON members merged in.
    static QJsonArray marker(qint64 positionMs, const QByteArray& extra, int channel = 1)
    {
        // `extra` is a list of members without braces or a leading comma. The comma is added only
        // when there is something to add, because a trailing comma would make the JSON invalid.
        const QByteArray action = "{\"protocol\":\"sACN\",\"universe\":1,\"channel\":" + QByteArray::number(channel)
            + (extra.isEmpty() ? QByteArray() : "," + extra) + "}";
        return markers("[{\"positionMs\":" + QByteArray::number(positionMs) + ",\"actions\":[" + action + "]}]");
    }

    // Returns -1 while the mixer has no such universe, which tells "nothing applied yet" apart
    // from a channel that is at 0.
    static int level(const DmxMixer& mixer, const QString& universe = QStringLiteral("sACN:1"), int channel = 1)
    {
        const QByteArray bytes = mixer.universes().value(universe);
        // Channels count from 1 and bytes from 0. The cast to quint8 matters where char is signed:
        // 200 would otherwise read as -56.
        return bytes.size() == 512 ? int(quint8(bytes.at(channel - 1))) : -1;
    }

private slots:
    void timing_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Steps>("steps");
        // This prefix and `cut` below stop inside the action object, so a row can append members.
        // Each row must then close action, action list, marker and marker list with "}]}]".
        const QByteArray fade = "[{\"positionMs\":1000,\"actions\":[{\"protocol\":\"sACN\",\"universe\":1,\"channel\":1,"
                                "\"value\":255,\"transition\":\"Fade\",\"fadeMs\":1000";
        // Halfway the level is 127.5 and the byte rounds to 128; at 1750 it is 191.25 and gives
        // 191. At 999 the universe doesn't exist yet, hence -1 and not 0.
        QTest::newRow("fade") << fade + "}]}]" << Steps{{999, -1}, {1000, 0}, {1500, 128}, {1750, 191}, {2000, 255}, {9000, 255}};
        // The hold counts from the end of the fade: 1000 + 1000 + 500 = 2500, where the level from
        // before the action, 0, comes back.
        QTest::newRow("fade hold restore")
            << fade + ",\"holdMs\":500,\"endAction\":\"Restore\"}]}]" << Steps{{2000, 255}, {2499, 255}, {2500, 0}, {3000, 0}};
        // At 1999 the fade is at 254.7, which rounds to 255. At 2000 the fade ends and the reset
        // applies in the same step.
        QTest::newRow("fade hold reset")
            << fade + ",\"holdMs\":0,\"endAction\":\"Reset\"}]}]" << Steps{{1999, 255}, {2000, 0}};
        QTest::newRow("fade hold unknown end holds")
            << fade + ",\"holdMs\":10,\"endAction\":\"Blink\"}]}]" << Steps{{2010, 255}, {5000, 255}};
        // fadeMs alone doesn't make a fade: with another transition the full value is there at
        // 1000. The copy is needed because replace() changes the array it is called on.
        QTest::newRow("fade without Fade transition cuts")
            << QByteArray(fade).replace("\"Fade\"", "\"Cut\"") + "}]}]" << Steps{{1000, 255}};
        const QByteArray cut = "[{\"positionMs\":100,\"actions\":[{\"protocol\":\"sACN\",\"universe\":1,\"channel\":1,\"value\":200";
        // The expected 0, not -1, shows that the action did run and create the universe, although
        // its 200 is already reset when the advance returns.
        QTest::newRow("cut hold 0 reset never visible") << cut + ",\"holdMs\":0,\"endAction\":\"Reset\"}]}]" << Steps{{100, 0}};
        QTest::newRow("cut hold 0 hold stays") << cut + ",\"holdMs\":0,\"endAction\":\"Hold\"}]}]" << Steps{{100, 200}, {500, 200}};
        QTest::newRow("delay") << cut + ",\"delayMs\":400}]}]" << Steps{{499, -1}, {500, 200}};
        QTest::newRow("fractional delay counts as none") << cut + ",\"delayMs\":0.5}]}]" << Steps{{100, 200}};
        QTest::newRow("fractional fade counts as cut") << cut + ",\"transition\":\"Fade\",\"fadeMs\":10.5}]}]" << Steps{{100, 200}};
        // A hold that isn't a whole number counts as no hold time, so the end action isn't reached
        // even at 10000.
        QTest::newRow("fractional hold holds until stop")
            << cut + ",\"holdMs\":1.5,\"endAction\":\"Reset\"}]}]" << Steps{{100, 200}, {10000, 200}};
        // The second fade takes over the channel at 127.5 and needs 500 ms to reach 0, so at 1750
        // it is at 63.75, rounded to 64.
        QTest::newRow("second action fades from the first one's level")
            << fade + "}]},{\"positionMs\":1500,\"actions\":[{\"protocol\":\"sACN\",\"universe\":1,\"channel\":1,"
                      "\"value\":0,\"transition\":\"Fade\",\"fadeMs\":500}]}]"
            << Steps{{1500, 128}, {1750, 64}, {2000, 0}};
        // One jump from the start to 1750 must give the same 64 as small steps. The first fade has
        // to be evaluated at 1500, where it is 127.5; taking its level at 1750, 191.25, would give
        // 96 instead.
        QTest::newRow("late advance takes the level at the event's time")
            << fade + "}]},{\"positionMs\":1500,\"actions\":[{\"protocol\":\"sACN\",\"universe\":1,\"channel\":1,"
                      "\"value\":0,\"transition\":\"Fade\",\"fadeMs\":500}]}]"
            << Steps{{1750, 64}};
        // Restore goes back to the 200 that the first marker set, at 200 + 100 = 300, and not to
        // 0.
        QTest::newRow("restore returns to the level before the action")
            << cut + "}]},{\"positionMs\":200,\"actions\":[{\"protocol\":\"sACN\",\"universe\":1,\"channel\":1,"
                     "\"value\":50,\"holdMs\":100,\"endAction\":\"Restore\"}]}]"
            << Steps{{250, 50}, {300, 200}};
    }

    // All steps of a row run on one mixer, so their times must ascend and each step builds on the
    // ones before. A row that tests a late advance must therefore have a single step.
    void timing()
    {
        QFETCH(QByteArray, json);
        QFETCH(Steps, steps);
        DmxMixer mixer;
        mixer.start(markers(json), 0);
        for (const auto& [time, expected] : steps) {
            mixer.advance(time);
            QVERIFY2(level(mixer) == expected,
                     qPrintable(QStringLiteral("at %1 ms: %2, expected %3").arg(time).arg(level(mixer)).arg(expected)));
        }
    }

    // The state keeps the exact level and rounding happens only for the output byte. Were the
    // state rounded, a fade that starts from it would begin at 128 instead of 127.5.
    void fadeMiddleIsUnrounded()
    {
        DmxMixer mixer;
        mixer.start(marker(1000, "\"value\":255,\"transition\":\"Fade\",\"fadeMs\":1000"), 0);
        mixer.advance(1500);
        QCOMPARE(mixer.channelStates().value(QStringLiteral("sACN:1:1")).current, 127.5);
    }

    // Both actions are due at 100 and apply in list order within one advance. The second one wins
    // with 30, yet it remembers 80 as its restore level although no output ever showed it; at 100
    // + 50 = 150 that 80 returns.
    void sameAdvanceLastWinsAndRestoresEarlier()
    {
        DmxMixer mixer;
        mixer.start(markers("[{\"positionMs\":100,\"actions\":["
                            "{\"protocol\":\"sACN\",\"universe\":1,\"channel\":1,\"value\":80},"
                            "{\"protocol\":\"sACN\",\"universe\":1,\"channel\":1,\"value\":30,\"holdMs\":50,\"endAction\":\"Restore\"}]}]"),
                    0);
        mixer.advance(120);
        QCOMPARE(level(mixer), 30);
        QCOMPARE(mixer.channelStates().value(QStringLiteral("sACN:1:1")).restore, 80.0);
        mixer.advance(150);
        QCOMPARE(level(mixer), 80);
    }

    // The marker has no positionMs and counts as being at 0, so advance(0) already applies it.
    // Channels 10 to 12 land in bytes 9 to 11, both ends included, and a universe has 512 bytes
    // however few channels are set.
    void channelRangeAndUniverseKeys()
    {
        DmxMixer mixer;
        mixer.start(markers("[{\"actions\":[{\"protocol\":\"sACN\",\"universe\":1,\"channel\":10,\"channelEnd\":12,\"value\":77},"
                            "{\"protocol\":\"Art-Net\",\"universe\":0,\"channel\":512,\"value\":9}]}]"),
                    0);
        mixer.advance(0);
        QCOMPARE(mixer.channelStates().keys(),
                 (QStringList{"Art-Net:0:512", "sACN:1:10", "sACN:1:11", "sACN:1:12"}));
        const QMap<QString, QByteArray> universes = mixer.universes();
        QCOMPARE(universes.keys(), (QStringList{"Art-Net:0", "sACN:1"}));
        QByteArray expected(512, '\0');
        expected[9] = expected[10] = expected[11] = char(77);
        QCOMPARE(universes.value(QStringLiteral("sACN:1")), expected);
        QCOMPARE(int(quint8(universes.value(QStringLiteral("Art-Net:0")).at(511))), 9);
    }

    // stop(false) freezes the fade where it is, at 500 of 1000 ms and thus at 100, and empties the
    // queue, so the later advance changes nothing. stop(true) sets the channel to 0 but keeps its
    // universe in the output.
    void stops()
    {
        DmxMixer mixer;
        mixer.start(marker(0, "\"value\":200,\"transition\":\"Fade\",\"fadeMs\":1000"), 0);
        mixer.advance(500);
        mixer.stop(false);
        mixer.advance(5000);
        QCOMPARE(level(mixer), 100);
        QVERIFY(mixer.schedule().isEmpty());
        mixer.stop(true);
        QCOMPARE(level(mixer), 0);
        QCOMPARE(mixer.universes().keys(), QStringList{"sACN:1"});
    }

    // A sets channels 1 and 2 and has channel 3 pending when B takes over channel 2. Stopping A
    // with a reset clears only what A set last, so channel 1 drops to 0 and B's 210 stays.
    void stopOwnerKeepsOthers()
    {
        DmxMixer mixer;
        mixer.enqueue(marker(0, "\"value\":100", 1), 0, 0, 0, QStringLiteral("A"));
        mixer.enqueue(marker(0, "\"value\":110", 2), 0, 0, 0, QStringLiteral("A"));
        mixer.enqueue(marker(1000, "\"value\":120", 3), 0, 0, 0, QStringLiteral("A"));
        mixer.advance(10);
        mixer.enqueue(marker(0, "\"value\":210", 2), 20, 0, 0, QStringLiteral("B"));
        mixer.advance(30);
        mixer.stopOwner(QStringLiteral("a"), true); // owners compare case-sensitively
        QCOMPARE(level(mixer, QStringLiteral("sACN:1"), 1), 100);
        mixer.stopOwner(QStringLiteral("A"), true);
        mixer.advance(2000);
        QCOMPARE(level(mixer, QStringLiteral("sACN:1"), 1), 0);
        QCOMPARE(level(mixer, QStringLiteral("sACN:1"), 2), 210);
        QCOMPARE(level(mixer, QStringLiteral("sACN:1"), 3), 0); // A's pending event is gone
        // The level of channel 3 would read 0 either way, since its universe exists; only the
        // missing state proves that A's event at 1000 didn't run.
        QVERIFY(!mixer.channelStates().contains(QStringLiteral("sACN:1:3")));
    }

    // The window includes its start and excludes its end, and an end of 0 means no limit.
    void enqueueWindow_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<qint64>("fromMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<bool>("scheduled");
        QTest::newRow("before from") << qint64(4999) << qint64(5000) << qint64(0) << false;
        QTest::newRow("at from") << qint64(5000) << qint64(5000) << qint64(0) << true;
        QTest::newRow("at end") << qint64(8000) << qint64(5000) << qint64(8000) << false;
        QTest::newRow("before end") << qint64(7999) << qint64(5000) << qint64(8000) << true;
        QTest::newRow("end 0 keeps all") << qint64(900000) << qint64(5000) << qint64(0) << true;
    }

    // The window applies to the marker's own position, before the offset of 100 is added: 4999 is
    // dropped although it would run at 5099, and 7999 is kept although it runs at 8099.
    void enqueueWindow()
    {
        QFETCH(qint64, positionMs);
        QFETCH(qint64, fromMs);
        QFETCH(qint64, endMs);
        QFETCH(bool, scheduled);
        DmxMixer mixer;
        mixer.enqueue(marker(positionMs, "\"value\":1"), 100, fromMs, endMs, QStringLiteral("pass"));
        QCOMPARE(mixer.schedule().size(), scheduled ? 1 : 0);
        if (scheduled)
            QCOMPARE(mixer.schedule().first().timeMs, positionMs + 100);
    }

    // position() is the index of the next event to apply. Enqueueing removes the event already
    // applied at 0, so the index returns to 0 and two events remain, A's at 50 and B's at 40 + 10
    // = 50. B applies last, so its value 3 wins.
    void enqueueDropsAppliedAndKeepsOrder()
    {
        DmxMixer mixer;
        mixer.enqueue(marker(0, "\"value\":1"), 0, 0, 0, QStringLiteral("A"));
        mixer.enqueue(marker(50, "\"value\":2"), 0, 0, 0, QStringLiteral("A"));
        mixer.advance(10);
        QCOMPARE(mixer.position(), 1);
        mixer.enqueue(marker(40, "\"value\":3"), 10, 0, 0, QStringLiteral("B"));
        QCOMPARE(mixer.position(), 0);
        QCOMPARE(mixer.schedule().size(), 2);
        QCOMPARE(mixer.schedule().at(0).owner, QStringLiteral("A")); // equal times: earlier queued first
        QCOMPARE(mixer.schedule().at(1).owner, QStringLiteral("B"));
        mixer.advance(50);
        QCOMPARE(level(mixer), 3);
    }

    // start() compares the time including the delay: the marker at 100 lies before 101 and is
    // dropped, while the one at 50 runs at 50 + 60 = 110 and stays.
    void startFrom()
    {
        DmxMixer mixer;
        mixer.start(markers("[{\"positionMs\":100,\"actions\":[{\"protocol\":\"sACN\",\"universe\":1,\"channel\":1,\"value\":5}]},"
                            "{\"positionMs\":50,\"actions\":[{\"protocol\":\"sACN\",\"universe\":1,\"channel\":1,\"value\":6,\"delayMs\":60}]}]"),
                    101);
        QCOMPARE(mixer.schedule().size(), 1);
        QCOMPARE(mixer.schedule().first().timeMs, qint64(110));
    }

    void validity_data()
    {
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<bool>("valid");
        auto row = [](const char* name, const char* json, bool valid) { QTest::newRow(name) << QByteArray(json) << valid; };
        row("sACN universe 0", R"({"protocol":"sACN","universe":0,"channel":1,"value":1})", false);
        row("sACN universe 63999", R"({"protocol":"sACN","universe":63999,"channel":1,"value":1})", true);
        row("sACN universe 64000", R"({"protocol":"sACN","universe":64000,"channel":1,"value":1})", false);
        row("Art-Net universe 0", R"({"protocol":"Art-Net","universe":0,"channel":1,"value":1})", true);
        row("Art-Net universe 32768", R"({"protocol":"Art-Net","universe":32768,"channel":1,"value":1})", false);
        row("protocol case", R"({"protocol":"sacn","universe":1,"channel":1,"value":1})", false);
        row("universe text", R"({"protocol":"sACN","universe":"1","channel":1,"value":1})", false);
        row("universe fraction", R"({"protocol":"sACN","universe":1.5,"channel":1,"value":1})", false);
        row("channel 0", R"({"protocol":"sACN","universe":1,"channel":0,"value":1})", false);
        row("channel 512", R"({"protocol":"sACN","universe":1,"channel":512,"value":1})", true);
        row("channel end 513", R"({"protocol":"sACN","universe":1,"channel":1,"channelEnd":513,"value":1})", false);
        row("channel end below", R"({"protocol":"sACN","universe":1,"channel":5,"channelEnd":4,"value":1})", false);
        // A channelEnd that isn't a number is ignored and the action covers its single channel,
        // whereas text as universe or fadeMs rejects the whole action.
        row("channel end text", R"({"protocol":"sACN","universe":1,"channel":5,"channelEnd":"x","value":1})", true);
        row("value missing", R"({"protocol":"sACN","universe":1,"channel":1})", false);
        row("value 256", R"({"protocol":"sACN","universe":1,"channel":1,"value":256})", false);
        row("value -1", R"({"protocol":"sACN","universe":1,"channel":1,"value":-1})", false);
        row("fade -1", R"({"protocol":"sACN","universe":1,"channel":1,"value":1,"fadeMs":-1})", false);
        row("fade text", R"({"protocol":"sACN","universe":1,"channel":1,"value":1,"fadeMs":"10"})", false);
        // Negative times are rejected even when fractional; a positive fraction such as 0.5 passes
        // and counts as no delay.
        row("delay -0.5", R"({"protocol":"sACN","universe":1,"channel":1,"value":1,"delayMs":-0.5})", false);
        // -1 is the one negative hold that is accepted. Leaving holdMs out is fine too, but an
        // explicit null is not.
        row("hold -1", R"({"protocol":"sACN","universe":1,"channel":1,"value":1,"holdMs":-1})", true);
        row("hold -2", R"({"protocol":"sACN","universe":1,"channel":1,"value":1,"holdMs":-2})", false);
        row("hold null", R"({"protocol":"sACN","universe":1,"channel":1,"value":1,"holdMs":null})", false);
    }

    // Checks the validator and the queue together: what validAction() refuses, start() must leave
    // out of the schedule.
    void validity()
    {
        QFETCH(QByteArray, action);
        QFETCH(bool, valid);
        const QJsonObject object = QJsonDocument::fromJson(action).object();
        QCOMPARE(DmxMixer::validAction(object), valid);
        DmxMixer mixer;
        mixer.start(QJsonArray{QJsonObject{{QStringLiteral("actions"), QJsonArray{object}}}}, 0);
        QCOMPARE(mixer.schedule().size(), valid ? 1 : 0);
    }

    // Times from a project are clamped, so extreme values neither overflow nor fire early.
    void extremeTimesStayOrdered()
    {
        DmxMixer mixer;
        // Position, delay and offset add up to 27e18, while a qint64 ends near 9.2e18. A sum that
        // wrapped around could turn negative and run first.
        mixer.enqueue(markers("[{\"positionMs\":9.0e18,\"actions\":[{\"protocol\":\"sACN\",\"universe\":1,\"channel\":1,"
                              "\"value\":9,\"delayMs\":9.0e18,\"transition\":\"Fade\",\"fadeMs\":9.0e18,\"holdMs\":9.0e18}]},"
                              "{\"positionMs\":-9.0e18,\"actions\":[{\"protocol\":\"sACN\",\"universe\":1,\"channel\":2,\"value\":8}]}]"),
                      9000000000000000000LL, -9000000000000000000LL, 0, QStringLiteral("x"));
        QCOMPARE(mixer.schedule().size(), 2);
        QVERIFY(mixer.schedule().at(0).timeMs < mixer.schedule().at(1).timeMs);
        mixer.advance(1000);
        // Channel 1 reads 0 because channel 2 has created the universe, not because its own event
        // has run.
        QCOMPARE(level(mixer, QStringLiteral("sACN:1"), 1), 0);
        QCOMPARE(level(mixer, QStringLiteral("sACN:1"), 2), 8);
        mixer.advance(std::numeric_limits<qint64>::max());
        QCOMPARE(level(mixer, QStringLiteral("sACN:1"), 1), 0); // the fade has only just begun
        QVERIFY(mixer.channelStates().value(QStringLiteral("sACN:1:1")).active);
    }

    // Assigning a new mixer is a full reset: the universes disappear altogether, unlike after
    // stop(true), which keeps them at 0, and the queue index starts over with the queue.
    void moveAssignmentResets()
    {
        DmxMixer mixer;
        mixer.start(marker(0, "\"value\":9"), 0);
        mixer.advance(0);
        mixer = DmxMixer();
        QVERIFY(mixer.universes().isEmpty());
        QVERIFY(mixer.schedule().isEmpty());
        QCOMPARE(mixer.position(), 0);
    }
};

// The mixer needs no windows, so a main without a GUI is enough. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(DmxMixerTest)
#include "dmxmixer_test.moc"
