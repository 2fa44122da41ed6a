/*
 * Shows the MIDI markers of cue 0 as a table and carries out the operator's edits on them. Each
 * action takes the current row, reads the markers afresh through CueMarkers, changes the entry
 * with that index and writes it back. reload() then refills the table, because the row number is
 * the only link between a table line and its stored marker. A click on a row runs the other way:
 * it copies the marker's time into the time field and moves the timeline's playhead and the
 * preview there.
 */
#include "timeline/midimarkerpanel.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "timeline/cuemarkers.h"
#include "timeline/midimarkereditor.h"
#include "timeline/multitimeline.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString Key = QStringLiteral("midiMarkers");

}

MidiMarkerPanel::MidiMarkerPanel(Engine& engine, MultiTimeline& timeline, QWidget* parent)
    : QWidget(parent)
    , engine(engine)
    , timeline(timeline)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list = new QTableWidget(0, 4, this);
    list->setObjectName(QStringLiteral("MidiMarkerList"));
    list->setHorizontalHeaderLabels({ I18n::ui(QStringLiteral("NR.")), I18n::ui(QStringLiteral("ZEIT")),
                                      I18n::ui(QStringLiteral("MIDI-MARKER")), I18n::ui(QStringLiteral("AKTIONEN")) });
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setMinimumHeight(150);
    layout->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    auto* editButton = new QPushButton(I18n::ui(QStringLiteral("MIDI-Marker bearbeiten")), this);
    auto* removeButton = new QPushButton(I18n::ui(QStringLiteral("MIDI-Marker entfernen")), this);
    timeSpin = new QDoubleSpinBox(this);
    // The field spans 24 hours in seconds; three decimals match the milliseconds in which
    // positions are stored.
    timeSpin->setRange(0, 86400);
    timeSpin->setDecimals(3);
    timeSpin->setSuffix(QStringLiteral(" s"));
    auto* applyButton = new QPushButton(I18n::ui(QStringLiteral("Zeit übernehmen")), this);
    row->addWidget(editButton);
    row->addWidget(removeButton);
    row->addStretch();
    row->addWidget(timeSpin);
    row->addWidget(applyButton);
    layout->addLayout(row);
    connect(editButton, &QPushButton::clicked, this, [this] { edit(); });
    // A double click also delivers a plain click first, so showRow() has already moved the
    // playhead when the editor opens.
    connect(list, &QTableWidget::cellDoubleClicked, this, [this] { edit(); });
    connect(list, &QTableWidget::cellClicked, this, [this](int clicked) { showRow(clicked); });
    connect(removeButton, &QPushButton::clicked, this, [this] { remove(); });
    connect(applyButton, &QPushButton::clicked, this, [this] { applyTime(); });
    reload();
}

void MidiMarkerPanel::reload()
{
    const QJsonArray markers = CueMarkers::sorted(engine, Key);
    {
        // The table emits nothing while its rows are being replaced; the inner braces end this
        // before the timeline is told to repaint.
        const QSignalBlocker blocker(list);
        list->setRowCount(int(markers.size()));
        for (int i = 0; i < markers.size(); ++i) {
            const QJsonObject marker = markers.at(i).toObject();
            // Rows count from 1 for the operator but from 0 in the array. A position of 1500 ms
            // reads "1.500 s".
            const QStringList cells{ QString::number(i + 1),
                                     QString::number(double(CueMarkers::position(marker)) / 1000.0, 'f', 3) + QStringLiteral(" s"),
                                     marker.value(QStringLiteral("name")).toString(),
                                     QString::number(marker.value(QStringLiteral("actions")).toArray().size()) };
            // The table owns its items and deletes the one that setItem() replaces, so a refill
            // leaks nothing.
            for (int column = 0; column < cells.size(); ++column)
                list->setItem(i, column, new QTableWidgetItem(cells.at(column)));
        }
    }
    timeline.update();
}

int MidiMarkerPanel::selectedMarker() const
{
    const int row = list->currentRow();
    // currentRow() is -1 when no row is current; a row past the stored markers is turned into -1
    // as well, so callers need a single test.
    return row >= 0 && row < CueMarkers::sorted(engine, Key).size() ? row : -1;
}

void MidiMarkerPanel::showRow(int row)
{
    const QJsonArray markers = CueMarkers::sorted(engine, Key);
    if (row < 0 || row >= markers.size())
        return;
    const qint64 positionMs = CueMarkers::position(markers.at(row).toObject());
    timeSpin->setValue(double(positionMs) / 1000.0);
    // setPlayheadMs() does not call the timeline's own seek handler, so the panel has to tell the
    // preview itself below.
    timeline.setPlayheadMs(positionMs);
    timeline.update();
    if (seek)
        seek(positionMs);
}

void MidiMarkerPanel::edit()
{
    const int row = selectedMarker();
    if (row < 0)
        return;
    QJsonArray markers = CueMarkers::sorted(engine, Key);
    QJsonObject marker = markers.at(row).toObject();
    // The editor works on a copy, so a cancelled dialog leaves nothing to undo.
    if (!editMidiMarker(marker, this))
        return;
    // The editor ran its own event loop: the cue may have changed meanwhile.
    markers = CueMarkers::sorted(engine, Key);
    // Markers may have been removed while the dialog was open; without this test the replace below
    // could run past the end of the array.
    if (row >= markers.size())
        return;
    markers.replace(row, marker);
    CueMarkers::store(engine, Key, markers);
    reload();
}

void MidiMarkerPanel::remove()
{
    const int row = selectedMarker();
    if (row < 0)
        return;
    CueMarkers::remove(engine, Key, row);
    reload();
}

void MidiMarkerPanel::applyTime()
{
    const int row = selectedMarker();
    if (row < 0)
        return;
    // The marker may change its place among the others, so the list is read and sorted again
    // afterwards.
    CueMarkers::move(engine, Key, row, CueMarkers::milliseconds(timeSpin->value()));
    reload();
}

void MidiMarkerPanel::addAtPlayhead()
{
    // Without a cue there is nothing to hold a marker, so the editor is not even opened.
    if (engine.cues.isEmpty())
        return;
    QJsonObject marker;
    if (!editMidiMarker(marker, this))
        return;
    // The playhead is read after the dialog has closed, so the marker lands where the playhead
    // stands at saving, not where it stood at opening.
    marker.insert(QStringLiteral("positionMs"), timeline.playheadMs());
    QJsonArray markers = CueMarkers::sorted(engine, Key);
    // Appending at the end is enough, since reload() puts the markers in time order.
    markers.append(marker);
    CueMarkers::store(engine, Key, markers);
    reload();
}
