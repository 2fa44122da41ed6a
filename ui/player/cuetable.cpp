/*
 * Runs the cue list's drag and drop by hand: a drag carries cue ids as JSON, the enter, move and
 * drop handlers each decode it again, and a drop ends in a callback instead of a change to the
 * rows. Own cue records are tested first, media files second, and anything else is ignored. Drag
 * moves set the pointer position and the drop line, the timer scrolls and recomputes the line from
 * that position, and paintEvent draws it. Leaving, dropping and the end of the drag clear this
 * feedback through endDragFeedback.
 */
#include "ui/player/cuetable.h"

#include "engine/mediaformats.h"
#include "ui/player/cuenumberdelegate.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace {

// While an own drag rests this close to the top or bottom edge, the list scrolls.
constexpr int AutoscrollMargin = 27;
constexpr int AutoscrollIntervalMs = 60;
const QColor DropLineColour(QStringLiteral("#5cebf1"));

bool isMediaFile(const QFileInfo& file)
{
    if (!file.isFile())
        return false;
    const QString suffix = file.suffix().toLower();
    return MediaFormats::isImage(file.fileName()) || MediaFormats::videoExtensions().contains(suffix)
        || MediaFormats::audioExtensions().contains(suffix);
}

} // namespace

const QString CueTable::MimeType = QStringLiteral("application/x-trevask-lumorin-cues");

CueTable::CueTable(int rows, int columns, QWidget* parent)
    : QTableWidget(rows, columns, parent)
    , instanceId(QUuid::createUuid().toString())
{
    autoscroll.setInterval(AutoscrollIntervalMs);
    connect(&autoscroll, &QTimer::timeout, this, [this] { autoscrollStep(); });
    // The view does not take ownership of a delegate; the parent given here frees it with the
    // table.
    setItemDelegateForColumn(0, new CueNumberDelegate(this));
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragDropOverwriteMode(false);
    setDropIndicatorShown(false);
}

CueTable::~CueTable() = default;

QMimeData* CueTable::selectionMimeData() const
{
    // selectedRows promises no row order, so clicking rows 5, 2 and 3 needs the sort to give 2, 3,
    // 5. Rows without an id are passed over.
    QModelIndexList rows = selectionModel()->selectedRows(0);
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QJsonArray ids;
    for (const QModelIndex& row : rows) {
        const QTableWidgetItem* cell = item(row.row(), 0);
        const QString id = cell ? cell->data(Qt::UserRole).toString() : QString();
        if (!id.isEmpty())
            ids.append(id);
    }
    const QJsonObject record{ { QStringLiteral("table"), instanceId }, { QStringLiteral("ids"), ids } };
    auto* data = new QMimeData;
    data->setData(MimeType, QJsonDocument(record).toJson(QJsonDocument::Compact));
    return data;
}

QStringList CueTable::draggedIds(const QMimeData* data) const
{
    if (!data || !data->hasFormat(MimeType))
        return {};
    // Malformed JSON gives an empty object, whose missing table value cannot equal instanceId, so
    // it fails the same test as a record from another table.
    const QJsonObject record = QJsonDocument::fromJson(data->data(MimeType)).object();
    if (record.value(QStringLiteral("table")).toString() != instanceId)
        return {};
    QStringList ids;
    QSet<QString> seen;
    for (const QJsonValue& value : record.value(QStringLiteral("ids")).toArray()) {
        const QString id = value.toString();
        // A damaged record is no cue drag at all rather than a partial one.
        if (!value.isString() || id.isEmpty() || seen.contains(id))
            return {};
        seen.insert(id);
        ids << id;
    }
    return ids;
}

QStringList CueTable::mediaFiles(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (isMediaFile(QFileInfo(path)))
            paths << path;
    }
    return paths;
}

// Returns 0 to rowCount(). For a row from top 60 to bottom 89 the middle is 74: y = 73 lands
// before the row, y = 74 after it. Below the last row the index is invalid and the result is
// rowCount(), the position after the end.
int CueTable::dropRowAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return point.y() < 0 ? 0 : rowCount();
    const QRect cell = visualRect(index);
    const int middle = (cell.top() + cell.bottom()) / 2;
    return index.row() + (point.y() >= middle ? 1 : 0);
}

void CueTable::paintEvent(QPaintEvent* event)
{
    QTableWidget::paintEvent(event);
    if (dropLine < 0)
        return;
    QPainter painter(viewport());
    painter.setPen(QPen(DropLineColour, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const int y = dropLineY();
    painter.drawLine(2, y, viewport()->width() - 3, y);
}

// With the last row's rectangle ending at bottom 89, a drop row past the end gives y = 90; in a
// viewport 80 high the clamp turns that into 78, so the line stays visible when its row is
// scrolled out of view.
int CueTable::dropLineY() const
{
    int y = 2;
    if (rowCount() > 0 && dropLine < rowCount())
        y = visualRect(model()->index(dropLine, 0)).top();
    else if (rowCount() > 0)
        y = visualRect(model()->index(rowCount() - 1, 0)).bottom() + 1;
    return std::max(2, std::min(y, viewport()->height() - 2));
}

void CueTable::dragEnterEvent(QDragEnterEvent* event)
{
    if (!draggedIds(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else if (!mediaFiles(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CueTable::dragMoveEvent(QDragMoveEvent* event)
{
    if (!draggedIds(event->mimeData()).isEmpty()) {
        dragPosition = event->position().toPoint();
        dropLine = dropRowAt(dragPosition);
        // Restarted on every move: the list scrolls only while the pointer rests near an edge.
        autoscroll.start();
        viewport()->update();
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    endDragFeedback();
    if (!mediaFiles(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CueTable::dragLeaveEvent(QDragLeaveEvent* event)
{
    endDragFeedback();
    event->accept();
}

void CueTable::dropEvent(QDropEvent* event)
{
    const QStringList ids = draggedIds(event->mimeData());
    const int row = dropRowAt(event->position().toPoint());
    endDragFeedback();
    if (ids.isEmpty()) {
        // Files are appended by the engine; the drop row plays no part.
        const QStringList files = mediaFiles(event->mimeData());
        if (files.isEmpty()) {
            event->ignore();
            return;
        }
        if (onFiles)
            onFiles(files);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    // The target row is counted while the dragged rows are still in place. A missing or refusing
    // onMove rejects the drop.
    if (onMove && onMove(ids, row)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Replaces the base version, which removes the selected rows itself after a move; here the rows
// stay until the owner refills them.
void CueTable::startDrag(Qt::DropActions)
{
    QMimeData* data = selectionMimeData();
    if (draggedIds(data).isEmpty()) {
        // Ownership passes to the drag only with setMimeData, so this path must delete the data.
        delete data;
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    // exec returns only once the drag is over, so this also clears up after one that was
    // cancelled.
    endDragFeedback();
}

void CueTable::autoscrollStep()
{
    QScrollBar* bar = verticalScrollBar();
    if (dragPosition.y() <= AutoscrollMargin)
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (dragPosition.y() >= viewport()->height() - AutoscrollMargin)
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else
        return;
    // The rows have moved under a resting pointer, so the target row is worked out again from the
    // same point. In a viewport 400 high the steps run at y <= 27 and y >= 373.
    dropLine = dropRowAt(dragPosition);
    viewport()->update();
}

void CueTable::endDragFeedback()
{
    dropLine = -1;
    autoscroll.stop();
    viewport()->update();
}
