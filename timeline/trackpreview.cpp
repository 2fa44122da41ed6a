/*
 * Ties the strip's state to the engine's selected cue and turns pointer input into edits of that
 * cue. sync() picks the file whose waveform is shown and runs again on each changed() of the
 * engine. Clicks, drags and drops become times through pointerTime(); write() stores a value and
 * emits changed(), which leads back to sync(). Painting is left to a TrackPreviewPainter built for
 * each paint event.
 */
#include "timeline/trackpreview.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "engine/mediaformats.h"
#include "media/waveformstore.h"
#include "timeline/fadedrag.h"
#include "timeline/trackpreviewpainter.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace {

using CuePlayback::integer;

constexpr int MinimumHeight = 230;
constexpr int MinimumHeightWithMidi = 270;
constexpr qint64 LengthWithoutWaveformMs = 60000;
constexpr double FadeHandleReach = 10.0;
constexpr int FollowIntervalMs = 40;

// The limits lie in the gaps between the painted rows: VIDEO ends at 72, AUDIO runs from 85 to 153
// and DMX starts at 166.
int rowAt(double y)
{
    return y < 80 ? 0 : (y < 160 ? 1 : 2);
}

} // namespace

TrackPreview::TrackPreview(Engine& engine, QWidget* parent, bool interactive)
    : QWidget(parent)
    , engine(engine)
    , interactive(interactive)
{
    setMinimumHeight(MinimumHeight);
    setAcceptDrops(interactive);
    connect(&engine, &Engine::changed, this, [this] { sync(); });
    connect(WaveformStore::instance(), &WaveformStore::updated, this, qOverload<>(&QWidget::update));
    sync();
    if (interactive) {
        setToolTip(I18n::ui(QStringLiteral("Mausrad: Zoom · Ziehen: Timeline verschieben")));
        return;
    }
    follow = new QTimer(this);
    follow->setInterval(FollowIntervalMs);
    connect(follow, &QTimer::timeout, this, [this] { followPlayback(); });
    follow->start();
}

void TrackPreview::followPlayback()
{
    // Without the check against 0, an idle engine with no selection could hold -1 in both indices,
    // and they would compare equal.
    const bool playing = engine.activeIndex >= 0 && engine.activeIndex == engine.selectedIndex;
    // One more paint after playback ended takes the cursor away.
    if (isVisible() && (playing || followed))
        update();
    followed = playing;
}

TrackPreview::~TrackPreview() = default;

QJsonObject TrackPreview::selectedCue() const
{
    const int index = engine.selectedIndex;
    return index >= 0 && index < engine.cues.size() ? engine.cues.at(index).toObject() : QJsonObject {};
}

qint64 TrackPreview::length() const
{
    const qint64 wave = waveform ? waveform->durationUs / 1000 : LengthWithoutWaveformMs;
    // The longer one wins: 90 s of audio in a cue of 120000 ms gives 120000.
    const qint64 total = qMax(wave, integer(selectedCue(), QStringLiteral("durationMs"), 0));
    return total > 0 ? total : 1;
}

qint64 TrackPreview::pointerTime(double x) const
{
    // Inverse of the painter's x(). With a span of 800 and a length of 60000, x = 478 is half the
    // span; unzoomed that is 30000 ms, and at factor 2 with offset 0.25 it is 0.5 / 2 + 0.25,
    // again 30000 ms.
    const double t = std::round(((x - Left) / span() / view.factor() + view.offset()) * double(length()));
    return qint64(qBound(0.0, t, double(length())));
}

// Does not call the seek handler, so moving the cursor from outside causes no seek.
void TrackPreview::setCursorMs(qint64 ms)
{
    cursor = ms;
    update();
}

void TrackPreview::setSelectedRow(int selectedRow)
{
    row = selectedRow;
    update();
}

void TrackPreview::sync()
{
    const QJsonObject cue = selectedCue();
    setMinimumHeight(cue.value(QStringLiteral("midiMarkers")).toArray().isEmpty() ? MinimumHeight : MinimumHeightWithMidi);
    const bool ownFile = !cue.value(QStringLiteral("mediaPath")).toString().isEmpty();
    QString candidate = ownFile ? engine.mediaPath(cue) : QString();
    if (!ownFile || MediaFormats::isImage(candidate)) {
        // A still picture has no sound, a cue of tracks no file of its own: show the cue's
        // first audio track instead.
        candidate.clear();
        for (const QJsonValue& track : cue.value(QStringLiteral("mediaTracks")).toArray()) {
            if (track.toObject().value(QStringLiteral("kind")).toString() == QStringLiteral("audio")) {
                candidate = engine.mediaPath(track.toObject());
                break;
            }
        }
    }
    // Only another path resets the zoom. Every write() from a fade drag comes through here too,
    // and the view must not jump while the handle moves.
    if (candidate != waveformPath) {
        waveformPath = candidate;
        view.setFactor(1.0);
        waveform = candidate.isEmpty() ? nullptr : WaveformStore::instance()->request(candidate);
    }
    update();
}

void TrackPreview::write(int kindRow, const QString& key, qint64 value)
{
    const int index = engine.selectedIndex;
    if (index < 0 || index >= engine.cues.size())
        return;
    // The JSON objects are copies, so each level has to be put back into the one above it, out to
    // the cue list. Missing `tracks` or kind objects start empty and are created this way.
    QJsonObject cue = engine.cues.at(index).toObject();
    QJsonObject tracks = cue.value(QStringLiteral("tracks")).toObject();
    QJsonObject kind = tracks.value(kindOf(kindRow)).toObject();
    kind.insert(key, value);
    tracks.insert(kindOf(kindRow), kind);
    cue.insert(QStringLiteral("tracks"), tracks);
    engine.cues.replace(index, cue);
    emit engine.changed();
}

void TrackPreview::tag(const QString& key)
{
    write(row, key, cursor);
}

void TrackPreview::mousePressEvent(QMouseEvent* event)
{
    if (!interactive)
        return;
    const QPointF at = event->position();
    row = rowAt(at.y());
    if (event->button() == Qt::MiddleButton) {
        panX = int(at.x());
        return;
    }
    fadeDrag = 0;
    cursor = pointerTime(at.x());
    if (row <= 1) {
        const QJsonObject settings = selectedCue().value(QStringLiteral("tracks")).toObject().value(kindOf(row)).toObject();
        // The handle's reach of 10 pixels in ms: at a length of 60000 and a span of 800 it is 750
        // ms unzoomed and 375 ms at factor 2, so it feels the same at any zoom.
        const double reach = FadeHandleReach * double(length()) / view.factor() / span();
        const qint64 fadeIn = integer(settings, QStringLiteral("fadeInMs"), 0);
        const qint64 fadeOut = integer(settings, QStringLiteral("fadeOutMs"), 0);
        if (fadeIn > 0 && std::abs(double(cursor - fadeIn)) < reach)
            fadeDrag = 1;
        // The fade-out handle stands at length() - fadeOut. It is tested last, so it wins where
        // both handles are in reach.
        if (fadeOut > 0 && std::abs(double(cursor + fadeOut - length())) < reach)
            fadeDrag = 2;
    }
    if (seek)
        seek(cursor);
    update();
}

void TrackPreview::mouseMoveEvent(QMouseEvent* event)
{
    if (!interactive)
        return;
    const QPointF at = event->position();
    if (panX >= 0) {
        // Passes on only the movement since the last event, as a fraction of the span; panX then
        // moves along.
        view.pan((int(at.x()) - panX) / double(span()));
        panX = int(at.x());
    } else if (event->buttons() & Qt::LeftButton) {
        const qint64 t = pointerTime(at.x());
        // A fade-in is stored as its end time, a fade-out as the distance to the strip's end:
        // 55000 of 60000 gives 5000. The seek handler stays silent while a handle is dragged.
        if (fadeDrag == 1)
            write(row, QStringLiteral("fadeInMs"), t);
        else if (fadeDrag == 2)
            write(row, QStringLiteral("fadeOutMs"), length() - t);
        else if (seek)
            seek(t);
        cursor = t;
    }
    update();
}

void TrackPreview::mouseReleaseEvent(QMouseEvent*)
{
    panX = -1;
    fadeDrag = 0;
}

void TrackPreview::wheelEvent(QWheelEvent* event)
{
    // The base class ignores the event, so a scrolling parent can still use the wheel.
    if (!interactive) {
        QWidget::wheelEvent(event);
        return;
    }
    // Only the wheel's direction counts; the second argument is the pointer's place as a fraction
    // of the span.
    view.step(event->angleDelta().y() > 0, (event->position().x() - Left) / span());
    event->accept();
    update();
}

void TrackPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    TrackPreviewPainter(painter, *this).paint();
}

void TrackPreview::dragEnterEvent(QDragEnterEvent* event)
{
    if (interactive && !FadeDrag::key(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TrackPreview::dropEvent(QDropEvent* event)
{
    const QString key = FadeDrag::key(event->mimeData());
    if (!interactive || key.isEmpty()) {
        event->ignore();
        return;
    }
    // Fades exist for video and audio only, so a drop below the audio row still counts as audio.
    row = event->position().y() < 80 ? 0 : 1;
    const qint64 t = pointerTime(event->position().x());
    write(row, key, key == QStringLiteral("fadeInMs") ? t : length() - t);
    event->acceptProposedAction();
}
