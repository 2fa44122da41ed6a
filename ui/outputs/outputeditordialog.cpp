/*
 * Lets the operator edit one output in a modal dialog and writes the result into the caller's
 * record on acceptance. The constructor builds the widgets from a copy of the record, fills the
 * lists, lays out the rows, connects the signals and then runs applyKind(), which shows the rows
 * of the chosen kind. Later changes of kind, screen, device or mode come back to applyKind(). The
 * fillers of the monitor, device and mode lists block their list's signals, so their callers do
 * the follow-up step themselves. Save passes refusal() first, then copies the widgets into the
 * choice that OutputRecord::write() stores.
 */
#include "ui/outputs/outputeditordialog.h"

#include "app/i18n.h"
#include "output/externalvideo.h"
#include "video/displayidentity.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSpinBox>

#include <cmath>
#include <limits>

namespace {

// Rates are kept and compared as texts, not numbers: "60" here and the "60.000" taken from a
// screen are two different entries.
const QStringList standardRates = { QStringLiteral("23.976"), QStringLiteral("24"), QStringLiteral("25"),
                                    QStringLiteral("29.97"), QStringLiteral("30"), QStringLiteral("50"),
                                    QStringLiteral("59.94"), QStringLiteral("60") };

// Prefix of the entry that stands in for a stored screen, device or mode that is not present now.
QString unavailable()
{
    return I18n::ui(QStringLiteral("Nicht verfügbar: "));
}

// A screen's length in device pixels, held to the range a spin box and the record can carry.
int devicePixels(int logical, double ratio)
{
    // Bounded while still a double, because converting a double outside the range of int is
    // undefined. Example: 1536 logical pixels at a ratio of 1.25 give 1920.
    const double pixels = std::round(double(logical) * ratio);
    return int(qBound(double(std::numeric_limits<int>::min()), pixels, double(std::numeric_limits<int>::max())));
}

// QScreen::size() is in logical pixels, which shrink as desktop scaling grows; the record needs
// the picture's real size.
QSize screenPixels(const QScreen& screen)
{
    const double ratio = screen.devicePixelRatio();
    return { devicePixels(screen.size().width(), ratio), devicePixels(screen.size().height(), ratio) };
}

QString monitorText(int position, QScreen& screen)
{
    // Compared by address, since Qt keeps one QScreen object per screen.
    const bool primary = &screen == QGuiApplication::primaryScreen();
    const QString role = primary ? I18n::ui(QStringLiteral("Desktop / Hauptmonitor"))
                                 : I18n::ui(QStringLiteral("Erweiterter Desktop"));
    const QSize pixels = screenPixels(screen);
    // One multi-argument pass, so a screen name with a '%' in it is shown as it is.
    return QStringLiteral("Monitor %1 · %2 · %3 · %4×%5 / %6 Hz")
        .arg(QString::number(position), screen.name(), role, QString::number(pixels.width()),
             QString::number(pixels.height()), QString::number(screen.refreshRate(), 'f', 2));
}

// Integers of the record: a missing or mistyped value reads as the default.
int integerOf(const QJsonObject& record, const QString& key, int fallback)
{
    // toInt() alone would turn a text such as "1280" into 0, which the size boxes would then raise
    // to their minimum of 16.
    const QJsonValue value = record.value(key);
    return value.isDouble() ? value.toInt() : fallback;
}

// The entry whose value equals `value`; -1 when none does.
int entryWith(const QComboBox& list, const QVariant& value)
{
    for (int index = 0; index < list.count(); ++index) {
        if (list.itemData(index) == value)
            return index;
    }
    return -1;
}

// A stored rate that is a number but not in the list (a rate once taken from a screen or a
// Blackmagic mode) is shown as it is, so that saving does not quietly change it.
bool keepsStoredRate(const QString& rate)
{
    // A text that does not parse gives 0.0 and fails the first test. The call stands on the left
    // so that `number` is set before it is read.
    bool number = false;
    return rate.toDouble(&number) > 0.0 && number;
}

}

bool editVideoOutput(QJsonObject& record, QWidget* parent)
{
    // The dialog works on its own copy, so the caller's record changes in one step, after
    // acceptance.
    OutputEditorDialog dialog(record, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    OutputRecord::write(record, dialog.choice());
    return true;
}

// The order matters: the fillers and rows need the widgets, the signals are connected after the
// first filling so that it triggers nothing, and applyKind() needs the form and the filled monitor
// list.
OutputEditorDialog::OutputEditorDialog(const QJsonObject& record, QWidget* parent)
    : QDialog(parent)
    , record(record)
{
    setWindowTitle(I18n::ui(QStringLiteral("Screen / Ausgang")));
    resize(780, 620);
    makeWidgets();
    fillMonitors();
    makeRows();
    connectWidgets();
    applyKind();
}

// Creates the fields with the record's values. They have no parent yet; makeRows() hands them to
// the form, which makes them children of the dialog.
void OutputEditorDialog::makeWidgets()
{
    embeddedAudio = new QCheckBox(I18n::ui(QStringLiteral("Embedded Audio (1–8 Kanäle, 48 kHz)")));
    embeddedAudio->setObjectName(QStringLiteral("EmbeddedAudio"));
    embeddedAudio->setChecked(record.value(QStringLiteral("embeddedAudio")).toBool(false));
    localAudioMirror = new QCheckBox(I18n::ui(QStringLiteral("Zusätzlich lokales Audio ausgeben")));
    localAudioMirror->setObjectName(QStringLiteral("LocalAudioMirror"));
    localAudioMirror->setChecked(record.value(QStringLiteral("localAudioMirror")).toBool(false));
    name = new QLineEdit(record.value(QStringLiteral("name")).toString());
    name->setObjectName(QStringLiteral("OutputName"));
    target = new QLineEdit(record.value(QStringLiteral("target")).toString());
    target->setObjectName(QStringLiteral("OutputTarget"));

    pixelFormats = new QComboBox;
    pixelFormats->setObjectName(QStringLiteral("OutputPixelFormat"));
    pixelFormats->addItem(I18n::ui(QStringLiteral("Auto · GPU-UYVY (opakes HD/UHD)")), QStringLiteral("auto"));
    pixelFormats->addItem(QStringLiteral("RGB / RGBA (4:4:4)"), QStringLiteral("rgba"));
    // A missing or unknown format gives -1, which qMax turns into entry 0, "auto".
    pixelFormats->setCurrentIndex(qMax(0, entryWith(*pixelFormats, record.value(QStringLiteral("pixelFormat")).toString())));

    kinds = new QComboBox;
    kinds->setObjectName(QStringLiteral("OutputKind"));
    // These are the record's own values, left untranslated because kind() returns the shown text
    // and it is compared with the same constants.
    kinds->addItems({ OutputRecord::Monitor, OutputRecord::Ndi, OutputRecord::DeckLink, OutputRecord::UltraStudio,
                      OutputRecord::Matrox });
    // A new output has no kind, so it starts as the first entry, Monitor.
    kinds->setCurrentIndex(qMax(0, kinds->findText(record.value(QStringLiteral("kind")).toString())));

    width = new QSpinBox;
    width->setObjectName(QStringLiteral("OutputWidth"));
    // The range comes before the value: a fresh QSpinBox ends at 99 and would cut 1920 down to
    // that.
    width->setRange(OutputRecord::MinimumSize, OutputRecord::MaximumWidth);
    width->setValue(integerOf(record, QStringLiteral("width"), 1920));
    height = new QSpinBox;
    height->setObjectName(QStringLiteral("OutputHeight"));
    height->setRange(OutputRecord::MinimumSize, OutputRecord::MaximumHeight);
    height->setValue(integerOf(record, QStringLiteral("height"), 1080));
    frameRates = new QComboBox;
    frameRates->setObjectName(QStringLiteral("OutputFrameRate"));
    fillFrameRates();

    monitors = new QComboBox;
    monitors->setObjectName(QStringLiteral("AvailableMonitors"));
    deviceList = new QComboBox;
    deviceList->setObjectName(QStringLiteral("OutputDevice"));
    modeList = new QComboBox;
    modeList->setObjectName(QStringLiteral("OutputMode"));
    hint = new QLabel;
    hint->setObjectName(QStringLiteral("OutputHint"));
    hint->setWordWrap(true);
}

void OutputEditorDialog::makeRows()
{
    form = new QFormLayout(this);
    form->addRow(QStringLiteral("Name"), name);
    form->addRow(I18n::ui(QStringLiteral("Ausgabeweg")), kinds);
    form->addRow(I18n::ui(QStringLiteral("Monitor / Desktop")), monitors);
    form->addRow(I18n::ui(QStringLiteral("Blackmagic-Gerät")), deviceList);
    form->addRow(I18n::ui(QStringLiteral("Ausgabemodus")), modeList);
    form->addRow(I18n::ui(QStringLiteral("Ziel / Quellenname")), target);
    form->addRow(I18n::ui(QStringLiteral("Breite")), width);
    form->addRow(I18n::ui(QStringLiteral("Höhe")), height);
    form->addRow(QStringLiteral("Framerate"), frameRates);
    form->addRow(I18n::ui(QStringLiteral("NDI-Farbformat")), pixelFormats);
    form->addRow(embeddedAudio);
    form->addRow(localAudioMirror);
    form->addRow(hint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Bound to save() rather than accept(), so a refused Save can keep the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { save(); });
}

void OutputEditorDialog::connectWidgets()
{
    // The local audio row depends on this box, so its visibility has to be worked out again.
    connect(embeddedAudio, &QCheckBox::toggled, this, [this] { applyKind(); });
    connect(kinds, &QComboBox::currentIndexChanged, this, [this] { applyKind(); });
    connect(modeList, &QComboBox::currentIndexChanged, this, [this] { applyKind(); });
    connect(monitors, &QComboBox::currentIndexChanged, this, [this] { applyKind(); });
    // The modes belong to the device. They are refilled first, because applyKind() takes size and
    // rate from the selected mode; fillModes() blocks the list's own signal, hence the explicit
    // call.
    connect(deviceList, &QComboBox::currentIndexChanged, this, [this] {
        fillModes();
        applyKind();
    });
    // A screen change can move the selection or make it unavailable, and fillMonitors() does not
    // signal that, so size and rate are refreshed here.
    const auto screensChanged = [this] {
        fillMonitors();
        applyKind();
    };
    connect(qApp, &QGuiApplication::screenAdded, this, screensChanged);
    connect(qApp, &QGuiApplication::screenRemoved, this, screensChanged);
}

void OutputEditorDialog::fillFrameRates()
{
    // Filling an empty combo box selects its first entry, so the stored rate or the default "25"
    // must be selected afterwards.
    frameRates->addItems(standardRates);
    const QJsonValue stored = record.value(QStringLiteral("fps"));
    const QString rate = stored.isString() ? stored.toString() : QStringLiteral("25");
    // A text that is neither listed nor a positive number is not added to the list.
    if (frameRates->findText(rate) >= 0 || keepsStoredRate(rate))
        selectFrameRate(rate);
}

// Selects the entry with exactly this text, adding it first when the list has none.
void OutputEditorDialog::selectFrameRate(const QString& rate)
{
    // An added rate stays in the list, so a repeated call finds it and makes no duplicate.
    // Example: a 60 Hz screen gives "60.000", which does not equal "60" and is added once.
    int index = frameRates->findText(rate, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        frameRates->addItem(rate);
        index = frameRates->count() - 1;
    }
    frameRates->setCurrentIndex(index);
}

void OutputEditorDialog::fillMonitors()
{
    // The current selection wins over the record, so a screen coming or going does not undo the
    // operator's pick. On the first call the list is empty and the record's screen is used.
    QString wanted = monitors->currentData().toString();
    if (wanted.isEmpty())
        wanted = record.value(QStringLiteral("monitorId")).toString();
    // Clearing and refilling move the current index; without the block each move would run
    // applyKind() on a half-filled list.
    const QSignalBlocker blocker(monitors);
    monitors->clear();
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The entry carries the screen's identity instead of its pointer, so no entry is left pointing
    // to a removed screen.
    for (int index = 0; index < screens.size(); ++index)
        monitors->addItem(monitorText(index + 1, *screens.at(index)), monitorIdentity(screens.at(index)));
    // A screen that returns is selected again here, because its placeholder entry carried the same
    // identity. With nothing wanted, as for a new output, the first screen stays selected.
    const int found = entryWith(*monitors, wanted);
    if (found >= 0) {
        monitors->setCurrentIndex(found);
    } else if (!wanted.isEmpty()) {
        // The stored screen stays visible; its identity resolves to nothing, so Save is refused
        // until a present screen is picked.
        monitors->addItem(unavailable() + record.value(QStringLiteral("target")).toString(), wanted);
        monitors->setCurrentIndex(monitors->count() - 1);
    }
}

// Runs from applyBlackmagicMode() when a Blackmagic kind is first shown, and leaves both the
// device and the mode list ready for use.
void OutputEditorDialog::fillDevices()
{
    const QSignalBlocker blocker(deviceList);
    devices = ExternalVideo::probe(false).value(QStringLiteral("blackmagic")).toArray();
    // The whole device object is the entry's data, so its id, name and modes can be read later
    // without another probe.
    for (const QJsonValue& device : std::as_const(devices))
        deviceList->addItem(device.toObject().value(QStringLiteral("name")).toString(), device.toObject());
    const QJsonValue storedId = record.value(QStringLiteral("deviceId"));
    int found = -1;
    for (int index = 0; index < deviceList->count() && found < 0; ++index) {
        if (deviceList->itemData(index).toJsonObject().value(QStringLiteral("id")) == storedId)
            found = index;
    }
    // A record without a device id and without a match keeps the first device. A stored id that is
    // not found gets a placeholder whose empty object has no "id", which refusal() turns down.
    if (found >= 0) {
        deviceList->setCurrentIndex(found);
    } else if (record.contains(QStringLiteral("deviceId"))) {
        deviceList->addItem(unavailable() + record.value(QStringLiteral("target")).toString(), QJsonObject());
        deviceList->setCurrentIndex(deviceList->count() - 1);
    }
    // The blocked signal cannot start this, so the modes of the selected device are filled here.
    fillModes();
}

// Lists the progressive modes of the selected device; interlaced ones are left out. Without a
// selected device there are none to list.
void OutputEditorDialog::fillModes()
{
    const QSignalBlocker blocker(modeList);
    modeList->clear();
    for (const QJsonValue& value : selectedDevice().value(QStringLiteral("modes")).toArray()) {
        const QJsonObject mode = value.toObject();
        if (mode.value(QStringLiteral("progressive")).toBool())
            modeList->addItem(mode.value(QStringLiteral("name")).toString(), mode);
    }
    // The stored mode is looked up again after a device change, so it stays selected when the new
    // device offers the same id.
    const QJsonValue storedId = record.value(QStringLiteral("modeId"));
    for (int index = 0; index < modeList->count(); ++index) {
        if (modeList->itemData(index).toJsonObject().value(QStringLiteral("id")) == storedId) {
            modeList->setCurrentIndex(index);
            return;
        }
    }
    // The placeholder's empty object has no "width", so Save is refused until a listed mode is
    // picked. A record that never had a mode keeps the first one instead.
    if (record.contains(QStringLiteral("modeId"))) {
        modeList->addItem(unavailable() + QString::number(storedId.toInteger()), QJsonObject());
        modeList->setCurrentIndex(modeList->count() - 1);
    }
}

// Shows the rows of the chosen kind and takes size and rate from what drives them: the screen
// for a monitor, the mode for a Blackmagic device, the operator for NDI and Matrox.
void OutputEditorDialog::applyKind()
{
    // Safe to repeat after each change: it works from the current widgets and keeps no state of
    // its own. Hiding a row clears nothing, so a detour through another kind keeps the typed
    // target.
    const QString chosenKind = kind();
    const bool monitor = chosenKind == OutputRecord::Monitor;
    const bool ndi = chosenKind == OutputRecord::Ndi;
    const bool blackmagic = OutputRecord::isBlackmagic(chosenKind);
    const bool matrox = chosenKind == OutputRecord::Matrox;
    const bool sender = ndi || blackmagic;
    form->setRowVisible(monitors, monitor);
    form->setRowVisible(deviceList, blackmagic);
    form->setRowVisible(modeList, blackmagic);
    form->setRowVisible(target, ndi || matrox);
    form->setRowVisible(pixelFormats, ndi);
    form->setRowVisible(embeddedAudio, sender);
    form->setRowVisible(localAudioMirror, sender && embeddedAudio->isChecked());
    // Disabled fields still show and supply the values taken from the screen or mode. After a
    // switch from Monitor to NDI they become editable and start from the screen's values.
    for (QWidget* field : { static_cast<QWidget*>(width), static_cast<QWidget*>(height), static_cast<QWidget*>(frameRates) })
        field->setEnabled(ndi || matrox);
    if (blackmagic)
        applyBlackmagicMode();
    else if (monitor)
        applyMonitorMode();
    else if (ndi)
        hint->setText(I18n::ui(QStringLiteral(
            "NDI High Bandwidth: Ziel ist der Quellenname in Studio Monitor. NDI Runtime 6 erforderlich. Embedded Audio: bis "
            "zu 8 Kanäle gemäss Cue-Modus. 8K ist experimentell.")));
    else
        hint->setText(I18n::ui(QStringLiteral("Dieser Hardwareweg ist noch nicht verfügbar.")));
}

void OutputEditorDialog::applyBlackmagicMode()
{
    // The flag stays set even when no device was found, so switching between kinds does not probe
    // again.
    if (!probed) {
        probed = true;
        fillDevices();
    }
    // Read after fillDevices(), which fills the mode list. With no usable mode the object is empty
    // and the fallbacks 1920, 1080 and "25" are shown, while refusal() still blocks Save.
    const QJsonObject mode = selectedMode();
    width->setValue(mode.value(QStringLiteral("width")).toInt(1920));
    height->setValue(mode.value(QStringLiteral("height")).toInt(1080));
    selectFrameRate(mode.value(QStringLiteral("fps")).toString(QStringLiteral("25")));
    hint->setText(I18n::ui(QStringLiteral(
        "Blackmagic: nur tatsächlich unterstützte progressive Modi. Embedded Audio: bis zu 8 Kanäle gemäss Cue-Modus, mit "
        "Master, Spur-Gain und Fades.")));
}

void OutputEditorDialog::applyMonitorMode()
{
    // A screen that cannot be resolved leaves size and rate as they were loaded.
    if (QScreen* screen = selectedScreen()) {
        // Example: a logical 1536×864 desktop at a ratio of 1.25 is entered as 1920×1080. The spin
        // boxes hold larger screens to their own maximum.
        const QSize pixels = screenPixels(*screen);
        width->setValue(pixels.width());
        height->setValue(pixels.height());
        selectFrameRate(OutputRecord::rateText(screen->refreshRate()));
    }
    hint->setText(I18n::ui(QStringLiteral(
        "Monitor: aktueller Windows-Desktopmodus; keine automatische Änderung der Auflösung. 8K ist experimentell.")));
}

QString OutputEditorDialog::kind() const
{
    return kinds->currentText();
}

// Empty when nothing is selected or the entry is a placeholder; callers test for a key instead of
// an index.
QJsonObject OutputEditorDialog::selectedDevice() const
{
    return deviceList->currentData().toJsonObject();
}

QJsonObject OutputEditorDialog::selectedMode() const
{
    return modeList->currentData().toJsonObject();
}

// Null when the selected identity matches no present screen. The kind plays no part: the hidden
// monitor list still has a selection.
QScreen* OutputEditorDialog::selectedScreen() const
{
    return resolveMonitor(monitors->currentData().toString());
}

// The first Save rule the entries break, as the warning says it; empty when they break none.
QString OutputEditorDialog::refusal() const
{
    const QString chosenKind = kind();
    if (name->text().trimmed().isEmpty())
        return I18n::ui(QStringLiteral("Bitte einen Namen eingeben."));
    if (chosenKind == OutputRecord::Monitor && !selectedScreen())
        return I18n::ui(QStringLiteral("Bitte einen verfügbaren Monitor auswählen."));
    // Covers an empty device list, a device placeholder without "id", and a missing or placeholder
    // mode without "width".
    if (OutputRecord::isBlackmagic(chosenKind)
        && (deviceList->currentIndex() < 0 || !selectedDevice().contains(QStringLiteral("id"))
            || !selectedMode().contains(QStringLiteral("width"))))
        return I18n::ui(QStringLiteral("Kein unterstütztes Blackmagic-Ausgabegerät verfügbar."));
    if (chosenKind == OutputRecord::Ndi && target->text().trimmed().isEmpty())
        return I18n::ui(QStringLiteral("Bitte einen NDI-Quellennamen eingeben."));
    // Matrox can be chosen and viewed but not saved.
    if (chosenKind == OutputRecord::Matrox)
        return I18n::ui(QStringLiteral("Dieser Hardwareweg ist noch nicht verfügbar."));
    return {};
}

// A refused Save says why and leaves the dialog open with everything entered.
void OutputEditorDialog::save()
{
    const QString reason = refusal();
    if (!reason.isEmpty()) {
        QMessageBox::warning(this, I18n::ui(QStringLiteral("Ausgang")), reason);
        return;
    }
    // Taken as typed; OutputRecord::write() does the trimming.
    chosen.name = name->text();
    chosen.kind = kind();
    chosen.target = target->text();
    // This also runs for other kinds, whose monitor list is hidden; write() uses these two values
    // for Monitor alone.
    if (QScreen* screen = selectedScreen()) {
        chosen.monitorId = monitors->currentData().toString();
        chosen.screenName = screen->name();
    }
    // Both are empty objects when the devices were not probed in this dialog.
    chosen.device = selectedDevice();
    chosen.mode = selectedMode();
    chosen.width = width->value();
    chosen.height = height->value();
    chosen.fps = frameRates->currentText();
    chosen.pixelFormat = pixelFormats->currentData().toString();
    chosen.embeddedAudio = embeddedAudio->isChecked();
    chosen.localAudioMirror = localAudioMirror->isChecked();
    // Comes last, because it ends exec() and the caller then reads the choice.
    accept();
}
