/*
 * Lets the style draw the cue number cell without its trailing link symbol, paints the links as
 * vector shapes behind the number, then lays the state triangles over the right edge. The
 * shortened text reaches the style through a changed copy of the option, so the model keeps the
 * symbol. Triangle placement depends only on the cell's rectangle and the marker bits.
 */
#include "ui/player/cuenumberdelegate.h"

#include "ui/player/cuemarker.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QTransform>

namespace {

const QColor ReadyColour(QStringLiteral("#ffda45"));
const QColor RunningColour(QStringLiteral("#55ef8e"));

// A triangle pointing right whose tip lies at (tip, cy).
QPolygon triangle(int tip, int cy)
{
    return QPolygon({ QPoint(tip - 13, cy - 7), QPoint(tip - 13, cy + 7), QPoint(tip, cy) });
}

// The character lies outside the basic plane, so it takes two UTF-16 units; chopping by size()
// removes both, where chopping one would leave half a surrogate pair.
const QString LinkSymbol = QStringLiteral("\U0001F517");

// Two chain links hooked into each other, rising to the right, filling a square of the given side
// whose top-left corner is at the origin.
QPainterPath chainLinks(qreal side)
{
    const qreal length = side * 0.62;
    const qreal width = side * 0.3;
    QPainterPath link;
    link.addRoundedRect(QRectF(-length / 2, -width / 2, length, width), width / 2, width / 2);
    QPainterPath both;
    const qreal offset = side * 0.19;
    // The capsule is centred on the origin, so it turns about its own middle before it moves into
    // place. For a side of 20 the links are 12.4 long with centres at (6.2, 13.8) and (13.8, 6.2),
    // about 10.7 apart, so their ends overlap.
    both.addPath(QTransform().translate(side / 2 - offset, side / 2 + offset).rotate(-45).map(link));
    both.addPath(QTransform().translate(side / 2 + offset, side / 2 - offset).rotate(-45).map(link));
    return both;
}

void drawLinkSymbol(QPainter* painter, const QRectF& square, const QColor& colour)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(colour, qMax(1.5, square.height() / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->translate(square.topLeft());
    painter->drawPath(chainLinks(square.height()));
    painter->restore();
}

} // namespace

void CueNumberDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const bool linked = cell.text.endsWith(LinkSymbol);
    if (linked)
        cell.text.chop(LinkSymbol.size());
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);
    if (linked) {
        const QRect textArea = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view);
        const qreal side = cell.fontMetrics.height() * 0.9;
        const qreal left = textArea.left() + cell.fontMetrics.horizontalAdvance(cell.text) + 1;
        const QRectF square(left, textArea.center().y() + 0.5 - side / 2, side, side);
        const QPalette::ColorGroup group = cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        const QPalette::ColorRole role = cell.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
        drawLinkSymbol(painter, square, cell.palette.color(group, role));
    }
    // A row without this role yields an invalid variant, which converts to 0 and so draws no
    // marker.
    const int marker = index.data(CueMarker::Role).toInt();
    if (marker == 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const int cy = (option.rect.top() + option.rect.bottom()) / 2;
    // With a right edge at 200 a lone triangle spans 182 to 195; when the ready one takes that
    // place the running one spans 163 to 176, leaving a gap of 6.
    int runningTip = option.rect.right() - 5;
    if (marker & CueMarker::Ready) {
        painter->setBrush(ReadyColour);
        painter->drawPolygon(triangle(runningTip, cy));
        // The running marker moves left so both stay visible on the armed, still running cue.
        runningTip = option.rect.right() - 24;
    }
    if (marker & CueMarker::Running) {
        if (marker & CueMarker::Paused) {
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(RunningColour, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        } else {
            painter->setBrush(RunningColour);
        }
        painter->drawPolygon(triangle(runningTip, cy));
    }
    painter->restore();
}
