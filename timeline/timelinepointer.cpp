/*
 * Turns pointer events into changes to the cue, the view, the selection and the playhead. press()
 * offers the event to one handler after another, and the one that takes it records in the fields
 * what is being dragged and from where. move() reads those fields in its own fixed order and
 * applies the step; release() finishes what must wait until then, deleting a gain point or
 * reordering lanes, and clears the gesture. The geometry is fetched anew for each event, but
 * offset and image edge drags keep the cue length from the press, so their scale holds even if the
 * edit changes that length.
 */
#include "timeline/timelinepointer.h"

#include "engine/cueplayback.h"
#include "timeline/multitimeline.h"
#include "timeline/timelinegeometry.h"

#include <cmath>

namespace {

using CuePlayback::integer;
using CuePlayback::number;

// The reaches are distances in pixels; those for bounds and fade handles are turned into times by
// the geometry's tolerance().
constexpr double GainPointReachX = 8.0;
constexpr double GainPointReachY = 9.0;
constexpr double ImageEdgeReach = 10.0;
constexpr double BoundReach = 9.0;
constexpr double FadeHandleReach = 10.0;
// The height in which a gain point can be dragged, measured from the lane's top; 0 dB lies at its
// middle, 36.
constexpr int GainAreaHeight = 72;
constexpr qint64 ShortestImageMs = 100;

QJsonObject settingsOf(const QJsonObject& lane)
{
    return lane.value(QStringLiteral("settings")).toObject();
}

qint64 offsetOf(const QJsonObject& lane)
{
    return integer(lane, QStringLiteral("offsetMs"), 0);
}

} // namespace

TimelinePointer::TimelinePointer(MultiTimeline& timeline)
    : timeline(timeline)
{
}

void TimelinePointer::press(QPointF at, Qt::MouseButton button, Qt::MouseButtons held, bool ctrl)
{
    timeline.setFocus(Qt::MouseFocusReason);
    // The remaining fields, such as dragLane, offsetDrag and panX, are reset by release().
    gainPointId.clear();
    imageEdge = 0;
    boundsDrag = 0;
    const TimelineGeometry g = timeline.geometry();
    const int lane = g.laneAt(at.y());
    // The handlers have side effects, so the order counts: once one returns true, the later ones
    // do not run and cannot start a second gesture.
    if (pressLane(g, lane, at, button, ctrl) || pressGainPoint(g, lane, at) || pressImageEdge(g, lane, at)
        || pressBounds(g, at, button))
        return;
    pressPlayhead(g, at, button);
}

bool TimelinePointer::pressLane(const TimelineGeometry& g, int lane, QPointF at, Qt::MouseButton button, bool ctrl)
{
    // Ctrl takes the whole lane, so gain points, image edges and bounds on it cannot be grabbed
    // while it is held with the left button.
    if (lane >= g.laneCount() || button != Qt::LeftButton || !(at.x() < TimelineGeometry::Left || ctrl))
        return false;
    timeline.selected = lane;
    dragLane = lane;
    offsetDrag = ctrl;
    if (ctrl)
        timeline.setCursor(Qt::ClosedHandCursor);
    // The drag is worked out from these starting values at every step, not from the step before,
    // so rounding does not add up.
    dragStartOffsetMs = offsetOf(timeline.cue.lane(lane));
    dragStartX = int(at.x());
    dragLengthMs = g.length();
    timeline.update();
    return true;
}

bool TimelinePointer::pressGainPoint(const TimelineGeometry& g, int lane, QPointF at)
{
    const QJsonObject record = timeline.cue.lane(lane);
    if (lane >= g.laneCount() || !TimelineCue::isAudio(record))
        return false;
    const double offset = number(record, QStringLiteral("offsetMs"), 0.0);
    for (const QJsonValue& value : record.value(QStringLiteral("gainMarkers")).toArray()) {
        const QJsonObject point = value.toObject();
        const double x = g.x(number(point, QStringLiteral("positionMs"), 0.0) + offset);
        const double y = TimelineGeometry::gainY(g.yFor(lane), number(point, QStringLiteral("db"), 0.0));
        // The first point in stored order within reach wins, even if a later one is nearer.
        if (std::abs(x - at.x()) < GainPointReachX && std::abs(y - at.y()) < GainPointReachY) {
            gainPointId = point.value(QStringLiteral("id")).toString();
            gainLane = lane;
            timeline.selected = lane;
            return true;
        }
    }
    return false;
}

bool TimelinePointer::pressImageEdge(const TimelineGeometry& g, int lane, QPointF at)
{
    // The top 12 px of an image lane are left out, so that the fade handles drawn there can still
    // be reached.
    if (lane >= g.laneCount() || !TimelineCue::isImage(timeline.cue.lane(lane)) || at.y() <= g.yFor(lane) + 12)
        return false;
    imageStartMs = offsetOf(timeline.cue.lane(lane));
    imageEndMs = imageStartMs + timeline.cue.sourceLength(lane);
    // The start is tested first, so on an image so short that both edges are within reach, the
    // start is taken.
    if (std::abs(g.x(imageStartMs) - at.x()) < ImageEdgeReach)
        imageEdge = 1;
    else if (std::abs(g.x(imageEndMs) - at.x()) < ImageEdgeReach)
        imageEdge = 2;
    if (imageEdge == 0)
        return false;
    imageLane = lane;
    timeline.selected = lane;
    imageLengthMs = g.length();
    timeline.setCursor(Qt::SizeHorCursor);
    return true;
}

bool TimelinePointer::pressBounds(const TimelineGeometry& g, QPointF at, Qt::MouseButton button)
{
    const qint64 t = g.at(at.x());
    const double reach = g.tolerance(BoundReach);
    // The height of the pointer is not tested, so a bound can be grabbed anywhere along its line
    // and beyond. When both bounds are within reach, the in point wins.
    if (std::abs(double(t - timeline.cue.timelineIn())) <= reach)
        boundsDrag = 1;
    else if (std::abs(double(t - timeline.cue.timelineOut())) <= reach)
        boundsDrag = 2;
    // Another button than the left one goes on to move the playhead as well.
    return boundsDrag != 0 && button == Qt::LeftButton;
}

void TimelinePointer::pressPlayhead(const TimelineGeometry& g, QPointF at, Qt::MouseButton button)
{
    // Below the lanes this can be an index without a lane, hence the hasLane() test before the
    // settings are read.
    timeline.selected = g.laneAt(at.y());
    if (button == Qt::MiddleButton) {
        panX = int(at.x());
        return;
    }
    timeline.playhead = g.at(at.x());
    fadeDrag = 0;
    const int lane = timeline.selected;
    if (timeline.cue.hasLane(lane)) {
        const QJsonObject settings = settingsOf(timeline.cue.lane(lane));
        const qint64 o = offsetOf(timeline.cue.lane(lane));
        const qint64 in = integer(settings, QStringLiteral("inMs"), 0);
        const qint64 out = integer(settings, QStringLiteral("outMs"), timeline.cue.sourceLength(lane));
        const qint64 fadeIn = integer(settings, QStringLiteral("fadeInMs"), 0);
        const qint64 fadeOut = integer(settings, QStringLiteral("fadeOutMs"), 0);
        const double reach = g.tolerance(FadeHandleReach);
        // With an offset of 1000, inMs 500 and fadeInMs 2000 the handle is at 3500; with outMs
        // 9000 and fadeOutMs 1000 the other is at 9000. If both are within reach, the fade-out is
        // taken because it is tested last.
        if (fadeIn > 0 && std::abs(double(timeline.playhead - (o + in + fadeIn))) < reach)
            fadeDrag = 1;
        if (fadeOut > 0 && std::abs(double(timeline.playhead - (o + out - fadeOut))) < reach)
            fadeDrag = 2;
    }
    timeline.seekTo(timeline.playhead);
}

void TimelinePointer::move(QPointF at, Qt::MouseButtons held, bool ctrl)
{
    const TimelineGeometry g = timeline.geometry();
    const bool left = held & Qt::LeftButton;
    // Image edge and gain point drags return before the cursor is set below, so they keep the
    // cursor of their own.
    if (imageEdge != 0 && left) {
        moveImageEdge(g, at);
        return;
    }
    if (!gainPointId.isEmpty() && left) {
        moveGainPoint(g, at);
        return;
    }
    if (!offsetDrag) {
        if (ctrl)
            timeline.setCursor(Qt::OpenHandCursor);
        else
            timeline.unsetCursor();
    }
    if (dragLane >= 0) {
        if (offsetDrag) {
            // Pixels become a share of the visible span, then of the whole length. With a span of
            // 1000, a zoom factor of 2 and a length of 60000, 50 px give 1500 ms.
            const double shift = (at.x() - dragStartX) / g.span() / timeline.view.factor() * double(dragLengthMs);
            timeline.cue.setOffset(dragLane, dragStartOffsetMs + qint64(std::round(shift)));
        }
        return; // a header drag reorders on release
    }
    if (boundsDrag != 0 && left) {
        if (boundsDrag == 1)
            timeline.setBounds(g.at(at.x()), timeline.timelineOut());
        else
            timeline.setBounds(timeline.timelineIn(), g.at(at.x()));
        return;
    }
    if (panX >= 0) {
        // panX follows the pointer, so each step passes on just the distance since the last one.
        // Since 0 is a valid position, -1 stands for no panning.
        timeline.view.pan((int(at.x()) - panX) / double(g.span()));
        panX = int(at.x());
        timeline.update();
        return;
    }
    if (left) {
        movePlayhead(g, at);
        return;
    }
    timeline.update();
}

void TimelinePointer::moveImageEdge(const TimelineGeometry& g, QPointF at)
{
    // Works like the geometry but with the length stored at the press. With a span of 1000, a
    // factor of 2, a view offset of 0.25 and a length of 60000, 200 px right of the lane's start
    // give 0.35, or 21000 ms.
    const double fraction = (at.x() - TimelineGeometry::Left) / g.span() / timeline.view.factor() + timeline.view.offset();
    const qint64 t = qMax<qint64>(0, qint64(std::round(fraction * double(imageLengthMs))));
    // The edge that is not dragged stays where it was at the press, and the dragged one stops 100
    // ms short of it: with an end at 5000, the start goes no further than 4900.
    if (imageEdge == 1)
        timeline.resizeImage(imageLane, qMin(t, imageEndMs - ShortestImageMs), imageEndMs);
    else
        timeline.resizeImage(imageLane, imageStartMs, qMax(t, imageStartMs + ShortestImageMs));
}

void TimelinePointer::moveGainPoint(const TimelineGeometry& g, QPointF at)
{
    const int top = g.yFor(gainLane);
    const bool outside = at.y() < top || at.y() > top + GainAreaHeight;
    timeline.setCursor(outside ? Qt::ForbiddenCursor : Qt::SizeAllCursor);
    const qint64 offset = offsetOf(timeline.cue.lane(gainLane));
    // Gain points are stored relative to the source, so the offset is taken off and the result
    // kept within the source's length.
    const qint64 position = qBound<qint64>(0, g.at(at.x()) - offset, timeline.cue.sourceLength(gainLane));
    // Reverses the scale of the drawn envelope: 15 px above the middle is 0.5 and gives 6 dB, 15
    // px below gives -30 dB.
    const double r = (top + 36 - at.y()) / 30.0;
    const double db = r >= 0 ? qMin(r * 12.0, 12.0) : qMax(r * 60.0, -60.0);
    timeline.cue.moveGainPoint(gainLane, gainPointId, position, db);
}

void TimelinePointer::movePlayhead(const TimelineGeometry& g, QPointF at)
{
    const qint64 t = g.at(at.x());
    timeline.playhead = t;
    const int lane = timeline.selected;
    if (fadeDrag != 0 && timeline.cue.hasLane(lane)) {
        const QJsonObject record = timeline.cue.lane(lane);
        const QJsonObject settings = settingsOf(record);
        const qint64 d = t - offsetOf(record);
        if (fadeDrag == 1) {
            // The playhead briefly carries the new fade length for tag(), which is given just the
            // key, so it must be set before the call and put back to t afterwards. With an offset
            // of 1000, inMs 500 and t at 3500, the length is 2000.
            timeline.playhead = qMax<qint64>(0, d - integer(settings, QStringLiteral("inMs"), 0));
            timeline.tag(QStringLiteral("fadeInMs"));
        } else {
            const qint64 out = integer(settings, QStringLiteral("outMs"), timeline.cue.sourceLength(lane));
            timeline.playhead = qMax<qint64>(0, out - d);
            timeline.tag(QStringLiteral("fadeOutMs"));
        }
        timeline.playhead = t;
        timeline.update();
        return;
    }
    timeline.seekTo(t);
}

bool TimelinePointer::outsideGainArea(const TimelineGeometry& g, QPointF at) const
{
    const int top = g.yFor(gainLane);
    return at.y() < top || at.y() > top + GainAreaHeight || at.x() < TimelineGeometry::Left
        || at.x() > timeline.width() - TimelineGeometry::RightMargin;
}

void TimelinePointer::release(QPointF at, bool ctrl)
{
    imageEdge = 0;
    const TimelineGeometry g = timeline.geometry();
    if (!gainPointId.isEmpty() && gainLane >= 0 && outsideGainArea(g, at))
        timeline.cue.removeGainPoint(gainLane, gainPointId); // dragged off its lane: deleted
    gainPointId.clear();
    if (ctrl)
        timeline.setCursor(Qt::OpenHandCursor);
    else
        timeline.unsetCursor();
    // The reorder and the gain point removal above still need the gesture's fields, so those are
    // cleared after them.
    if (dragLane >= 0 && !offsetDrag) {
        const int target = g.laneAt(at.y());
        if (timeline.cue.moveLane(dragLane, target)) {
            timeline.selected = target;
            timeline.refresh();
        }
    }
    offsetDrag = false;
    dragLane = -1;
    fadeDrag = 0;
    panX = -1;
    boundsDrag = 0;
}
