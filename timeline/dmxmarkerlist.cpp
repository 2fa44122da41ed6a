/*
 * Shows the markers of a cue as a table and turns clicks and buttons into changes of the stored
 * JSON. The engine holds the data and the table is a view of it: the changing methods fetch the
 * sorted markers or pass a row to CueMarkers, then call reload() to rebuild the table. A table row
 * is therefore an index into the sorted array, which selectedMarker() checks before use. Menus and
 * the marker editor run nested event loops, so data is read or checked again after they return.
 */
#include "timeline/dmxmarkerlist.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "timeline/cuemarkers.h"
#include "timeline/dmxmarkereditor.h"
#include "timeline/multitimeline.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// Selects the marker array in the CueMarkers calls; Presets, in contrast, is a key of the project
// itself and is shared by its cues.
const QString Key = QStringLiteral("markers");
const QString Presets = QStringLiteral("dmxPresets");

}

DmxMarkerList::DmxMarkerList(Engine& engine, MultiTimeline& timeline, QWidget* parent)
    : QWidget(parent)
    , engine(engine)
    , timeline(timeline)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(I18n::ui(QStringLiteral("DMX Marker")), this));
    table = new QTableWidget(0, 4, this);
    table->setObjectName(QStringLiteral("DmxMarkerList"));
    table->setHorizontalHeaderLabels({ I18n::ui(QStringLiteral("NR.")), I18n::ui(QStringLiteral("ZEIT")), QStringLiteral("MARKER"),
                                       I18n::ui(QStringLiteral("KANALAKTIONEN")) });
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells are not edited in place, which leaves the double click free to open the marker editor.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setMinimumHeight(180);
    layout->addWidget(table, 1);
    auto* row = new QHBoxLayout;
    auto* editButton = new QPushButton(I18n::ui(QStringLiteral("Marker bearbeiten")), this);
    auto* removeButton = new QPushButton(I18n::ui(QStringLiteral("Marker entfernen")), this);
    timeField = new QDoubleSpinBox(this);
    timeField->setObjectName(QStringLiteral("DmxMarkerTime"));
    // The limit is 24 hours in seconds; three decimals make the smallest step one millisecond.
    timeField->setRange(0, 86400);
    timeField->setDecimals(3);
    timeField->setSuffix(QStringLiteral(" s"));
    auto* applyButton = new QPushButton(I18n::ui(QStringLiteral("Zeit übernehmen")), this);
    row->addWidget(editButton);
    row->addWidget(removeButton);
    row->addStretch();
    row->addWidget(timeField);
    row->addWidget(applyButton);
    layout->addLayout(row);
    // Tied to the click and not to the current cell, so reload() can restore the selection without
    // moving the playhead.
    connect(table, &QTableWidget::cellClicked, this, [this](int clicked) { showRow(clicked); });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] { edit(); });
    connect(editButton, &QPushButton::clicked, this, [this] { edit(); });
    connect(removeButton, &QPushButton::clicked, this, [this] { remove(); });
    connect(applyButton, &QPushButton::clicked, this, [this] { applyTime(); });
    reload();
}

// Splits by integer division: 3723004 ms gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds
// and 4 ms, shown as 01:02:03.004. Hours are not wrapped at 24.
QString DmxMarkerList::timeText(qint64 ms)
{
    const QLatin1Char zero('0');
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, zero)
        .arg((ms / 60000) % 60, 2, 10, zero)
        .arg((ms / 1000) % 60, 2, 10, zero)
        .arg(ms % 1000, 3, 10, zero);
}

void DmxMarkerList::reload()
{
    // The id is copied before the refill because setItem() deletes the old items. A row number
    // would not do, since a moved marker can land on another row.
    const QTableWidgetItem* current = table->currentRow() >= 0 ? table->item(table->currentRow(), 0) : nullptr;
    const QString selectedId = current ? current->data(Qt::UserRole).toString() : QString();
    const QSignalBlocker blocker(table);
    const QJsonArray markers = CueMarkers::sorted(engine, Key);
    table->setRowCount(int(markers.size()));
    for (int i = 0; i < markers.size(); ++i) {
        const QJsonObject marker = markers.at(i).toObject();
        auto* number = new QTableWidgetItem(QString::number(i + 1));
        // The id travels invisibly in the first column, where the next reload() picks it up.
        number->setData(Qt::UserRole, marker.value(QStringLiteral("id")).toString());
        table->setItem(i, 0, number);
        table->setItem(i, 1, new QTableWidgetItem(timeText(CueMarkers::position(marker))));
        table->setItem(i, 2, new QTableWidgetItem(marker.value(QStringLiteral("name")).toString()));
        table->setItem(i, 3, new QTableWidgetItem(QString::number(marker.value(QStringLiteral("actions")).toArray().size())));
        // An empty id is no match, otherwise markers without an id would be taken for the selected
        // one.
        if (!selectedId.isEmpty() && marker.value(QStringLiteral("id")).toString() == selectedId)
            table->setCurrentCell(i, 0);
    }
    timeline.update();
}

// Returns the selected row, or -1 when nothing is selected or the stored array has become shorter
// than the table.
int DmxMarkerList::selectedMarker() const
{
    const int row = table->currentRow();
    return row >= 0 && row < CueMarkers::sorted(engine, Key).size() ? row : -1;
}

void DmxMarkerList::showRow(int row)
{
    const QJsonArray markers = CueMarkers::sorted(engine, Key);
    if (row < 0 || row >= markers.size())
        return;
    const qint64 positionMs = CueMarkers::position(markers.at(row).toObject());
    timeline.setPlayheadMs(positionMs);
    timeline.update();
    // The handler is optional; without one the click still moves the playhead and fills the time
    // field.
    if (seek)
        seek(positionMs);
    timeField->setValue(double(positionMs) / 1000.0);
}

// Appends the marker as the editor left it. place() adds the position afterwards, so a preset made
// from its empty record carries no time. The project array is a copy and must be inserted again to
// take effect.
bool DmxMarkerList::newPreset(QJsonObject& marker)
{
    if (!editDmxMarker(marker, engine.project.value(QStringLiteral("dmxDefaults")).toObject(), window()))
        return false;
    QJsonArray presets = engine.project.value(Presets).toArray();
    presets.append(marker);
    engine.project.insert(Presets, presets);
    return true;
}

void DmxMarkerList::place(QWidget* anchor)
{
    // Without a cue there is nothing to hold the marker.
    if (engine.cues.isEmpty())
        return;
    QJsonObject marker;
    const QJsonArray presets = engine.project.value(Presets).toArray();
    if (presets.isEmpty()) {
        if (!newPreset(marker))
            return;
    } else {
        QMenu menu(window());
        // Each entry carries its index into the presets array read above; the entry for a new
        // marker carries -1, which fails the range test below and leads to newPreset().
        for (int i = 0; i < presets.size(); ++i)
            menu.addAction(presets.at(i).toObject().value(QStringLiteral("name")).toString())->setData(i);
        menu.addAction(I18n::ui(QStringLiteral("+ Neuen DMX-Marker erfassen …")))->setData(-1);
        const QAction* chosen = menu.exec(anchor ? anchor->mapToGlobal(anchor->rect().bottomLeft()) : QCursor::pos());
        if (!chosen)
            return;
        const int preset = chosen->data().toInt();
        if (preset < 0 || preset >= presets.size()) {
            if (!newPreset(marker))
                return;
        } else {
            marker = presets.at(preset).toObject();
        }
    }
    marker.insert(QStringLiteral("positionMs"), timeline.playheadMs());
    // Replaces the id that came with the preset, so that two markers placed from one preset stay
    // distinct when reload() looks for the selection.
    marker.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Fetched after the menu and editor have closed, so changes made while they were open are
    // kept.
    QJsonArray markers = CueMarkers::sorted(engine, Key);
    markers.append(marker);
    CueMarkers::store(engine, Key, markers);
    reload();
}

void DmxMarkerList::edit()
{
    const int row = selectedMarker();
    if (row < 0)
        return;
    const QJsonObject before = CueMarkers::sorted(engine, Key).at(row).toObject();
    QJsonObject marker = before;
    if (!editDmxMarker(marker, engine.project.value(QStringLiteral("dmxDefaults")).toObject(), window()))
        return;
    // Identity and time come from the stored marker, whatever the editor put into the record; the
    // time is changed through applyTime() instead.
    marker.insert(QStringLiteral("id"), before.value(QStringLiteral("id")));
    marker.insert(QStringLiteral("positionMs"), before.value(QStringLiteral("positionMs")));
    // The editor ran its own event loop: the list may have changed meanwhile.
    QJsonArray markers = CueMarkers::sorted(engine, Key);
    // The row was valid before the dialog opened; if the list has since become too short, the edit
    // is dropped.
    if (row >= markers.size())
        return;
    markers.replace(row, marker);
    CueMarkers::store(engine, Key, markers);
    reload();
}

void DmxMarkerList::remove()
{
    const int row = selectedMarker();
    if (row < 0)
        return;
    CueMarkers::remove(engine, Key, row);
    reload();
}

void DmxMarkerList::applyTime()
{
    const int row = selectedMarker();
    if (row < 0)
        return;
    // The move can change the sort order; the reload that follows finds the marker again by its
    // id.
    CueMarkers::move(engine, Key, row, CueMarkers::milliseconds(timeField->value()));
    reload();
}
