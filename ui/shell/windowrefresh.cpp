// Window::refresh: the one place where the window reads the engine and brings its views up to
// date. The table and the inspector are rebuilt only when a JSON comparison shows a change;
// markers, transport and facts follow on every refresh.
#include "ui/shell/window.h"

#include "app/i18n.h"
#include "app/playbackdiagnostics.h"
#include "engine/engine.h"
#include "media/proxycache.h"
#include "ui/inspector/audioroutingcontrols.h"
#include "ui/inspector/cueplaybackcontrols.h"
#include "ui/inspector/effectscontrols.h"
#include "ui/inspector/transporticon.h"
#include "ui/inspector/videolayoutcontrols.h"
#include "ui/player/cuemarker.h"
#include "ui/player/cuetable.h"
#include "ui/project/outputchooser.h"
#include "ui/shell/cliptabs.h"
#include "ui/shell/clocktext.h"
#include "video/videocanvas.h"
#include "video/videolayout.h"

#include <QAudioDevice>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>

#include <cmath>

namespace {

// Rows count from 0, the shown number from 1, padded to two digits: row 0 gives "01", row 11 gives
// "12", row 99 gives "100".
QString rowNumber(int row)
{
    return QStringLiteral("%1").arg(row + 1, 2, 10, QLatin1Char('0'));
}

// The file suffix in capitals, followed by marks for a linked cue and an enabled proxy: a linked
// "intro.mov" with a proxy gives "MOV · LINKED · P".
QString typeText(const QJsonObject& cue)
{
    const QString path = cue.value(QStringLiteral("mediaPath")).toString();
    QString type = path.isEmpty() ? QString() : QFileInfo(path).suffix().toUpper();
    if (cue.value(QStringLiteral("linked")).toBool())
        type += QStringLiteral(" · LINKED");
    if (cue.value(QStringLiteral("proxy")).toObject().value(QStringLiteral("enabled")).toBool())
        type += QStringLiteral(" · P");
    return type;
}

// The order of the returned items is the column order, as refreshTable places them by their index.
// The items have no owner yet; the caller must hand each one to the table.
QList<QTableWidgetItem*> rowItems(int row, const QJsonObject& cue)
{
    const bool linked = cue.value(QStringLiteral("linked")).toBool();
    // A cue without durationMs shows a dash; a stored 0 still goes through clockText and shows as
    // a time.
    const QString duration = cue.contains(QStringLiteral("durationMs"))
        ? clockText(qint64(cue.value(QStringLiteral("durationMs")).toDouble())).left(8)
        : QStringLiteral("—");
    auto* durationCell = new QTableWidgetItem(duration);
    // A file whose duration could not be read (not media, or unreadable) says so where its
    // duration would stand.
    durationCell->setToolTip(cue.value(QStringLiteral("durationError")).toString());
    return { new QTableWidgetItem(rowNumber(row) + (linked ? QStringLiteral("  🔗") : QString())),
             new QTableWidgetItem(cue.value(QStringLiteral("name")).toString()),
             new QTableWidgetItem(typeText(cue)),
             durationCell,
             new QTableWidgetItem(I18n::ui(cue.value(QStringLiteral("endAction")).toString())) };
}

// The id is the device id in hex, the same form fillAudioDevices stores with its entries; both
// must use the same encoding or a stored device is not found again.
QAudioDevice audioDeviceOf(const QString& id)
{
    if (id.isEmpty())
        return QMediaDevices::defaultAudioOutput();
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
        if (QString::fromLatin1(device.id().toHex()) == id)
            return device;
    }
    // An id that matches no connected output gives a null device, so a missing device is not
    // silently replaced by the default one.
    return {};
}

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

}

void Window::refresh()
{
    PlaybackDiagnostics::Scope scope(QStringLiteral("gui.refresh"), QString(), 20000);
    ++refreshes;
    // Filling the widgets below fires their change signals. While this flag is set the handlers
    // write nothing back to the cue, so a refresh cannot turn into an edit that starts the next
    // refresh.
    refreshing = true;
    // The flag forces a rebuild when the cues are the same but their texts are not, as after a
    // change of the interface language.
    if (!tableCuesValid || tableCues != engine.cues)
        refreshTable();
    // Must follow refreshTable: a rebuild replaces the items that carry the markers and tooltips.
    refreshRowStates();
    refreshSelection();
    const bool selected = engine.selectedIndex >= 0 && engine.selectedIndex < engine.cues.size();
    const QJsonObject inspected = selected ? engine.cues.at(engine.selectedIndex).toObject() : QJsonObject();
    clipTitle->setText(inspected.isEmpty()
        ? I18n::ui(QStringLiteral("Kein Cue ausgewählt"))
        : QStringLiteral("%1 / %2").arg(rowNumber(engine.selectedIndex), inspected.value(QStringLiteral("name")).toString()));
    // The output chooser and the output summary are built from the project's outputs, so a change
    // there must refill the inspector even when the cue itself is unchanged.
    const QJsonArray outputs = engine.project.value(QStringLiteral("outputs")).toArray();
    if (inspectorDirty || inspected != inspectorCue || outputs != inspectorOutputs)
        refreshInspector(inspected);
    refreshTransport();
    refreshFacts(inspected);
    refreshStateAndFooter();
    updateMonitorOutput();
    // Comes after refreshStateAndFooter, which writes the same label; an output status thus wins
    // over both the last error and the ready text.
    if (!outputStatus.isEmpty())
        footerStatus->setText(outputStatus);
    previewCanvas->compositor().setFadeLevel(engine.videoOpacity());
    previewCanvas->update();
    refreshing = false;
    // Needs the flag cleared first, since updateLinkButtons returns at once during a refresh. The
    // table's selection signals were blocked while it was refilled, so the buttons are brought up
    // to date here.
    updateLinkButtons();
}

// Replaces every cell and carries the selection over by cue id, because a move or removal shifts
// the row numbers: a selected cue that goes from row 3 to row 0 is still selected afterwards.
void Window::refreshTable()
{
    tableCuesValid = true;
    tableCues = engine.cues;
    ProxyCache::protectProject(engine.cues);
    // The ids live in the items, so they are collected before the loop below replaces those items.
    QSet<QString> selectedIds;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        selectedIds.insert(index.data(Qt::UserRole).toString());
    // Silences only the table's own signals. The selection model is a separate object and still
    // tells the view which rows to highlight.
    const QSignalBlocker blocker(table);
    table->setRowCount(int(engine.cues.size()));
    for (int row = 0; row < engine.cues.size(); ++row) {
        const QJsonObject cue = engine.cues.at(row).toObject();
        const QString id = cue.value(QStringLiteral("id")).toString();
        const QList<QTableWidgetItem*> items = rowItems(row, cue);
        for (int column = 0; column < items.size(); ++column) {
            items.at(column)->setData(Qt::UserRole, id);
            // The table takes ownership of the new item and deletes the one that stood in the
            // cell.
            table->setItem(row, column, items.at(column));
        }
    }
    table->clearSelection();
    QItemSelectionModel* selection = table->selectionModel();
    for (int row = 0; row < table->rowCount(); ++row) {
        if (selectedIds.contains(table->item(row, 0)->data(Qt::UserRole).toString()))
            selection->select(table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // NoUpdate moves the current cell without touching the selection restored above.
    if (engine.selectedIndex >= 0 && engine.selectedIndex < table->rowCount())
        selection->setCurrentIndex(table->model()->index(engine.selectedIndex, 0), QItemSelectionModel::NoUpdate);
}

void Window::refreshRowStates()
{
    const int ready = engine.readyIndex();
    const bool paused = engine.playbackState() == QMediaPlayer::PausedState;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* first = table->item(row, 0);
        if (!first)
            continue;
        const bool running = engine.cueRunning(row);
        const bool armed = row == ready;
        // Ready and running are independent, so an armed row can also be the running one. The
        // engine has one playback state, so a pause marks each running row as paused.
        const int marker = (armed ? CueMarker::Ready : 0) + (running ? (paused ? CueMarker::Running | CueMarker::Paused : CueMarker::Running) : 0);
        first->setData(CueMarker::Role, marker);
        QStringList states;
        if (running)
            states << I18n::ui(QStringLiteral("Laufender Cue"));
        if (armed)
            states << I18n::ui(QStringLiteral("Für nächstes GO bereit"));
        const QString description = states.join(QStringLiteral(" · "));
        first->setToolTip(description);
        // The tooltip text doubles as the description for screen readers. A row with no state gets
        // an empty string, which clears what an earlier refresh left there.
        first->setData(Qt::AccessibleDescriptionRole, description);
    }
}

// Brings the table's selection to the engine's cue, but only when that cue changed or nothing is
// selected. Runs after refreshTable, so that the row count matches the engine's cues.
void Window::refreshSelection()
{
    if (engine.selectedIndex < 0 || engine.selectedIndex >= table->rowCount()) {
        // Forgetting the id makes the next valid selection count as new, even if it is the same
        // cue again.
        selectedCueId.clear();
        return;
    }
    const QString id = engine.cues.at(engine.selectedIndex).toObject().value(QStringLiteral("id")).toString();
    QItemSelectionModel* selection = table->selectionModel();
    // Leaving here keeps a selection of several rows and the user's scroll position through the
    // many refreshes in which the engine's cue stays the same.
    if (id == selectedCueId && selection->hasSelection())
        return;
    const QSignalBlocker blocker(table);
    const QModelIndex index = table->model()->index(engine.selectedIndex, 0);
    // A selection that does not hold the engine's cue (a remote select, a cleared selection)
    // gives way to that cue's row.
    if (!selection->isRowSelected(engine.selectedIndex, QModelIndex()))
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    table->scrollTo(index);
    selectedCueId = id;
}

// Fills the inspector from one cue. An empty object, meaning no cue is selected, puts the default
// values into the controls and disables the pages.
void Window::refreshInspector(const QJsonObject& cue)
{
    // The cue and outputs are remembered as the state the inspector shows; refresh compares
    // against them to decide whether to fill it again.
    inspectorDirty = false;
    inspectorCue = cue;
    inspectorOutputs = engine.project.value(QStringLiteral("outputs")).toArray();
    // Counts the refills in a dynamic property; before the first one the property is unset and
    // reads as 0.
    setProperty("inspectorConfigUpdates", property("inspectorConfigUpdates").toULongLong() + 1);
    const bool inspected = !cue.isEmpty();
    tabs->tabBar()->setEnabled(inspected);
    // QTabWidget keeps its pages in an inner stacked widget, a direct child. Disabling it and the
    // tab bar covers both the pages and the switching between them.
    if (auto* pages = tabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly))
        pages->setEnabled(inspected);
    const bool video = VideoLayout::hasVideo(cue);
    playback->setCue(cue, video);
    audioEffects->setConfig(cue.value(QStringLiteral("audioEffects")).toArray());
    const QJsonObject layout = cue.value(QStringLiteral("videoLayout")).toObject();
    videoEffects->setConfig(layout.value(QStringLiteral("effects")).toArray());
    videoLayout->setConfig(layout);
    for (QWidget* page : { videoLayoutTab, videoEffectsTab }) {
        for (int index = 0; index < tabs->count(); ++index) {
            // The tab is found through its contents because the page sits somewhere inside the
            // tab's widget; isAncestorOf does not count a widget as its own ancestor.
            if (tabs->widget(index)->isAncestorOf(page))
                tabs->setTabVisible(index, video);
        }
    }
    // The clip fader follows through the spin box's valueChanged, which runs onClipGainChanged.
    clipGain->setValue(cue.value(QStringLiteral("gainDb")).toDouble(0.0));
    const int end = endAction->findData(cue.value(QStringLiteral("endAction")).toString(QStringLiteral("Stop")), Qt::UserRole,
                                        Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findData gives -1 for an unknown end action; the box then shows its first entry, while the
    // cue keeps its stored value.
    endAction->setCurrentIndex(qMax(0, end));
    // A change of the text also runs onAudioModeChanged, which sets the channel note and enables
    // or disables the two channel boxes.
    audioMode->setCurrentText(cue.value(QStringLiteral("audioMode")).toString(QStringLiteral("Stereo")));
    leftChannel->setValue(cue.value(QStringLiteral("leftChannel")).toInt(1));
    rightChannel->setValue(cue.value(QStringLiteral("rightChannel")).toInt(2));
    refreshAudioDevice(cue);
    fillOutputs(videoOutput, cue.value(QStringLiteral("outputId")).toString());
    outputSummary->setText(formatOutput(outputById(cue.value(QStringLiteral("outputId")).toString())));
}

void Window::refreshAudioDevice(const QJsonObject& cue)
{
    const QString device = cue.value(QStringLiteral("audioDevice")).toString();
    const auto flags = Qt::MatchExactly | Qt::MatchCaseSensitive;
    // A stored device that is not connected gets an entry of its own with the stored id as data,
    // so the box can show the cue's choice instead of falling back to the default device.
    if (!device.isEmpty() && audioDevice->findData(device, Qt::UserRole, flags) < 0)
        audioDevice->addItem(I18n::ui(QStringLiteral("Gerät nicht verfügbar")), device);
    audioDevice->setCurrentIndex(qMax(0, audioDevice->findData(device, Qt::UserRole, flags)));
    routing->setConfig(cue, audioDeviceOf(device));
}

void Window::fillOutputs(QComboBox* list, const QString& selectedId)
{
    fillOutputChooser(*list, engine.project.value(QStringLiteral("outputs")).toArray(), selectedId);
}

void Window::refreshTransport()
{
    const qint64 position = engine.position();
    const qint64 duration = engine.duration();
    // Remaining time is held at 0 when the position runs past the duration. With 10000 ms of
    // length and 4000 ms played it shows a minus sign and the clock text of 6000 ms.
    clock->setText(showRemaining ? QStringLiteral("−") + clockText(qMax<qint64>(0, duration - position)) : clockText(position));
    clockCaption->setText(showRemaining ? I18n::ui(QStringLiteral("VERBLEIBENDE ZEIT"))
                                        : I18n::ui(QStringLiteral("VERGANGENE ZEIT")));
    masterLevel->setText(engine.muted ? I18n::ui(QStringLiteral("Mute")) : oneDecimal(engine.masterDb) + QStringLiteral(" dB"));
    // The master fader runs in tenths of a dB: -6.3 dB becomes -63. Rounding keeps a product just
    // short of a whole number from losing a step.
    masterFader->setValue(int(std::lround(engine.masterDb * 10.0)));
    muteButton->setChecked(engine.muted);
    // A slider the user is holding is left alone, or playback would pull it away. Its scale is
    // thousandths of the duration: 30000 of 120000 ms gives 250. An unknown duration gives 0 and
    // avoids a division by zero.
    if (!positionSlider->isSliderDown())
        positionSlider->setValue(duration < 1 ? 0 : int(position * 1000 / duration));
}

void Window::refreshFacts(const QJsonObject& inspected)
{
    const bool active = engine.activeIndex >= 0 && engine.activeIndex < engine.cues.size();
    // The active cue takes precedence over the selected one, so the facts stay with what the
    // engine has active while the user inspects another cue.
    const QJsonObject cue = active ? engine.cues.at(engine.activeIndex).toObject() : inspected;
    const QJsonObject output = outputById(cue.value(QStringLiteral("outputId")).toString());
    factCue->setText(cue.value(QStringLiteral("name")).toString(QStringLiteral("—")));
    factOutput->setText(output.value(QStringLiteral("name")).toString(QStringLiteral("—")));
    factFormat->setText(formatOutput(output));
    factAudio->setText(!cue.value(QStringLiteral("audioDevice")).toString().isEmpty()
        ? I18n::ui(QStringLiteral("Individuelles Gerät"))
        : I18n::ui(QStringLiteral("Standardgerät · ")) + cue.value(QStringLiteral("audioMode")).toString(QStringLiteral("Stereo")));
    factGain->setText(QStringLiteral("%1 dB / Master %2 dB").arg(oneDecimal(cue.value(QStringLiteral("gainDb")).toDouble(0.0)), oneDecimal(engine.masterDb)));
}

void Window::refreshStateAndFooter()
{
    const QMediaPlayer::PlaybackState state = engine.playbackState();
    const QString word = state == QMediaPlayer::PlayingState ? I18n::ui(QStringLiteral("WIEDERGABE"))
        : state == QMediaPlayer::PausedState                 ? I18n::ui(QStringLiteral("PAUSIERT"))
                                                             : I18n::ui(QStringLiteral("GESTOPPT"));
    stateLabel->setText(word);
    pauseButton->setText(QString());
    // The pause icon stands for both playing and stopped; only the paused state shows the other
    // one.
    const bool showsPause = state != QMediaPlayer::PausedState;
    // The icon is made anew only when it changes, not on every refresh.
    if (showsPause != pauseIconShowsPause) {
        pauseIconShowsPause = showsPause;
        pauseButton->setIcon(transportIcon(showsPause));
    }
    projectName->setText(engine.project.value(QStringLiteral("name")).toString());
    footerStatus->setText(!engine.lastError.isEmpty()
        ? engine.lastError
        : I18n::ui(QStringLiteral("BEREIT")) + QStringLiteral(" · %1 Cues").arg(engine.cues.size()));
}
