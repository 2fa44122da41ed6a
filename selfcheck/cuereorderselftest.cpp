/*
 * Moves cues about in the engine, by drag and drop and during playback, and checks that selection,
 * active cue, saved data and row markers follow the cue rather than its index. run() writes a
 * silent file, builds the cues A to E around it and calls the steps in a fixed order. They share
 * one fixture, and the later steps start from the cue order and selection left by the earlier
 * ones, so a moved or dropped step changes the lists expected after it.
 */
#include "selfcheck/cuereorderselftest.h"

#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "selfcheck/selfcheckharness.h"
#include "ui/player/cuemarker.h"
#include "ui/player/cuetable.h"
#include "ui/shell/window.h"

#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <memory>

namespace {

Q_LOGGING_CATEGORY(cueReorder, "lumorin.selfcheck.cuereorder")

constexpr int SilenceBytes = 384000; // 12 s of 16 kHz mono 16-bit

void appendLe32(QByteArray& bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

void appendLe16(QByteArray& bytes, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

QByteArray silenceHeader()
{
    QByteArray header("RIFF");
    // The RIFF size leaves out its own 8-byte head: 36 further header bytes plus 384000 of data.
    // The rate of 32000 bytes per second below is 16000 samples of 2 bytes, and 384000 / 32000
    // gives the 12 s that plainCue() states.
    appendLe32(header, SilenceBytes + 36);
    header.append("WAVEfmt ");
    appendLe32(header, 16);
    appendLe16(header, 1);
    appendLe16(header, 1);
    appendLe32(header, 16000);
    appendLe32(header, 32000);
    appendLe16(header, 2);
    appendLe16(header, 16);
    header.append("data");
    appendLe32(header, SilenceBytes);
    return header;
}

// A local event loop of the given length: the only place where the check lets events run.
void wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, milliseconds < 2000 ? Qt::PreciseTimer : Qt::CoarseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

QStringList idList(const Engine& engine)
{
    QStringList ids;
    for (const QJsonValue& cue : engine.cues)
        ids << cue.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

int marker(const QTableWidget& table, int row)
{
    const QTableWidgetItem* cell = table.item(row, 0);
    return cell ? cell->data(CueMarker::Role).toInt() : 0;
}

// The row shows the expected marker, and exactly as many rows carry one as the engine has a
// ready cue plus running cues other than the ready one.
bool rowStateIs(const Engine& engine, const QTableWidget& table, int row, int expected)
{
    // A cue that is both ready and running has one row and so counts once. With cue 4 running and
    // cue 1 ready, two rows must be marked; a marker left behind on an old row makes the count too
    // high.
    int markers = engine.readyIndex() >= 0 ? 1 : 0;
    for (int i = 0; i < engine.cues.size(); ++i)
        if (engine.cueRunning(i) && i != engine.readyIndex())
            ++markers;
    int marked = 0;
    for (int i = 0; i < table.rowCount(); ++i)
        if (marker(table, i) != 0)
            ++marked;
    return marked == markers && marker(table, row) == expected;
}

QJsonObject plainCue(const QString& id, const QString& media)
{
    return { { "id", id }, { "name", id }, { "mediaPath", media }, { "durationMs", 12000 }, { "endAction", "Stop" }, { "gainDb", 0 } };
}

// Adds data that a move or a save could lose: a linked item, a marker with an action and two
// tracks, the second with an offset of 200 ms. engineMoves() compares the whole object,
// persistence() the markers and linked items.
QJsonObject linkedCue(QJsonObject cue, const QString& media)
{
    cue.insert("linked", true);
    cue.insert("linkedItems", QJsonArray{ QJsonObject{ { "id", "original" }, { "name", "Original" } } });
    cue.insert("markers", QJsonArray{ QJsonObject{ { "id", "marker" }, { "positionMs", 5000 },
        { "actions", QJsonArray{ QJsonObject{ { "universe", 1 }, { "channel", 7 }, { "value", 123 } } } } } });
    cue.insert("mediaTracks", QJsonArray{ QJsonObject{ { "id", "left" }, { "kind", "audio" }, { "mediaPath", media } },
                                           QJsonObject{ { "id", "right" }, { "kind", "audio" }, { "mediaPath", media }, { "offsetMs", 200 } } });
    return cue;
}

// Everything the steps share; destroyed in reverse order of creation whichever step fails.
struct Fixture
{
    SelfCheck::TemporaryFolder folder;
    QFile silence;
    std::unique_ptr<Engine> engine;
    QJsonObject cueB;
    std::unique_ptr<Engine> reloaded;
    std::unique_ptr<Window> window;
    QTableWidget* table = nullptr;
};

// The target counts gaps in the list as it stands before the move, so 5 means behind the last of
// five cues. B leaves index 1 for 4 and the selection goes with it, while active D slips from 3 to
// 2. Neither a new playback generation nor a seek may result.
int engineMoves(Fixture& f)
{
    Engine& engine = *f.engine;
    const quint64 generation = engine.playbackGeneration;
    const quint64 seeks = engine.seekCount;
    if (!engine.moveCues({ "B" }, 5) || idList(engine) != QStringList{ "A", "C", "D", "E", "B" } || engine.selectedIndex != 4
        || engine.activeIndex != 2 || engine.cues.at(4).toObject() != f.cueB || engine.playbackGeneration != generation
        || engine.seekCount != seeks)
        return 228;
    // The moved cues keep their list order, not the order of the ids given: E stood before B, so
    // the block becomes E, B.
    if (!engine.moveCues({ "B", "E" }, 0) || idList(engine) != QStringList{ "E", "B", "A", "C", "D" } || engine.selectedIndex != 1
        || engine.activeIndex != 4)
        return 229;
    const QJsonArray before = engine.cues;
    // An unknown id, a repeated id and a target beyond the list must be refused, with the list
    // left untouched.
    if (engine.moveCues({ "missing" }, 0) || engine.moveCues({ "B", "B" }, 0) || engine.moveCues({ "B" }, 99) || engine.cues != before)
        return 230;
    // Gap 1 lies inside the block E, B itself: the move is accepted and changes nothing.
    if (!engine.moveCues({ "E", "B" }, 1) || engine.cues != before)
        return 231;
    return 0;
}

int persistence(Fixture& f)
{
    f.engine->activeIndex = -1;
    const QString path = f.folder.file(QStringLiteral("order.lumorin"));
    if (!f.engine->save(path))
        return 232;
    f.reloaded = std::make_unique<Engine>();
    if (!f.reloaded->load(path) || idList(*f.reloaded) != idList(*f.engine))
        return 233;
    const QJsonObject second = f.reloaded->cues.at(1).toObject();
    if (second.value("markers") != f.cueB.value("markers") || second.value("linkedItems") != f.cueB.value("linkedItems"))
        return 233;
    return 0;
}

int showWindow(Fixture& f)
{
    f.window = std::make_unique<Window>(*f.engine);
    f.window->setAttribute(Qt::WA_ShowWithoutActivating);
    f.window->show();
    wait(100);
    f.table = f.window->findChild<QTableWidget*>(QStringLiteral("CueList"));
    if (!f.table || !f.table->dragEnabled() || f.table->dragDropMode() != QAbstractItemView::DragDrop)
        return 234;
    if (!rowStateIs(*f.engine, *f.table, f.engine->selectedIndex, CueMarker::Ready))
        return 243;
    return 0;
}

// Drops E and A just below the last row, with a refresh of the list while the payload is held.
int dragToTheEnd(Fixture& f)
{
    auto* table = static_cast<CueTable*>(f.table);
    table->clearSelection();
    // Rows 0 and 2 are E and A in the order E, B, A, C, D. The payload is taken before the
    // refresh, so the drop must still find the two cues once the list has been told of a change.
    for (int row : { 0, 2 })
        table->selectionModel()->select(table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const std::unique_ptr<QMimeData> payload(table->selectionMimeData());
    QJsonObject first = f.engine->cues.at(0).toObject();
    first.insert("durationMs", 11999);
    f.engine->cues[0] = first;
    emit f.engine->changed();

    const QRect last = table->visualRect(table->model()->index(table->rowCount() - 1, 0));
    // One pixel under the last row, where no row is hit, stands for the end of the list.
    const QPoint point(last.left() + 15, last.bottom() + 1);
    QDragEnterEvent enter(point, Qt::MoveAction, payload.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &enter);
    QDragMoveEvent move(point, Qt::MoveAction, payload.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &move);
    QDropEvent drop(QPointF(point), Qt::MoveAction, payload.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &drop);
    wait(50);
    if (!enter.isAccepted() || !drop.isAccepted() || idList(*f.engine) != QStringList{ "B", "C", "D", "E", "A" })
        return 235;

    QStringList selected;
    for (const QModelIndex& index : table->selectionModel()->selectedRows(0))
        selected << index.data(Qt::UserRole).toString();
    // The order of selection is not part of the check, hence the sort. Row 0 now holds B, so its
    // text joins the new number 01 with the sign of a linked cue.
    std::sort(selected.begin(), selected.end());
    const QTableWidgetItem* number = table->item(0, 0);
    if (selected != QStringList{ "A", "E" } || !number || number->text() != QStringLiteral("01  \U0001F517"))
        return 236;

    // A table of the same class is still a stranger: its payload must not be taken.
    const CueTable other(0, 5);
    const std::unique_ptr<QMimeData> foreign(other.selectionMimeData());
    QDragEnterEvent foreignEnter(QPoint(10, 10), Qt::MoveAction, foreign.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->viewport(), &foreignEnter);
    if (foreignEnter.isAccepted())
        return 237;
    return 0;
}

int moveWhilePlaying(Fixture& f)
{
    Engine& engine = *f.engine;
    engine.selectedIndex = 0;
    engine.activeIndex = -1;
    if (!engine.command(QStringLiteral("play"), {}))
        return 238;
    QElapsedTimer waited;
    waited.start();
    // Comparing starts once priming is over, since the position has to advance from the value read
    // below. The loop also ends when the transport goes away, which the next test reports.
    while (engine.transport() && engine.transport()->priming && waited.elapsed() <= 5999)
        wait(20);
    if (!engine.transport() || engine.transport()->priming || engine.playbackState() != QMediaPlayer::PlayingState)
        return 239;

    const quint64 generation = engine.playbackGeneration;
    const quint64 seeks = engine.seekCount;
    const TrackTransport* transport = engine.transport();
    const qint64 position = engine.position();
    if (!engine.moveCues({ "B" }, int(engine.cues.size())))
        return 240;
    wait(120);
    // The same transport, generation and seek count together with a larger position show that
    // playback went on through the move. B is now last, so both indexes are 4.
    if (engine.transport() != transport || engine.selectedIndex != 4 || engine.activeIndex != 4 || engine.position() <= position
        || engine.playbackState() != QMediaPlayer::PlayingState || engine.playbackGeneration != generation
        || engine.seekCount != seeks)
        return 241;
    if (!rowStateIs(engine, *f.table, 4, CueMarker::Running))
        return 244;
    engine.select(2);
    wait(70);
    if (!rowStateIs(engine, *f.table, 4, CueMarker::Running))
        return 245;
    return 0;
}

int moveWhilePaused(Fixture& f)
{
    Engine& engine = *f.engine;
    engine.command(QStringLiteral("pause"), {});
    const qint64 position = engine.position();
    const TrackTransport* transport = engine.transport();
    // While paused the position must match exactly; it is read straight after the move, with no
    // event loop between.
    if (!engine.moveCues({ "B" }, 0) || engine.position() != position || engine.playbackState() != QMediaPlayer::PausedState
        || engine.transport() != transport)
        return 242;
    if (!rowStateIs(engine, *f.table, 0, CueMarker::Running | CueMarker::Paused))
        return 246;
    // Stopping the selected cue is expected to move the selection on from 0 to 1;
    // readyMarkerPixel() relies on row 1 being the ready one.
    engine.select(0);
    engine.command(QStringLiteral("stop"), {});
    wait(70);
    if (engine.selectedIndex != 1 || !rowStateIs(engine, *f.table, 1, CueMarker::Ready))
        return 247;
    return 0;
}

// One pixel inside the yellow triangle of the ready row, as the screen shows it.
int readyMarkerPixel(Fixture& f)
{
    const QModelIndex index = f.table->model()->index(1, 0);
    f.table->scrollTo(index);
    const QRect cell = f.table->visualRect(index);
    const QImage image = f.table->viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    // The grabbed image counts device pixels while the cell rectangle counts logical ones. At a
    // ratio of 2 and a right edge of 60 the column is (60 - 13) * 2 = 94. A point outside the
    // image fails the step before its colour is read.
    const QPoint at(qRound((cell.right() - 13) * ratio), qRound(((cell.top() + cell.bottom()) / 2) * ratio));
    if (!image.valid(at) || image.pixelColor(at) != QColor(QStringLiteral("#ffda45")))
        return 248;
    return 0;
}

int run(Fixture& f)
{
    if (!f.folder.isValid())
        return 226;
    const QString media = f.folder.file(QStringLiteral("silence.wav"));
    f.silence.setFileName(media);
    if (!f.silence.open(QIODevice::WriteOnly))
        return 227;
    f.silence.write(silenceHeader());
    f.silence.write(QByteArray(SilenceBytes, '\0'));
    f.silence.close();
    f.engine = std::make_unique<Engine>();
    f.engine->muted = true;
    for (const char* id : { "A", "B", "C", "D", "E" })
        f.engine->cues.append(plainCue(QString::fromLatin1(id), media));
    f.cueB = linkedCue(f.engine->cues.at(1).toObject(), media);
    f.engine->cues[1] = f.cueB;
    // B is selected and D active, two different cues, so engineMoves() can tell the two indexes
    // apart.
    f.engine->selectedIndex = 1;
    f.engine->activeIndex = 3;

    for (int (*step)(Fixture&) : { engineMoves, persistence, showWindow, dragToTheEnd, moveWhilePlaying, moveWhilePaused,
                                   readyMarkerPixel }) {
        if (const int code = step(f))
            return code;
    }
    return 0;
}

} // namespace

int cueReorderSelfTest()
{
    Fixture fixture;
    const int code = run(fixture);
    if (code == 0)
        qCInfo(cueReorder) << "Cue order, Linked data, drag/drop, persistence, transport and green playing / yellow ready cue indicators verified";
    return code;
}
