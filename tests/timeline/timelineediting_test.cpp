// Editing a cue on the multi-track timeline: the lanes an older cue gets, the lane order, the
// timeline length and bounds, tags, fades, sync, image resizing, gain points and added files,
// each written into cue 0 of the engine. And the edges an operator or a caller can reach: lane
// indexes from outside the lane list, an engine without a cue, fade drags past the trimmed span,
// fade drops whose payload is no fade key, and pointer edits that must store whole milliseconds.
#include "engine/engine.h"
#include "timeline/fadedrag.h"
#include "timeline/multitimeline.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>

namespace {

// Builds one lane record as it is stored in a cue. The media path names no existing file, so a
// test gives the lane its length through sourceDurationMs. Trims, fades and sync points belong in
// settings, in source time, while offsetMs stands beside them and says where source time 0 lies on
// the timeline.
QJsonObject lane(const QString& id, const QString& kind, qint64 sourceMs, const QJsonObject& settings = {}, qint64 offsetMs = 0)
{
    return QJsonObject { { "id", id }, { "kind", kind }, { "mediaPath", QStringLiteral("/nonexistent/%1.wav").arg(id) },
                         { "sourceDurationMs", sourceMs }, { "settings", settings }, { "offsetMs", offsetMs } };
}

// An image is a lane of kind video that carries imageDurationMs in place of sourceDurationMs. It
// therefore sorts and counts as a video lane.
QJsonObject imageLane(const QString& id, qint64 durationMs, qint64 offsetMs = 0)
{
    return QJsonObject { { "id", id }, { "kind", "video" }, { "mediaPath", QStringLiteral("/nonexistent/%1.png").arg(id) },
                         { "imageDurationMs", durationMs }, { "offsetMs", offsetMs }, { "settings", QJsonObject {} } };
}

// Replaces the whole cue list by writing the engine's fields directly, which emits no signal. Call
// it before the MultiTimeline is built: the constructor may add or reorder lanes, and the tests
// rely on that having happened once it returns.
void setCue(Engine& engine, const QJsonArray& lanes, qint64 durationMs = 10000)
{
    engine.cues = QJsonArray { QJsonObject { { "id", "cue" }, { "name", "Test" }, { "durationMs", durationMs }, { "mediaTracks", lanes } } };
    engine.selectedIndex = 0;
}

// Returns a copy taken at the time of the call, so a test must fetch again after an edit, and may
// keep an earlier result as its "before". A cue that is not there gives an empty array, because
// QJsonArray::at yields an undefined value outside its range.
QJsonArray lanesOf(const Engine& engine)
{
    return engine.cues.at(0).toObject().value(QStringLiteral("mediaTracks")).toArray();
}

// A key that was never written reads back as 0 through toInteger, so comparing with 0 does not
// tell a stored zero from a missing key.
QJsonObject settingsOf(const Engine& engine, int lane)
{
    return lanesOf(engine).at(lane).toObject().value(QStringLiteral("settings")).toObject();
}

// The cast drops a fraction of a millisecond, so this helper cannot show whether the stored offset
// is whole. pointerTimesAreWholeMilliseconds reads the raw double for that reason.
qint64 offsetOf(const Engine& engine, int lane)
{
    return qint64(lanesOf(engine).at(lane).toObject().value(QStringLiteral("offsetMs")).toDouble());
}

// Gives the lane ids in stored order, which is how the tests watch sorting and reordering.
QStringList idsOf(const Engine& engine)
{
    QStringList ids;
    for (const QJsonValue& value : lanesOf(engine))
        ids << value.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

// Plays a drag and drop without a window system. sendEvent returns only after the widget has
// handled the event, so the mime data and both events can live on the stack.
void drop(QWidget& target, QPointF at, const QString& format, const QByteArray& payload, bool* entered)
{
    QMimeData data;
    data.setData(format, payload);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    *entered = enter.isAccepted();
    // The drop is sent even when the enter event was refused, so the drop handler has to check the
    // payload by itself.
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &dropped);
}

using Action = std::function<void(MultiTimeline&, int)>;

} // namespace

// Each test builds its own Engine and a MultiTimeline on it, acts through methods or synthetic
// events, and then reads the JSON of the engine's cue. A slot ending in _data fills the table
// whose rows the slot of the same name runs through, one by one. Pixel positions in the pointer
// tests rest on one geometry: the lane area starts at x = 92 and ends 18 px before the right edge,
// so a width of 1110 leaves 1000 px and a width of 1000 leaves 890 px.
class TimelineEditingTest : public QObject
{
    Q_OBJECT

private slots:
    void olderCueGetsLanes_data();
    void olderCueGetsLanes();
    void videoLanesComeFirst();
    void length_data();
    void length();
    void bounds_data();
    void bounds();
    void tagsAndFades();
    void fadeTagsStayInsideTheTrimmedSpan_data();
    void fadeTagsStayInsideTheTrimmedSpan();
    void syncAlignsOnTheSelectedLane();
    void imageResize();
    void gainPoints();
    void addFilesTakesPlayableKinds();
    void laneIndexesFromOutsideChangeNothing_data();
    void laneIndexesFromOutsideChangeNothing();
    void engineWithoutCue();
    void fadeDropsTakeOnlyFadeKeys_data();
    void fadeDropsTakeOnlyFadeKeys();
    void pointerGestures();
    void fadeHandleDragIsClamped();
    void pointerTimesAreWholeMilliseconds();
};

// The upper-case extension checks that kinds are told apart regardless of case. The picture row
// still gets an audio lane, and that lane keeps the picture's path.
void TimelineEditingTest::olderCueGetsLanes_data()
{
    QTest::addColumn<QString>("mediaPath");
    QTest::addColumn<QStringList>("kinds");
    QTest::newRow("movie: video then audio") << "clip.mp4" << QStringList { "video", "audio" };
    QTest::newRow("sound: audio") << "song.WAV" << QStringList { "audio" };
    QTest::newRow("picture: audio only") << "still.png" << QStringList { "audio" };
}

// An older cue has one mediaPath and a tracks object but no mediaTracks. Constructing the timeline
// is enough to give it lanes; no other call is made before the checks.
void TimelineEditingTest::olderCueGetsLanes()
{
    QFETCH(QString, mediaPath);
    QFETCH(QStringList, kinds);
    Engine engine;
    // The relative media path is resolved against the folder of the project file, so the lanes are
    // expected to hold paths in the temp folder.
    engine.projectPath = QDir::temp().filePath(QStringLiteral("show.lumorin"));
    engine.cues = QJsonArray { QJsonObject { { "id", "cue" }, { "mediaPath", mediaPath },
                                             { "tracks", QJsonObject { { "audio", QJsonObject { { "inMs", 250 } } } } } } };
    // The spy is attached before the timeline exists, so a signal sent from its constructor would
    // be counted too.
    QSignalSpy changed(&engine, &Engine::changed);
    MultiTimeline timeline(engine);
    const QJsonArray lanes = lanesOf(engine);
    QCOMPARE(lanes.size(), kinds.size());
    QSet<QString> ids;
    for (int i = 0; i < lanes.size(); ++i) {
        const QJsonObject record = lanes.at(i).toObject();
        QCOMPARE(record.value(QStringLiteral("kind")).toString(), kinds.at(i));
        QCOMPARE(record.value(QStringLiteral("mediaPath")).toString(), QDir::temp().filePath(mediaPath));
        // New ids have the braced form of QUuid::toString. Collecting them in a set then proves
        // them distinct: two lanes with one id would leave the set smaller than the list.
        QVERIFY(record.value(QStringLiteral("id")).toString().startsWith(QLatin1Char('{')));
        ids.insert(record.value(QStringLiteral("id")).toString());
    }
    QCOMPARE(ids.size(), kinds.size());
    // The audio lane is the last one in each row, index 1 for the movie and 0 otherwise, and it
    // takes over the old audio settings.
    QCOMPARE(settingsOf(engine, lanes.size() - 1).value(QStringLiteral("inMs")).toInt(), 250);
    // The cue's own path stays relative, as it was written; only the lane records get the resolved
    // one.
    QCOMPARE(engine.cues.at(0).toObject().value(QStringLiteral("mediaPath")).toString(), mediaPath);
    // The cue is filled in silently: it now has lanes, yet no listener was told of a change.
    QCOMPARE(changed.count(), 0);
}

// Sorting happens on construction and keeps the order within a kind, so a1 stays before a2. Lane
// indexes passed to the timeline afterwards count in this sorted order, not in the order the cue
// was written.
void TimelineEditingTest::videoLanesComeFirst()
{
    Engine engine;
    setCue(engine, { lane("a1", "audio", 1000), lane("v", "video", 1000), lane("a2", "audio", 1000) });
    MultiTimeline timeline(engine);
    QCOMPARE(idsOf(engine), (QStringList { "v", "a1", "a2" }));
    // One toggle for the video lane; toggle, gain and gain point for each audio lane.
    QCOMPARE(timeline.laneControls().size(), 7);
}

// A lane ends at its offset plus its full source length, and the timeline reaches at least that
// far. A missing duration and a zero one differ: without durationMs an empty cue is 1000 ms long,
// while a stored 0 is raised to 1.
void TimelineEditingTest::length_data()
{
    QTest::addColumn<QJsonObject>("cue");
    QTest::addColumn<qint64>("length");
    QTest::newRow("nothing: one second") << QJsonObject { { "mediaTracks", QJsonArray {} } } << qint64(1000);
    QTest::newRow("zero duration: 1 ms") << QJsonObject { { "durationMs", 0 }, { "mediaTracks", QJsonArray {} } } << qint64(1);
    // 5000 + 10000 = 15000, which outweighs the cue's own 2000.
    QTest::newRow("an image 10 s from 5 s")
        << QJsonObject { { "durationMs", 2000 }, { "mediaTracks", QJsonArray { imageLane("i", 10000, 5000) } } } << qint64(15000);
    // Only 1000 ms of this source play, but the whole source stays on the timeline: 500 + 8000 =
    // 8500.
    QTest::newRow("trims do not shorten it")
        << QJsonObject { { "durationMs", 100 },
                         { "mediaTracks", QJsonArray { lane("a", "audio", 8000, { { "inMs", 1000 }, { "outMs", 2000 } }, 500) } } }
        << qint64(8500);
    // With neither sourceDurationMs nor imageDurationMs the lane borrows the cue's 3000, and its
    // offset of 1000 still counts on top.
    QTest::newRow("a source without length takes the cue's")
        << QJsonObject { { "durationMs", 3000 }, { "mediaTracks", QJsonArray { QJsonObject { { "kind", "audio" }, { "offsetMs", 1000 } } } } }
        << qint64(4000);
}

void TimelineEditingTest::length()
{
    QFETCH(QJsonObject, cue);
    QFETCH(qint64, length);
    Engine engine;
    engine.cues = QJsonArray { cue };
    MultiTimeline timeline(engine);
    QCOMPARE(timeline.length(), length);
}

// The cue is 10000 ms long and has no lanes. In is limited first, to 0..9999, then out to in +
// 1..10000, so at least 1 ms lies between them. Past the end, in 20000 becomes 9999, and out 5 is
// then lifted to 10000. With 4000 and 3000 the in bound wins and out moves to 4001.
void TimelineEditingTest::bounds_data()
{
    QTest::addColumn<qint64>("in");
    QTest::addColumn<qint64>("out");
    QTest::addColumn<qint64>("storedIn");
    QTest::addColumn<qint64>("storedOut");
    QTest::newRow("inside") << qint64(100) << qint64(900) << qint64(100) << qint64(900);
    QTest::newRow("past the end") << qint64(20000) << qint64(5) << qint64(9999) << qint64(10000);
    QTest::newRow("before the start") << qint64(-50) << qint64(-10) << qint64(0) << qint64(1);
    QTest::newRow("out before in") << qint64(4000) << qint64(3000) << qint64(4000) << qint64(4001);
}

void TimelineEditingTest::bounds()
{
    QFETCH(qint64, in);
    QFETCH(qint64, out);
    QFETCH(qint64, storedIn);
    QFETCH(qint64, storedOut);
    Engine engine;
    setCue(engine, {});
    MultiTimeline timeline(engine);
    // Attached after construction so that only setBounds is counted; both bounds are stored under
    // a single signal.
    QSignalSpy changed(&engine, &Engine::changed);
    timeline.setBounds(in, out);
    const QJsonObject cue = engine.cues.at(0).toObject();
    QCOMPARE(cue.value(QStringLiteral("timelineInMs")).toInteger(), storedIn);
    QCOMPARE(cue.value(QStringLiteral("timelineOutMs")).toInteger(), storedOut);
    QCOMPARE(timeline.timelineIn(), storedIn);
    QCOMPARE(timeline.timelineOut(), storedOut);
    QCOMPARE(changed.count(), 1);
}

// Lane 0 is selected from the start. A tag stores the playhead in the source time of the selected
// lane, and setFade gives a fade of 1000 ms, cut to the trimmed span but not below 1 ms.
void TimelineEditingTest::tagsAndFades()
{
    Engine engine;
    setCue(engine, { lane("a", "audio", 10000), lane("b", "audio", 5000, {}, 1000), lane("c", "audio", 5000) });
    MultiTimeline timeline(engine);
    timeline.setPlayheadMs(2000);
    timeline.tag(QStringLiteral("inMs"));
    timeline.setPlayheadMs(8000);
    timeline.tag(QStringLiteral("outMs"));
    // True sets the fade-in, false the fade-out. The span is 8000 - 2000 = 6000, so both get the
    // full 1000.
    timeline.setFade(true);
    timeline.setFade(false);
    QCOMPARE(settingsOf(engine, 0).value(QStringLiteral("inMs")).toInteger(), 2000);
    QCOMPARE(settingsOf(engine, 0).value(QStringLiteral("outMs")).toInteger(), 8000);
    QCOMPARE(settingsOf(engine, 0).value(QStringLiteral("fadeInMs")).toInteger(), 1000);
    QCOMPARE(settingsOf(engine, 0).value(QStringLiteral("fadeOutMs")).toInteger(), 1000);

    // In source time: the lane starts 1 s into the timeline; a 300 ms span gets a 300 ms fade.
    timeline.setSelectedLane(1);
    // The lane's offset of 1000 is taken off: 1500 is stored as 500, and 1800 further down as 800.
    timeline.setPlayheadMs(1500);
    timeline.tag(QStringLiteral("inMs"));
    timeline.setPlayheadMs(1800);
    timeline.tag(QStringLiteral("outMs"));
    timeline.setFade(true);
    QCOMPARE(settingsOf(engine, 1).value(QStringLiteral("inMs")).toInteger(), 500);
    QCOMPARE(settingsOf(engine, 1).value(QStringLiteral("outMs")).toInteger(), 800);
    QCOMPARE(settingsOf(engine, 1).value(QStringLiteral("fadeInMs")).toInteger(), 300);

    // In at the very end of a 5 s source: the fade is 1 ms.
    timeline.setSelectedLane(2);
    // This lane has no out point, so its span ends with the source at 5000 and nothing is left for
    // a fade.
    timeline.setPlayheadMs(5000);
    timeline.tag(QStringLiteral("inMs"));
    timeline.setFade(false);
    QCOMPARE(settingsOf(engine, 2).value(QStringLiteral("fadeOutMs")).toInteger(), 1);
}

// The tagged time is taken as the length of the fade itself, not as a distance from the in point:
// a playhead at 1200 stores 1200 although in is 1000. The limit is out - in = 4000 - 1000 = 3000,
// and the lower end is 0.
void TimelineEditingTest::fadeTagsStayInsideTheTrimmedSpan_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("playhead");
    QTest::addColumn<qint64>("stored");
    QTest::newRow("fade in within the span") << "fadeInMs" << qint64(1200) << qint64(1200);
    QTest::newRow("fade in longer than the span") << "fadeInMs" << qint64(9000) << qint64(3000);
    QTest::newRow("fade out longer than the span") << "fadeOutMs" << qint64(3001) << qint64(3000);
    QTest::newRow("negative fade") << "fadeOutMs" << qint64(-40) << qint64(0);
}

// A fade that outlasts the part of the source that plays would start before the in point or
// end after the out point; the stored length keeps within in..out.
void TimelineEditingTest::fadeTagsStayInsideTheTrimmedSpan()
{
    QFETCH(QString, key);
    QFETCH(qint64, playhead);
    QFETCH(qint64, stored);
    Engine engine;
    setCue(engine, { lane("a", "audio", 10000, { { "inMs", 1000 }, { "outMs", 4000 } }) });
    MultiTimeline timeline(engine);
    timeline.setPlayheadMs(playhead);
    timeline.tag(key);
    QCOMPARE(settingsOf(engine, 0).value(key).toInteger(), stored);
}

// Sync points sit at 500 in lane 1 and 700 in lane 2. With lane 2 selected, lane 1 moves to 200
// and the rest stay. With lane 1 selected, lane 2 would land at -200; offsets may not be negative,
// so all three lanes move right by 200, giving 200, 200 and 0.
void TimelineEditingTest::syncAlignsOnTheSelectedLane()
{
    for (int selected : { 2, 1 }) {
        Engine engine;
        setCue(engine, { lane("a", "audio", 5000), lane("b", "audio", 5000), lane("c", "audio", 5000) });
        MultiTimeline timeline(engine);
        // syncTracks needs sync points in two lanes. It returns false here with none, and again
        // below with only one.
        QVERIFY(!timeline.syncTracks());
        timeline.setSelectedLane(1);
        timeline.setPlayheadMs(500);
        timeline.tag(QStringLiteral("syncMs"));
        QVERIFY(!timeline.syncTracks());
        timeline.setSelectedLane(2);
        timeline.setPlayheadMs(700);
        timeline.tag(QStringLiteral("syncMs"));
        timeline.setSelectedLane(selected);
        QVERIFY(timeline.syncTracks());
        QCOMPARE(offsetOf(engine, 1), 200);
        QCOMPARE(offsetOf(engine, 2), 0);
        // The lane without a sync point moves along only when the others had to move right.
        QCOMPARE(offsetOf(engine, 0), selected == 1 ? 200 : 0);
    }
}

// resizeImage takes the lane, the new offset and the new length. It keeps the lane's out point and
// the cue's duration in step with the image.
void TimelineEditingTest::imageResize()
{
    Engine engine;
    setCue(engine, { imageLane("i", 10000), lane("a", "audio", 2000) });
    MultiTimeline timeline(engine);
    timeline.resizeImage(0, 0, 3200);
    QCOMPARE(timeline.sourceLength(0), 3200);
    QCOMPARE(settingsOf(engine, 0).value(QStringLiteral("outMs")).toInteger(), 3200);
    // The cue shrinks from 10000 to 3200, the end of the image; the audio lane ends earlier, at
    // 2000.
    QCOMPARE(engine.cues.at(0).toObject().value(QStringLiteral("durationMs")).toInteger(), 3200);
    // Both values are limited: the offset of -50 becomes 0, and the length of 20 is raised to the
    // minimum of 100.
    timeline.resizeImage(0, -50, 20);
    QCOMPARE(offsetOf(engine, 0), 0);
    QCOMPARE(lanesOf(engine).at(0).toObject().value(QStringLiteral("imageDurationMs")).toInteger(), 100);
    const QJsonArray before = lanesOf(engine);
    // Lane 1 is audio, so the call must leave it alone although the index is valid.
    timeline.resizeImage(1, 0, 5000);
    QCOMPARE(lanesOf(engine), before);
}

// The starting points are out of order, and two of them share 500 ms. Adding a point has to leave
// the list sorted with one point per position.
void TimelineEditingTest::gainPoints()
{
    Engine engine;
    QJsonObject audio = lane("a", "audio", 5000);
    audio.insert(QStringLiteral("gainMarkers"), QJsonArray { QJsonObject { { "id", "a" }, { "positionMs", 1000 }, { "db", 0 } },
                                                             QJsonObject { { "id", "b" }, { "positionMs", 500 }, { "db", 0 } },
                                                             QJsonObject { { "id", "c" }, { "positionMs", 500 }, { "db", 0 } } });
    audio.insert(QStringLiteral("offsetMs"), 100);
    setCue(engine, { audio });
    MultiTimeline timeline(engine);
    // Less the lane's offset of 100, the playhead falls on 500 in source time, exactly on points b
    // and c.
    timeline.setPlayheadMs(600);
    timeline.addGainMarker(0);
    QJsonArray points = lanesOf(engine).at(0).toObject().value(QStringLiteral("gainMarkers")).toArray();
    // The new point replaces both b and c, so two remain: the new one at 500 with a fresh id, then
    // a at 1000.
    QCOMPARE(points.size(), 2);
    QCOMPARE(points.at(0).toObject().value(QStringLiteral("positionMs")).toInteger(), 500);
    QVERIFY(points.at(0).toObject().value(QStringLiteral("id")).toString().startsWith(QLatin1Char('{')));
    QCOMPARE(points.at(1).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("a"));

    // The envelope follows the lane's level, within -60..12 dB.
    timeline.editLane(0, QStringLiteral("gainDb"), 6.0);
    timeline.editLane(0, QStringLiteral("gainDb"), 13.0);
    points = lanesOf(engine).at(0).toObject().value(QStringLiteral("gainMarkers")).toArray();
    QCOMPARE(points.at(1).toObject().value(QStringLiteral("db")).toDouble(), 12.0);
    timeline.editLane(0, QStringLiteral("gainDb"), -70.0);
    points = lanesOf(engine).at(0).toObject().value(QStringLiteral("gainMarkers")).toArray();
    QCOMPARE(points.at(1).toObject().value(QStringLiteral("db")).toDouble(), -60.0);
}

// The first argument of addFiles decides which files are taken. For audio the picture and the text
// file are skipped and .WAV passes; for video both pictures and movies pass.
void TimelineEditingTest::addFilesTakesPlayableKinds()
{
    Engine engine;
    // A new image has no length of its own and takes it from the engine's defaults, so this must
    // be set before the files are added.
    engine.defaults.insert(QStringLiteral("imageDurationMs"), 4000);
    setCue(engine, {});
    MultiTimeline timeline(engine);
    timeline.addFiles(QStringLiteral("audio"), { "/media/a.png", "/media/b.WAV", "/media/c.txt" });
    timeline.addFiles(QStringLiteral("video"), { "/media/d.png", "/media/e.mov" });
    const QJsonArray lanes = lanesOf(engine);
    QCOMPARE(lanes.size(), 3);
    // The video lanes stand first although they were added after the audio file.
    QCOMPARE(lanes.at(0).toObject().value(QStringLiteral("mediaPath")).toString(), QStringLiteral("/media/d.png"));
    QCOMPARE(lanes.at(0).toObject().value(QStringLiteral("imageDurationMs")).toInteger(), 4000);
    QCOMPARE(lanes.at(1).toObject().value(QStringLiteral("mediaPath")).toString(), QStringLiteral("/media/e.mov"));
    QCOMPARE(lanes.at(2).toObject().value(QStringLiteral("mediaPath")).toString(), QStringLiteral("/media/b.WAV"));
    // One control for each of the two video lanes and three for the audio lane.
    QCOMPARE(timeline.laneControls().size(), 5);
}

// The cue has two lanes, so 2 is the first index past the end. Selecting such an index must not
// fall back to a real lane, since the tag or fade that follows would then be written there.
void TimelineEditingTest::laneIndexesFromOutsideChangeNothing_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("index");
    const QList<QPair<const char*, Action>> actions {
        { "tag", [](MultiTimeline& t, int i) { t.setSelectedLane(i); t.tag(QStringLiteral("inMs")); } },
        { "fade tag", [](MultiTimeline& t, int i) { t.setSelectedLane(i); t.tag(QStringLiteral("fadeInMs")); } },
        { "set fade", [](MultiTimeline& t, int i) { t.setSelectedLane(i); t.setFade(false); } },
        { "gain point", [](MultiTimeline& t, int i) { t.addGainMarker(i); } },
        { "edit lane", [](MultiTimeline& t, int i) { t.editLane(i, QStringLiteral("gainDb"), 3.0); } },
        { "resize image", [](MultiTimeline& t, int i) { t.resizeImage(i, 0, 500); } },
        { "sync", [](MultiTimeline& t, int i) { t.setSelectedLane(i); t.syncTracks(); } },
    };
    for (const auto& [name, action] : actions) {
        for (int index : { -1, 2, 1000 })
            QTest::addRow("%s at %d", name, index) << action << index;
    }
}

void TimelineEditingTest::laneIndexesFromOutsideChangeNothing()
{
    QFETCH(Action, action);
    QFETCH(int, index);
    Engine engine;
    setCue(engine, { imageLane("i", 1000), lane("a", "audio", 2000, { { "syncMs", 10 } }) });
    MultiTimeline timeline(engine);
    // Copied after construction, when the lanes already have their final form, so a difference can
    // only come from the action.
    const QJsonArray before = engine.cues;
    QSignalSpy changed(&engine, &Engine::changed);
    action(timeline, index);
    QCOMPARE(engine.cues, before);
    QCOMPARE(changed.count(), 0);
}

// The timeline of an engine whose cue went away: it shows empty rows and edits nothing.
void TimelineEditingTest::engineWithoutCue()
{
    Engine engine;
    MultiTimeline timeline(engine);
    timeline.resize(800, 400);
    QSignalSpy changed(&engine, &Engine::changed);
    timeline.setPlayheadMs(500);
    timeline.tag(QStringLiteral("inMs"));
    timeline.setFade(true);
    timeline.setBounds(10, 20);
    timeline.addGainMarker(0);
    timeline.addFiles(QStringLiteral("audio"), { "/media/a.wav" });
    timeline.editLane(0, QStringLiteral("muted"), true);
    // Saving a valid lane list is the clearest temptation to create a cue; without one the lanes
    // are dropped.
    timeline.save(QJsonArray { lane("a", "audio", 1000) });
    QVERIFY(!timeline.syncTracks());
    // The point lies in the lane area, at the height where the first lane would be.
    QTest::mousePress(&timeline, Qt::LeftButton, {}, QPoint(300, 60));
    QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(300, 60));
    bool entered = false;
    drop(timeline, QPointF(300, 60), QString::fromLatin1(FadeDrag::MimeType), "fadeInMs", &entered);
    // grab renders the widget without showing it, which runs the painting code with no cue to
    // read.
    QVERIFY(!timeline.grab().isNull());
    QVERIFY(engine.cues.isEmpty());
    QCOMPARE(changed.count(), 0);
}

// An empty writtenKey marks a payload that must be refused. The match is exact, including case and
// length.
void TimelineEditingTest::fadeDropsTakeOnlyFadeKeys_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("writtenKey");
    const QString fade = QString::fromLatin1(FadeDrag::MimeType);
    QTest::newRow("fade in") << fade << QByteArray("fadeInMs") << "fadeInMs";
    QTest::newRow("fade out") << fade << QByteArray("fadeOutMs") << "fadeOutMs";
    QTest::newRow("another setting") << fade << QByteArray("inMs") << "";
    // offsetMs is a real field of a lane, but it is no fade and must not be reachable by a drop.
    QTest::newRow("offset of the lane") << fade << QByteArray("offsetMs") << "";
    QTest::newRow("other case") << fade << QByteArray("FADEINMS") << "";
    QTest::newRow("empty") << fade << QByteArray() << "";
    // The text has 8 characters; a length of 9 takes in the terminating zero byte, so the payload
    // is one byte too long.
    QTest::newRow("trailing zero") << fade << QByteArray("fadeInMs", 9) << "";
    QTest::newRow("not UTF-8") << fade << QByteArray("\xff\xfe") << "";
    // The right payload under the wrong format is refused as well.
    QTest::newRow("plain text") << "text/plain" << QByteArray("fadeInMs") << "";
}

void TimelineEditingTest::fadeDropsTakeOnlyFadeKeys()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, payload);
    QFETCH(QString, writtenKey);
    Engine engine;
    setCue(engine, { lane("a", "audio", 10000) });
    MultiTimeline timeline(engine);
    timeline.resize(1110, 400);
    const QJsonArray before = engine.cues;
    bool entered = false;
    // 300 px into the lane area of a 10 s timeline: 3000 ms.
    drop(timeline, QPointF(392, 60), format, payload, &entered);
    // A refused payload is already turned down on entering, not only when it is dropped.
    QCOMPARE(entered, !writtenKey.isEmpty());
    if (writtenKey.isEmpty()) {
        QCOMPARE(engine.cues, before);
        return;
    }
    // The untrimmed lane runs from 0 to 10000. A fade-in reaches from the start to the drop, 3000,
    // and a fade-out from the drop to the end, 10000 - 3000 = 7000.
    QCOMPARE(settingsOf(engine, 0).value(writtenKey).toInteger(), writtenKey == QStringLiteral("fadeInMs") ? 3000 : 7000);
    // The lane began without settings, so a size of 1 shows that nothing but the fade was written.
    QCOMPARE(settingsOf(engine, 0).size(), 1);
}

// The gestures of a 1000 x 400 timeline with three audio lanes at zoom 1.
void TimelineEditingTest::pointerGestures()
{
    Engine engine;
    setCue(engine, { lane("a", "audio", 10000), lane("b", "audio", 10000), lane("c", "audio", 10000) });
    MultiTimeline timeline(engine);
    timeline.resize(1000, 400);
    timeline.show();
    QList<qint64> seeks;
    timeline.setSeekHandler([&](qint64 ms) { seeks << ms; });

    // Dragging the second lane's header over the third moves it there.
    QTest::mousePress(&timeline, Qt::LeftButton, {}, QPoint(40, 150));
    QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(40, 230));
    QCOMPARE(idsOf(engine), (QStringList { "a", "c", "b" }));
    // The selection travels with the moved lane to its new index.
    QCOMPARE(timeline.selectedLane(), 2);

    // Ctrl and a drag shift the lane under the pointer later in time.
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::ControlModifier, QPoint(400, 150));
    QTest::mouseMove(&timeline, QPoint(450, 150));
    QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::ControlModifier, QPoint(450, 150));
    QVERIFY(offsetOf(engine, 1) > 0);
    QVERIFY(seeks.isEmpty());

    // A gain point at the playhead, dragged above its lane, is gone on release.
    timeline.setPlayheadMs(300);
    timeline.addGainMarker(0);
    QJsonArray points = lanesOf(engine).at(0).toObject().value(QStringLiteral("gainMarkers")).toArray();
    QCOMPARE(points.size(), 1);
    // The shifted lane has made the timeline longer than 10 s, so the pixel of the 300 ms point is
    // worked out from the current length.
    const int x = qRound(92 + 890.0 * 300 / timeline.length());
    QTest::mousePress(&timeline, Qt::LeftButton, {}, QPoint(x, 71));
    QTest::mouseMove(&timeline, QPoint(x, 20));
    QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(x, 20));
    points = lanesOf(engine).at(0).toObject().value(QStringLiteral("gainMarkers")).toArray();
    QCOMPARE(points.size(), 0);

    // A left press near the in bound grabs it: no seek; a right press there also moves the playhead.
    QTest::mousePress(&timeline, Qt::LeftButton, {}, QPoint(95, 300));
    QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(95, 300));
    // This also covers the steps before it: setting the playhead, adding the gain point and
    // dragging it away asked for no seek.
    QVERIFY(seeks.isEmpty());
    QTest::mousePress(&timeline, Qt::RightButton, {}, QPoint(95, 300));
    QTest::mouseRelease(&timeline, Qt::RightButton, {}, QPoint(95, 300));
    QCOMPARE(seeks.size(), 1);
    QCOMPARE(timeline.playheadMs(), timeline.at(95));
}

// Dragging a fade handle: the fade follows the pointer, and stops at the lane's trimmed span.
void TimelineEditingTest::fadeHandleDragIsClamped()
{
    Engine engine;
    // Lane 2 s into a 10 s timeline, in at 500 ms of its source, out at 4000, a 1 s fade-in.
    setCue(engine, { lane("a", "audio", 8000, { { "inMs", 500 }, { "outMs", 4000 }, { "fadeInMs", 1000 } }, 2000) });
    MultiTimeline timeline(engine);
    timeline.resize(1110, 400); // 1 px = 10 ms
    timeline.show();
    QList<qint64> seeks;
    timeline.setSeekHandler([&](qint64 ms) { seeks << ms; });
    QTest::mousePress(&timeline, Qt::LeftButton, {}, QPoint(92 + 350, 100)); // 3500 ms: the handle
    QTest::mouseMove(&timeline, QPoint(92 + 400, 100));
    // 4000 - 2500 = 1500. The setting is written during the drag, not only on release.
    QCOMPARE(settingsOf(engine, 0).value(QStringLiteral("fadeInMs")).toInteger(), 1500);
    // The playhead follows the drag although the seek handler is not called again.
    QCOMPARE(timeline.playheadMs(), 4000);
    QTest::mouseMove(&timeline, QPoint(92 + 900, 100)); // past the out point at 6000 ms
    QCOMPARE(settingsOf(engine, 0).value(QStringLiteral("fadeInMs")).toInteger(), 3500);
    // The pointer is at 1000 ms, which would give -1500; the fade stops at 0.
    QTest::mouseMove(&timeline, QPoint(92 + 100, 100)); // before the in point
    QCOMPARE(settingsOf(engine, 0).value(QStringLiteral("fadeInMs")).toInteger(), 0);
    QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(92 + 100, 100));
    // The press seeked once; the fade drag itself does not move the preview.
    QCOMPARE(seeks, (QList<qint64> { 3500 }));
}

// Pointer positions fall between milliseconds at most zooms; what is stored is whole.
void TimelineEditingTest::pointerTimesAreWholeMilliseconds()
{
    Engine engine;
    setCue(engine, { lane("a", "audio", 7777), imageLane("i", 3333, 1111) }, 7777);
    MultiTimeline timeline(engine);
    timeline.resize(1033, 400);
    timeline.show();
    timeline.setZoom(3.3);
    timeline.setPlayheadMs(1234);
    // The image sorts first as a video lane, so the audio lane has index 1 here although it was
    // listed first.
    timeline.setSelectedLane(1);
    timeline.addGainMarker(1);
    const int audioTop = timeline.yFor(1);
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::ControlModifier, QPoint(300, audioTop + 20));
    QTest::mouseMove(&timeline, QPoint(317, audioTop + 20));
    QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::ControlModifier, QPoint(317, audioTop + 20));
    timeline.setBounds(timeline.at(333.3), timeline.at(777.7));
    const QJsonObject cue = engine.cues.at(0).toObject();
    // Read as doubles on purpose: toInteger gives 0 for a number with a fraction, which would then
    // look whole.
    QList<double> times { cue.value(QStringLiteral("timelineInMs")).toDouble(), cue.value(QStringLiteral("timelineOutMs")).toDouble() };
    for (const QJsonValue& value : lanesOf(engine)) {
        const QJsonObject record = value.toObject();
        times << record.value(QStringLiteral("offsetMs")).toDouble();
        for (const QJsonValue& point : record.value(QStringLiteral("gainMarkers")).toArray())
            times << point.toObject().value(QStringLiteral("positionMs")).toDouble();
    }
    // Makes sure the drag took effect; an offset still at 0 would pass the check below without
    // testing it.
    QVERIFY(offsetOf(engine, 1) > 0);
    for (double time : times)
        QCOMPARE(time, std::trunc(time));
}

// With Qt Widgets in use this main creates a QApplication before the slots run, which the timeline
// needs as a widget.
QTEST_MAIN(TimelineEditingTest)
#include "timelineediting_test.moc"
