/*
 * Drives the timeline editors on one engine with a single cue and judges them by the cue's JSON
 * and the widget's own state. The numbered steps return codes from 40 to 50, and the first failure
 * ends the run. They build on each other: laneSteps adds the two audio lanes that pointerSteps
 * then drags. The dialog step comes last and reports a wrong marker order through qFatal instead
 * of a code.
 */
#include "selfcheck/timelineselftest.h"

#include "engine/engine.h"
#include "timeline/multitimeline.h"
#include "timeline/timelinedialog.h"
#include "timeline/trackpreview.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

namespace {

// Read afresh for each check, because the JSON object is a copy and one held across an edit would
// show the old state.
QJsonObject cue(const Engine& engine)
{
    return engine.cues.at(0).toObject();
}

// An index past the end gives an empty object, so a lane that is not there fails the comparison
// instead of crashing.
QJsonObject track(const Engine& engine, int index)
{
    return cue(engine).value(QStringLiteral("mediaTracks")).toArray().at(index).toObject();
}

// A missing key reads as 0, the same as a stored 0.
qint64 integer(const QJsonObject& record, const char* key)
{
    return record.value(QLatin1String(key)).toInteger();
}

qint64 setting(const QJsonObject& record, const char* key)
{
    return integer(record.value(QStringLiteral("settings")).toObject(), key);
}

void send(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = {})
{
    // A move event names no button of its own; the button held during the drag travels in the
    // separate set, which is empty on release.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, at, button, held, modifiers, QPointingDevice::primaryPointingDevice());
    // Delivered before the call returns, so the effect can be checked right after it.
    QCoreApplication::sendEvent(&widget, &event);
}

// Press, move with the left button held, release: a drag as the pointer makes it.
void drag(QWidget& widget, QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {})
{
    send(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
    send(widget, QEvent::MouseMove, to, Qt::LeftButton, modifiers);
    send(widget, QEvent::MouseButtonRelease, to, Qt::NoButton, modifiers);
}

// Tags a different time on each of the two rows, so a value written to the wrong row or key shows
// up. Row 0 has to land in "video" and row 1 in "audio".
int stripStep(Engine& engine)
{
    TrackPreview strip(engine, nullptr, true);
    strip.setCursorMs(1234);
    strip.setSelectedRow(0);
    strip.tag(QStringLiteral("inMs"));
    strip.setCursorMs(5678);
    strip.setSelectedRow(1);
    strip.tag(QStringLiteral("syncMs"));
    const QJsonObject tracks = cue(engine).value(QStringLiteral("tracks")).toObject();
    return integer(tracks.value(QStringLiteral("video")).toObject(), "inMs") == 1234
            && integer(tracks.value(QStringLiteral("audio")).toObject(), "syncMs") == 5678
        ? 0
        : 40;
}

// Works on lane 0 first, the one made from the cue's own media, then adds two audio lanes, aligns
// them by their sync points and sets the bounds.
int laneSteps(MultiTimeline& timeline, Engine& engine)
{
    timeline.setPlayheadMs(2000);
    timeline.tag(QStringLiteral("inMs"));
    timeline.setPlayheadMs(8000);
    timeline.tag(QStringLiteral("outMs"));
    timeline.setFade(true);
    timeline.setFade(false);
    if (setting(track(engine, 0), "fadeInMs") != 1000 || setting(track(engine, 0), "fadeOutMs") != 1000)
        return 41;
    // The two new files follow lane 0, so the list must hold three tracks, with left.wav at index
    // 1 and right.wav at index 2.
    timeline.addFiles(QStringLiteral("audio"), { QStringLiteral("left.wav"), QStringLiteral("right.wav") });
    if (cue(engine).value(QStringLiteral("mediaTracks")).toArray().size() != 3)
        return 42;
    timeline.setSelectedLane(1);
    timeline.setPlayheadMs(500);
    timeline.tag(QStringLiteral("syncMs"));
    timeline.setSelectedLane(2);
    timeline.setPlayheadMs(700);
    timeline.tag(QStringLiteral("syncMs"));
    if (!timeline.syncTracks())
        return 43;
    // Where a lane's sync point falls on the shared timeline. With sync points at 500 and 700, for
    // example, offsets of 200 and 0 would both give 700.
    const auto synced = [&](int lane) { return integer(track(engine, lane), "offsetMs") + setting(track(engine, lane), "syncMs"); };
    if (synced(1) != synced(2))
        return 44;
    timeline.setBounds(100, 900);
    return timeline.timelineIn() == 100 && timeline.timelineOut() == 900 ? 0 : 45;
}

// Repeats edits with synthetic mouse events. The pixel positions depend on the widget's layout, so
// a change to its lane heights or margins has to be carried over here.
int pointerSteps(MultiTimeline& timeline, Engine& engine)
{
    // Fixes the geometry before the first drag, as the coordinates below are absolute.
    timeline.resize(1000, 400);
    // Dragging lane 1 down at its left edge must swap it with lane 2, which brings right.wav to
    // index 1.
    drag(timeline, QPointF(40, 150), QPointF(40, 230));
    if (!track(engine, 1).value(QStringLiteral("mediaPath")).toString().endsWith(QLatin1String("right.wav")))
        return 46;
    const qint64 offset = integer(track(engine, 1), "offsetMs");
    // Only the direction is checked: a drag to the right with Ctrl held must raise the offset, by
    // whatever amount the scale gives.
    drag(timeline, QPointF(400, 150), QPointF(450, 150), Qt::ControlModifier);
    if (integer(track(engine, 1), "offsetMs") <= offset)
        return 47;
    timeline.setPlayheadMs(300);
    timeline.addGainMarker(0);
    const QJsonArray points = track(engine, 0).value(QStringLiteral("gainMarkers")).toArray();
    if (points.size() != 1 || points.at(0).toObject().value(QStringLiteral("db")).toDouble() != 0.0)
        return 48;
    // The time axis starts at x 92 and leaves 18 pixels on the right. At a width of 1000 and a
    // length of 8900 ms, a marker at 300 ms would sit at 92 + 890 * 300 / 8900 = 122.
    const double x = 92 + (timeline.width() - 110) * double(integer(points.at(0).toObject(), "positionMs")) / double(timeline.length());
    // Pulling the marker up from its lane to y 20 must delete it.
    drag(timeline, QPointF(x, 71), QPointF(x, 20));
    if (!track(engine, 0).value(QStringLiteral("gainMarkers")).toArray().isEmpty())
        return 49;
    timeline.addGainMarker(0);
    // The first button labelled M has to belong to lane 0, whose flag is read below; the break
    // leaves those of the other lanes alone.
    for (QToolButton* button : timeline.findChildren<QToolButton*>()) {
        if (button->text() == QLatin1String("M")) {
            button->setChecked(true);
            break;
        }
    }
    return track(engine, 0).value(QStringLiteral("muted")).toBool() ? 0 : 50;
}

// Inside the dialog's modal loop: its DMX marker list shows the earlier marker first.
void probeDialog()
{
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog)
        return;
    auto* list = dialog->findChild<QTableWidget*>(QStringLiteral("DmxMarkerList"));
    // A missing list, a row count other than two or an empty cell gives null here and fails like a
    // wrong order.
    const QTableWidgetItem* first = list && list->rowCount() == 2 ? list->item(0, 2) : nullptr;
    if (!first || first->text() != QStringLiteral("Früher Marker"))
        qFatal("DMX marker order regression");
    dialog->grab().save(QStringLiteral("editor-check.png"));
    dialog->reject();
}

void dialogStep(Engine& engine)
{
    // The marker at 800 ms goes in ahead of the one at 200 ms, so the list passes only if it sorts
    // by position.
    QJsonObject record = cue(engine);
    record.insert(QStringLiteral("markers"),
                  QJsonArray{ QJsonObject{ { QStringLiteral("id"), QStringLiteral("late") },
                                           { QStringLiteral("name"), QStringLiteral("Später Marker") },
                                           { QStringLiteral("positionMs"), 800 },
                                           { QStringLiteral("actions"), QJsonArray() } },
                              QJsonObject{ { QStringLiteral("id"), QStringLiteral("early") },
                                           { QStringLiteral("name"), QStringLiteral("Früher Marker") },
                                           { QStringLiteral("positionMs"), 200 },
                                           { QStringLiteral("actions"), QJsonArray() } } });
    // The record is a copy, so the engine sees the markers only once it is put back, and that must
    // happen before the dialog opens.
    engine.cues.replace(0, record);
    QTimer probe;
    probe.setSingleShot(true);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, &probeDialog);
    probe.start(100);
    // Nothing follows this line, so the probe can fire only while the constructor runs its modal
    // loop; the probe's reject() then lets it return.
    TimelineDialog dialog(engine);
}

}

int timelineSelfTest()
{
    Engine engine;
    engine.cues.append(QJsonObject{ { QStringLiteral("name"), QStringLiteral("Test") }, { QStringLiteral("mediaPath"), QStringLiteral("missing.wav") } });
    engine.selectedIndex = 0;
    if (const int code = stripStep(engine))
        return code;
    MultiTimeline timeline(engine);
    if (const int code = laneSteps(timeline, engine))
        return code;
    if (const int code = pointerSteps(timeline, engine))
        return code;
    timeline.setZoom(4.0);
    dialogStep(engine);
    return 0;
}
