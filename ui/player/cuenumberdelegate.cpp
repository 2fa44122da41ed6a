#include "ui/player/cuenumberdelegate.h"

#include "ui/player/cuemarker.h"

#include <QPainter>
#include <QPolygon>

namespace {

const QColor ReadyColour(QStringLiteral("#ffda45"));
const QColor RunningColour(QStringLiteral("#55ef8e"));

// A triangle pointing right whose tip lies at (tip, cy).
QPolygon triangle(int tip, int cy)
{
    return QPolygon({ QPoint(tip - 13, cy - 7), QPoint(tip - 13, cy + 7), QPoint(tip, cy) });
}

} // namespace

void CueNumberDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const int marker = index.data(CueMarker::Role).toInt();
    if (marker == 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const int cy = (option.rect.top() + option.rect.bottom()) / 2;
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
