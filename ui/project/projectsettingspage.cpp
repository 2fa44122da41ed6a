/*
 * Builds a form from the engine's document and writes it back in one go. The group makers read the
 * stored values, with fallbacks, into widgets, where most of them wait for apply(). Audio mode,
 * device and channel map also pass through workingCopy: syncAudio() gives it to the routing
 * controls whenever the mode, device or device list changes, their edits come back through
 * onChange, and apply() takes the map from it. apply() checks the DMX universe before its first
 * write and tells the rest of the program once, at the end.
 */
#include "ui/project/projectsettingspage.h"

#include "app/i18n.h"
#include "control/dmx/dmxwire.h"
#include "engine/engine.h"
#include "output/audiorouting.h"
#include "ui/externalcontroldialog.h"
#include "ui/inspector/audioroutingcontrols.h"
#include "ui/project/audiooutputchoice.h"
#include "ui/project/outputchooser.h"
#include "ui/project/projectpageframe.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

QString ui(const char* text)
{
    // The literals contain umlauts and typographic signs, so their bytes are read as UTF-8 before
    // the catalog lookup.
    return I18n::ui(QString::fromUtf8(text));
}

// An entry must match exactly, including case. For an unknown `current`, indexOf() gives -1 and
// qMax() selects the first entry, so callers put their default first.
QComboBox* textChoice(const QStringList& entries, const QString& current)
{
    auto* box = new QComboBox;
    box->addItems(entries);
    box->setCurrentIndex(qMax(0, entries.indexOf(current)));
    return box;
}

QLabel* wrapped(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

}

ProjectSettingsPage::ProjectSettingsPage(Engine& engine)
    : engine(engine)
    , workingCopy(engine.defaults)
{
    setObjectName(QStringLiteral("ProjectSettingsPage"));
    QVBoxLayout* layout = setUpProjectPage(
        *this, ui("Projekteinstellungen"), ui("Defaults für neue Medien. Bestehende Cues bleiben individuell konfiguriert."));
    name = new QLineEdit(engine.project.value(QStringLiteral("name")).toString());
    name->setObjectName(QStringLiteral("ProjectName"));
    layout->addWidget(name);
    layout->addWidget(makeAudioGroup());
    layout->addWidget(makeVideoGroup());
    layout->addWidget(makeDmxGroup());
    auto* external = new QPushButton(ui("Externe Steuerung / DMX und MIDI …"));
    external->setObjectName(QStringLiteral("ExternalControlButton"));
    // `this->engine` is the member; a plain `engine` would name the constructor's parameter, which
    // this lambda does not capture.
    connect(external, &QPushButton::clicked, this, [this] { editDmxSettings(this->engine, window()); });
    layout->addWidget(external, 0, Qt::AlignLeft);
    layout->addWidget(makeStatusLabel());
    auto* applyButton = new QPushButton(ui("Projektdefaults übernehmen"));
    applyButton->setObjectName(QStringLiteral("OutlineAccent"));
    connect(applyButton, &QPushButton::clicked, this, [this] { apply(); });
    layout->addWidget(applyButton, 0, Qt::AlignLeft);
    applyRefusal = wrapped(QString());
    applyRefusal->setObjectName(QStringLiteral("ApplyRefusal"));
    applyRefusal->hide();
    layout->addWidget(applyRefusal);
    layout->addStretch();
    // The routing controls get their first configuration here: makeAudioGroup() connects its
    // signals only after filling the boxes, so no earlier change has triggered it.
    syncAudio();
}

QGroupBox* ProjectSettingsPage::makeAudioGroup()
{
    auto* group = new QGroupBox(ui("AUDIO / VORGABEN"));
    auto* form = new QFormLayout(group);
    audioDevice = new QComboBox;
    audioDevice->setObjectName(QStringLiteral("DefaultAudioDevice"));
    fillAudioOutputChoice(*audioDevice, workingCopy.value(QStringLiteral("audioDevice")).toString());
    audioMode = textChoice({ QStringLiteral("Stereo"), QStringLiteral("Mono"), QStringLiteral("5.1"), QStringLiteral("7.1") },
                           workingCopy.value(QStringLiteral("audioMode")).toString(QStringLiteral("Stereo")));
    audioMode->setObjectName(QStringLiteral("DefaultAudioMode"));
    // The left and right channel have no visible editor of their own. These hidden boxes carry the
    // stored numbers, bounded to 1 to 64, through to apply(), which replaces them when the channel
    // map has exactly two entries.
    const auto holder = [this](const char* key, int fallback) {
        auto* box = new QSpinBox;
        box->setRange(1, 64);
        box->setValue(workingCopy.value(QLatin1String(key)).toInt(fallback));
        box->hide();
        return box;
    };
    leftChannel = holder("leftChannel", 1);
    rightChannel = holder("rightChannel", 2);
    routing = new AudioRoutingControls;
    // An edited map goes into the working copy only; the engine's defaults keep the old one until
    // apply().
    routing->onChange = [this](const QJsonArray& map) { workingCopy.insert(QStringLiteral("audioChannelMap"), map); };
    gain = new QDoubleSpinBox;
    gain->setObjectName(QStringLiteral("DefaultGain"));
    // The range must be set before the value: a new spin box spans 0 to 99.99 and would turn a
    // stored -12 dB into 0.
    gain->setRange(-60.0, 6.0);
    gain->setDecimals(2);
    gain->setSuffix(QStringLiteral(" dB"));
    gain->setValue(workingCopy.value(QStringLiteral("gainDb")).toDouble(0.0));
    form->addRow(ui("Audiogerät"), audioDevice);
    form->addRow(ui("Modus"), audioMode);
    form->addRow(leftChannel);
    form->addRow(rightChannel);
    form->addRow(routing);
    form->addRow(QStringLiteral("Gain"), gain);
    // Connected after the boxes have their stored values, so building the form does not call
    // syncAudio() while parts of it are still being made.
    connect(audioMode, &QComboBox::currentTextChanged, this, [this] { syncAudio(); });
    connect(audioDevice, &QComboBox::currentIndexChanged, this, [this] { syncAudio(); });
    devices = new QMediaDevices(this);
    // The signal arrives only while the QMediaDevices object exists, which is why the page owns
    // one.
    connect(devices, &QMediaDevices::audioOutputsChanged, this, [this] { devicesChanged(); });
    return group;
}

QGroupBox* ProjectSettingsPage::makeVideoGroup()
{
    auto* group = new QGroupBox(ui("VIDEO / VORGABEN"));
    auto* form = new QFormLayout(group);
    videoOutput = new QComboBox;
    videoOutput->setObjectName(QStringLiteral("DefaultVideoOutput"));
    fillOutputChooser(*videoOutput, engine.project.value(QStringLiteral("outputs")).toArray(),
                      workingCopy.value(QStringLiteral("outputId")).toString());
    endAction = new QComboBox;
    endAction->setObjectName(QStringLiteral("DefaultEndAction"));
    // The item data, not the translated label, is what gets stored, so the interface language
    // never reaches the document.
    endAction->addItem(ui("Stopp"), QStringLiteral("Stop"));
    endAction->addItem(ui("Nächsten Cue starten"), QStringLiteral("Play Next"));
    endAction->addItem(ui("Wiederholen"), QStringLiteral("Loop"));
    const QString storedEnd = workingCopy.value(QStringLiteral("endAction")).toString(QStringLiteral("Stop"));
    // The match is case-sensitive: a stored "loop" does not find "Loop", gives -1 and so selects
    // the first entry, "Stop".
    endAction->setCurrentIndex(qMax(0, endAction->findData(storedEnd, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive)));
    imageDuration = new QDoubleSpinBox;
    imageDuration->setObjectName(QStringLiteral("DefaultImageDuration"));
    // Range and decimals come before the value, which the box would otherwise clamp to 99.99 and
    // round to two places. A stored 1234 ms shows as 1.234 s, and with nothing stored 10000 ms
    // shows as 10.000 s.
    imageDuration->setRange(0.1, 86400.0);
    imageDuration->setDecimals(3);
    imageDuration->setSuffix(QStringLiteral(" s"));
    imageDuration->setValue(double(workingCopy.value(QStringLiteral("imageDurationMs")).toInteger(10000)) / 1000.0);
    form->addRow(ui("Videoausgang"), videoOutput);
    form->addRow(ui("Endaktion"), endAction);
    form->addRow(ui("Einzelbild: Standarddauer"), imageDuration);
    return group;
}

// The start values of new channel actions. The universe box offers the widest range of both
// protocols; Apply checks the pair with the same rule the marker editor and the DMX output use.
QGroupBox* ProjectSettingsPage::makeDmxGroup()
{
    // These values live in the project record, not among the cue defaults. Without a stored object
    // each lookup falls back: sACN, universe 1, channel 1.
    const QJsonObject stored = engine.project.value(QStringLiteral("dmxDefaults")).toObject();
    auto* group = new QGroupBox(ui("DMX-MARKER / VORGABEN FÜR NEUE KANALAKTIONEN"));
    auto* form = new QFormLayout(group);
    dmxProtocol = textChoice({ DmxWire::sacn(), DmxWire::artNet() },
                             stored.value(QStringLiteral("protocol")).toString(DmxWire::sacn()));
    dmxProtocol->setObjectName(QStringLiteral("DmxDefaultProtocol"));
    dmxUniverse = new QSpinBox;
    dmxUniverse->setObjectName(QStringLiteral("DmxDefaultUniverse"));
    dmxUniverse->setRange(0, 63999);
    dmxUniverse->setValue(stored.value(QStringLiteral("universe")).toInt(1));
    dmxChannel = new QSpinBox;
    dmxChannel->setObjectName(QStringLiteral("DmxDefaultChannel"));
    dmxChannel->setRange(1, 512);
    dmxChannel->setValue(stored.value(QStringLiteral("channel")).toInt(1));
    form->addRow(ui("Protokoll"), dmxProtocol);
    form->addRow(QStringLiteral("Universe"), dmxUniverse);
    form->addRow(ui("Kanal"), dmxChannel);
    form->addRow(wrapped(ui("Diese Startwerte gelten nur für neue Kanalaktionen im DMX-Marker-Editor. Bestehende Marker und "
                            "der DMX-Empfang bleiben unverändert. Netzwerkinterface und Sendeziele unter Externe Steuerung → "
                            "DMX-Versand festlegen.")));
    return group;
}

// The runtimes write their status lines on their own ticks without a change signal: the label
// reads them twice a second for as long as it exists.
QLabel* ProjectSettingsPage::makeStatusLabel()
{
    QLabel* status = wrapped(engine.dmxStatus);
    status->setObjectName(QStringLiteral("ControlStatus"));
    // The timer is a child of the label, and the label is the connection's context, so no tick can
    // reach a deleted label.
    auto* timer = new QTimer(status);
    timer->setInterval(500);
    connect(timer, &QTimer::timeout, status, [this, status] {
        status->setText(engine.dmxStatus + QLatin1Char('\n') + engine.midiStatus);
    });
    timer->start();
    return status;
}

// Hands mode and device to the routing controls through the working copy, so the channel map
// is edited against the outputs the chosen device really has.
void ProjectSettingsPage::syncAudio()
{
    // The boxes are the source here, not the stored defaults: a mode that textChoice() did not
    // know has become "Stereo" and enters the working copy as that.
    const QString device = audioDevice->currentData().toString();
    workingCopy.insert(QStringLiteral("audioMode"), audioMode->currentText());
    workingCopy.insert(QStringLiteral("audioDevice"), device);
    routing->setConfig(workingCopy, audioOutputOf(device));
}

void ProjectSettingsPage::devicesChanged()
{
    // Cleared before the box is refilled, so that syncAudio() below does not work with
    // capabilities from before the change.
    AudioRouting::clearCapabilities();
    const QString selected = audioDevice->currentData().toString();
    {
        // Refilling moves the current index, and each move could run syncAudio() with a passing
        // device and write it into the working copy. The single call after the block stands in for
        // the held-back signals.
        const QSignalBlocker blocker(audioDevice);
        fillAudioOutputChoice(*audioDevice, selected);
    }
    syncAudio();
}

bool ProjectSettingsPage::apply()
{
    // Changing the protocol leaves the universe number as it is, so the pair is judged here. The
    // check must stay ahead of the first insert, or a refusal would leave half the page stored.
    if (!DmxWire::validUniverse(dmxProtocol->currentText(), dmxUniverse->value())) {
        applyRefusal->setText(ui("Universe passt nicht zum Protokoll."));
        applyRefusal->show();
        return false;
    }
    applyRefusal->hide();
    engine.project.insert(QStringLiteral("name"), name->text());
    // A reference, so the inserts change the engine's object directly, and keys this page does not
    // know keep their values.
    QJsonObject& defaults = engine.defaults;
    defaults.insert(QStringLiteral("audioDevice"), audioDevice->currentData().toString());
    defaults.insert(QStringLiteral("audioMode"), audioMode->currentText());
    defaults.insert(QStringLiteral("leftChannel"), leftChannel->value());
    defaults.insert(QStringLiteral("rightChannel"), rightChannel->value());
    // Read from the working copy, which holds the mode and device last set by syncAudio() and the
    // latest map from the routing controls.
    const QJsonArray map = AudioRouting::mapping(workingCopy);
    defaults.insert(QStringLiteral("audioChannelMap"), map);
    // A two-entry map overrides the pair written above: [3, 4] stores leftChannel 3 and
    // rightChannel 4. With another size, the numbers from the hidden boxes stand.
    if (map.size() == 2) {
        defaults.insert(QStringLiteral("leftChannel"), map.at(0));
        defaults.insert(QStringLiteral("rightChannel"), map.at(1));
    }
    defaults.insert(QStringLiteral("gainDb"), gain->value());
    defaults.insert(QStringLiteral("outputId"), videoOutput->currentData().toString());
    defaults.insert(QStringLiteral("endAction"), endAction->currentData().toString());
    // Rounded, because a product just below a whole number would lose a millisecond if truncated;
    // 2.5 s is stored as 2500.
    defaults.insert(QStringLiteral("imageDurationMs"), qint64(std::llround(imageDuration->value() * 1000.0)));
    // value() returns a copy, so the edited object has to be inserted again below. Starting from
    // the stored one keeps its other keys.
    QJsonObject dmxDefaults = engine.project.value(QStringLiteral("dmxDefaults")).toObject();
    dmxDefaults.insert(QStringLiteral("protocol"), dmxProtocol->currentText());
    dmxDefaults.insert(QStringLiteral("universe"), dmxUniverse->value());
    dmxDefaults.insert(QStringLiteral("channel"), dmxChannel->value());
    engine.project.insert(QStringLiteral("dmxDefaults"), dmxDefaults);
    // Emitted after the last write, so listeners see the complete new state.
    emit engine.changed();
    return true;
}
