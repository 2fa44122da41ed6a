/*
 * Edits the project's DMX and MIDI settings in four tabs and lets them out only after a save that
 * was not refused. The constructor copies the `dmxIO` record and builds the tabs, whose widgets
 * then hold the edited state. Saving gathers the DMX widgets into one DmxSettings, has the MIDI
 * page, the trigger page and the settings checked, and replaces the copy when nothing is wrong.
 * editDmxSettings() then writes the DMX and MIDI records into the project; after a cancel it
 * writes nothing. A changed start address or cue width is passed on to the trigger page, which
 * checks its rows against it.
 */
#include "ui/externalcontroldialog.h"

#include "app/i18n.h"
#include "control/dmx/dmxsettings.h"
#include "control/midisettingswidget.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "ui/directtriggerpage.h"
#include "ui/dmxlabtool.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr int DialogWidth = 1020;
constexpr int DialogHeight = 800;
constexpr int LabToolSpacing = 30;

QString ui(const char* german)
{
    // The literals hold umlauts and other characters beyond ASCII as UTF-8 bytes, so they must be
    // decoded as such before the text is looked up.
    return I18n::ui(QString::fromUtf8(german));
}

// Like the other helpers here, it returns a widget without a parent; the layout it is added to
// hands it over to its page.
QLabel* note(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// A spin box showing a stored number clamped to its range, so an out-of-range value is shown
// and saved back as the nearest valid one rather than refused.
QSpinBox* spinBox(const QJsonObject& record, const char* key, int fallback, int minimum, int maximum)
{
    auto* box = new QSpinBox;
    box->setRange(minimum, maximum);
    // The clamp runs in 64 bits, before the cast to int, so a very large stored number cannot wrap
    // into the range: a start address of 600 with a maximum of 506 becomes 506.
    box->setValue(int(qBound(qint64(minimum), CuePlayback::integer(record, QLatin1String(key), fallback),
                             qint64(maximum))));
    return box;
}

QCheckBox* checkBox(const char* german, bool checked)
{
    auto* box = new QCheckBox(ui(german));
    box->setChecked(checked);
    return box;
}

// Items whose text is the stored value; an unknown value keeps the first item.
QComboBox* textCombo(const QStringList& items, const QString& stored)
{
    auto* combo = new QComboBox;
    combo->addItems(items);
    // findText() gives -1 for an unknown value, which qMax() turns into the first item. The
    // comparison respects case, so "sacn" would not find "sACN".
    combo->setCurrentIndex(qMax(0, combo->findText(stored)));
    return combo;
}

// Translated items whose data is the stored value; an unknown value keeps the first item.
QComboBox* dataCombo(const QList<QPair<const char*, const char*>>& items, const QString& stored)
{
    auto* combo = new QComboBox;
    // Only the label is translated. The data stays the same in both languages, and it is the data
    // that save() stores.
    for (const auto& [german, data] : items)
        combo->addItem(ui(german), QString::fromLatin1(data));
    combo->setCurrentIndex(qMax(0, combo->findData(stored)));
    return combo;
}

}

// `dmxIO` is a copy of the project's record and has to be read before the tabs are built, since
// they take their starting values from it. Edits go to the widgets, so the engine, held as const
// here, is not changed while the dialog is open.
ExternalControlDialog::ExternalControlDialog(const Engine& engine, QWidget* parent)
    : QDialog(parent)
    , engine(engine)
    , dmxIO(engine.project.value(QStringLiteral("dmxIO")).toObject())
    , labToolPath(DmxLabTool::path())
{
    setObjectName(QStringLiteral("DmxIoDialog"));
    const QString title = ui("Externe Steuerung / DMX und MIDI");
    setWindowTitle(title);
    resize(DialogWidth, DialogHeight);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("Heading"));
    layout->addWidget(heading);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    // Added before the tabs, so the button row stands above them.
    layout->addWidget(buttons);
    auto* tabs = new QTabWidget;
    tabs->addTab(networkTab(), ui("Netzwerk"));
    tabs->addTab(receiveTab(), ui("Empfang / Cue-Steuerung"));
    tabs->addTab(sendTab(), ui("Versand / Timeline-Marker"));
    tabs->addTab(midiTab(), QStringLiteral("MIDI"));
    layout->addWidget(tabs);
    // Goes to onSave() and not straight to accept(), so that a refused save keeps the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &ExternalControlDialog::onSave);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QWidget* ExternalControlDialog::networkTab()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    localAddress = new QComboBox;
    // Fills the combo box made just above, so it cannot be called earlier.
    fillInterfaces();
    form->addRow(ui("Lokales Netzwerkinterface"), localAddress);
    form->addRow(note(ui("sACN: UDP 5568 · Art-Net: UDP 6454. Für MA3 auf demselben PC möglichst getrennte lokale "
                         "IPv4-Adressen verwenden. Keine automatische Firewalländerung.")));
    form->addItem(new QSpacerItem(0, LabToolSpacing, QSizePolicy::Minimum, QSizePolicy::Expanding));
    form->addRow(note(ui("Tool zum Testen der Funktionalität von sACN, Art-Net und MIDI.")));
    auto* launch = new QPushButton(ui("Trevask Prubion öffnen"));
    launch->setObjectName(QStringLiteral("LaunchDmxLab"));
    form->addRow(launch);
    connect(launch, &QPushButton::clicked, this, [this] { DmxLabTool::start(labToolPath, this); });
    return page;
}

// Every IPv4 address of every interface that is up; a stored address that is not present now
// stays selectable and selected, so saving does not drop it while its adapter is unplugged.
void ExternalControlDialog::fillInterfaces()
{
    const QString stored = DmxSettings::read(dmxIO).localAddress;
    localAddress->addItem(ui("Automatisch / alle IPv4-Interfaces"), QString());
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const QString address = entry.ip().toString();
            // The text names the adapter as well, but the data is the bare address; the search
            // below and save() use the data alone.
            localAddress->addItem(interface.humanReadableName() + QStringLiteral(" · ") + address, address);
        }
    }
    int current = -1;
    // Stops at the first match, so when two adapters report the same address the earlier one is
    // selected.
    for (int i = 0; i < localAddress->count() && current < 0; ++i) {
        if (localAddress->itemData(i).toString() == stored)
            current = i;
    }
    if (current < 0) {
        localAddress->addItem(ui("Nicht verfügbar: ") + stored, stored);
        current = localAddress->count() - 1;
    }
    localAddress->setCurrentIndex(current);
}

QWidget* ExternalControlDialog::receiveTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* sections = new QTabWidget;
    sections->setObjectName(QStringLiteral("ReceiverSections"));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // profilePage() creates the start address and cue width widgets, so it must run before the
    // trigger page is built from their values.
    scroll->setWidget(profilePage());
    sections->addTab(scroll, ui("Steuerprofil"));
    triggers = new DirectTriggerPage(engine, startAddress->value(), cue16bit->isChecked(),
                                     DmxSettings::read(dmxIO).directMappings);
    sections->addTab(triggers, ui("Direkte Cue-Trigger"));
    layout->addWidget(sections);
    // Connected only now because profileChanged() uses `triggers`, which does not exist while the
    // profile page is being filled.
    connect(startAddress, &QSpinBox::valueChanged, this, &ExternalControlDialog::profileChanged);
    connect(cue16bit, &QCheckBox::toggled, this, &ExternalControlDialog::profileChanged);
    return page;
}

QWidget* ExternalControlDialog::profilePage()
{
    // The switches, choices and texts come from the parsed settings, while the number boxes read
    // the raw record themselves and bring their own fallback and range.
    const DmxSettings stored = DmxSettings::read(dmxIO);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    inputEnabled = checkBox("DMX-Empfang aktivieren", stored.inputEnabled);
    // The protocol names are the stored values themselves, so they are not translated; save()
    // takes the current text.
    inputProtocol = textCombo({QStringLiteral("sACN"), QStringLiteral("Art-Net")}, stored.inputProtocol);
    inputUniverse = spinBox(dmxIO, "inputUniverse", 100, 0, 63999);
    inputMulticast = checkBox("sACN-Multicast-Gruppe abonnieren", stored.inputMulticast);
    sourceAddress = new QLineEdit(stored.sourceAddress);
    sourceAddress->setPlaceholderText(ui("Leer = erster aktiver Sender; optional IPv4 des Lichtpults"));
    startAddress = spinBox(dmxIO, "startAddress", 1, 1, 506);
    cue16bit = checkBox("Cue-Auswahl mit 16 Bit (High/Low)", stored.cue16bit);
    masterEnabled = checkBox("Audio-Master per DMX steuern (0 = Mute)", stored.masterEnabled);
    triggerOn = spinBox(dmxIO, "triggerOn", 192, 0, 255);
    triggerOff = spinBox(dmxIO, "triggerOff", 64, 0, 255);
    inputLoss = dataCombo({{"Wiedergabe beibehalten", "Hold"}, {"Playback stoppen", "Stop"}}, stored.inputLoss);
    form->addRow(inputEnabled);
    form->addRow(ui("Protokoll"), inputProtocol);
    form->addRow(ui("Steuer-Universe"), inputUniverse);
    form->addRow(inputMulticast);
    form->addRow(ui("Senderfilter"), sourceAddress);
    form->addRow(ui("Startadresse"), startAddress);
    form->addRow(cue16bit);
    form->addRow(masterEnabled);
    form->addRow(ui("Trigger EIN ab"), triggerOn);
    form->addRow(ui("Trigger wieder scharf bis"), triggerOff);
    form->addRow(ui("Eingangsausfall nach 2,5 s"), inputLoss);
    layout->addLayout(form);
    profileHelp = note(QString());
    layout->addWidget(profileHelp);
    layout->addStretch();
    // The help label starts empty and no signal is connected yet, so its first text has to be set
    // here, after the widgets it reads and the label itself exist.
    showProfileLayout();
    return page;
}

// Names the channels the control profile takes from the start address, so the operator can
// patch the desk and keep direct triggers off them.
void ExternalControlDialog::showProfileLayout()
{
    // With start 1 and an 8-bit cue the text gives cue 1, GO 2 and so on to Master 7; with 16 bits
    // it gives cue 1/2, GO 3 and Master 8. The trigger page reserves the same span in inProfile(),
    // so both must change together.
    const int start = startAddress->value();
    const int extra = cue16bit->isChecked() ? 1 : 0;
    // start + extra is the last cue channel, so offset 1 is the first channel after it.
    const auto channel = [&](int offset) { return QString::number(start + extra + offset); };
    profileHelp->setText(ui("%1%2: Cue-Auswahl (1-basiert; 0 = keine Änderung)\n"
                            "%3 GO · %4 Pause · %5 Stop · %6 Next · %7 Previous · %8 Master\n"
                            "Trigger benötigen zuerst einen niedrigen Wert. Erstes Paket und Senderwechsel lösen "
                            "keine Tasten aus.")
                             .arg(QString::number(start),
                                  extra ? QStringLiteral("/") + QString::number(start + 1) : QString(), channel(1),
                                  channel(2), channel(3), channel(4), channel(5), channel(6)));
}

// The help text and the reserved channels must move together. setProfile() checks the rows again
// at once: when the start goes from 1 to 15 with an 8-bit cue, the profile covers 15 to 21 and a
// trigger at 20 is marked.
void ExternalControlDialog::profileChanged()
{
    showProfileLayout();
    triggers->setProfile(startAddress->value(), cue16bit->isChecked());
}

QWidget* ExternalControlDialog::sendTab()
{
    const DmxSettings stored = DmxSettings::read(dmxIO);
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    outputEnabled = checkBox("DMX-Versand der Timeline-Marker aktivieren", stored.outputEnabled);
    // Stored as shown, like the input protocol, and therefore not translated.
    outputMode = textCombo({QStringLiteral("Unicast"), QStringLiteral("Multicast")}, stored.outputMode);
    sacnTarget = new QLineEdit(stored.sacnTarget);
    artnetTarget = new QLineEdit(stored.artnetTarget);
    rate = spinBox(dmxIO, "rate", 30, 1, 44);
    priority = spinBox(dmxIO, "priority", 100, 0, 200);
    // The stored words are the data and stay apart from the German labels, so a label can be
    // reworded without touching saved projects.
    stopMode = dataCombo({{"Eigene Ausgabewerte auf 0 setzen", "Reset"}, {"Letzte Werte halten", "Hold"}},
                         stored.stopMode);
    form->addRow(outputEnabled);
    // Shown in German in both languages.
    form->addRow(QStringLiteral("sACN-Ausgabemodus"), outputMode);
    form->addRow(ui("sACN Unicast / Ziel-IPv4"), sacnTarget);
    form->addRow(ui("Art-Net / Ziel-IPv4"), artnetTarget);
    form->addRow(ui("Senderate (Hz)"), rate);
    form->addRow(ui("sACN-Priorität"), priority);
    form->addRow(ui("Bei Stop / Cue-Ende"), stopMode);
    form->addRow(note(ui(
        "Jede Markeraktion bestimmt Protokoll, Universe und Kanäle. Cut/Fade, Startverzögerung, Haltezeit und "
        "Hold/Reset/Restore werden ausgeführt. Pause hält den Timelinezustand. Beim Seek werden übersprungene Marker "
        "nicht nachgefeuert; beim Loop werden Marker erneut ausgeführt.\n\nAusgabe umfasst volle Universes: nicht "
        "durch Lumorin gesetzte Kanäle stehen auf 0. Dedizierte Universes verwenden. Art-Net: manuelles Ziel, keine "
        "automatische Node-Erkennung. Keine MA-Net-Verbindung.")));
    return page;
}

QWidget* ExternalControlDialog::midiTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // Receives both MIDI records and the cue list at construction, and afterwards holds the MIDI
    // edits itself; save() and the two getters below ask it for them.
    midi = new MidiSettingsWidget(engine.project.value(QStringLiteral("midiInput")).toObject(),
                                  engine.project.value(QStringLiteral("midiOutput")).toObject(), engine.cues);
    layout->addWidget(midi);
    return page;
}

// Read from the widget at each call, as is midiOutput(), since save() keeps no MIDI copy. The
// dialog must therefore still exist when the caller fetches the records.
QJsonObject ExternalControlDialog::midiInput() const
{
    return midi->inputConfig();
}

QJsonObject ExternalControlDialog::midiOutput() const
{
    return midi->outputConfig();
}

// Returns the title and message of a refusal, or an empty one when the settings were taken over.
// The record in `dmxIO` is replaced only in the second case, so a refused save can simply be tried
// again.
ExternalControlDialog::Refusal ExternalControlDialog::save()
{
    // MIDI comes first and ends the save on its own, so while it has a problem the DMX fields are
    // not gathered and the trigger rows are not checked again.
    const QString midiProblem = midi->validation();
    if (!midiProblem.isEmpty())
        return {QStringLiteral("MIDI"), midiProblem};
    DmxSettings settings;
    settings.inputEnabled = inputEnabled->isChecked();
    settings.outputEnabled = outputEnabled->isChecked();
    // Boxes with translated or composed texts are read by their data; those whose text is the
    // stored value are read by their text. Mixing the two up would store a label.
    settings.localAddress = localAddress->currentData().toString();
    settings.inputProtocol = inputProtocol->currentText();
    settings.inputUniverse = inputUniverse->value();
    settings.inputMulticast = inputMulticast->isChecked();
    // Blanks around a typed or pasted address are dropped, here and for both targets.
    settings.sourceAddress = sourceAddress->text().trimmed();
    settings.startAddress = startAddress->value();
    settings.cue16bit = cue16bit->isChecked();
    settings.masterEnabled = masterEnabled->isChecked();
    settings.triggerOn = triggerOn->value();
    settings.triggerOff = triggerOff->value();
    settings.inputLoss = inputLoss->currentData().toString();
    // Taken as shown, rows with problems included; the checks below decide whether the list may be
    // stored.
    settings.directMappings = triggers->mappings();
    settings.outputMode = outputMode->currentText();
    settings.sacnTarget = sacnTarget->text().trimmed();
    settings.artnetTarget = artnetTarget->text().trimmed();
    settings.rate = rate->value();
    settings.priority = priority->value();
    settings.stopMode = stopMode->currentData().toString();
    // The later checks replace the earlier message: a trigger problem is reported before a
    // network one, and the most basic trigger rule before the check's row list.
    QString message = settings.problem();
    // Runs whatever problem() has found and whether or not receiving is switched on, so the row
    // marks are up to date in each case. validationText() is read after it because check() writes
    // that text.
    if (!triggers->check())
        message = ui("Direkte Cue-Trigger prüfen: ") + triggers->validationText();
    const QString mappingProblem = settings.mappingProblem();
    if (!mappingProblem.isEmpty())
        message = mappingProblem;
    // One message is left at this point, the last one set; other problems show up on the next
    // attempt.
    if (!message.isEmpty())
        return {QStringLiteral("DMX"), message};
    // Reached only after all the checks have passed.
    dmxIO = settings.toJson();
    return {};
}

// Closes the dialog only on success; after the warning it stays open with all entries kept, so the
// operator can correct them.
void ExternalControlDialog::onSave()
{
    const Refusal refusal = save();
    if (!refusal.refused()) {
        accept();
        return;
    }
    QMessageBox::warning(this, refusal.title, refusal.message, QMessageBox::Ok);
}

// The result tells whether the operator saved, not whether a value differs from before. The engine
// is changed here and not in the dialog.
bool editDmxSettings(Engine& engine, QWidget* parent)
{
    ExternalControlDialog dialog(engine, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The dialog is still alive here, as the MIDI getters need.
    engine.project.insert(QStringLiteral("dmxIO"), dialog.dmxRecord());
    engine.project.insert(QStringLiteral("midiInput"), dialog.midiInput());
    engine.project.insert(QStringLiteral("midiOutput"), dialog.midiOutput());
    // Sent once, after all three records are in place, so that a listener does not find new DMX
    // settings beside old MIDI ones.
    emit engine.changed();
    return true;
}
