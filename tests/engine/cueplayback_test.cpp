/*
 * Checks how playback settings are worked out from a cue's JSON record: start and end, what
 * follows, waits, loop count, crossfade, gain at a position and channel count. Each table row
 * holds a record as text, which record() parses and the test passes straight to the function, with
 * no engine or player involved. Two rules recur throughout: a value of the wrong JSON type counts
 * as missing, and some numbers are pulled into a fixed range while others are passed on as they
 * are. The crossfade depends on the loop setting and on the in and out points, so its rows cover
 * how those work together.
 */
#include "engine/cueplayback.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Text that does not parse becomes an empty object and so behaves like the bare cue below. A
// broken literal in a row that expects the defaults would go unnoticed.
QJsonObject record(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

class CuePlaybackTest : public QObject
{
    Q_OBJECT

private slots:
    void bareCue();
    void inPoint_data();
    void inPoint();
    void outPoint_data();
    void outPoint();
    void endAction_data();
    void endAction();
    void delays_data();
    void delays();
    void playCount_data();
    void playCount();
    void crossfade_data();
    void crossfade();
    void gain_data();
    void gain();
    void channels_data();
    void channels();
};

// Pins the defaults for a cue without any keys. The end is the media duration, and the cue counts
// as infinite although it does not loop, because that flag is read on its own.
void CuePlaybackTest::bareCue()
{
    const QJsonObject cue;
    QCOMPARE(CuePlayback::in(cue), 0);
    QCOMPARE(CuePlayback::out(cue, 12000), 12000);
    QCOMPARE(CuePlayback::after(cue), QStringLiteral("Stop"));
    QCOMPARE(CuePlayback::delay(cue, QStringLiteral("preWaitMs")), 0);
    QCOMPARE(CuePlayback::delay(cue, QStringLiteral("postWaitMs")), 0);
    QVERIFY(!CuePlayback::looping(cue));
    QVERIFY(CuePlayback::infinite(cue));
    QCOMPARE(CuePlayback::playCount(cue), 1);
    QCOMPARE(CuePlayback::crossfade(cue, 12000), 0);
    QCOMPARE(trackGainAt(cue, 500), 0.0);
}

void CuePlaybackTest::inPoint_data()
{
    QTest::addColumn<QString>("cue");
    // QTest checks the type of each value against its column, so the numbers are wrapped in
    // qint64. A plain 2000 would be an int and stop the test run.
    QTest::addColumn<qint64>("expected");
    // Of the two start values the later one counts, here the larger of 500 and 2000.
    QTest::newRow("timeline trim wins when later") << R"({"inMs": 500, "timelineInMs": 2000})" << qint64(2000);
    QTest::newRow("in point wins when later") << R"({"inMs": 3000, "timelineInMs": 2000})" << qint64(3000);
    QTest::newRow("fraction counts as missing") << R"({"inMs": 2.5})" << qint64(0);
    QTest::newRow("text counts as missing") << R"({"inMs": "700"})" << qint64(0);
    QTest::newRow("bool and null count as missing") << R"({"inMs": true, "timelineInMs": null})" << qint64(0);
    // JSON has one number type, so it is the value that counts and not the spelling: 1e3 is whole,
    // 2.5 is not.
    QTest::newRow("whole number written as 1e3") << R"({"inMs": 1e3})" << qint64(1000);
    // The larger of -40 and -80 is returned as it is, with no lower limit at 0.
    QTest::newRow("negative stays") << R"({"inMs": -40, "timelineInMs": -80})" << qint64(-40);
}

void CuePlaybackTest::inPoint()
{
    QFETCH(QString, cue);
    QFETCH(qint64, expected);
    QCOMPARE(CuePlayback::in(record(cue.toUtf8())), expected);
}

// An out point above 0 is used as given, otherwise the duration stands in. The timeline trim can
// then move the end earlier but never later.
void CuePlaybackTest::outPoint_data()
{
    QTest::addColumn<QString>("cue");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("zero means the end") << R"({"outMs": 0})" << qint64(12000) << qint64(12000);
    QTest::newRow("negative means the end") << R"({"outMs": -5})" << qint64(12000) << qint64(12000);
    QTest::newRow("timeline trim before out point") << R"({"outMs": 9000, "timelineOutMs": 7000})" << qint64(12000) << qint64(7000);
    QTest::newRow("timeline trim equal to out point") << R"({"outMs": 9000, "timelineOutMs": 9000})" << qint64(12000) << qint64(9000);
    QTest::newRow("timeline trim after out point") << R"({"outMs": 9000, "timelineOutMs": 15000})" << qint64(12000) << qint64(9000);
    QTest::newRow("timeline trim alone") << R"({"timelineOutMs": 4000})" << qint64(12000) << qint64(4000);
    // Without an out point the end is 12000, and a trim at 20000 lies behind it, so it has no
    // effect.
    QTest::newRow("timeline trim past the media") << R"({"timelineOutMs": 20000})" << qint64(12000) << qint64(12000);
    // The duration is only a fallback and not a limit, so callers can get an end that lies behind
    // the media.
    QTest::newRow("out point past the media is kept") << R"({"outMs": 20000})" << qint64(12000) << qint64(20000);
    // The end may come before the start. The crossfade has to cope with that, as its own rows
    // show.
    QTest::newRow("in point is not looked at") << R"({"inMs": 9000, "outMs": 3000})" << qint64(12000) << qint64(3000);
    QTest::newRow("fraction out point counts as missing") << R"({"outMs": 2.5})" << qint64(12000) << qint64(12000);
}

void CuePlaybackTest::outPoint()
{
    QFETCH(QString, cue);
    QFETCH(qint64, duration);
    QFETCH(qint64, expected);
    QCOMPARE(CuePlayback::out(record(cue.toUtf8()), duration), expected);
}

// A looping cue takes what follows from loopEndAction, any other cue from endAction itself.
// Anything that is not a string falls back to "Stop".
void CuePlaybackTest::endAction_data()
{
    QTest::addColumn<QString>("cue");
    QTest::addColumn<bool>("looping");
    QTest::addColumn<QString>("after");
    QTest::newRow("missing") << "{}" << false << "Stop";
    // The comparison is case-sensitive, so this is not a loop, and the text is handed back
    // unchanged as the action.
    QTest::newRow("lower-case loop does not loop") << R"({"endAction": "loop"})" << false << "loop";
    QTest::newRow("loop without loop end action") << R"({"endAction": "Loop"})" << true << "Stop";
    QTest::newRow("loop with loop end action") << R"({"endAction": "Loop", "loopEndAction": "Play Next"})" << true << "Play Next";
    QTest::newRow("loop end action ignored when not looping") << R"({"endAction": "Play Next", "loopEndAction": "Stop"})" << false << "Play Next";
    QTest::newRow("not a string") << R"({"endAction": 3})" << false << "Stop";
    // An empty string is still a string, so the default does not step in.
    QTest::newRow("empty string stays empty") << R"({"endAction": ""})" << false << "";
    QTest::newRow("loop end action not a string") << R"({"endAction": "Loop", "loopEndAction": false})" << true << "Stop";
}

void CuePlaybackTest::endAction()
{
    QFETCH(QString, cue);
    QFETCH(bool, looping);
    QFETCH(QString, after);
    QCOMPARE(CuePlayback::looping(record(cue.toUtf8())), looping);
    QCOMPARE(CuePlayback::after(record(cue.toUtf8())), after);
}

// Waits are kept between 0 and one day, which is 24 * 60 * 60 * 1000 = 86400000 ms.
void CuePlaybackTest::delays_data()
{
    QTest::addColumn<QString>("cue");
    QTest::addColumn<qint64>("preWait");
    QTest::addColumn<qint64>("postWait");
    QTest::newRow("negative becomes zero") << R"({"preWaitMs": -5, "postWaitMs": -1})" << qint64(0) << qint64(0);
    QTest::newRow("above a day is capped") << R"({"preWaitMs": 90000000, "postWaitMs": 86400001})" << qint64(86400000) << qint64(86400000);
    QTest::newRow("exactly a day") << R"({"preWaitMs": 86400000})" << qint64(86400000) << qint64(0);
    QTest::newRow("in range") << R"({"preWaitMs": 1500, "postWaitMs": 250})" << qint64(1500) << qint64(250);
    QTest::newRow("fraction and text count as missing") << R"({"preWaitMs": 1.5, "postWaitMs": "9"})" << qint64(0) << qint64(0);
    // A number too large for a 64-bit integer is treated as missing and gives 0. It is not capped
    // to a day like 90000000 above.
    QTest::newRow("huge number counts as missing") << R"({"preWaitMs": 1e300})" << qint64(0) << qint64(0);
}

void CuePlaybackTest::delays()
{
    QFETCH(QString, cue);
    QFETCH(qint64, preWait);
    QFETCH(qint64, postWait);
    const QJsonObject object = record(cue.toUtf8());
    // Both waits are read from the same record, which shows that the key passed in decides which
    // value comes back.
    QCOMPARE(CuePlayback::delay(object, QStringLiteral("preWaitMs")), preWait);
    QCOMPARE(CuePlayback::delay(object, QStringLiteral("postWaitMs")), postWait);
}

// The count is kept between 1 and 1000000, and a missing one is 1. It is read independently of the
// infinite flag, so a cue can have both.
void CuePlaybackTest::playCount_data()
{
    QTest::addColumn<QString>("cue");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("infinite");
    QTest::newRow("zero becomes one") << R"({"loopPlayCount": 0})" << 1 << true;
    QTest::newRow("negative becomes one") << R"({"loopPlayCount": -3})" << 1 << true;
    QTest::newRow("capped at a million") << R"({"loopPlayCount": 5000000})" << 1000000 << true;
    QTest::newRow("beyond 32 bits capped") << R"({"loopPlayCount": 5000000000})" << 1000000 << true;
    QTest::newRow("fraction counts as missing") << R"({"loopPlayCount": 2.5})" << 1 << true;
    QTest::newRow("finite loop") << R"({"loopPlayCount": 4, "loopInfinite": false})" << 4 << false;
    // A number is not a bool, so 0 does not switch the flag off. Only a real false does, as in the
    // row above.
    QTest::newRow("infinite not a bool") << R"({"loopInfinite": 0})" << 1 << true;
}

void CuePlaybackTest::playCount()
{
    QFETCH(QString, cue);
    QFETCH(int, count);
    QFETCH(bool, infinite);
    QCOMPARE(CuePlayback::playCount(record(cue.toUtf8())), count);
    QCOMPARE(CuePlayback::infinite(record(cue.toUtf8())), infinite);
}

// The length is the smallest of the wanted crossfade, 1000 ms if none is given, and half the span
// between in and out point, rounded down and never below 0. It is 0 unless the cue loops and the
// crossfade is switched on with a real true.
void CuePlaybackTest::crossfade_data()
{
    QTest::addColumn<QString>("cue");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("not looping") << R"({"endAction": "Stop", "loopCrossfadeEnabled": true})" << qint64(10000) << qint64(0);
    QTest::newRow("not enabled") << R"({"endAction": "Loop"})" << qint64(10000) << qint64(0);
    QTest::newRow("enabled not a bool") << R"({"endAction": "Loop", "loopCrossfadeEnabled": 1})" << qint64(10000) << qint64(0);
    QTest::newRow("span of one") << R"({"endAction": "Loop", "loopCrossfadeEnabled": true, "outMs": 1})" << qint64(10000) << qint64(0);
    // Half of 3 rounds down to 1, and by the same rule a span of 1 leaves no crossfade.
    QTest::newRow("span of three") << R"({"endAction": "Loop", "loopCrossfadeEnabled": true, "outMs": 3})" << qint64(10000) << qint64(1);
    QTest::newRow("default length") << R"({"endAction": "Loop", "loopCrossfadeEnabled": true, "outMs": 10000})" << qint64(20000) << qint64(1000);
    // Half of the 1500 ms span is 750, which is less than the 1000 asked for.
    QTest::newRow("half the span") << R"({"endAction": "Loop", "loopCrossfadeEnabled": true, "outMs": 1500, "loopCrossfadeMs": 1000})" << qint64(20000) << qint64(750);
    QTest::newRow("negative length") << R"({"endAction": "Loop", "loopCrossfadeEnabled": true, "loopCrossfadeMs": -10})" << qint64(10000) << qint64(0);
    // Without an out point the span runs from 9000 to the duration of 10000. Half of that is 500,
    // less than the wanted 800.
    QTest::newRow("span from in point") << R"({"endAction": "Loop", "loopCrossfadeEnabled": true, "inMs": 9000, "loopCrossfadeMs": 800})" << qint64(10000) << qint64(500);
    // The span is 3000 - 9000 = -6000, and the result is held at 0 instead of going negative.
    QTest::newRow("in point past the out point") << R"({"endAction": "Loop", "loopCrossfadeEnabled": true, "inMs": 9000, "outMs": 3000})" << qint64(10000) << qint64(0);
    // Half of 4001 rounds down to 2000, which is below the 3000 asked for.
    QTest::newRow("from the duration") << R"({"endAction": "Loop", "loopCrossfadeEnabled": true, "loopCrossfadeMs": 3000})" << qint64(4001) << qint64(2000);
}

void CuePlaybackTest::crossfade()
{
    QFETCH(QString, cue);
    QFETCH(qint64, duration);
    QFETCH(qint64, expected);
    QCOMPARE(CuePlayback::crossfade(record(cue.toUtf8()), duration), expected);
}

// The gain runs in straight lines from point to point, in dB. Before the first point the line
// starts at position 0 with the cue's own gainDb, and behind the last point its level holds.
void CuePlaybackTest::gain_data()
{
    QTest::addColumn<QString>("cue");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<double>("expected");
    const char* ramp = R"({"gainDb": 0, "gainMarkers": [{"positionMs": 1000, "db": -6}]})";
    // Half of the way from 0 dB at 0 ms to -6 dB at 1000 ms gives -3.
    QTest::newRow("halfway to the first point") << ramp << qint64(500) << -3.0;
    QTest::newRow("at the first point") << ramp << qint64(1000) << -6.0;
    QTest::newRow("after the last point") << ramp << qint64(2000) << -6.0;
    QTest::newRow("before zero") << ramp << qint64(-100) << 0.0;
    QTest::newRow("no points") << R"({"gainDb": -4.5})" << qint64(300) << -4.5;
    QTest::newRow("markers not an array") << R"({"gainDb": -2, "gainMarkers": 7})" << qint64(300) << -2.0;
    QTest::newRow("gain not a number") << R"({"gainDb": "-6"})" << qint64(0) << 0.0;
    // A point at 0 replaces the cue gain as the starting level, and the next row shows that this
    // holds for earlier positions too.
    QTest::newRow("first point at zero wins at zero") << R"({"gainDb": 0, "gainMarkers": [{"positionMs": 0, "db": -12}]})" << qint64(0) << -12.0;
    QTest::newRow("first point at zero before zero") << R"({"gainDb": 0, "gainMarkers": [{"positionMs": 0, "db": -12}]})" << qint64(-50) << -12.0;
    const char* pair = R"({"gainDb": 0, "gainMarkers": [{"positionMs": 1000, "db": -6}, {"positionMs": 3000, "db": -10}]})";
    // 2000 lies halfway between 1000 and 3000, so the result is halfway between -6 and -10.
    QTest::newRow("between two points") << pair << qint64(2000) << -8.0;
    // Two points at the same position make a jump. The first one's level applies exactly at 1000
    // and the second one's from 1001 on, and no division by the zero distance may occur.
    const char* step = R"({"gainDb": 0, "gainMarkers": [{"positionMs": 0, "db": 0}, {"positionMs": 1000, "db": -6}, {"positionMs": 1000, "db": -20}]})";
    QTest::newRow("same position: first of the two at it") << step << qint64(1000) << -6.0;
    QTest::newRow("same position: second holds after it") << step << qint64(1001) << -20.0;
    // The first stored point at or behind 1500 is the one at 2000, so the line runs from 0 dB at 0
    // ms: -10 * 1500 / 2000 = -7.5. Sorted points would give -7 instead.
    QTest::newRow("stored order is used, not sorted") << R"({"gainDb": 0, "gainMarkers": [{"positionMs": 2000, "db": -10}, {"positionMs": 1000, "db": -4}]})" << qint64(1500) << -7.5;
    // Behind the last point a missing level means the cue gain, while the next row shows that the
    // same gap counts as 0 dB when the line leads up to the point: halfway from -10 to 0 is -5.
    QTest::newRow("last point without level holds the cue gain") << R"({"gainDb": -3, "gainMarkers": [{"positionMs": 100}]})" << qint64(500) << -3.0;
    QTest::newRow("point without level reads zero inside") << R"({"gainDb": -10, "gainMarkers": [{"positionMs": 1000}]})" << qint64(500) << -5.0;
    // The item directly before the point at 1000 is not an object, so the line starts from the cue
    // gain at 0 ms: halfway from -10 to -6 is -8. The earlier point at -500 is not used in its
    // place.
    QTest::newRow("non-object item is no previous point") << R"({"gainDb": -10, "gainMarkers": [{"positionMs": -500, "db": -2}, 5, {"positionMs": 1000, "db": -6}]})" << qint64(500) << -8.0;
}

void CuePlaybackTest::gain()
{
    QFETCH(QString, cue);
    QFETCH(qint64, position);
    QFETCH(double, expected);
    // QCOMPARE allows doubles a small relative tolerance, so interpolated values need not match to
    // the last bit.
    QCOMPARE(trackGainAt(record(cue.toUtf8()), position), expected);
}

// The digit after the dot counts as a channel too, so 7.1 means 8 and 5.1 means 6. Names are
// matched exactly, and whatever is not recognised is treated as stereo.
void CuePlaybackTest::channels_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("expected");
    QTest::newRow("7.1") << "7.1" << 8;
    QTest::newRow("5.1") << "5.1" << 6;
    QTest::newRow("Mono") << "Mono" << 1;
    QTest::newRow("mono is not Mono") << "mono" << 2;
    QTest::newRow("Stereo") << "Stereo" << 2;
    QTest::newRow("empty") << "" << 2;
}

void CuePlaybackTest::channels()
{
    QFETCH(QString, mode);
    QFETCH(int, expected);
    QCOMPARE(cueAudioChannels(mode), expected);
}

// No application object is created, so tests added here must not rely on an event loop.
QTEST_APPLESS_MAIN(CuePlaybackTest)
#include "cueplayback_test.moc"
