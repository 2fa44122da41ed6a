#pragma once

#include <QPoint>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>

#include <functional>

class QMimeData;

// The cue list of the player page. The operator reorders cues by dragging rows inside this very
// table and adds media by dropping files from the desktop. The table never edits the show: it
// reports a reorder through onMove and dropped files through onFiles, and the owner refills the
// rows from the engine afterwards. Every cell carries its cue's id in Qt::UserRole; the first
// cell carries the CueMarker bits.
class CueTable : public QTableWidget
{
public:
    // The drag record: compact JSON {"table": instanceId, "ids": [cue ids in row order]}.
    static const QString MimeType;

    CueTable(int rows, int columns, QWidget* parent = nullptr);
    ~CueTable() override;

    // New mime data (the caller owns it) holding the drag record of the selected rows.
    QMimeData* selectionMimeData() const;
    // The cue ids of a valid drag record written by this table; empty for anything else.
    QStringList draggedIds(const QMimeData* data) const;
    // Local paths of the dropped URLs that name existing media files, in URL order.
    static QStringList mediaFiles(const QMimeData* data);

    // The row before which a drop at a viewport point lands.
    int dropRowAt(const QPoint& point) const;
    // Row before which the drop line is drawn; -1 while none is drawn.
    int dropRow() const { return dropLine; }
    bool autoscrolling() const { return autoscroll.isActive(); }

    // Identifies this table in a drag record, so a record is valid only for the table that wrote it.
    const QString instanceId;
    // Receives dropped media files; the engine appends them.
    std::function<void(const QStringList& paths)> onFiles;
    // Receives an own cue drop (ids in row order, target row); true accepts the move.
    std::function<bool(const QStringList& ids, int row)> onMove;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void autoscrollStep();
    void endDragFeedback();
    int dropLineY() const;

    int dropLine = -1;
    QPoint dragPosition;
    QTimer autoscroll;
};
