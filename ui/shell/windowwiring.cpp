// What the player page's controls do to the engine. Handlers that write into the engine do
// nothing while a refresh fills the widgets; the engine's changed() brings every edit back.
#include "ui/shell/window.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "output/audiorouting.h"
#include "timeline/timelinedialog.h"
#include "ui/inspector/audioroutingcontrols.h"
#include "ui/inspector/cueplaybackcontrols.h"
#include "ui/inspector/effectscontrols.h"
#include "ui/inspector/videolayoutcontrols.h"
#include "ui/player/cuetable.h"
#include "video/videocanvas.h"

#include <QAudioDevice>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMediaDevices>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <cmath>
#include <set>

namespace {

// The clip fader runs in tenths of a dB below 0 and in hundredths above, so 0 dB sits in the
// middle and the boost half is finer.
int faderValue(double db)
{
    // Rounds to the nearest step: -6.5 dB gives -65 and 3.5 dB gives 350. onClipFaderMoved holds
    // the way back and must use the same two scales.
    return int(std::lround(db <= 0 ? db * 10.0 : db * 100.0));
}

}

// Most cue edits end in setCueValue, which checks the refreshing flag for them. Handlers that call
// the engine directly, such as master and mute, need a check of their own.
void Window::connectControls()
{
    connect(table, &QTableWidget::cellClicked, this, [this](int row) {
        if (!refreshing)
            engine.select(row);
    });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        // The timeline opens for the engine's selected cue, so the row must be selected first, and
        // nothing opens if the engine refuses it.
        if (engine.select(row))
            openTimeline();
    });
    // A changed table selection only affects the buttons; the engine's selected cue is set by the
    // click handlers above.
    connect(table, &QTableWidget::itemSelectionChanged, this, [this] { updateLinkButtons(); });
    table->onMove = [this](const QStringList& ids, int row) { return engine.moveCues(ids, row); };
    table->onFiles = [this](const QStringList& paths) { engine.addMedia(paths); };
    connect(deleteButton, &QPushButton::clicked, this, [this] { removeSelectedCues(); });
    connect(linkButton, &QPushButton::clicked, this, [this] { linkSelectedCues(); });
    connect(unlinkButton, &QPushButton::clicked, this, [this] { unlinkSelectedCue(); });
    connect(clipGain, &QDoubleSpinBox::valueChanged, this, [this](double db) { onClipGainChanged(db); });
    connect(clipFader, &QSlider::valueChanged, this, [this](int value) { onClipFaderMoved(value); });
    // The entry's data is stored, not its shown text, so the cue does not depend on the interface
    // language.
    connect(endAction, &QComboBox::currentIndexChanged, this, [this] { setCueValue(QStringLiteral("endAction"), endAction->currentData().toString()); });
    connect(audioMode, &QComboBox::currentTextChanged, this, [this](const QString& mode) { onAudioModeChanged(mode); });
    connect(audioDevice, &QComboBox::currentIndexChanged, this, [this] { setCueValue(QStringLiteral("audioDevice"), audioDevice->currentData().toString()); });
    connect(videoOutput, &QComboBox::currentIndexChanged, this, [this] { setCueValue(QStringLiteral("outputId"), videoOutput->currentData().toString()); });
    connect(leftChannel, &QSpinBox::valueChanged, this, [this](int value) { setCueValue(QStringLiteral("leftChannel"), value); });
    connect(rightChannel, &QSpinBox::valueChanged, this, [this](int value) { setCueValue(QStringLiteral("rightChannel"), value); });
    connect(masterFader, &QSlider::valueChanged, this, [this](int value) {
        if (!refreshing)
            engine.command(QStringLiteral("master"), { { QStringLiteral("db"), value / 10.0 } });
    });
    connect(muteButton, &QPushButton::toggled, this, [this](bool muted) {
        if (!refreshing)
            engine.command(QStringLiteral("mute"), { { QStringLiteral("muted"), muted } });
    });
    // Has its own handler because a two-channel map also changes the left and right channel of the
    // cue.
    routing->onChange = [this](const QJsonArray& map) { onChannelMapChanged(map); };
    playback->onChange = [this](const QJsonObject& values) { onPlaybackValuesChanged(values); };
    audioEffects->onChanged = [this](const QJsonArray& chain) { setCueValue(QStringLiteral("audioEffects"), chain); };
    videoEffects->onChanged = [this](const QJsonArray& chain) { onVideoEffectsChanged(chain); };
    videoLayout->onChanged = [this](const QJsonObject& record) { onVideoLayoutChanged(record); };
    // Must live as long as the window to report devices that come and go, hence the window as its
    // parent.
    auto* devices = new QMediaDevices(this);
    connect(devices, &QMediaDevices::audioOutputsChanged, this, [this] { reloadAudioDevices(); });
}

// Writes one key of the selected cue. The JSON object is a copy, so the edit takes effect only
// when it is put back into the array; changed() then announces it.
void Window::setCueValue(const QString& key, const QJsonValue& value)
{
    // Without the refreshing check, each widget filled by a refresh would write its value back and
    // announce another change in the middle of that refresh.
    if (refreshing || engine.selectedIndex < 0 || engine.selectedIndex >= engine.cues.size())
        return;
    QJsonObject cue = engine.cues.at(engine.selectedIndex).toObject();
    cue.insert(key, value);
    engine.cues.replace(engine.selectedIndex, cue);
    emit engine.changed();
}

// The rows come in the selection model's order, which need not be ascending.
QList<int> Window::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows << index.row();
    return rows;
}

void Window::updateLinkButtons()
{
    // The selection may be half rebuilt at this point; refresh calls again once it is done.
    if (refreshing)
        return;
    const QList<int> rows = selectedRows();
    const auto linked = [this](int row) {
        return engine.cues.at(row).toObject().value(QStringLiteral("linked")).toBool();
    };
    const bool anyLinked = std::any_of(rows.begin(), rows.end(), linked);
    // Linking needs at least two rows, none of them already linked; unlinking needs exactly one
    // linked row. The size test below comes first because first() must not be called on an empty
    // list.
    linkButton->setEnabled(rows.size() > 1 && !anyLinked);
    unlinkButton->setEnabled(rows.size() == 1 && linked(rows.first()));
}

void Window::openTimeline()
{
    if (engine.selectedIndex < 0 || engine.selectedIndex >= engine.cues.size())
        return;
    TimelineDialog dialog(engine, this);
}

void Window::removeSelectedCues()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // The number is put in after the translation, so the text looked up is the same for any count.
    const QString question = I18n::ui(QStringLiteral("Bist du sicher, dass du %1 Cue-Einträge entfernen möchtest? Die Mediendateien bleiben erhalten."))
                                 .arg(rows.size());
    // No is the default button, so a hasty Enter removes nothing.
    if (QMessageBox::question(this, I18n::ui(QStringLiteral("Cues entfernen")), question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No)
        == QMessageBox::Yes)
        engine.removeCues(rows);
}

void Window::linkSelectedCues()
{
    if (!engine.linkCues(selectedRows()))
        error();
}

void Window::unlinkSelectedCue()
{
    if (!engine.unlinkCue(engine.selectedIndex))
        error();
}

bool Window::runCommand(const QString& action)
{
    if (engine.command(action, {}))
        return true;
    error();
    return false;
}

// The default device must stay the first entry, with empty data: refreshAudioDevice falls back to
// index 0. Refilling moves the current index, so the box's signals have to be blocked when a cue
// is selected.
void Window::fillAudioDevices()
{
    audioDevice->clear();
    audioDevice->addItem(I18n::ui(QStringLiteral("Standardgerät")), QString());
    for (const QAudioDevice& device : QMediaDevices::audioOutputs())
        audioDevice->addItem(device.description(), QString::fromLatin1(device.id().toHex()));
}

void Window::reloadAudioDevices()
{
    // The cue has not changed, so only this flag makes the refresh below choose the cue's device
    // again in the refilled list.
    inspectorDirty = true;
    AudioRouting::clearCapabilities();
    // Clearing the list would otherwise fire currentIndexChanged and store another device in the
    // selected cue, since no refresh is running yet.
    const bool wasBlocked = audioDevice->blockSignals(true);
    const QString stored = engine.selectedIndex >= 0
        ? engine.cues.at(engine.selectedIndex).toObject().value(QStringLiteral("audioDevice")).toString()
        : QString();
    fillAudioDevices();
    if (!stored.isEmpty() && audioDevice->findData(stored, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        audioDevice->addItem(I18n::ui(QStringLiteral("Gerät nicht verfügbar")), stored);
    refresh();
    // Restores the earlier state rather than simply unblocking, and only after the refresh has set
    // the index.
    audioDevice->blockSignals(wasBlocked);
}

// Runs during a refresh too, because the note and the enabled state must follow the shown cue;
// only the write at the end is held back then. The surround modes have a fixed channel order, so
// the left and right choice is disabled for them.
void Window::onAudioModeChanged(const QString& mode)
{
    const bool surround = mode == QLatin1String("5.1") || mode == QLatin1String("7.1");
    leftChannel->setEnabled(!surround);
    rightChannel->setEnabled(!surround);
    if (mode == QLatin1String("7.1"))
        channelNote->setText(QStringLiteral("1 FL · 2 FR · 3 C · 4 LFE · 5 BL · 6 BR · 7 SL · 8 SR"));
    else if (mode == QLatin1String("5.1"))
        channelNote->setText(QStringLiteral("1 FL · 2 FR · 3 C · 4 LFE · 5 BL · 6 BR"));
    else
        channelNote->clear();
    setCueValue(QStringLiteral("audioMode"), mode);
}

void Window::onClipGainChanged(double db)
{
    {
        // Keeps the fader from answering with onClipFaderMoved, which would set the gain again,
        // rounded to the fader's steps.
        const QSignalBlocker blocker(clipFader);
        clipFader->setValue(faderValue(db));
    }
    setCueValue(QStringLiteral("gainDb"), db);
    engine.applyVolume();
}

void Window::onClipFaderMoved(int value)
{
    // At 0 and below a step is a tenth of a dB: -65 gives -6.5. Above 0 the hundredths are rounded
    // to tenths: 347 becomes 34.7, then 35, then 3.5 dB.
    clipGain->setValue(value < 1 ? value / 10.0 : std::floor(value / 10.0 + 0.5) / 10.0);
    const QSignalBlocker blocker(clipFader);
    // Snaps the fader to the rounded gain. This is needed when the gain stays the same: from 350
    // to 352 the result is still 3.5 dB, the spin box sends no signal, and only this line puts the
    // fader back to 350.
    clipFader->setValue(faderValue(clipGain->value()));
}

void Window::onChannelMapChanged(const QJsonArray& map)
{
    if (refreshing || engine.selectedIndex < 0)
        return;
    QJsonObject cue = engine.cues.at(engine.selectedIndex).toObject();
    cue.insert(QStringLiteral("audioChannelMap"), map);
    // A map of two entries is also kept as the left and right channel: [3, 4] sets them to 3 and
    // 4. A map of another size leaves both keys as they are.
    if (map.size() == 2) {
        cue.insert(QStringLiteral("leftChannel"), map.at(0));
        cue.insert(QStringLiteral("rightChannel"), map.at(1));
    }
    engine.cues.replace(engine.selectedIndex, cue);
    emit engine.changed();
}

void Window::onPlaybackValuesChanged(const QJsonObject& values)
{
    if (refreshing || engine.selectedIndex < 0)
        return;
    QJsonObject cue = engine.cues.at(engine.selectedIndex).toObject();
    // All values go into the cue before the single changed(), so no listener sees a half-applied
    // edit. Keys not in the values keep what they had.
    for (auto it = values.begin(); it != values.end(); ++it)
        cue.insert(it.key(), it.value());
    engine.cues.replace(engine.selectedIndex, cue);
    emit engine.changed();
}

void Window::onVideoEffectsChanged(const QJsonArray& chain)
{
    if (engine.selectedIndex < 0)
        return;
    // The chain is nested in the layout record, so the stored record is read first and only its
    // effects are replaced; the other layout keys survive.
    QJsonObject layout = engine.cues.at(engine.selectedIndex).toObject().value(QStringLiteral("videoLayout")).toObject();
    layout.insert(QStringLiteral("effects"), chain);
    setCueValue(QStringLiteral("videoLayout"), layout);
}

// The layout editor owns every key of the record except the effect chain, which the effects
// editor edits. The chain is stored as the cue holds it now, so an effect change that has not yet
// reached the layout editor (its refresh is deferred while playing) is never undone by a layout edit.
void Window::onVideoLayoutChanged(const QJsonObject& record)
{
    if (engine.selectedIndex < 0 || engine.selectedIndex >= engine.cues.size())
        return;
    const QJsonObject stored = engine.cues.at(engine.selectedIndex).toObject().value(QStringLiteral("videoLayout")).toObject();
    QJsonObject layout = record;
    layout.remove(QStringLiteral("effects"));
    const auto chain = stored.constFind(QStringLiteral("effects"));
    // A cue without a stored chain stays without the key instead of gaining an empty one.
    if (chain != stored.constEnd())
        layout.insert(QStringLiteral("effects"), *chain);
    setCueValue(QStringLiteral("videoLayout"), layout);
}

void Window::seekToSlider()
{
    // The inverse of the scale in refreshTransport: slider 250 with a duration of 120000 ms seeks
    // to 30000 ms.
    const double positionMs = double(engine.duration()) * positionSlider->value() / 1000.0;
    engine.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), positionMs } });
}

// The own monitor window follows the preview's picture; the own sender gets a composed image.
void Window::onPreviewFrame()
{
    if (monitorWindow) {
        monitorWindow->compositor().copyFrameFrom(previewCanvas->compositor());
        const VideoCompositor& shown = previewCanvas->compositor();
        // The outgoing picture goes along with its progress and fade level, so that the monitor
        // window can show a transition at the same point as the preview.
        monitorWindow->compositor().setBlendFrame(shown.outgoing(), shown.outgoingProgress(), engine.transitionCacheKey(),
                                                  shown.outgoingFadeLevel());
        monitorWindow->update();
    }
    if (externalActive)
        submitExternalFrame();
}
