#include "control/dmx/dmxmarkersync.h"

#include <QTest>

// Which markers play after joins, seeks, loops and new plays, with and without the cue runtime.
class DmxMarkerSyncTest : public QObject
{
    Q_OBJECT

private:
    // Markers at the given media times, each cutting its own channel of sACN universe 1 to 255.
    static QJsonArray markers(const QList<int>& times)
    {
        QJsonArray result;
        for (int i = 0; i < times.size(); ++i) {
            const QJsonObject action{{"protocol", "sACN"}, {"universe", 1}, {"channel", i + 1}, {"value", 255}};
            result.append(QJsonObject{{"positionMs", times.at(i)}, {"actions", QJsonArray{action}}});
        }
        return result;
    }

    static QJsonObject pass(const QString& id, qint64 beginMs, qint64 positionMs, qint64 offsetMs = 0)
    {
        return QJsonObject{{"id", id}, {"markers", markers({0, 100, 200})}, {"offsetMs", offsetMs},
                           {"beginMs", beginMs}, {"endMs", 0}, {"positionMs", positionMs}};
    }

    // Which of the channels 1..count are lit.
    static QList<bool> lit(const DmxMixer& mixer, int count = 3)
    {
        const QByteArray levels = mixer.universes().value(QStringLiteral("sACN:1"), QByteArray(512, '\0'));
        QList<bool> result;
        for (int i = 0; i < count; ++i)
            result.append(quint8(levels.at(i)) == 255);
        return result;
    }

private slots:
    void joiningPass_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<QList<bool>>("expected");
        QTest::newRow("young pass plays all") << qint64(100) << QList<bool>{true, true, false};
        QTest::newRow("late pass skips earlier markers") << qint64(101) << QList<bool>{false, false, false};
    }

    void joiningPass()
    {
        QFETCH(qint64, positionMs);
        QFETCH(QList<bool>, expected);
        DmxMixer mixer;
        DmxMarkerSync sync;
        DmxPlayback playback;
        playback.cueRuntime = true;
        playback.markerTimelines = {pass("run1:0", 0, positionMs)};
        playback.outputPositionMs = 150;
        sync.sync(mixer, playback, true);
        QCOMPARE(lit(mixer), expected);
    }

    void passEndsAndSeeks()
    {
        DmxMixer mixer;
        DmxMarkerSync sync;
        DmxPlayback playback;
        playback.cueRuntime = true;
        playback.markerTimelines = {pass("a", 0, 0), pass("b", 0, 0, 1000)};
        playback.outputPositionMs = 0;
        sync.sync(mixer, playback, true);
        QCOMPARE(lit(mixer), (QList<bool>{true, false, false}));
        // Known passes are not queued again on later ticks.
        playback.outputPositionMs = 1000;
        sync.sync(mixer, playback, true);
        QCOMPARE(mixer.schedule().size(), 6);
        QCOMPARE(mixer.position(), 4);
        // Pass "b" ends: the channel it set last resets, the ones "a" set stay.
        playback.markerTimelines = {pass("a", 0, 1000)};
        sync.sync(mixer, playback, true);
        QCOMPARE(lit(mixer), (QList<bool>{false, true, true}));
        QCOMPARE(mixer.schedule().size(), 4); // b's pending markers are gone
        // A seek stops everything once and queues the live passes from their positions.
        playback.seekCount = 1;
        playback.markerTimelines = {pass("a", 0, 150, 0)};
        playback.outputPositionMs = 250;
        sync.sync(mixer, playback, true);
        QCOMPARE(lit(mixer), (QList<bool>{false, false, true}));
    }

    void singlePlayer_data()
    {
        QTest::addColumn<qint64>("secondPositionMs");
        QTest::addColumn<bool>("seek");
        QTest::addColumn<QList<bool>>("expected");
        // First tick at 250 fires all three markers; then the position jumps back to 50.
        QTest::newRow("loop replays from the start") << qint64(50) << false << QList<bool>{true, false, false};
        QTest::newRow("seek back starts at the position") << qint64(50) << true << QList<bool>{false, false, false};
        QTest::newRow("forward seek skips markers") << qint64(150) << true << QList<bool>{false, false, false};
    }

    void singlePlayer()
    {
        QFETCH(qint64, secondPositionMs);
        QFETCH(bool, seek);
        QFETCH(QList<bool>, expected);
        DmxMixer mixer;
        DmxMarkerSync sync;
        DmxPlayback playback;
        playback.playing = true;
        playback.cue = QJsonObject{{"id", "cue1"}, {"markers", markers({0, 100, 200})}};
        playback.positionMs = 250;
        sync.sync(mixer, playback, true);
        QCOMPARE(lit(mixer), (QList<bool>{true, true, true}));
        playback.positionMs = secondPositionMs;
        playback.seekCount += seek ? 1 : 0;
        sync.sync(mixer, playback, true);
        QCOMPARE(lit(mixer), expected);
    }

    void singlePlayerStartAndStop()
    {
        DmxMixer mixer;
        DmxMarkerSync sync;
        DmxPlayback playback;
        playback.playing = true;
        playback.cue = QJsonObject{{"id", "cue1"}, {"inMs", 100}, {"markers", markers({0, 100, 200})}};
        playback.positionMs = 100;
        sync.sync(mixer, playback, false);
        QCOMPARE(lit(mixer), (QList<bool>{false, true, false})); // markers before the in point never play
        playback.positionMs = 200;
        sync.sync(mixer, playback, false);
        QCOMPARE(lit(mixer), (QList<bool>{false, true, true}));
        playback.playing = false; // "Hold": levels stay
        sync.sync(mixer, playback, false);
        QCOMPARE(lit(mixer), (QList<bool>{false, true, true}));
        QVERIFY(mixer.schedule().isEmpty());
        // A new play of another cue holds the levels until its own markers change them.
        playback.playing = true;
        playback.generation = 1;
        playback.cue = QJsonObject{{"id", "cue2"}, {"markers", markers({500})}};
        playback.positionMs = 0;
        sync.sync(mixer, playback, true);
        QCOMPARE(lit(mixer), (QList<bool>{false, true, true}));
    }
};

QTEST_GUILESS_MAIN(DmxMarkerSyncTest)
#include "dmxmarkersync_test.moc"
