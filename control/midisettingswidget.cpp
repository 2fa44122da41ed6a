/*
 * Builds the form and the table in which the MIDI input and output records are edited, and turns
 * the widgets back into JSON. The constructor fills the widgets from the records; from then on the
 * widgets hold the settings, and inputConfig() and outputConfig() read them out on demand.
 * validation() checks that read-out together with the check boxes and thresholds, and
 * showValidation() puts its result under the table. No port is opened here: the combos only list
 * devices.
 */
#include "control/midisettingswidget.h"

#include "app/i18n.h"
#include "control/mappingfocusfilter.h"
#include "control/midiport.h"
#include "engine/cueplayback.h"
#include "ui/cuepicker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Cell order of the mapping table. The header labels and the widget list in addMapping() follow
// it, and inputConfig() casts cells by it, so a moved or added column has to change in all these
// places. ColumnCount must stay last, because its value is the number of columns.
enum Column { TypeColumn, ChannelColumn, NumberColumn, ActionColumn, TargetColumn, ColumnCount };

constexpr int RowHeight = 52;
constexpr int CellHeight = 34;
constexpr int MinimumTableHeight = 200;
constexpr int FirstProposedNumber = 60;

// One entry of the action box: the text shown and the action word saved in the mapping. An
// untranslated label is read as Latin-1 while ui() reads UTF-8, so a label with an umlaut has to
// be marked as translated.
struct ActionItem
{
    const char* label;
    bool translated;
    const char* action;
};

// "playCue", "select" and "master" are compared as literal text by the mapper and the command
// runner, so they cannot be renamed here alone. The first entry is also the fallback for a stored
// action that is not in the list.
const ActionItem Actions[] = {
    {"GO", false, "play"},
    {"Cue starten", true, "playCue"},
    {"Pause", true, "pause"},
    {"Fortsetzen", true, "resume"},
    {"Stop", false, "stop"},
    {"Next auswählen", true, "next"},
    {"Previous auswählen", true, "previous"},
    {"Cue auswählen", true, "select"},
    {"Master (nur CC)", true, "master"},
};

// The item data of a port combo. Index -1 stands for a port that cannot be opened now, with or
// without a name, and validation() tests for it.
QJsonObject portData(qint64 index, const QString& name)
{
    return QJsonObject{{QStringLiteral("index"), index}, {QStringLiteral("name"), name}};
}

QString ui(const char* german)
{
    return I18n::ui(QString::fromUtf8(german));
}

// Has to name the same actions for which runMidiCommands() looks up a cue; for others the target
// box is disabled and its cue is not checked.
bool needsTarget(const QString& action)
{
    return action == QLatin1String("playCue") || action == QLatin1String("select");
}

QSpinBox* spinBox(int minimum, int maximum, int value, int minimumWidth)
{
    auto* box = new QSpinBox;
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setMinimumWidth(minimumWidth);
    return box;
}

// The port object of a combo's current item; the placeholder reads as no port.
QJsonObject currentPort(const QComboBox* combo)
{
    // A combo without a current item yields an empty object, which is replaced so that callers
    // find both keys.
    const QJsonObject data = combo->currentData().toJsonObject();
    return data.isEmpty() ? portData(-1, QString()) : data;
}

QJsonObject portRecord(const QCheckBox* enabled, const QComboBox* combo)
{
    // An unavailable device is saved with index -1 but keeps its name, by which resolveMidiPort()
    // can find it once it is back.
    const QJsonObject port = currentPort(combo);
    return QJsonObject{
        {QStringLiteral("enabled"), enabled->isChecked()},
        {QStringLiteral("deviceIndex"), port.value(QStringLiteral("index")).toInt(-1)},
        {QStringLiteral("deviceName"), port.value(QStringLiteral("name")).toString()},
    };
}

int wholeOr(const QJsonObject& record, const char* key, int fallback)
{
    // The clamp keeps the narrowing to int from wrapping. The spin box then applies its own range:
    // a stored channel of 5000 becomes 1000 here and 16 in the box.
    return int(qBound(qint64(-1), CuePlayback::integer(record, QLatin1String(key), fallback), qint64(1000)));
}

bool cueExists(const QJsonArray& cues, const QString& id)
{
    for (const QJsonValue& cue : cues) {
        if (cue.toObject().value(QStringLiteral("id")).toString() == id)
            return true;
    }
    return false;
}

}

MidiSettingsWidget::MidiSettingsWidget(const QJsonObject& input, const QJsonObject& output, const QJsonArray& cues,
                                       QWidget* parent)
    : QWidget(parent)
    , cues(cues)
{
    // The order is fixed: buildTable() adds to the layout that buildForm() creates, and
    // addMapping() needs the table, the focus filter and the validation label.
    buildForm(input, output);
    buildTable();
    for (const QJsonValue& mapping : input.value(QStringLiteral("mappings")).toArray())
        addMapping(mapping.toObject());
    // Sets the text for a record without mappings, where no addMapping() call has done so.
    showValidation();
}

// A focus change while the children go must not reach the filter of a half-dismantled table.
MidiSettingsWidget::~MidiSettingsWidget()
{
    // Deleting a QObject removes it from the objects it filters. The child widgets are still alive
    // here, as they go later, in the QWidget destructor.
    delete focusFilter;
    focusFilter = nullptr;
}

void MidiSettingsWidget::buildForm(const QJsonObject& input, const QJsonObject& output)
{
    auto* page = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    inputEnabled = new QCheckBox(ui("MIDI-Empfang aktivieren"));
    inputEnabled->setChecked(input.value(QStringLiteral("enabled")).toBool());
    inputPort = new QComboBox;
    inputPort->setObjectName(QStringLiteral("MidiInputPort"));
    fillPorts(inputPort, true, input);
    outputEnabled = new QCheckBox(ui("MIDI-Ausgabe der Timeline-Marker aktivieren"));
    outputEnabled->setChecked(output.value(QStringLiteral("enabled")).toBool());
    outputPort = new QComboBox;
    outputPort->setObjectName(QStringLiteral("MidiOutputPort"));
    fillPorts(outputPort, false, output);
    auto* refresh = new QPushButton(ui("MIDI-Ports aktualisieren"));
    triggerOn = spinBox(0, 127, wholeOr(input, "triggerOn", 64), 0);
    triggerOff = spinBox(0, 127, wholeOr(input, "triggerOff", 0), 0);
    auto* thresholds = new QHBoxLayout;
    thresholds->addWidget(new QLabel(ui("CC EIN ab")));
    thresholds->addWidget(triggerOn);
    thresholds->addWidget(new QLabel(ui("CC wieder scharf bis")));
    thresholds->addWidget(triggerOff);
    thresholds->addStretch();
    form->addRow(inputEnabled);
    form->addRow(ui("Eingangsport"), inputPort);
    form->addRow(outputEnabled);
    form->addRow(ui("Standard-Ausgangsport"), outputPort);
    form->addRow(refresh);
    form->addRow(thresholds);
    page->addLayout(form);
    // Connected after the setChecked() calls above: a toggle during filling would run
    // showValidation() before buildTable() has created the table and the label.
    connect(refresh, &QPushButton::clicked, this, [this] { refreshPorts(); });
    connect(inputEnabled, &QCheckBox::toggled, this, [this] { showValidation(); });
    connect(outputEnabled, &QCheckBox::toggled, this, [this] { showValidation(); });
}

void MidiSettingsWidget::buildTable()
{
    // The cast holds because buildForm() has installed a QVBoxLayout on this widget.
    auto* page = static_cast<QVBoxLayout*>(layout());
    page->addWidget(new QLabel(ui("Eingehende MIDI-Befehle zuordnen")));
    table = new QTableWidget(0, ColumnCount);
    table->setObjectName(QStringLiteral("MidiMappings"));
    table->setHorizontalHeaderLabels(
        {ui("Typ"), ui("Kanal"), ui("Nummer 0–127"), ui("Aktion"), ui("Ziel-Cue")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setDefaultSectionSize(RowHeight);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setMinimumHeight(MinimumTableHeight);
    // Must exist before the first addMapping(), which hands it the cell widgets of the new row.
    focusFilter = new MappingFocusFilter(table);
    page->addWidget(table, 1);
    validationLabel = new QLabel;
    validationLabel->setObjectName(QStringLiteral("MidiValidation"));
    validationLabel->setWordWrap(true);
    page->addWidget(validationLabel);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(ui("+ MIDI-Zuordnung"));
    add->setObjectName(QStringLiteral("AddMidiMapping"));
    auto* remove = new QPushButton(ui("Entfernen"));
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    page->addLayout(buttons);
    auto* note = new QLabel(ui("Note: Note On löst einmal aus, Note Off (auch Velocity 0) gibt erneut frei. CC benötigt "
                               "zuerst einen niedrigen Wert; PC ist ein Ereignis. Windows-Ports unterstützen USB/DIN sowie "
                               "virtuelle/RTP-MIDI-Ports eingerichteter Treiber. Kein eigener RTP-MIDI-Server; MSC/MTC und "
                               "SysEx sind hier nicht implementiert."));
    note->setWordWrap(true);
    page->addWidget(note);
    // An empty object makes addMapping() use its default for each field.
    connect(add, &QPushButton::clicked, this, [this] { addMapping(QJsonObject()); });
    connect(remove, &QPushButton::clicked, this, [this] { removeCurrentRow(); });
}

// Rebuilds the combo from the devices present now and selects the stored one by the same rule as
// resolveMidiPort(). If that finds none, a stored name is added as an unavailable entry, so saving
// the form does not lose it.
void MidiSettingsWidget::fillPorts(QComboBox* combo, bool input, const QJsonObject& port)
{
    const QString storedName = port.value(QStringLiteral("deviceName")).toString();
    const qint64 storedIndex = CuePlayback::integer(port, QStringLiteral("deviceIndex"), -1);
    combo->clear();
    combo->addItem(ui("MIDI-Port wählen …"), portData(-1, QString()));
    int named = 0;
    int lastNamed = -1;
    int exact = -1;
    for (const MidiPort& device : midiPorts(input)) {
        combo->addItem(QString::number(device.id) + QStringLiteral(" · ") + device.name,
                       portData(device.id, device.name));
        if (device.name != storedName)
            continue;
        ++named;
        // The combo position, not the device id: the placeholder occupies position 0, so the first
        // device sits at 1 whatever its id.
        lastNamed = combo->count() - 1;
        if (qint64(device.id) == storedIndex)
            exact = lastNamed;
    }
    // Example: the stored port is "A" with id 1, and two devices "A" have ids 0 and 2. Then exact
    // is -1 and named is 2, so chosen is 0 and the unavailable entry is selected below. With a
    // single "A", that device would be chosen.
    int chosen = exact >= 0 ? exact : (named == 1 ? lastNamed : 0);
    if (chosen == 0 && !storedName.isEmpty()) {
        combo->addItem(ui("Nicht verfügbar: ") + storedName, portData(-1, storedName));
        chosen = combo->count() - 1;
    }
    combo->setCurrentIndex(chosen);
}

void MidiSettingsWidget::refreshPorts()
{
    // Read both records before either combo is refilled, so each keeps its chosen device.
    const QJsonObject input = inputConfig();
    const QJsonObject output = outputConfig();
    fillPorts(inputPort, true, input);
    fillPorts(outputPort, false, output);
}

// Appends a row of editors filled from the mapping and makes it current. Missing or unknown values
// turn into defaults, and a later read-out saves those defaults.
void MidiSettingsWidget::addMapping(const QJsonObject& mapping)
{
    const int row = table->rowCount();
    table->insertRow(row);
    auto* type = new QComboBox;
    type->setMinimumWidth(100);
    type->addItems({QStringLiteral("Note"), QStringLiteral("CC"), QStringLiteral("PC")});
    const int typeIndex = type->findText(mapping.value(QStringLiteral("type")).toString());
    type->setCurrentIndex(typeIndex >= 0 ? typeIndex : 0);
    auto* channel = spinBox(1, 16, wholeOr(mapping, "channel", 1), 65);
    // Without a stored number, row 0 proposes 60, row 1 proposes 61, and rows from 67 on propose
    // 127, so the first rows added in a series do not start as duplicates.
    auto* number = spinBox(0, 127, wholeOr(mapping, "number", qMin(row + FirstProposedNumber, 127)), 90);
    auto* action = new QComboBox;
    action->setMinimumWidth(165);
    for (const ActionItem& item : Actions)
        action->addItem(item.translated ? ui(item.label) : QString::fromLatin1(item.label), QString::fromLatin1(item.action));
    // A missing action reads as "play", and an unknown one falls back to item 0, which is "play"
    // as well.
    const int actionIndex = action->findData(mapping.value(QStringLiteral("action")).toString(QStringLiteral("play")));
    action->setCurrentIndex(actionIndex >= 0 ? actionIndex : 0);
    auto* target = new CuePicker(cues, mapping.value(QStringLiteral("cueId")).toVariant().toString());
    const QList<QWidget*> cells{type, channel, number, action, target};
    for (int column = 0; column < ColumnCount; ++column) {
        cells[column]->setMinimumHeight(CellHeight);
        // The table takes ownership of the widget, so removing the row disposes of it too.
        table->setCellWidget(row, column, cells[column]);
        focusFilter->watch(cells[column]);
    }
    // Captures the row's own boxes instead of its number, which would shift when a row above is
    // removed.
    const auto update = [this, action, target] {
        target->setEnabled(needsTarget(action->currentData().toString()));
        showValidation();
    };
    // Connected only now because showValidation() leads to inputConfig(), which dereferences all
    // five cells of each row; a signal during the filling above would meet a row with empty cells.
    connect(type, &QComboBox::currentIndexChanged, this, update);
    connect(action, &QComboBox::currentIndexChanged, this, update);
    connect(target, &QComboBox::currentIndexChanged, this, update);
    connect(channel, &QSpinBox::valueChanged, this, update);
    connect(number, &QSpinBox::valueChanged, this, update);
    table->setCurrentCell(row, TypeColumn);
    // Gives the target box its initial enabled state, since no signal has reached the lambda yet.
    update();
}

void MidiSettingsWidget::removeCurrentRow()
{
    const int row = table->currentRow();
    // currentRow() is -1 while no cell is current, as in an empty table.
    if (row < 0)
        return;
    table->removeRow(row);
    // The removed row may have been the one the message was about, or half of a duplicate pair.
    showValidation();
}

QJsonObject MidiSettingsWidget::inputConfig() const
{
    QJsonObject record = portRecord(inputEnabled, inputPort);
    record.insert(QStringLiteral("triggerOn"), triggerOn->value());
    record.insert(QStringLiteral("triggerOff"), triggerOff->value());
    QJsonArray mappings;
    for (int row = 0; row < table->rowCount(); ++row) {
        // These unchecked casts rely on addMapping() putting exactly these widget types into the
        // columns.
        const auto* type = static_cast<QComboBox*>(table->cellWidget(row, TypeColumn));
        const auto* channel = static_cast<QSpinBox*>(table->cellWidget(row, ChannelColumn));
        const auto* number = static_cast<QSpinBox*>(table->cellWidget(row, NumberColumn));
        const auto* action = static_cast<QComboBox*>(table->cellWidget(row, ActionColumn));
        const auto* target = static_cast<CuePicker*>(table->cellWidget(row, TargetColumn));
        // The type is saved from its visible text, which is not translated; the action has to come
        // from the item data, as its label may be. The cue id is saved for each action, so a
        // choice in a disabled target box is kept.
        mappings.append(QJsonObject{
            {QStringLiteral("type"), type->currentText()},
            {QStringLiteral("channel"), channel->value()},
            {QStringLiteral("number"), number->value()},
            {QStringLiteral("action"), action->currentData().toString()},
            {QStringLiteral("cueId"), target->cueId()},
        });
    }
    record.insert(QStringLiteral("mappings"), mappings);
    return record;
}

QJsonObject MidiSettingsWidget::outputConfig() const
{
    return portRecord(outputEnabled, outputPort);
}

// Returns the first problem as translated text, or a null text when there is none. Ports come
// first, then the thresholds, then the mappings from top to bottom.
QString MidiSettingsWidget::validation() const
{
    // A direction that is switched off may be left without a port.
    if (inputEnabled->isChecked() && currentPort(inputPort).value(QStringLiteral("index")).toInt(-1) < 0)
        return ui("Einen verfügbaren MIDI-Eingangsport wählen.");
    if (outputEnabled->isChecked() && currentPort(outputPort).value(QStringLiteral("index")).toInt(-1) < 0)
        return ui("Einen verfügbaren MIDI-Ausgangsport wählen.");
    // Equal thresholds are refused too: with both at 64, each message of value 64 would arm the
    // controller and fire it in the same MidiMapper::consume() call.
    if (triggerOff->value() >= triggerOn->value())
        return ui("CC AUS muss kleiner als EIN sein.");
    QSet<QString> seen;
    for (const QJsonValue& value : inputConfig().value(QStringLiteral("mappings")).toArray()) {
        const QJsonObject mapping = value.toObject();
        const QString type = mapping.value(QStringLiteral("type")).toString();
        const QString action = mapping.value(QStringLiteral("action")).toString();
        // Note 60 on channel 1 gives "Note:1:60". Controller 60 on that channel gives "CC:1:60",
        // so the two may stand side by side.
        const QString key = QStringLiteral("%1:%2:%3")
                                .arg(type)
                                .arg(mapping.value(QStringLiteral("channel")).toInt())
                                .arg(mapping.value(QStringLiteral("number")).toInt());
        if (seen.contains(key))
            return ui("Doppelte MIDI-Zuordnung: ") + key;
        seen.insert(key);
        if (action == QLatin1String("master") && type != QLatin1String("CC"))
            return ui("Master benötigt Control Change (CC).");
        // cues is the list handed to the constructor, so a mapping whose cue is not in it is
        // reported here.
        if (needsTarget(action) && !cueExists(cues, mapping.value(QStringLiteral("cueId")).toString()))
            return ui("Eine Ziel-Cue-Zuordnung ist nicht verfügbar.");
    }
    return QString();
}

// Works out the message from the widgets as they are now, so handlers need not say what changed; a
// null text clears the label.
void MidiSettingsWidget::showValidation()
{
    validationLabel->setText(validation());
}
