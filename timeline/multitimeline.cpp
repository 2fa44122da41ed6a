/*
 * Joins the parts of the timeline widget and holds little logic of its own. Mouse events go to
 * TimelinePointer, edits to TimelineCue, zoom and scroll to ZoomScroll and drawing to
 * TimelinePainter. The geometry is computed anew from the widget's width, the cue's length, the
 * view and the lane kinds whenever it is needed, so no cached layout can go stale. An announced
 * edit comes back through the cue's `written` callback and repaints; a change of the lane list
 * needs refresh() on top, which also rebuilds the lane controls.
 */
#include "timeline/multitimeline.h"

#include "engine/engine.h"
#include "media/waveformstore.h"
#include "timeline/fadedrag.h"
#include "timeline/timelinelanecontrols.h"
#include "timeline/timelinepainter.h"
#include "timeline/timelinepointer.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {

// The playhead's line and triangle reach this far either side of its column.
constexpr int PlayheadReach = 8;

} // namespace

MultiTimeline::MultiTimeline(Engine& engine, QWidget* parent)
    : QWidget(parent)
    , cue(engine)
    , pointer(std::make_unique<TimelinePointer>(*this))
{
    setAcceptDrops(true);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Key events go to the widget with the focus, so only a filter on the whole application sees
    // Ctrl while another widget has it.
    qApp->installEventFilter(this);
    cue.written = [this] { update(); };
    // This must run before refresh(): reorder() always writes a `mediaTracks` array, and a cue
    // that has one is no longer converted, so its older settings would not become lanes.
    cue.convertOlderForm();
    refresh();
    connect(WaveformStore::instance(), &WaveformStore::updated, this, qOverload<>(&QWidget::update));
}

MultiTimeline::~MultiTimeline()
{
    // The filter uses `pointer`, so it is taken out before the members are destroyed.
    qApp->removeEventFilter(this);
}

TimelineGeometry MultiTimeline::geometry() const
{
    QList<bool> audio;
    for (const QJsonValue& lane : cue.lanes())
        audio.append(TimelineCue::isAudio(lane.toObject()));
    return TimelineGeometry(width(), cue.length(), view.factor(), view.offset(), audio);
}

void MultiTimeline::setPlayheadMs(qint64 ms)
{
    if (ms == playhead)
        return;
    const TimelineGeometry g = geometry();
    const int before = g.column(playhead);
    playhead = ms;
    const int after = g.column(playhead);
    // Both the old and the new column are repainted. With the playhead at column 100 the strip
    // starts at 92 and is 17 pixels wide, up to column 108.
    update(before - PlayheadReach, 0, 2 * PlayheadReach + 1, height());
    update(after - PlayheadReach, 0, 2 * PlayheadReach + 1, height());
}

void MultiTimeline::setSelectedLane(int lane)
{
    selected = lane;
    update();
}

void MultiTimeline::setZoom(double factor)
{
    view.setFactor(factor);
    update();
    reportZoom();
}

void MultiTimeline::reportZoom()
{
    if (zoomed)
        zoomed(view.factor());
}

void MultiTimeline::seekTo(qint64 ms)
{
    // Unlike setPlayheadMs() this reports the move, so an owner that follows playback with the
    // setter does not trigger a seek of its own.
    playhead = ms;
    update();
    if (seek)
        seek(ms);
}

void MultiTimeline::setBounds(qint64 inMs, qint64 outMs)
{
    cue.setBounds(inMs, outMs);
}

void MultiTimeline::save(const QJsonArray& lanes)
{
    cue.save(lanes);
}

void MultiTimeline::refresh()
{
    cue.reorder();
    // Leaves 120 pixels below the last lane.
    setMinimumHeight(yFor(cue.laneCount()) + 120);
    buildControls();
    update();
}

void MultiTimeline::buildControls()
{
    // The old controls are deleted at once, so pointers taken from laneControls() earlier are
    // invalid after this.
    qDeleteAll(controls);
    controls = TimelineLaneControls::build(*this);
}

void MultiTimeline::tag(const QString& key)
{
    cue.tag(selected, key, playhead);
}

void MultiTimeline::setFade(bool fadeIn)
{
    cue.setFade(selected, fadeIn);
}

bool MultiTimeline::syncTracks()
{
    return cue.syncTracks(selected);
}

void MultiTimeline::resizeImage(int lane, qint64 startMs, qint64 endMs)
{
    cue.resizeImage(lane, startMs, endMs);
}

void MultiTimeline::addGainMarker(int lane)
{
    cue.addGainMarker(lane, playhead);
}

void MultiTimeline::addFiles(const QString& kind, const QStringList& paths)
{
    cue.addFiles(kind, paths);
    // The edit itself only repaints; refresh() moves new video lanes above the audio ones,
    // requests their waveforms and gives them controls.
    refresh();
}

void MultiTimeline::editLane(int lane, const QString& key, const QJsonValue& value)
{
    cue.editLane(lane, key, value);
}

qint64 MultiTimeline::at(double x) const
{
    return geometry().at(x);
}

int MultiTimeline::laneAt(double y) const
{
    return geometry().laneAt(y);
}

int MultiTimeline::yFor(int lane) const
{
    return geometry().yFor(lane);
}

bool MultiTimeline::eventFilter(QObject* watched, QEvent* event)
{
    // Holding Ctrl over the timeline shows that a drag now shifts a lane in time.
    const bool press = event->type() == QEvent::KeyPress;
    if ((press || event->type() == QEvent::KeyRelease) && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Control
        && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
        // Releasing Ctrl in the middle of an offset drag keeps the cursor, as the drag goes on.
        if (press && underMouse())
            setCursor(Qt::OpenHandCursor);
        else if (!press && !pointer->offsetDragging())
            unsetCursor();
    }
    return QWidget::eventFilter(watched, event);
}

void MultiTimeline::mousePressEvent(QMouseEvent* event)
{
    pointer->press(event->position(), event->button(), event->buttons(), event->modifiers() & Qt::ControlModifier);
}

void MultiTimeline::mouseMoveEvent(QMouseEvent* event)
{
    pointer->move(event->position(), event->buttons(), event->modifiers() & Qt::ControlModifier);
}

void MultiTimeline::mouseReleaseEvent(QMouseEvent* event)
{
    pointer->release(event->position(), event->modifiers() & Qt::ControlModifier);
}

void MultiTimeline::wheelEvent(QWheelEvent* event)
{
    const TimelineGeometry g = geometry();
    // Only the direction of the wheel counts. The second argument is the pointer's place as a
    // fraction of the lane area: half a span to the right of Left gives 0.5.
    view.step(event->angleDelta().y() > 0, (event->position().x() - TimelineGeometry::Left) / g.span());
    event->accept();
    update();
    reportZoom();
}

void MultiTimeline::enterEvent(QEnterEvent* event)
{
    // Ctrl may have gone down while the pointer was elsewhere, where the event filter ignores it,
    // so its state is asked for on entry.
    if (QApplication::queryKeyboardModifiers() & Qt::ControlModifier)
        setCursor(Qt::OpenHandCursor);
    QWidget::enterEvent(event);
}

void MultiTimeline::leaveEvent(QEvent* event)
{
    if (!pointer->offsetDragging())
        unsetCursor();
    QWidget::leaveEvent(event);
}

void MultiTimeline::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const TimelineGeometry g = geometry();
    TimelinePainter(painter, cue, pictures, g, height(), event->rect()).paint(playhead, selected);
}

void MultiTimeline::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepting here is what makes Qt deliver the drop later.
    if (!FadeDrag::key(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MultiTimeline::dropEvent(QDropEvent* event)
{
    // Only the two fade keys reach the cue; any other payload is refused here.
    const QString key = FadeDrag::key(event->mimeData());
    if (key.isEmpty()) {
        event->ignore();
        return;
    }
    const TimelineGeometry g = geometry();
    selected = g.laneAt(event->position().y());
    const qint64 t = g.at(event->position().x());
    const qint64 kept = playhead;
    // tag() takes its value from the playhead, so the playhead is lent to it and put back
    // afterwards. A fade-in uses the time from the start, a fade-out the time left to the end:
    // dropped at 57000 of 60000 ms, it becomes 3000.
    playhead = key == QStringLiteral("fadeInMs") ? t : g.length() - t;
    tag(key);
    playhead = kept;
    update();
    event->acceptProposedAction();
}
