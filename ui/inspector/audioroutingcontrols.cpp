/*
 * Shows a channel map as a table of combo boxes and reports the edited map. setConfig stores the
 * new map, rebuilds the rows only if their shape changed, and has showMap select the stored
 * outputs. In the other direction rowEdited writes one choice into the map and passes the whole
 * map to onChange. The filling flag keeps loading from being taken for an edit.
 */
#include "ui/inspector/audioroutingcontrols.h"

#include "app/i18n.h"
#include "output/audiorouting.h"

#include <QAudioDevice>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using I18n::ui;

namespace {

constexpr int RowHeight = 34;
constexpr int MaximumTableHeight = 235;

} // namespace

AudioRoutingControls::AudioRoutingControls(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AudioChannelRouting"));
    setMaximumWidth(540);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setAlignment(Qt::AlignTop);

    status = new QLabel;
    status->setWordWrap(true);
    status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column->addWidget(status);

    table = new QTableWidget(0, 2);
    table->setObjectName(QStringLiteral("AudioChannelMap"));
    table->setStyleSheet(QStringLiteral("QTableWidget::item{padding:0;}QComboBox{padding:3px 8px;min-height:24px;}"));
    table->setHorizontalHeaderLabels({ ui(QStringLiteral("Quellkanal")), ui(QStringLiteral("Soundkarten-Ausgang")) });
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table->horizontalHeader()->resizeSection(0, 120);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setMinimumHeight(95);
    table->setMaximumHeight(MaximumTableHeight);
    column->addWidget(table);
}

void AudioRoutingControls::setConfig(const QJsonObject& cue, const QAudioDevice& device)
{
    filling = true;
    const QJsonArray nextMap = AudioRouting::mapping(cue);
    const int outputs = device.isNull() ? 0 : AudioRouting::available(device);
    // Compares with the previous load, so it must run before the members are overwritten.
    // outputCount starts at -1, which makes the first load rebuild even for a null device. Boxes
    // that are kept also keep their keyboard focus.
    const bool rebuild = table->rowCount() != nextMap.size() || device.id() != deviceId || outputs != outputCount;
    map = nextMap;
    outputCount = outputs;
    deviceId = device.id();
    status->setText(ui(QStringLiteral("Verfügbare Ausgänge (48 kHz): ")) + QString::number(outputs)
                    + ui(QStringLiteral(" · Routing gilt ab dem nächsten GO. Embedded Audio behält die Quellkanal-Reihenfolge.")));
    if (rebuild)
        rebuildRows(outputs);
    showMap();
    // The height fits the rows up to the limit: two rows add 68 pixels, while seven alone need
    // 238, so the table scrolls.
    table->setFixedHeight(std::min(MaximumTableHeight,
                                   table->horizontalHeader()->sizeHint().height() + RowHeight * table->rowCount() + 4));
    filling = false;
}

void AudioRoutingControls::rebuildRows(int outputs)
{
    // Going through zero rows deletes the old boxes, so none survives with the channel list of
    // another device.
    table->setRowCount(0);
    table->setRowCount(map.size());
    for (int row = 0; row < map.size(); ++row) {
        table->setRowHeight(row, RowHeight);
        table->setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
        auto* box = new QComboBox;
        // The catalog keeps "Aus" in both languages.
        box->addItem(ui(QStringLiteral("Aus")), 0);
        // Off sits at index 0 and output n at index n, so a full list has outputs + 1 entries;
        // showMap counts on this.
        for (int channel = 1; channel <= outputs; ++channel)
            box->addItem(QString::number(channel), channel);
        // Connected after filling, because adding the first entry already changes the current
        // index from -1 to 0.
        connect(box, &QComboBox::currentIndexChanged, this, [this, row] { rowEdited(row); });
        table->setCellWidget(row, 1, box);
    }
}

// Selects each row's stored output. A channel the device cannot offer is shown as a disabled
// entry of its own, so the stored map stays as it is until the operator picks another output.
void AudioRoutingControls::showMap()
{
    for (int row = 0; row < table->rowCount(); ++row) {
        auto* box = static_cast<QComboBox*>(table->cellWidget(row, 1));
        const QSignalBlocker blocker(box);
        // Drop the entry a previous load added for a channel that is now offered or no longer stored.
        while (box->count() > outputCount + 1)
            box->removeItem(box->count() - 1);
        const int channel = map.at(row).toInt(0);
        // With two outputs and a stored channel 5 the data are 0, 1 and 2, so nothing is found. An
        // entry with data 5 is then added at index 3, selected and disabled; the next load removes
        // it again.
        int index = box->findData(channel);
        if (index < 0) {
            box->addItem(ui(QStringLiteral("Nicht verfügbar: ")) + QString::number(channel), channel);
            index = box->count() - 1;
            // The cast relies on the QStandardItemModel that a QComboBox creates by default.
            static_cast<QStandardItemModel*>(box->model())->item(index)->setEnabled(false);
        }
        box->setCurrentIndex(index);
    }
}

void AudioRoutingControls::rowEdited(int row)
{
    if (filling)
        return;
    const auto* box = static_cast<QComboBox*>(table->cellWidget(row, 1));
    // The item data hold the channel number, so the translated text plays no part. The other rows
    // keep their stored values, including channels the device cannot offer.
    map[row] = box->currentData().toInt();
    if (onChange)
        onChange(map);
}
