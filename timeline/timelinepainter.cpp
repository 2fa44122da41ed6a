/*
 * Paints the timeline back to front, so the order of calls in paint() decides what covers what.
 * Times within a lane count from the start of its source and get the lane's offsetMs added before
 * the geometry turns them into pixels; marker rows, bounds and playhead use cue time directly.
 * lane() works out the body, top and offset and hands them to its helpers, clipping the overlays
 * to the body. The waveform and gain envelope come from LanePictures, which gets a key and a
 * function that draws the picture. In the helpers, height is the lane body's and hides the member
 * of that name.
 */
#include "timeline/timelinepainter.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "timeline/timelinecue.h"
#include "timeline/timelinegeometry.h"
#include "timeline/lanepictures.h"

#include <QFileInfo>
#include <QPainter>
#include <QPolygonF>
#include <QVarLengthArray>

#include <algorithm>

#include <cmath>

namespace {

using CuePlayback::integer;
using CuePlayback::number;

const QColor Background("#0c111b");
const QColor RulerText("#8196b0");
const QColor Grid("#263547");
const QColor LaneText("#94aac2");
const QColor AudioBody("#12332f");
const QColor OtherBody("#173749");
const QColor FileName("#9bc7d0");
const QColor FirstChannel("#6cdec3");
const QColor OtherChannels("#39bca8");
// Black at 155 of 255 opacity, so the waveform or file name under a trimmed part still shows
// through.
const QColor TrimShade(0, 0, 0, 155);
const QColor Mark("#c7b4ff");
const QColor Fade("#d7a4fa");
const QColor ImageEdge("#ffda45");
const QColor Gain("#ffe45a");
const QColor Selection("#36f5ff");
const QColor DmxRow("#302a1e");
const QColor DmxText("#dcb767");
const QColor MidiRow("#2d2342");
const QColor MidiText("#d6a7f0");
const QColor Bounds("#ff58d5");
const QColor Playhead("#edeb54");

// A marker label reaches about this far right of its position.
constexpr int LabelWidth = 80;

// A lane without settings gives an empty object, so lookups in it fall back to the default given
// with them.
QJsonObject settingsOf(const QJsonObject& lane)
{
    return lane.value(QStringLiteral("settings")).toObject();
}

} // namespace

// Apart from height and dirty, the arguments are kept as references, so those objects must outlive
// the painter.
TimelinePainter::TimelinePainter(QPainter& painter, const TimelineCue& cue, LanePictures& pictures, const TimelineGeometry& geometry,
                                 int height, QRect dirty)
    : p(painter)
    , cue(cue)
    , pictures(pictures)
    , g(geometry)
    , height(height)
    , dirty(dirty)
{
}

// The test leans to drawing too much: 80 px allow for the text to the right of x, 8 px for a
// little overhang to the left. With dirty starting at 200, a label at 120 is still drawn and one
// at 119 is not.
bool TimelinePainter::labelVisible(double x) const
{
    return x + LabelWidth >= dirty.left() && x - 8 <= dirty.right();
}

void TimelinePainter::paint(qint64 playheadMs, int selectedLane)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(dirty, Background);
    p.setFont(QFont(QStringLiteral("Segoe UI"), 9));
    ruler();
    for (int i = 0; i < g.laneCount(); ++i)
        lane(i, selectedLane);
    // Marker rows, bounds and image handles come after the lanes so that no lane body paints over
    // them, and the playhead comes last to stay on top.
    markerRows();
    bounds();
    imageHandles();
    playhead(playheadMs);
}

void TimelinePainter::ruler()
{
    const int width = g.span() + TimelineGeometry::Left + TimelineGeometry::RightMargin;
    for (int k = 0; k <= 4; ++k) {
        // Five lines split the visible span into quarters, so zooming changes the times written at
        // them and not their places.
        const double x = TimelineGeometry::Left + k * g.span() / 4.0;
        const double seconds = g.time(x) / 1000.0;
        p.setPen(RulerText);
        // The label starts 20 px left of its line, but never closer than its own 70 px to the
        // right edge, so the last one is not cut off.
        p.drawText(QRectF(qMin(x - 20, double(width - 70)), 5, 70, 22), Qt::AlignLeft | Qt::AlignTop,
                   QString::number(seconds, 'f', 1) + QStringLiteral(" s"));
        p.setPen(Grid);
        p.drawLine(QPointF(x, 30), QPointF(x, height));
    }
}

void TimelinePainter::lane(int index, int selectedLane)
{
    const QJsonObject record = cue.lane(index);
    const int top = g.yFor(index);
    const int h = g.bodyHeight(index);
    const double offset = number(record, QStringLiteral("offsetMs"), 0.0);
    const QRect body(TimelineGeometry::Left, top, g.span(), h);
    // The body is widened to the left by the label column, to the right by the margin, and by 2 px
    // above and below for the selection frame, whose 3 px pen reaches past the body. A narrower
    // test would leave these parts erased by the background fill.
    if (!dirty.intersects(body.adjusted(-TimelineGeometry::Left, -2, TimelineGeometry::RightMargin, 2)))
        return;
    laneLabel(index, top, h);
    p.fillRect(body, TimelineCue::isAudio(record) ? AudioBody : OtherBody);

    const QSharedPointer<Waveform> wave = cue.waveform(index);
    // waveformPicture() uses the waveform without checking it again, so this condition must keep
    // out a null, unfinished or empty one. Such an audio lane shows its file name instead, as do
    // the lanes that are not audio.
    if (TimelineCue::isAudio(record) && wave && wave->ready && !wave->peaks.isEmpty()) {
        waveform(index, top, h, offset);
    } else {
        QString name = QFileInfo(record.value(QStringLiteral("mediaPath")).toString()).fileName();
        if (TimelineCue::isAudio(record) && wave && !wave->ready)
            name += I18n::ui(QStringLiteral(" · Analyse …"));
        p.setPen(FileName);
        p.drawText(QPointF(100, top + 24), name);
    }

    // When the view is zoomed or panned, marks, fades and gain points can lie outside the body;
    // the clip keeps them out of the label column and the margin. Trims come first so that their
    // shade does not darken the marks and fades.
    p.save();
    p.setClipRect(body);
    trims(index, top, h, offset);
    marks(index, top, h, offset);
    fades(index, top, h, offset);
    if (TimelineCue::isImage(record)) {
        p.setPen(QPen(ImageEdge, 4));
        for (double t : { offset, offset + cue.sourceLength(index) })
            p.drawLine(QPointF(g.x(t), top + 13), QPointF(g.x(t), top + h - 2));
    }
    if (TimelineCue::isAudio(record))
        envelope(index, top, h, offset);
    p.restore();
    // The frame is drawn after the clip is gone, because half of its pen width lies outside the
    // body.
    if (index == selectedLane) {
        p.setPen(QPen(Selection, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRect(body);
    }
}

void TimelinePainter::laneLabel(int index, int top, int height)
{
    // Audio lanes and the others are counted apart: VIDEO 1, AUDIO 1, AUDIO 2.
    const bool audio = TimelineCue::isAudio(cue.lane(index));
    // The number is the count of lanes of the same sort from the first lane up to and including
    // this one. It follows from the lane order and is not stored, so reordering lanes renumbers
    // them.
    int number = 0;
    for (int i = 0; i <= index; ++i)
        number += TimelineCue::isAudio(cue.lane(i)) == audio ? 1 : 0;
    p.setPen(LaneText);
    p.drawText(QRect(8, top, 80, height), Qt::AlignLeft | Qt::AlignTop,
               (audio ? QStringLiteral("AUDIO ") : QStringLiteral("VIDEO ")) + QString::number(number));
}

// Shades what will not be used of the lane: everything outside both its own in and out points and
// the timeline bounds. The later in and the earlier out win: with an offset of 1000, inMs 500 and
// a timeline in of 2000, the left shade ends at 2000, not 1500.
void TimelinePainter::trims(int index, int top, int height, double offset)
{
    const QJsonObject settings = settingsOf(cue.lane(index));
    const double in = qMax(offset + integer(settings, QStringLiteral("inMs"), 0), double(cue.timelineIn()));
    const double out = qMin(double(cue.timelineOut()),
                            offset + integer(settings, QStringLiteral("outMs"), cue.sourceLength(index)));
    const double left = TimelineGeometry::Left;
    const double right = left + g.span();
    // Whole pixels: a blended fill with soft edges costs a multiple over a lane's width.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // When the in point lies left of the view the width would be negative; the clamp to 0 then
    // gives no shade.
    p.fillRect(QRectF(left, top, qMax(0.0, g.x(in) - left), height).toRect(), TrimShade);
    // When the out point lies left of the view, the shade starts at the body's edge. Its width is
    // still measured from the out point and so runs past the right end, where the clip set in
    // lane() cuts it.
    const double from = qMax(g.x(out), left);
    p.fillRect(QRectF(from, top, qMax(0.0, right - g.x(out)), height).toRect(), TrimShade);
    p.restore();
}

void TimelinePainter::marks(int index, int top, int height, double offset)
{
    const QJsonObject settings = settingsOf(cue.lane(index));
    const QList<QPair<QString, QString>> keys { { QStringLiteral("inMs"), QStringLiteral("IN") },
                                                { QStringLiteral("outMs"), QStringLiteral("OUT") },
                                                { QStringLiteral("syncMs"), QStringLiteral("⌛") } };
    p.setPen(Mark);
    for (const auto& [key, label] : keys) {
        // A mark stands for a value that was set: without inMs no IN line appears, although
        // trims() and fades() then count from 0.
        if (!settings.contains(key))
            continue;
        const int x = g.column(offset + integer(settings, key, 0));
        p.drawLine(x, top, x, top + height);
        p.drawText(QPointF(x + 3, top + 13), label);
    }
}

// Draws each fade as a slope with an 8 px square at its full-level end. With an offset of 1000,
// inMs 500 and fadeInMs 2000, the line rises from 1500 to 3500 and the square sits at 3500.
// TimelinePointer looks for the handles at the same times, so both places must change together.
void TimelinePainter::fades(int index, int top, int height, double offset)
{
    const QJsonObject settings = settingsOf(cue.lane(index));
    const double in = offset + integer(settings, QStringLiteral("inMs"), 0);
    const double out = offset + integer(settings, QStringLiteral("outMs"), cue.sourceLength(index));
    const qint64 fadeIn = integer(settings, QStringLiteral("fadeInMs"), 0);
    const qint64 fadeOut = integer(settings, QStringLiteral("fadeOutMs"), 0);
    p.setPen(QPen(Fade, 2));
    if (fadeIn > 0) {
        p.drawLine(QPointF(g.x(in), top + height), QPointF(g.x(in + fadeIn), top));
        p.fillRect(QRectF(g.x(in + fadeIn) - 4, top, 8, 8), Fade);
    }
    if (fadeOut > 0) {
        p.drawLine(QPointF(g.x(out - fadeOut), top), QPointF(g.x(out), top + height));
        p.fillRect(QRectF(g.x(out - fadeOut) - 4, top, 8, 8), Fade);
    }
}

// Holds what the two lane pictures depend on: the lane's record, the waveform and its number of
// peaks (-1 without one), the size, and the times at both edges, which stand for zoom and pan. The
// peak count tells apart two states of a waveform behind the same pointer. The lane's top is left
// out because the pictures are drawn relative to the body; anything new that a picture reads must
// be added here.
LanePictures::Key TimelinePainter::pictureKey(int index, int height) const
{
    const QSharedPointer<Waveform> wave = cue.waveform(index);
    return { cue.lane(index), wave.data(), wave ? wave->peaks.size() : -1, g.span(), height,
             g.time(TimelineGeometry::Left), g.time(TimelineGeometry::Left + g.span()) };
}

void TimelinePainter::waveform(int index, int top, int height, double offset)
{
    const QImage& picture = pictures.picture(LanePictures::Layer::Waveform, index, pictureKey(index, height),
                                             [&](QPainter& painter) { waveformPicture(painter, index, height, offset); });
    p.drawImage(QPoint(TimelineGeometry::Left, top), picture);
}

// The whole span's columns, on a picture whose top left is the lane body's.
void TimelinePainter::waveformPicture(QPainter& painter, int index, int height, double offset) const
{
    // The caller has checked that the waveform exists and has peaks; with none, the bounds for a
    // below would be the wrong way round.
    const QSharedPointer<Waveform> wave = cue.waveform(index);
    const int channels = qMin(wave->channels, int(WavePeak::Channels));
    const qint64 peaks = wave->peaks.size();
    const double duration = wave->durationUs / 1000.0;
    if (channels <= 0 || duration <= 0)
        return;
    const WaveformLevels& levels = cue.levels(index);
    QVarLengthArray<QVector<QLine>, WavePeak::Channels> lines(channels);
    for (int column = 0; column < g.span(); ++column) {
        // This column's edges in source time.
        const double start = g.time(TimelineGeometry::Left + column) - offset;
        const double end = g.time(TimelineGeometry::Left + column + 1) - offset;
        // Columns before the source starts or after it ends stay empty, which is how the lane's
        // offset shows.
        if (start < 0 || start >= duration)
            continue;
        // Maps the column to the peaks a up to b, at least one, so a close zoom leaves no gaps.
        // With 1000 peaks over 10000 ms, a column from 2500 to 2504 ms gives 250 and 251; one from
        // 2500 to 5000 ms gives 250 and 500. The cap on b is the peak count, one past the last
        // index.
        const qint64 a = qBound<qint64>(0, qint64(start / duration * peaks), peaks - 1);
        const qint64 b = qMin(qMax(qint64(end / duration * peaks), a + 1), peaks);
        float lo[WavePeak::Channels] {};
        float hi[WavePeak::Channels] {};
        levels.range(a, b, channels, lo, hi);
        // One pixel column each, on whole pixels: drawn without antialiasing they stay one
        // pixel wide and take the painter's fast path.
        for (int c = 0; c < channels; ++c) {
            // Channels share the height in equal bands. With 100 px and two channels the centres
            // are 25 and 75, and a peak of 1 reaches 21.5 px from its centre, which leaves a gap
            // between the bands.
            const double centre = (c + 0.5) * height / channels;
            const double scale = 0.43 * height / channels;
            lines[c].append(QLine(column, qRound(centre - hi[c] * scale), column, qRound(centre - lo[c] * scale)));
        }
    }
    // The lines were gathered by channel so that the pen is set once for each and all its columns
    // are drawn in one call.
    for (int c = 0; c < channels; ++c) {
        painter.setPen(c == 0 ? FirstChannel : OtherChannels);
        painter.drawLines(lines[c]);
    }
}

void TimelinePainter::envelope(int index, int top, int height, double offset)
{
    const QImage& picture = pictures.picture(LanePictures::Layer::Envelope, index, pictureKey(index, height), [&](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        // envelopePicture() works in widget coordinates; the shift puts the body's top left corner
        // at the picture's origin. It also makes the result independent of top, as pictureKey()
        // requires.
        painter.translate(-TimelineGeometry::Left, -top);
        envelopePicture(painter, index, top, height, offset);
    });
    p.drawImage(QPoint(TimelineGeometry::Left, top), picture);
}

// The whole span, in the widget's coordinates.
void TimelinePainter::envelopePicture(QPainter& painter, int index, int top, int height, double offset) const
{
    const QJsonObject record = cue.lane(index);
    const double centre = top + height / 2.0;
    // The 6 px left free at top and bottom leave room for the diamonds, which reach 5 px from
    // their centre, at 12 and -60 dB.
    const double amplitude = height / 2.0 - 6;
    // 0 dB lies in the middle, and the halves have different scales: 12 dB fill the upper one and
    // 60 dB the lower one. So 6 dB is halfway up and -30 dB halfway down.
    // TimelinePointer::moveGainPoint() turns this around for a body of 72 px, so the two must
    // agree.
    const auto y = [&](double db) { return centre - (db >= 0 ? db / 12.0 : db / 60.0) * amplitude; };
    const QJsonArray points = record.value(QStringLiteral("gainMarkers")).toArray();
    // The level is linear in time between its points (and flat outside them), so the line
    // through the columns bends only at the points: those and the two ends are its vertices,
    // each at the level of its whole millisecond.
    const int first = 0;
    const int last = g.span() - 1;
    const auto levelAt = [&](double x) { return y(trackGainAt(record, qint64(std::round(g.time(x) - offset)))); };
    QList<double> bends { TimelineGeometry::Left + double(first), TimelineGeometry::Left + double(last) };
    QList<double> positions { 0.0 }; // the lane's own level holds from its start to the first point
    for (const QJsonValue& value : points)
        positions.append(number(value.toObject(), QStringLiteral("positionMs"), 0.0));
    for (double position : positions) {
        const double x = std::floor(g.x(position + offset));
        for (double column : { x, x + 1 }) {
            if (column > bends.first() && column < bends.last())
                bends.append(column);
        }
    }
    // The right end was put in second, so the columns must be sorted or the line would run back on
    // itself.
    std::sort(bends.begin(), bends.end());
    QPolygonF line;
    for (double x : bends)
        line.append(QPointF(x, levelAt(x)));
    painter.setPen(QPen(Gain, 1.5));
    painter.drawPolyline(line);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Gain);
    for (const QJsonValue& value : points) {
        const QJsonObject point = value.toObject();
        // The diamond sits at the point's exact position, not at a whole column or millisecond.
        const double x = g.x(number(point, QStringLiteral("positionMs"), 0.0) + offset);
        const double py = y(number(point, QStringLiteral("db"), 0.0));
        painter.drawPolygon(QPolygonF({ QPointF(x, py - 5), QPointF(x + 5, py), QPointF(x, py + 5), QPointF(x - 5, py) }));
    }
    painter.setBrush(Qt::NoBrush);
}

void TimelinePainter::markerRows()
{
    const int y0 = g.markerRowTop();
    const QJsonObject record = cue.record();
    // The two rows differ in place, colours, title, record key and symbol, so one loop can draw
    // both from this table.
    struct Row
    {
        int top;
        QColor fill;
        QColor text;
        QString title;
        QString key;
        QString symbol;
    };
    const Row rows[] = { { y0, DmxRow, DmxText, QStringLiteral("DMX"), QStringLiteral("markers"), QStringLiteral("◆ %1") },
                         { y0 + TimelineGeometry::MidiRowOffset, MidiRow, MidiText, QStringLiteral("MIDI"),
                           QStringLiteral("midiMarkers"), QStringLiteral("♪ %1") } };
    for (const Row& row : rows) {
        p.fillRect(QRect(TimelineGeometry::Left, row.top, g.span(), TimelineGeometry::MarkerRowHeight), row.fill);
        p.setPen(row.text);
        p.drawText(QPointF(8, row.top + 22), row.title);
        const QJsonArray markers = record.value(row.key).toArray();
        // The number in a label is the marker's place in the stored list, not its order in time.
        // Markers outside the dirty strip are counted too, so a partial repaint writes the same
        // numbers as a full one.
        for (int n = 0; n < markers.size(); ++n) {
            const int x = g.column(number(markers.at(n).toObject(), QStringLiteral("positionMs"), 0.0));
            if (labelVisible(x))
                p.drawText(QPointF(x, row.top + 23), row.symbol.arg(n + 1));
        }
    }
}

void TimelinePainter::bounds()
{
    // The lines run through the lanes and on to the lower edge of the MIDI row, the lowest of the
    // marker rows.
    const int bottom = g.markerRowTop() + TimelineGeometry::MidiRowOffset + TimelineGeometry::MarkerRowHeight;
    p.setPen(QPen(Bounds, 3));
    for (qint64 t : { cue.timelineIn(), cue.timelineOut() }) {
        const int x = g.column(t);
        p.drawLine(x, TimelineGeometry::BoundsTop, x, bottom);
        p.fillRect(QRect(x - 4, TimelineGeometry::BoundsTop, 8, 14), Bounds);
    }
}

// Draws grips on both ends of an image once all lanes are done. Here no clip applies, so a grip at
// the very edge of a body shows at its full width.
void TimelinePainter::imageHandles()
{
    for (int i = 0; i < g.laneCount(); ++i) {
        const QJsonObject record = cue.lane(i);
        if (!TimelineCue::isImage(record))
            continue;
        const double offset = number(record, QStringLiteral("offsetMs"), 0.0);
        for (double t : { offset, offset + cue.sourceLength(i) })
            p.fillRect(QRectF(g.x(t) - 3, g.yFor(i) + 16, 6, 20), ImageEdge);
    }
}

void TimelinePainter::playhead(qint64 ms)
{
    // The line runs down to the full height, and the triangle above it points down to 39, centred
    // on the same column.
    const int x = g.column(ms);
    p.setPen(Playhead);
    p.drawLine(x, TimelineGeometry::BoundsTop, x, height);
    p.setPen(Qt::NoPen);
    p.setBrush(Playhead);
    p.drawPolygon(QPolygonF({ QPointF(x - 6, 26), QPointF(x + 6, 26), QPointF(x, 39) }));
    p.setBrush(Qt::NoBrush);
}
