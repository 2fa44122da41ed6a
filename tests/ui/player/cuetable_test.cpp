// The cue list as the operator meets it: what a drag of its own rows and a drop of desktop files
// hand to the owner, which drag records it refuses, where the drop line and the ready and running
// markers land on screen, and the autoscroll while a drag rests at an edge.
#include "ui/player/cuemarker.h"
#include "ui/player/cuetable.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

// Tests derive pixel positions from this height: with no grid and no scrolling, row n covers
// viewport y 48n to 48n + 47, so row 3 is 144 to 191.
constexpr int RowHeight = 48;

// A shown table laid out as the player page lays out its cue list, one row per id.
std::unique_ptr<CueTable> cueList(const QStringList& ids, QSize size = QSize(520, 400))
{
    auto table = std::make_unique<CueTable>(0, 5);
    table->verticalHeader()->hide();
    // Fixed mode keeps each row at exactly the default section size, whatever font or cell content
    // the platform brings.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(RowHeight);
    table->horizontalHeader()->resizeSection(0, 98);
    // With a grid, the cell rectangle would lose one pixel to the grid line. Without it, bottom()
    // + 1 of one row is the top of the next, which the drop point and drop line tests rely on.
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setRowCount(int(ids.size()));
    for (int row = 0; row < ids.size(); ++row) {
        for (int column = 0; column < 5; ++column) {
            auto* item = new QTableWidgetItem(column == 0 ? QStringLiteral("%1").arg(row + 1, 2, 10, QLatin1Char('0')) : ids.at(row));
            // The id goes into all five columns, yet clearing it in column 0 alone is enough to
            // leave a row out of the drag record.
            item->setData(Qt::UserRole, ids.at(row));
            table->setItem(row, column, item);
        }
    }
    table->resize(size);
    table->show();
    if (!QTest::qWaitForWindowExposed(table.get()))
        qWarning("cue list not exposed");
    return table;
}

// Ids count from zero while the number column counts from one, so "cue0" sits in the row shown as
// 01. A count of 0 gives an empty list and thus a table without rows.
QStringList ids(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("cue%1").arg(i);
    return list;
}

// Builds a drag record by hand in the same JSON shape that selectionMimeData() writes. Both parts
// are raw JSON values so that tests can also pass wrong types, such as a plain text where the id
// array belongs.
std::unique_ptr<QMimeData> record(const QJsonValue& table, const QJsonValue& cueIds)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(CueTable::MimeType,
                  QJsonDocument(QJsonObject{{"table", table}, {"ids", cueIds}}).toJson(QJsonDocument::Compact));
    return data;
}

// Replaces the selection with whole rows, added in the order given. Select without a clear flag
// lets the rows add up instead of each one replacing the last.
void select(CueTable& table, const QList<int>& rows)
{
    table.clearSelection();
    for (int row : rows)
        table.selectionModel()->select(table.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Delivers enter, move and drop at one viewport point, as a drag resting there would.
struct DropResult
{
    // The defaults describe a refused drag; dropAt() overwrites them with what the events report
    // afterwards.
    bool enterAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// By default both move and copy are offered, so the action in the result shows which one the table
// chose: move for its own cues, copy for files. The data stays owned by the caller and must
// outlive the call.
DropResult dropAt(CueTable& table, const QMimeData* data, QPoint point, Qt::DropActions actions = Qt::MoveAction | Qt::CopyAction)
{
    DropResult result;
    // The enter has to come first: QApplication hands later moves and drops to the widget that
    // accepted the enter. Drag and drop events start out ignored, so an accepted one was accepted
    // by a handler.
    QDragEnterEvent enter(point, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table.viewport(), &enter);
    result.enterAccepted = enter.isAccepted();
    QDragMoveEvent move(point, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table.viewport(), &move);
    QDropEvent drop(QPointF(point), actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table.viewport(), &drop);
    result.dropAccepted = drop.isAccepted();
    result.action = drop.dropAction();
    return result;
}

// The rectangle of the number column's cell in viewport coordinates, the same system the drag
// events and the grabbed images use. It shifts when the table scrolls.
QRect cell(const CueTable& table, int row)
{
    return table.visualRect(table.model()->index(row, 0));
}

// Takes logical coordinates, but a grabbed image is indexed in device pixels. At a ratio of 2,
// logical y 144 is read from image row 288.
QColor pixel(const QImage& image, int x, int y)
{
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(qRound(x * ratio), qRound(y * ratio));
}

// A tolerant match for antialiased edges, where the marker colour blends with the background. The
// full green #55ef8e (85, 239, 142) passes, while the ready yellow #ffda45 fails because its red
// is 255.
bool greenish(const QColor& colour)
{
    return colour.green() > 170 && colour.red() < 170 && colour.blue() < 190;
}

} // namespace

class CueTableTest : public QObject
{
    Q_OBJECT

private slots:
    // The target is an insertion index from 0 to the row count, not the index of the row hit. Row
    // 3 spans y 144 to 191 with its middle at 167: y 166 gives 3, y 167 gives 4, and y 240 below
    // the last of five rows gives 5.
    void dropPointChoosesTheTargetRow_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("target");
        QTest::newRow("upper half of row 3") << "upper3" << 3;
        QTest::newRow("middle line of row 3 counts as lower") << "middle3" << 4;
        QTest::newRow("lower half of row 3") << "lower3" << 4;
        QTest::newRow("first pixel of row 0") << "top0" << 0;
        QTest::newRow("just below the last row") << "belowLast" << 5;
    }
    void dropPointChoosesTheTargetRow()
    {
        QFETCH(QString, where);
        QFETCH(int, target);
        const auto table = cueList(ids(5));
        const QRect row3 = cell(*table, 3);
        const int middle = (row3.top() + row3.bottom()) / 2;
        const QHash<QString, QPoint> points{
            {"upper3", QPoint(20, middle - 1)},
            {"middle3", QPoint(20, middle)},
            {"lower3", QPoint(20, row3.bottom())},
            {"top0", QPoint(20, cell(*table, 0).top())},
            {"belowLast", QPoint(20, cell(*table, 4).bottom() + 1)},
        };
        // Row 1 lies above most of the targets on purpose: the reported row still counts the
        // dragged rows. A drop on the lower half of row 3 reports 4, not 3, although cue1 will
        // leave its place above, so the owner has to allow for that.
        select(*table, {1, 4});
        // The caller owns the returned data, hence the smart pointer.
        std::unique_ptr<QMimeData> payload(table->selectionMimeData());
        QStringList moved;
        int movedTo = -1;
        // The return value tells the table whether the owner carried out the move; the drop is
        // accepted only on true.
        table->onMove = [&](const QStringList& cueIds, int row) {
            moved = cueIds;
            movedTo = row;
            return true;
        };
        table->onFiles = [](const QStringList&) { QFAIL("a cue drag is no file drop"); };

        const DropResult result = dropAt(*table, payload.get(), points.value(where));
        QVERIFY(result.enterAccepted);
        QVERIFY(result.dropAccepted);
        QCOMPARE(result.action, Qt::MoveAction);
        QCOMPARE(moved, (QStringList{"cue1", "cue4"}));
        QCOMPARE(movedTo, target);
        // A finished drop must clear the feedback by itself, since no leave event follows it here.
        // A drop row of -1 means that no line is shown.
        QCOMPARE(table->dropRow(), -1);
        QVERIFY(!table->autoscrolling());
    }

    void selectionRecordListsIdsInRowOrder()
    {
        const auto table = cueList(ids(4));
        // A row without an id (a cell the refresh has not filled) is no cue to move.
        table->item(2, 0)->setData(Qt::UserRole, QVariant());
        // Selected out of order, with the row lacking an id among them: rows 3, 0, 2 must come out
        // as cue0, cue3.
        select(*table, {3, 0, 2});
        std::unique_ptr<QMimeData> payload(table->selectionMimeData());
        const QJsonObject stored = QJsonDocument::fromJson(payload->data(CueTable::MimeType)).object();
        // The instance id ties a record to the table that wrote it, which is how draggedIds()
        // tells its own drags from those of another table.
        QCOMPARE(stored.value("table").toString(), table->instanceId);
        QCOMPARE(stored.value("ids").toArray(), (QJsonArray{"cue0", "cue3"}));
        QCOMPARE(table->draggedIds(payload.get()), (QStringList{"cue0", "cue3"}));
    }

    void foreignOrDamagedRecordsAreNoCueDrag_data()
    {
        // One bad entry voids the whole record instead of being filtered out: cue0 followed by the
        // number 3 moves nothing, not cue0 alone.
        QTest::addColumn<bool>("ownTable");
        QTest::addColumn<QJsonValue>("cueIds");
        QTest::newRow("other table instance") << false << QJsonValue(QJsonArray{"cue0"});
        QTest::newRow("same id twice") << true << QJsonValue(QJsonArray{"cue0", "cue1", "cue0"});
        QTest::newRow("empty ids") << true << QJsonValue(QJsonArray{});
        QTest::newRow("empty id text") << true << QJsonValue(QJsonArray{"cue0", ""});
        QTest::newRow("id not a text") << true << QJsonValue(QJsonArray{"cue0", 3});
        QTest::newRow("ids not an array") << true << QJsonValue("cue0");
    }
    void foreignOrDamagedRecordsAreNoCueDrag()
    {
        QFETCH(bool, ownTable);
        QFETCH(QJsonValue, cueIds);
        const auto table = cueList(ids(3));
        // Never shown; it only lends its instance id. The id cue0 exists in the tested table too,
        // so the refusal can rest on the table id alone.
        const CueTable other(0, 5);
        const auto payload = record(ownTable ? table->instanceId : other.instanceId, cueIds);
        bool moved = false;
        // Would accept the move if asked, so a refusal in this test comes from the table and not
        // from its owner.
        table->onMove = [&](const QStringList&, int) { return moved = true; };

        QVERIFY(table->draggedIds(payload.get()).isEmpty());
        const DropResult result = dropAt(*table, payload.get(), cell(*table, 1).center());
        QVERIFY(!result.enterAccepted);
        QVERIFY(!result.dropAccepted);
        QVERIFY(!moved);
    }

    void unparsableRecordIsNoCueDrag()
    {
        const auto table = cueList(ids(2));
        QMimeData data;
        // JSON cut off in the middle: parsing fails, and the result must be an empty id list.
        data.setData(CueTable::MimeType, "{\"table\": ");
        QVERIFY(table->draggedIds(&data).isEmpty());
        QVERIFY(!dropAt(*table, &data, cell(*table, 0).center()).enterAccepted);
    }

    void refusedMoveIsNotAccepted()
    {
        const auto table = cueList(ids(3));
        select(*table, {0});
        std::unique_ptr<QMimeData> payload(table->selectionMimeData());
        // The record is valid here, so the drop is turned down by the owner's answer alone.
        table->onMove = [](const QStringList&, int) { return false; };
        QVERIFY(!dropAt(*table, payload.get(), cell(*table, 2).center()).dropAccepted);
        // Without a handler nobody could carry out the move, so the drop must end like a refused
        // one and not call the empty function.
        table->onMove = nullptr;
        QVERIFY(!dropAt(*table, payload.get(), cell(*table, 2).center()).dropAccepted);
    }

    void fileDropPassesOnlyMediaFilesInUrlOrder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QDir dir(folder.path());
        for (const char* name : {"intro.wav", "notes.txt", "Still.PNG", "show.mov"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            // Opening for writing creates the file with no content, so the choice of media files
            // cannot depend on what is inside them.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A folder is no medium even when its name looks like one.
        QVERIFY(dir.mkdir("folder.mp4"));
        const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
        QMimeData data;
        // Eight URLs, four of which survive. The text file, the folder, the missing file and the
        // remote address fall out; the upper-case PNG stays, and show.mov is kept both times
        // because duplicates are not merged.
        data.setUrls({QUrl::fromLocalFile(path("show.mov")), QUrl::fromLocalFile(path("notes.txt")),
                      QUrl::fromLocalFile(path("folder.mp4")), QUrl::fromLocalFile(path("missing.wav")),
                      QUrl(QStringLiteral("https://127.0.0.1/remote.wav")), QUrl::fromLocalFile(path("intro.wav")),
                      QUrl::fromLocalFile(path("Still.PNG")), QUrl::fromLocalFile(path("show.mov"))});

        const auto table = cueList(ids(2));
        QStringList received;
        int calls = 0;
        table->onFiles = [&](const QStringList& files) {
            received = files;
            ++calls;
        };
        // QFAIL cannot be used here: it expands to a return without a value, which a lambda
        // returning bool does not allow. The failure is therefore recorded directly and the value
        // returned separately.
        table->onMove = [](const QStringList&, int) -> bool { QTest::qFail("files are no cue move", __FILE__, __LINE__); return false; };
        const DropResult result = dropAt(*table, &data, cell(*table, 0).center());
        QVERIFY(result.enterAccepted);
        QVERIFY(result.dropAccepted);
        QCOMPARE(result.action, Qt::CopyAction);
        // All files of one drop arrive in a single call, so the owner can insert them as one
        // block.
        QCOMPARE(calls, 1);
        QCOMPARE(received, (QStringList{path("show.mov"), path("intro.wav"), path("Still.PNG"), path("show.mov")}));
        QCOMPARE(table->dropRow(), -1);
    }

    void dropWithoutMediaIsIgnored()
    {
        QTemporaryDir folder;
        QFile text(QDir(folder.path()).filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(text.fileName()), QUrl::fromLocalFile(folder.path())});
        const auto table = cueList(ids(2));
        bool called = false;
        table->onFiles = [&](const QStringList&) { called = true; };
        const DropResult result = dropAt(*table, &data, cell(*table, 0).center());
        // Already the enter is refused, so the operator sees the forbidden cursor before letting
        // go.
        QVERIFY(!result.enterAccepted);
        QVERIFY(!result.dropAccepted);
        QVERIFY(!called);
    }

    void dropLineIsDrawnWhereTheCuesWouldLand_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("pointRow");
        QTest::addColumn<bool>("lowerHalf");
        // A point row of -1 stands for a table without cells; the test then keeps its fixed point
        // and expects the line at y 2.
        QTest::newRow("empty list: at the top") << 0 << -1 << false;
        QTest::newRow("before row 2") << 4 << 2 << false;
        QTest::newRow("after the last row") << 4 << 3 << true;
    }
    void dropLineIsDrawnWhereTheCuesWouldLand()
    {
        QFETCH(int, rows);
        QFETCH(int, pointRow);
        QFETCH(bool, lowerHalf);
        const auto table = cueList(ids(rows));
        const auto payload = record(table->instanceId, QJsonArray{"cue0"});
        QPoint point(40, 200);
        int expectedY = 2;
        if (pointRow >= 0) {
            const QRect target = cell(*table, pointRow);
            point = QPoint(40, lowerHalf ? target.bottom() - 2 : target.top() + 2);
            // The line sits on the boundary between rows, not at the pointer. Before row 2 the
            // pointer is at y 98 and the line at 96; after row 3 the pointer is at 189 and the
            // line at 192.
            expectedY = lowerHalf ? target.bottom() + 1 : target.top();
        }
        QDragEnterEvent enter(point, Qt::MoveAction, payload.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &enter);
        QDragMoveEvent move(point, Qt::MoveAction, payload.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &move);
        QVERIFY(move.isAccepted());

        const QColor line(QStringLiteral("#5cebf1"));
        const QImage shown = table->viewport()->grab().toImage();
        QCOMPARE(pixel(shown, table->viewport()->width() / 2, expectedY), line);
        // Six pixels lower the line colour must be gone, so a filled area or a highlighted row
        // would not pass as a line.
        QVERIFY(pixel(shown, table->viewport()->width() / 2, expectedY + 6) != line);

        // Leaving ends the feedback: no line, no timer.
        QDragLeaveEvent leave;
        QApplication::sendEvent(table->viewport(), &leave);
        QCOMPARE(table->dropRow(), -1);
        QVERIFY(!table->autoscrolling());
        QVERIFY(pixel(table->viewport()->grab().toImage(), table->viewport()->width() / 2, expectedY) != line);
    }

    void restingDragScrollsAtTheEdgesOnly()
    {
        const auto table = cueList(ids(30), QSize(520, 300));
        QScrollBar* bar = table->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        const auto payload = record(table->instanceId, QJsonArray{"cue29"});
        // Sends one single move and nothing more, like a pointer held still. Scrolling seen
        // afterwards must therefore come from the table's own timer.
        const auto rest = [&](int y) {
            QDragMoveEvent move(QPoint(40, y), Qt::MoveAction, payload.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(table->viewport(), &move);
        };
        QDragEnterEvent enter(QPoint(40, 150), Qt::MoveAction, payload.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &enter);

        rest(table->viewport()->height() / 2);
        // Gives a wrongly started timer time to show itself; in the middle of the viewport the
        // list must stay at the top.
        QTest::qWait(300);
        QCOMPARE(bar->value(), 0);

        const int bottom = table->viewport()->height() - 10;
        rest(bottom);
        // Waiting runs the event loop, which lets the timer fire. Two steps are demanded because
        // one could stem from the move event itself.
        QTRY_VERIFY(bar->value() >= 2 * bar->singleStep());
        // After a scroll step the line is recomputed for the row now under the pointer.
        QCOMPARE(table->dropRow(), table->dropRowAt(QPoint(40, bottom)));

        const int scrolled = bar->value();
        rest(10);
        QTRY_VERIFY(bar->value() < scrolled);

        QDragLeaveEvent leave;
        QApplication::sendEvent(table->viewport(), &leave);
        // Read only after the leave was delivered, so a step taken before it does not count as
        // scrolling on.
        const int stopped = bar->value();
        QTest::qWait(200);
        QCOMPARE(bar->value(), stopped);
    }

    // Ready and running markers as the operator sees them in the number column.
    void markersArePaintedFromTheRowState_data()
    {
        // The ready marker has precedence at the right edge. When a cue is both running and ready,
        // the green marker moves 19 pixels to the left to make room.
        QTest::addColumn<int>("marker");
        QTest::addColumn<bool>("yellowAtEdge");
        QTest::addColumn<bool>("greenAtEdge");
        QTest::addColumn<bool>("greenFurtherLeft");
        QTest::newRow("none") << 0 << false << false << false;
        QTest::newRow("ready") << CueMarker::Ready << true << false << false;
        QTest::newRow("running") << CueMarker::Running << false << true << false;
        QTest::newRow("running and ready") << (CueMarker::Running | CueMarker::Ready) << true << false << true;
    }
    void markersArePaintedFromTheRowState()
    {
        QFETCH(int, marker);
        QFETCH(bool, yellowAtEdge);
        QFETCH(bool, greenAtEdge);
        QFETCH(bool, greenFurtherLeft);
        const auto table = cueList(ids(3));
        table->item(1, 0)->setData(CueMarker::Role, marker);
        const QRect rect = cell(*table, 1);
        const int cy = (rect.top() + rect.bottom()) / 2;
        const QImage shown = table->viewport()->grab().toImage();
        // Column 0 is 98 pixels wide, so its right edge is x 97: the edge marker is sampled at x
        // 84 and the shifted one at x 65.
        const QColor edge = pixel(shown, rect.right() - 13, cy);
        const QColor left = pixel(shown, rect.right() - 13 - 19, cy);
        // Comparing the match with the expected flag checks both ways: the colour must be there
        // when expected and absent otherwise.
        QCOMPARE(edge == QColor(QStringLiteral("#ffda45")), yellowAtEdge);
        QCOMPARE(edge == QColor(QStringLiteral("#55ef8e")), greenAtEdge);
        QCOMPARE(left == QColor(QStringLiteral("#55ef8e")), greenFurtherLeft);
        // Other rows stay unmarked.
        QVERIFY(pixel(shown, rect.right() - 13, cy + RowHeight) != QColor(QStringLiteral("#ffda45")));
    }

    void pausedRunningMarkerIsOnlyOutlined()
    {
        const auto table = cueList(ids(2));
        // Paused is a bit added to Running, not a state that replaces it.
        table->item(0, 0)->setData(CueMarker::Role, CueMarker::Running | CueMarker::Paused);
        const QRect rect = cell(*table, 0);
        const int cy = (rect.top() + rect.bottom()) / 2;
        const QImage shown = table->viewport()->grab().toImage();
        // The triangle runs from x = r - 18 to its tip at r - 5: an outlined edge, an empty inside.
        QVERIFY(greenish(pixel(shown, rect.right() - 18, cy)));
        QVERIFY(!greenish(pixel(shown, rect.right() - 13, cy)));
        // The inside must equal the cell background sampled further left at x 37, so even a faint
        // or dimmed fill would fail.
        QCOMPARE(pixel(shown, rect.right() - 13, cy), pixel(shown, rect.right() - 60, cy));
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the private slots, each
// test once per row of its _data function. The moc output is included below because the Q_OBJECT
// class is defined in a source file.
QTEST_MAIN(CueTableTest)
#include "cuetable_test.moc"
