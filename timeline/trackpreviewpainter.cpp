/*
 * Paints the strip in one pass from values taken once in the constructor, so all parts share the
 * same cue, span and length. paint() lays down the background, ruler and rows first, then the
 * waveform or its status, then the tags, markers and cursor inside a clip, and last the MIDI row
 * and footer below it. Overlays turn times into pixels through x(), while the ruler and the
 * waveform go the other way and work out the time at a pixel. Nothing is written back to the cue.
 */
#include "timeline/trackpreviewpainter.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "timeline/trackpreview.h"

#include <QFontMetrics>
#include <QJsonArray>
#include <QPainter>
#include <QPolygonF>
#include <QVarLengthArray>

#include <cmath>

namespace {

using CuePlayback::integer;
using CuePlayback::number;

constexpr int Left = TrackPreview::Left;
constexpr int AudioTop = 85;
constexpr int AudioHeight = 68;

struct Row
{
    const char* label;
    int top;
    int height;
    const char* fill;
    const char* text;
};

const Row VideoRow { "VIDEO", 40, 32, "#173d55", "#a5d7ed" };
const Row AudioRowLook { "AUDIO", AudioTop, AudioHeight, "#122e2d", "#92d3be" };
const Row DmxRowLook { "DMX", 166, 32, "#302a1e", "#d8b36a" };

// Tenths are cut off, not rounded: 83456 ms reads 01:23.4. The minutes are not wrapped into hours,
// so 100 minutes read 100:00.0.
QString clock(qint64 ms)
{
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 100) % 10);
}

} // namespace

// paintLength() reads `strip` and `cue`, so both must stay declared before `length` in the class:
// members are initialised in the order of their declaration.
TrackPreviewPainter::TrackPreviewPainter(QPainter& painter, const TrackPreview& strip)
    : p(painter)
    , strip(strip)
    , cue(strip.selectedCue())
    , span(strip.span())
    , width(strip.width())
    , length(paintLength())
    , hasMidi(!cue.value(QStringLiteral("midiMarkers")).toArray().isEmpty())
{
}

// Differs from the strip's length() in two ways: a waveform counts only once it is ready, and a
// cue with `durationMs` does not fall back to 60 s. A cue of 20000 ms without a waveform is
// painted over 20000 ms, while length() gives 60000. The result is at least 1, as x() divides by
// it.
qint64 TrackPreviewPainter::paintLength() const
{
    const auto& wave = strip.waveform;
    const qint64 waveMs = wave && wave->ready ? wave->durationUs / 1000 : 0;
    if (cue.contains(QStringLiteral("durationMs")))
        return qMax<qint64>(qMax(waveMs, integer(cue, QStringLiteral("durationMs"), 0)), 1);
    return waveMs > 0 ? waveMs : 60000;
}

int TrackPreviewPainter::x(double ms, double lengthMs) const
{
    // Example: 30000 of 60000 ms at factor 2, offset 0.25 and span 800 gives (0.5 - 0.25) * 2 *
    // 800 = 400, so x = 478. Times scrolled out of view land outside the strip; the clip in
    // paint() cuts off the tags, DMX markers and cursor there.
    return Left + int((ms / lengthMs - strip.view.offset()) * strip.view.factor() * span);
}

void TrackPreviewPainter::paint()
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(strip.rect(), QColor("#0c121d"));
    p.setFont(QFont(QStringLiteral("Segoe UI"), 9));
    ruler();
    rows();
    audioRow();
    // The clip keeps scrolled tags and markers off the row labels on the left. It ends at y = 202,
    // so it has to be lifted again before the MIDI row and the footer, which start at 205 or
    // lower.
    p.save();
    p.setClipRect(QRect(Left, 28, span, 174));
    tags();
    dmxMarkers();
    cursorLine();
    p.restore();
    midiRow();
    footer();
}

void TrackPreviewPainter::ruler()
{
    for (int i = 0; i <= 4; ++i) {
        const int xi = Left + int(std::floor(i * span / 4.0));
        p.setPen(QColor("#29364a"));
        p.drawLine(xi, 28, xi, 202);
        // Time under each quarter line: at factor 2 and offset 0.25 the middle line of a 60000 ms
        // strip stands for 0.5 / 2 + 0.25 = 0.5, labelled 00:30.0.
        const qint64 t = std::llround((i * 0.25 / strip.view.factor() + strip.view.offset()) * double(length));
        // Keeps the 62 pixel wide label inside the widget at the right end. On a very narrow
        // widget the left limit of 66 wins.
        const int left = qMax(qMin(xi - 24, width - 65), 66);
        p.setPen(QColor("#8394ad"));
        p.drawText(QRect(left, 4, 62, 20), Qt::AlignCenter, clock(t));
    }
}

void TrackPreviewPainter::rows()
{
    const QFontMetrics metrics(p.font());
    const QString name = cue.isEmpty() ? I18n::ui(QStringLiteral("Cue auswählen")) : cue.value(QStringLiteral("name")).toString();
    const QString markers = cue.isEmpty() ? QStringLiteral("—")
                                          : QString::number(cue.value(QStringLiteral("markers")).toArray().size()) + QStringLiteral(" Marker");
    // The AUDIO row gets no text here, because audioRow() fills it afterwards with the waveform or
    // a status.
    for (const auto& [row, text] : { std::pair { VideoRow, name }, std::pair { AudioRowLook, QString() }, std::pair { DmxRowLook, markers } }) {
        p.setPen(QColor("#99acc6"));
        p.drawText(QRect(12, row.top, 64, row.height), Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(row.label));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(row.fill));
        p.drawRoundedRect(QRect(Left, row.top, span, row.height), 4, 4);
        p.setBrush(Qt::NoBrush);
        p.setPen(QColor(row.text));
        if (!text.isEmpty())
            p.drawText(QRect(88, row.top, span - 20, row.height), Qt::AlignLeft | Qt::AlignVCenter,
                       metrics.elidedText(text, Qt::ElideRight, span - 20));
    }
}

void TrackPreviewPainter::audioRow()
{
    const auto& wave = strip.waveform;
    if (wave && wave->ready && !wave->peaks.isEmpty()) {
        waveform();
        return;
    }
    // The dash stays when the cue has no audio file to show. With a waveform object the order of
    // the checks matters: still running, then failed, then finished without any peaks.
    QString status = QStringLiteral("—");
    if (wave && !wave->ready)
        status = I18n::ui(QStringLiteral("Wellenform wird analysiert …"));
    else if (wave && !wave->error.isEmpty())
        status = I18n::ui(QStringLiteral("Keine Wellenform: ")) + wave->error;
    else if (wave)
        status = I18n::ui(QStringLiteral("Keine Audiospur"));
    p.setPen(QColor("#92b9ad"));
    p.drawText(QRect(88, AudioTop, span - 20, AudioHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(status, Qt::ElideRight, span - 20));
}

void TrackPreviewPainter::waveform()
{
    const auto& wave = strip.waveform;
    // Has to come before range(), which answers from the levels that follow() prepares.
    strip.levels.follow(wave);
    // At least 1 because the band height is divided by it, at most the size of the fixed arrays
    // below.
    const int channels = qBound(1, wave->channels, int(WavePeak::Channels));
    const qint64 peaks = wave->peaks.size();
    const double duration = wave->durationUs / 1000.0;
    const double band = double(AudioHeight) / channels;
    // A peak of 1.0 reaches 43 % of the band to either side of its centre line, which leaves a gap
    // between channels. In stereo each band is 34 pixels high and the reach about 14.6.
    const double amplitude = 0.43 * band;
    const double z = strip.view.factor();
    const double s = strip.view.offset();
    QVarLengthArray<QVector<QLine>, WavePeak::Channels> lines(channels);
    // Column k covers the time from (k - 1) / span to k / span of the view. A duration of 0 skips
    // the loop, as it would be a divisor.
    for (int k = 1; k <= span && duration > 0; ++k) {
        const double t0 = ((k - 1) / double(span) / z + s) * double(length);
        const double t1 = (k / double(span) / z + s) * double(length);
        // The cue can be longer than its audio; the columns beyond the audio's end stay empty.
        if (t0 >= duration)
            break;
        // Rounding down here and up below leaves no peak out between columns. With 6000 peaks over
        // 60000 ms and 75 ms per column, the first column reads peaks 0 to 7 and the second 7 to
        // 14. Zoomed in far, several columns show the same peak.
        const qint64 from = qBound<qint64>(0, qint64(t0 / duration * peaks), peaks - 1);
        const qint64 to = qMax(qMin(qint64(std::ceil(t1 / duration * peaks)), peaks), from);
        // Has to start at zero for each column, since range() only widens what it finds. Each line
        // therefore touches the centre line, and silence is drawn flat.
        float lo[WavePeak::Channels] {};
        float hi[WavePeak::Channels] {};
        strip.levels.range(from, to, channels, lo, hi);
        for (int c = 0; c < channels; ++c) {
            const double cy = AudioTop + (c + 0.5) * band;
            // y grows downwards, so the maximum is subtracted to give the upper end. The first
            // column, k = 1, falls on Left.
            lines[c].append(QLine(Left - 1 + k, qRound(cy - hi[c] * amplitude), Left - 1 + k, qRound(cy - lo[c] * amplitude)));
        }
    }
    p.save();
    p.setClipRect(QRect(Left, AudioTop, span, AudioHeight));
    for (int c = 0; c < channels; ++c) {
        const double cy = AudioTop + (c + 0.5) * band;
        p.setPen(QColor("#31544d"));
        p.drawLine(QPointF(Left, cy), QPointF(width - 18, cy));
        // One pixel column each: without antialiasing a column is not smeared over two.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QColor(c == 0 ? "#68dfc3" : "#39bca8"));
        p.drawLines(lines[c]);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QString label = channels > 2 ? QString::number(c + 1)
                                           : (channels == 1 ? QStringLiteral("M") : (c == 0 ? QStringLiteral("L") : QStringLiteral("R")));
        p.setPen(QColor("#b0e3d8"));
        p.drawText(QRect(83, int(std::floor(cy - band / 2)) + 1, 20, 15), Qt::AlignLeft | Qt::AlignTop, label);
    }
    p.restore();
}

void TrackPreviewPainter::tags()
{
    // The numbers repeat the rows' geometry: 40 + 32 = 72 and 85 + 68 = 153. They have to change
    // together with the row constants.
    kindTags(0, 40, 32, 72, 39, 52);
    kindTags(1, 85, 68, 153, 84, 97);
}

void TrackPreviewPainter::kindTags(int kind, int top, int height, int tagBottom, int handleTop, int baseline)
{
    const QJsonObject s = cue.value(QStringLiteral("tracks")).toObject().value(kind == 0 ? QStringLiteral("video") : QStringLiteral("audio")).toObject();
    if (strip.interactive && strip.row == kind) {
        p.setPen(QColor("#65e7ef"));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(Left, top, span, height));
    }
    p.setPen(QColor("#c2a7ff"));
    for (const QString& key : { QStringLiteral("inMs"), QStringLiteral("outMs"), QStringLiteral("syncMs") }) {
        // Tests for the key, not the value: a tag at 0 ms is valid and is drawn at the start.
        if (!s.contains(key))
            continue;
        const int at = x(number(s, key, 0.0), double(length));
        p.drawLine(at, top, at, tagBottom);
        // The label is the key without its "Ms": "syncMs" becomes SYNC.
        p.drawText(QPointF(at + 3, baseline), key.chopped(2).toUpper());
    }
    const qint64 fadeIn = integer(s, QStringLiteral("fadeInMs"), 0);
    const qint64 fadeOut = integer(s, QStringLiteral("fadeOutMs"), 0);
    const QColor fade("#df9cff");
    p.setPen(QPen(fade, 2));
    if (fadeIn > 0) {
        const int right = x(double(fadeIn), double(length));
        // The fade-in rises from the row's bottom at time 0 to its top where the fade ends; the
        // square sits on that end as the drag handle.
        p.drawLine(x(0, double(length)), tagBottom, right, top);
        p.fillRect(QRect(right - 4, handleTop, 8, 8), fade);
    }
    if (fadeOut > 0) {
        // The fade-out is measured from the pointer's length but drawn against the painting one.
        const qint64 whole = strip.length();
        const int left = x(double(whole - fadeOut), double(length));
        p.drawLine(left, top, x(double(whole), double(length)), tagBottom);
        p.fillRect(QRect(left - 4, handleTop, 8, 8), fade);
    }
}

void TrackPreviewPainter::dmxMarkers()
{
    const QJsonArray markers = cue.value(QStringLiteral("markers")).toArray();
    for (int n = 0; n < markers.size(); ++n) {
        const int at = x(number(markers.at(n).toObject(), QStringLiteral("positionMs"), 0.0), double(length));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#e4b661"));
        p.drawPolygon(QPolygonF({ QPointF(at, 171), QPointF(at + 5, 177), QPointF(at, 183), QPointF(at - 5, 177) }));
        p.setBrush(Qt::NoBrush);
        p.setPen(QColor("#ffe3a1"));
        // The number is the marker's place in the array, not its order in time.
        p.drawText(QPointF(at + 7, 185), QString::number(n + 1));
    }
}

void TrackPreviewPainter::cursorLine()
{
    qint64 ms = strip.cursor;
    if (!strip.interactive) {
        const Engine& engine = strip.engine;
        // The same test as in followPlayback(), so the line disappears with the one extra repaint
        // after playback ends.
        if (engine.activeIndex < 0 || engine.activeIndex != engine.selectedIndex)
            return;
        ms = engine.position();
    }
    const int at = x(double(ms), double(length));
    p.setPen(QColor("#f0ca7b"));
    p.drawLine(at, 28, at, 202);
}

void TrackPreviewPainter::midiRow()
{
    if (!hasMidi)
        return;
    p.fillRect(QRect(Left, 205, span, 32), QColor("#2d2342"));
    p.setPen(QColor("#d6a7f0"));
    p.drawText(QPointF(12, 227), QStringLiteral("MIDI"));
    const QJsonArray markers = cue.value(QStringLiteral("midiMarkers")).toArray();
    for (int n = 0; n < markers.size(); ++n)
        p.drawText(QPointF(x(number(markers.at(n).toObject(), QStringLiteral("positionMs"), 0.0), double(length)), 228),
                   QStringLiteral("♪ %1").arg(n + 1));
}

void TrackPreviewPainter::footer()
{
    // Moves below the MIDI row, which ends at 237. The larger minimum height set in sync() makes
    // room for it.
    const QRect box(Left, hasMidi ? 242 : 205, span, 20);
    const auto& wave = strip.waveform;
    QString text;
    if (strip.interactive) {
        text = I18n::ui(QStringLiteral("Zoom %1× · Mausrad: Zoom · Mitteltaste: Verschieben")).arg(strip.view.factor(), 0, 'f', 1);
    } else if (wave && wave->ready && wave->error.isEmpty()) {
        const QString channels = wave->channels == 1 ? QStringLiteral("Mono")
            : wave->channels == 2                    ? QStringLiteral("Stereo")
                                                     : QString::number(wave->channels) + QStringLiteral(" ch");
        text = QStringLiteral("%1 · %2").arg(channels, cue.value(QStringLiteral("name")).toString());
    }
    p.setPen(QColor("#71859c"));
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
}
