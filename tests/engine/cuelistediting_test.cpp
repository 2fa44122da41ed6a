/*
 * Edits an Engine's cue list and compares everything the edit may touch: the returned flag, the
 * cues, the selected and the active index, the number of changed signals and lastError. Most tests
 * start from fill(), then place the indexes, attach the signal spy and make one call, so the spy
 * counts that call alone. The link and unlink tests write cue JSON by hand, because the merged cue
 * depends on the keys of its items, and they read the result back out of the same public array.
 * The last test adds a paused player, which blocks linking and unlinking but not moving or
 * removing.
 */
#include "engine/engine.h"
#include "testmain.h"

#include "app/i18n.h"
#include "mediafixtures.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Text that does not parse gives an empty object rather than an error, so a typo in one of the
// literals shows up later as missing keys.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// Cues c0..c(n-1) named C0.., each on its own audio file.
void fill(Engine& engine, int count)
{
    // Only the list is replaced. The selected and active index keep their values, so tests that
    // care about them set them after this call.
    engine.cues = QJsonArray();
    for (int index = 0; index < count; ++index) {
        engine.cues.append(QJsonObject { { "id", QStringLiteral("c%1").arg(index) },
                                         { "name", QStringLiteral("C%1").arg(index) },
                                         { "mediaPath", QStringLiteral("/media/c%1.wav").arg(index) } });
    }
}

// Condenses the list to its ids in order, such as "c0 c1 c2". An empty list gives an empty string,
// which the row that removes everything compares with.
QString order(const Engine& engine)
{
    QStringList ids;
    for (const QJsonValue& cue : engine.cues)
        ids << cue[QStringLiteral("id")].toString();
    return ids.join(QLatin1Char(' '));
}

// The German text is the lookup key for I18n::ui, so it has to match the engine's string to the
// letter. Being a function, it does the lookup at the time of the comparison.
QString linkRefused()
{
    return I18n::ui(QStringLiteral("Nur eigenständige Cues können verknüpft werden"));
}

} // namespace

// QTest pairs a slot with its data by the _data suffix and runs the slot once per row. Renaming
// one of a pair means renaming the other, or QFETCH finds no data. Each row builds its own Engine,
// so nothing carries over from one row to the next.
class CueListEditingTest : public QObject
{
    Q_OBJECT

private slots:
    void select_data();
    void select();
    void moveCues_data();
    void moveCues();
    void moveRefusals_data();
    void moveRefusals();
    void removeCues_data();
    void removeCues();
    void linkRefusals_data();
    void linkRefusals();
    void linkKeepsTheListAround();
    void linkVideoWithSurroundSound();
    void linkOrderDecidesPictureAndTracks();
    void unlinkRefusals();
    void unlinkRestoresTheItems();
    void refusedWhilePlaying();
};

// With three cues the valid indexes are 0 to 2. The refused rows expect 1, the selection that the
// test sets beforehand.
void CueListEditingTest::select_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("selected");
    QTest::newRow("first") << 0 << true << 0;
    QTest::newRow("last") << 2 << true << 2;
    QTest::newRow("below") << -1 << false << 1;
    QTest::newRow("count") << 3 << false << 1;
}

// Selecting never touches the active cue, which stays at 1 in every row. A refusal emits changed
// too, just as a success does, while lastError tells the two apart.
void CueListEditingTest::select()
{
    QFETCH(int, index);
    QFETCH(bool, ok);
    QFETCH(int, selected);
    Engine engine;
    fill(engine, 3);
    engine.selectedIndex = 1;
    engine.activeIndex = 1;
    QSignalSpy changed(&engine, &Engine::changed);
    QCOMPARE(engine.select(index), ok);
    QCOMPARE(engine.selectedIndex, selected);
    QCOMPARE(engine.activeIndex, 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(engine.lastError, ok ? QString() : I18n::ui(QStringLiteral("Cue index out of range")));
}

// The target is a gap in the list as it was before the move, from 0 to the cue count, and not the
// index where the cue ends up. Both indexes are expected to follow their cues, and -1 stays -1.
void CueListEditingTest::moveCues_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("active");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<int>("activeAfter");
    QTest::addColumn<int>("emissions");
    const QString unchanged = QStringLiteral("c0 c1 c2 c3 c4");
    // Target 3 is the gap before c3. Taking c0 out shifts that gap up by one, so c0 lands at index
    // 2 and the selection goes with it.
    QTest::newRow("first before row 3") << QStringList { "c0" } << 3 << 0 << -1 << "c1 c2 c0 c3 c4" << 2 << -1 << 1;
    QTest::newRow("first to the end") << QStringList { "c0" } << 5 << 0 << -1 << "c1 c2 c3 c4 c0" << 4 << -1 << 1;
    QTest::newRow("first to row 0 changes nothing") << QStringList { "c0" } << 0 << 0 << -1 << unchanged << 0 << -1 << 0;
    // Gaps 0 and 1 lie directly before and after c0, so both leave it where it is. Such a move
    // succeeds but emits nothing.
    QTest::newRow("first to row 1 changes nothing") << QStringList { "c0" } << 1 << 0 << -1 << unchanged << 0 << -1 << 0;
    // The block fills rows 1 and 2, and target 3 is the gap right behind it, so the order stays
    // the same.
    QTest::newRow("block onto itself") << QStringList { "c1", "c2" } << 3 << 1 << 2 << unchanged << 1 << 2 << 0;
    QTest::newRow("ids in reverse move in list order") << QStringList { "c3", "c1" } << 0 << -1 << -1 << "c1 c3 c0 c2 c4" << -1 << -1 << 1;
    // The cues left behind close up to c0 c2 c4, and the moved ones follow in list order. The
    // selected c3 goes from 3 to 4 and the active c1 from 1 to 3.
    QTest::newRow("spread cues gathered at the end") << QStringList { "c1", "c3" } << 5 << 3 << 1 << "c0 c2 c4 c1 c3" << 4 << 3 << 1;
    QTest::newRow("selection and active follow their cues") << QStringList { "c4" } << 0 << 4 << 2 << "c4 c0 c1 c2 c3" << 0 << 3 << 1;
    // Neither index points at a moved cue here. c2 and c3 each move up by two because two cues
    // above them left, so 2 becomes 0 and 3 becomes 1.
    QTest::newRow("unmoved cues shift") << QStringList { "c0", "c1" } << 4 << 2 << 3 << "c2 c3 c0 c1 c4" << 0 << 1 << 1;
}

// All rows of this table are accepted moves, including those that change nothing. The emission
// count is what separates a real move from one without effect.
void CueListEditingTest::moveCues()
{
    QFETCH(QStringList, ids);
    QFETCH(int, target);
    QFETCH(int, selected);
    QFETCH(int, active);
    QFETCH(QString, expected);
    QFETCH(int, selectedAfter);
    QFETCH(int, activeAfter);
    QFETCH(int, emissions);
    Engine engine;
    fill(engine, 5);
    engine.selectedIndex = selected;
    engine.activeIndex = active;
    QSignalSpy changed(&engine, &Engine::changed);
    QVERIFY(engine.moveCues(ids, target));
    QCOMPARE(order(engine), expected);
    QCOMPARE(engine.selectedIndex, selectedAfter);
    QCOMPARE(engine.activeIndex, activeAfter);
    QCOMPARE(changed.count(), emissions);
    QVERIFY(engine.lastError.isEmpty());
}

// Five cues allow targets 0 to 5, so 6 is the first one past the end. Several rows pair a bad id
// with the valid c1 to show that one bad id refuses the whole move.
void CueListEditingTest::moveRefusals_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("target");
    QTest::newRow("no ids") << QStringList {} << 0;
    QTest::newRow("target below 0") << QStringList { "c1" } << -1;
    QTest::newRow("target past the end") << QStringList { "c1" } << 6;
    QTest::newRow("empty id") << QStringList { "c1", "" } << 0;
    QTest::newRow("repeated id") << QStringList { "c1", "c1" } << 0;
    QTest::newRow("unknown id") << QStringList { "c1", "zz" } << 0;
    // An id has to name exactly one cue. The test gives this one to two cues, so it cannot tell
    // which of them to move.
    QTest::newRow("id shared by two cues") << QStringList { "twin" } << 0;
}

void CueListEditingTest::moveRefusals()
{
    QFETCH(QStringList, ids);
    QFETCH(int, target);
    Engine engine;
    fill(engine, 5);
    // Both of the last two cues become copies of c4 with the new id, making the list c0 c1 c2 twin
    // twin. The other rows do not use c3 or c4, so they are unaffected.
    QJsonObject twin = engine.cues.at(4).toObject();
    twin.insert(QStringLiteral("id"), QStringLiteral("twin"));
    engine.cues.replace(3, twin);
    engine.cues.replace(4, twin);
    engine.selectedIndex = 2;
    const QJsonArray before = engine.cues;
    QSignalSpy changed(&engine, &Engine::changed);
    QVERIFY(!engine.moveCues(ids, target));
    QCOMPARE(engine.lastError, I18n::ui(QStringLiteral("Ungültige Cue-Auswahl")));
    QCOMPARE(engine.cues, before);
    QCOMPARE(engine.selectedIndex, 2);
    // A refused move emits changed once, unlike an accepted move without effect, which emits
    // nothing.
    QCOMPARE(changed.count(), 1);
}

// The selection starts at 3. After a removal it sits at the lowest removed index, or on the last
// cue left if that index is now past the end. The active index follows its cue and becomes -1 when
// that cue is removed.
void CueListEditingTest::removeCues_data()
{
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<int>("active");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<int>("activeAfter");
    const QString all = QStringLiteral("c0 c1 c2 c3 c4");
    // An empty index list counts as success and still does something: the selection jumps from 3
    // to 0, and changed is emitted.
    QTest::newRow("nothing selects the first") << QList<int> {} << -1 << true << all << 0 << -1;
    QTest::newRow("below the list") << QList<int> { -1 } << -1 << false << all << 3 << -1;
    QTest::newRow("past the list") << QList<int> { 5 } << -1 << false << all << 3 << -1;
    // Index 0 is valid, but nothing is removed because 9 is not. The indexes are accepted or
    // refused as a whole.
    QTest::newRow("one bad index refuses all") << QList<int> { 0, 9 } << -1 << false << all << 3 << -1;
    // The lowest removed index is 3, but only indexes 0 to 2 remain, so the selection ends at 2.
    // The order in which the indexes are given does not matter.
    QTest::newRow("last two of five") << QList<int> { 4, 3 } << -1 << true << "c0 c1 c2" << 2 << -1;
    // One cue above the active one goes away, so the active index drops from 2 to 1 and still
    // means c2.
    QTest::newRow("above the active cue") << QList<int> { 0 } << 2 << true << "c1 c2 c3 c4" << 0 << 1;
    QTest::newRow("below the active cue") << QList<int> { 4 } << 2 << true << "c0 c1 c2 c3" << 3 << 2;
    QTest::newRow("the active cue") << QList<int> { 2 } << 2 << true << "c0 c1 c3 c4" << 2 << -1;
    // The repeated 4 counts once. Removing it twice would take c3 as well, or run past the end of
    // the shortened list.
    QTest::newRow("duplicates") << QList<int> { 4, 0, 4 } << -1 << true << "c1 c2 c3" << 0 << -1;
    // With no cue left, both indexes have to be -1.
    QTest::newRow("everything") << QList<int> { 0, 1, 2, 3, 4 } << 1 << true << "" << -1 << -1;
}

// Each row expects exactly one changed signal, however many cues go and whether or not the call is
// accepted.
void CueListEditingTest::removeCues()
{
    QFETCH(QList<int>, indexes);
    QFETCH(int, active);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    QFETCH(int, selectedAfter);
    QFETCH(int, activeAfter);
    Engine engine;
    fill(engine, 5);
    engine.selectedIndex = 3;
    engine.activeIndex = active;
    QSignalSpy changed(&engine, &Engine::changed);
    QCOMPARE(engine.removeCues(indexes), ok);
    QCOMPARE(order(engine), expected);
    QCOMPARE(engine.selectedIndex, selectedAfter);
    QCOMPARE(engine.activeIndex, activeAfter);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(engine.lastError, ok ? QString() : I18n::ui(QStringLiteral("Ungültige Cue-Auswahl")));
}

// The number of different indexes decides first, so the same cue twice is too few. An index
// outside the list gets the same message as a cue that is already linked, not one about the range.
void CueListEditingTest::linkRefusals_data()
{
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<QString>("message");
    const QString tooFew = I18n::ui(QStringLiteral("Mindestens zwei Cues auswählen"));
    QTest::newRow("none") << QList<int> {} << tooFew;
    QTest::newRow("one") << QList<int> { 1 } << tooFew;
    QTest::newRow("the same twice") << QList<int> { 3, 3 } << tooFew;
    QTest::newRow("outside the list") << QList<int> { 1, 7 } << linkRefused();
    QTest::newRow("negative") << QList<int> { -1, 1 } << linkRefused();
    QTest::newRow("a linked cue") << QList<int> { 0, 2 } << linkRefused();
}

void CueListEditingTest::linkRefusals()
{
    QFETCH(QList<int>, indexes);
    QFETCH(QString, message);
    Engine engine;
    fill(engine, 4);
    // The flag alone makes cue 2 count as linked here, as it has no linkedItems. Linked cues
    // cannot be nested in another link.
    QJsonObject linked = engine.cues.at(2).toObject();
    linked.insert(QStringLiteral("linked"), true);
    engine.cues.replace(2, linked);
    const QJsonArray before = engine.cues;
    QSignalSpy changed(&engine, &Engine::changed);
    QVERIFY(!engine.linkCues(indexes));
    QCOMPARE(engine.lastError, message);
    QCOMPARE(engine.cues, before);
    QCOMPARE(changed.count(), 1);
}

void CueListEditingTest::linkKeepsTheListAround()
{
    Engine engine;
    fill(engine, 6);
    engine.activeIndex = 5;
    // A "linked" value that is not a bool does not count as linked.
    QJsonObject odd = engine.cues.at(4).toObject();
    odd.insert(QStringLiteral("linked"), QStringLiteral("true"));
    engine.cues.replace(4, odd);
    QSignalSpy changed(&engine, &Engine::changed);
    // The indexes are given in descending order on purpose. The items are still taken in list
    // order, which gives the name "C1 + C4", and the new cue takes the lowest index, 1.
    QVERIFY(engine.linkCues({ 4, 1 }));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(engine.cues.size(), 5);
    const QJsonObject linked = engine.cues.at(1).toObject();
    QCOMPARE(linked[QStringLiteral("name")].toString(), QStringLiteral("C1 + C4"));
    // Cutting the generated id out of "c0 <id> c2 c3 c5" leaves the blanks on both sides of it,
    // hence the two spaces. They also prove that the new cue sits between c0 and c2.
    QCOMPARE(order(engine).remove(linked[QStringLiteral("id")].toString()), QStringLiteral("c0  c2 c3 c5"));
    QCOMPARE(engine.selectedIndex, 1);
    // The active cue c5 was not part of the link, yet the active index is cleared instead of moved
    // to 4.
    QCOMPARE(engine.activeIndex, -1);
    // A UUID written without braces has 36 characters. Track ids keep the braces and have 38.
    QCOMPARE(linked[QStringLiteral("id")].toString().size(), 36);
}

void CueListEditingTest::linkVideoWithSurroundSound()
{
    Engine engine;
    engine.cues = QJsonArray {
        object(R"({"id": "v", "name": "V", "mediaPath": "/m/v.mov", "audioMode": "Stereo", "durationMs": 4000,
                   "videoLayout": {"scale": 0.5}, "tracks": {"video": {"inMs": 5}}, "markers": [{"positionMs": 1}],
                   "midiMarkers": [{"positionMs": 2}], "gainDb": -3, "audioDevice": "dev1", "endAction": "Loop",
                   "futureKey": 9})"),
        object(R"({"id": "a", "name": "A", "mediaPath": "/m/a.wav", "audioMode": "5.1", "durationMs": 6000,
                   "markers": [{"positionMs": 3}], "gainDb": -6})"),
    };
    // Saved before linking, because the linked cue has to carry its items unchanged for a later
    // unlink.
    const QJsonArray items = engine.cues;
    QVERIFY(engine.linkCues({ 0, 1 }));
    const QJsonObject cue = engine.cues.at(0).toObject();
    QCOMPARE(cue[QStringLiteral("name")].toString(), QStringLiteral("V + A"));
    // The widest mode wins even when it comes from the second cue, while the picture and most
    // other keys come from the first.
    QCOMPARE(cue[QStringLiteral("audioMode")].toString(), QStringLiteral("5.1"));
    QCOMPARE(cue[QStringLiteral("mediaPath")].toString(), QStringLiteral("/m/v.mov"));
    QCOMPARE(cue[QStringLiteral("videoLayout")], QJsonValue(object(R"({"scale": 0.5})")));
    // The longer item sets the length: the larger of 4000 and 6000.
    QCOMPARE(cue[QStringLiteral("durationMs")].toInt(), 6000);
    // The linked cue starts at 0 dB because the items' gains go to their audio tracks, as the -3
    // and -6 below show.
    QCOMPARE(cue[QStringLiteral("gainDb")].toDouble(), 0.0);
    QCOMPARE(cue[QStringLiteral("linked")], QJsonValue(true));
    QCOMPARE(cue[QStringLiteral("linkedItems")].toArray(), items);
    // Markers of all items are gathered, one from each cue. Only the first cue has a MIDI marker,
    // so that list stays at one.
    QCOMPARE(cue[QStringLiteral("markers")].toArray().size(), 2);
    QCOMPARE(cue[QStringLiteral("midiMarkers")].toArray().size(), 1);
    QCOMPARE(cue[QStringLiteral("endAction")].toString(), QStringLiteral("Loop"));
    // Keys that linking does not handle itself are carried over from the first cue.
    QCOMPARE(cue[QStringLiteral("futureKey")].toInt(), 9);

    const QJsonArray tracks = cue[QStringLiteral("mediaTracks")].toArray();
    QCOMPARE(tracks.size(), 3);
    // A video file yields two tracks, one for the picture and one for its sound, followed by the
    // single track of the audio file.
    const QStringList kinds { "video", "audio", "audio" };
    const QStringList paths { "/m/v.mov", "/m/v.mov", "/m/a.wav" };
    for (int index = 0; index < 3; ++index) {
        const QJsonObject track = tracks.at(index).toObject();
        QCOMPARE(track[QStringLiteral("kind")].toString(), kinds.at(index));
        QCOMPARE(track[QStringLiteral("mediaPath")].toString(), paths.at(index));
        QVERIFY(track[QStringLiteral("id")].toString().startsWith(QLatin1Char('{')));
        QCOMPARE(track[QStringLiteral("id")].toString().size(), 38);
    }
    QCOMPARE(tracks.at(0)[QStringLiteral("settings")], QJsonValue(object(R"({"inMs": 5})")));
    // The item has settings for video only. A missing key would read as Undefined, which is not
    // equal to Null, so the key has to be there with a null value.
    QCOMPARE(tracks.at(1)[QStringLiteral("settings")], QJsonValue(QJsonValue::Null));
    QCOMPARE(tracks.at(1)[QStringLiteral("sourceCueId")].toString(), QStringLiteral("v"));
    QCOMPARE(tracks.at(1)[QStringLiteral("sourceDurationMs")].toInt(), 4000);
    QCOMPARE(tracks.at(1)[QStringLiteral("gainDb")].toDouble(), -3.0);
    QCOMPARE(tracks.at(1)[QStringLiteral("audioDevice")].toString(), QStringLiteral("dev1"));
    QCOMPARE(tracks.at(2)[QStringLiteral("audioDevice")], QJsonValue(QJsonValue::Null));
    QCOMPARE(tracks.at(2)[QStringLiteral("gainDb")].toDouble(), -6.0);
}

void CueListEditingTest::linkOrderDecidesPictureAndTracks()
{
    Engine engine;
    engine.projectPath = QStringLiteral("/shows/Show.lumorin");
    // Audio first: the picture still comes from the first visual item; the lowest cue keeps
    // its other keys, and a relative path becomes absolute on the tracks.
    engine.cues = QJsonArray {
        object(R"({"id": "a", "name": "A", "mediaPath": "sound/a.wav", "videoLayout": {"x": 1}, "outputId": "o1"})"),
        object(R"({"id": "s", "name": "S", "mediaPath": "/m/still.PNG", "durationMs": 10000,
                   "mediaTracks": [{"id": "{img}", "kind": "video", "mediaPath": "/m/still.PNG", "gainDb": 4}]})"),
        object(R"({"id": "b", "name": "B", "mediaPath": "/m/b.wav", "audioMode": "5.1"})"),
        object(R"({"id": "c", "name": "C", "mediaPath": "/m/c.wav", "audioMode": "7.1"})"),
    };
    QVERIFY(engine.linkCues({ 0, 1 }));
    QJsonObject cue = engine.cues.at(0).toObject();
    QCOMPARE(cue[QStringLiteral("mediaPath")].toString(), QStringLiteral("/m/still.PNG"));
    // The layout belonged to the audio cue. As the picture now comes from the still, which has no
    // layout, the key has to go rather than apply to the wrong picture.
    QVERIFY(!cue.contains(QStringLiteral("videoLayout")));
    QCOMPARE(cue[QStringLiteral("outputId")].toString(), QStringLiteral("o1"));
    QJsonArray tracks = cue[QStringLiteral("mediaTracks")].toArray();
    QCOMPARE(tracks.size(), 2);
    // Relative paths are resolved against the folder of projectPath, so "sound/a.wav" beside
    // "/shows/Show.lumorin" becomes "/shows/sound/a.wav".
    QCOMPARE(tracks.at(0)[QStringLiteral("mediaPath")].toString(), QStringLiteral("/shows/sound/a.wav"));
    QCOMPARE(tracks.at(1)[QStringLiteral("id")].toString(), QStringLiteral("{img}"));
    // The still brings its own track, which keeps its id but not its gain of 4. The cue itself has
    // no gainDb, so the value ends up null.
    QCOMPARE(tracks.at(1)[QStringLiteral("gainDb")], QJsonValue(QJsonValue::Null));
    QCOMPARE(cue[QStringLiteral("durationMs")].toInt(), 10000);

    // Two sound cues: the first one's path stays, the widest mode wins.
    QVERIFY(engine.linkCues({ 1, 2 }));
    cue = engine.cues.at(1).toObject();
    QCOMPARE(cue[QStringLiteral("mediaPath")].toString(), QStringLiteral("/m/b.wav"));
    QCOMPARE(cue[QStringLiteral("audioMode")].toString(), QStringLiteral("7.1"));
    // Neither sound cue states a duration, and the result is 0 rather than a missing length or a
    // guess.
    QCOMPARE(cue[QStringLiteral("durationMs")].toInt(), 0);
}

void CueListEditingTest::unlinkRefusals()
{
    Engine engine;
    fill(engine, 2);
    // This cue has the flag but no items to restore, so it is refused like cue 0, which is not
    // linked at all.
    engine.cues.replace(1, object(R"({"id": "l", "linked": true, "linkedItems": []})"));
    // With two cues, 2 is the first index past the end. It and -1 are reported as no selection,
    // which differs from the message for an existing cue that cannot be unlinked.
    QVERIFY(!engine.unlinkCue(2));
    QCOMPARE(engine.lastError, I18n::ui(QStringLiteral("Kein Cue ausgewählt")));
    QVERIFY(!engine.unlinkCue(-1));
    QCOMPARE(engine.lastError, I18n::ui(QStringLiteral("Kein Cue ausgewählt")));
    QVERIFY(!engine.unlinkCue(0));
    QCOMPARE(engine.lastError, I18n::ui(QStringLiteral("Kein auflösbarer Linked Cue")));
    QVERIFY(!engine.unlinkCue(1));
    QCOMPARE(engine.lastError, I18n::ui(QStringLiteral("Kein auflösbarer Linked Cue")));
    QCOMPARE(engine.cues.size(), 2);
}

void CueListEditingTest::unlinkRestoresTheItems()
{
    Engine engine;
    engine.projectPath = QStringLiteral("/shows/Show.lumorin");
    fill(engine, 5);
    // The relative path stands both in the cue and in its own track, so that the checks at the end
    // can tell whether both are updated.
    QJsonObject still = object(R"({"id": "c4", "name": "C4", "mediaPath": "img/s.png",
                                   "mediaTracks": [{"id": "{img}", "kind": "video", "mediaPath": "img/s.png"}]})");
    engine.cues.replace(4, still);
    QJsonObject relative = engine.cues.at(3).toObject();
    relative.insert(QStringLiteral("mediaPath"), QStringLiteral("c3.wav"));
    relative.insert(QStringLiteral("gainDb"), -9);
    engine.cues.replace(3, relative);
    const QJsonArray before = engine.cues;
    QVERIFY(engine.linkCues({ 2, 3, 4 }));

    // Edits to the linked cue stay with it; a track moved elsewhere (as collecting does) takes
    // its item along.
    QJsonObject linked = engine.cues.at(2).toObject();
    // This gain must not reach the items. c3 has to come back with its own -9.
    linked.insert(QStringLiteral("gainDb"), -20);
    QJsonArray tracks = linked[QStringLiteral("mediaTracks")].toArray();
    QJsonObject image = tracks.last().toObject();
    // Tracks follow the order of the items, so the last one belongs to c4. Its kept id confirms
    // that the right track is edited below.
    QCOMPARE(image[QStringLiteral("id")].toString(), QStringLiteral("{img}"));
    image.insert(QStringLiteral("mediaPath"), QStringLiteral("/collected/Media/s.png"));
    tracks.replace(tracks.size() - 1, image);
    linked.insert(QStringLiteral("mediaTracks"), tracks);
    engine.cues.replace(2, linked);
    // Linking has already cleared the active index, so it is set again to show that unlinking
    // clears it as well, even for a cue outside the link.
    engine.activeIndex = 0;

    QSignalSpy changed(&engine, &Engine::changed);
    QVERIFY(engine.unlinkCue(2));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(order(engine), QStringLiteral("c0 c1 c2 c3 c4"));
    // The three items return at index 2, where the linked cue stood, and the first of them is
    // selected.
    QCOMPARE(engine.selectedIndex, 2);
    QCOMPARE(engine.activeIndex, -1);
    QCOMPARE(engine.cues.at(2), before.at(2));
    QJsonObject expected = before.at(3).toObject();
    // The one expected difference in c3 is its path, which comes back absolute. Comparing the
    // whole object also shows that the gain of -20 was not passed on.
    expected.insert(QStringLiteral("mediaPath"), QStringLiteral("/shows/c3.wav"));
    QCOMPARE(engine.cues.at(3).toObject(), expected);
    const QJsonObject restored = engine.cues.at(4).toObject();
    QCOMPARE(restored[QStringLiteral("mediaPath")].toString(), QStringLiteral("/collected/Media/s.png"));
    QCOMPARE(restored[QStringLiteral("mediaTracks")].toArray().at(0)[QStringLiteral("mediaPath")].toString(),
             QStringLiteral("/collected/Media/s.png"));
}

void CueListEditingTest::refusedWhilePlaying()
{
    QTemporaryDir dir;
    const QString tone = MediaFixtures::audioOnly(QDir(dir.path()), QStringLiteral("tone.wav"), 5);
    // An empty path means the tone could not be made, and the player would then never reach the
    // paused state.
    QVERIFY(!tone.isEmpty());
    Engine engine;
    fill(engine, 3);
    // The one item makes this cue fit for unlinking, so playback is the sole reason for the
    // refusal below, and the same cue can be unlinked at the end.
    engine.cues.replace(2, object(R"({"id": "l", "linked": true, "linkedItems": [{"id": "x", "mediaPath": "/m/x.wav"}]})"));
    engine.audioOutput.muted = true;
    engine.player.setAudioOutput(engine.audioOutput);
    engine.player.setSource(QUrl::fromLocalFile(tone));
    engine.player.play();
    engine.player.pause();
    // Paused counts as playing for these checks. The state may change with a delay, so the macro
    // runs the event loop until it is reached.
    QTRY_COMPARE(engine.player.playbackState(), QMediaPlayer::PausedState);
    const QJsonArray before = engine.cues;
    QVERIFY(!engine.linkCues({ 0, 1 }));
    QCOMPARE(engine.lastError, I18n::ui(QStringLiteral("Vor Link bitte Wiedergabe stoppen")));
    // An earlier check decides first.
    QVERIFY(!engine.linkCues({ 0, 2 }));
    QCOMPARE(engine.lastError, linkRefused());
    QVERIFY(!engine.unlinkCue(2));
    QCOMPARE(engine.lastError, I18n::ui(QStringLiteral("Vor Unlink bitte Wiedergabe stoppen")));
    QCOMPARE(engine.cues, before);
    // Removing and reordering go on during playback.
    QVERIFY(engine.moveCues({ QStringLiteral("c0") }, 2));
    QVERIFY(engine.removeCues({ 0 }));
    QCOMPARE(order(engine), QStringLiteral("c0 l"));
    engine.player.stop();
    // Unlinking is refused until the player has really stopped, so the test waits for that state
    // first.
    QTRY_COMPARE(engine.player.playbackState(), QMediaPlayer::StoppedState);
    QVERIFY(engine.unlinkCue(1));
}

LUMORIN_TEST_MAIN(CueListEditingTest)
#include "cuelistediting_test.moc"
