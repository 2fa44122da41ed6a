/*
 * Keeps the triggers only in the table's cell widgets: rows are built from stored JSON, edited in
 * place and read back by mappings(). Edited cells, added or removed rows and a moved profile all
 * lead to check(), which counts the addresses, marks the rows and rewrites the label. The engine
 * is held by reference and its cue list is read anew by each check, so it must outlive the page.
 */
#include "ui/directtriggerpage.h"

#include "app/i18n.h"
#include "control/dmx/dmxwire.h"
#include "control/mappingfocusfilter.h"
#include "engine/engine.h"
#include "ui/cuepicker.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The values index both the table's columns and the cell list in appendRow(), so the two orders
// must stay the same.
enum Column { AddressColumn, CueColumn, ColumnCount };

constexpr int RowHeight = 56;
constexpr int CellHeight = 36;
constexpr int AddressColumnWidth = 220;
constexpr int MinimumTableHeight = 240;
constexpr int FirstProposedAddress = 20;
// The profile's channels after the cue selection: GO, Pause, Stop, Next, Previous, Master.
constexpr int ProfileButtons = 6;

QString ui(const char* german)
{
    return I18n::ui(QString::fromUtf8(german));
}

bool cueExists(const QJsonArray& cues, const QString& id)
{
    // The "no cue" choice must fail here, or it would match a cue record that has no id, whose
    // missing value also reads as an empty string.
    if (id.isEmpty())
        return false;
    for (const QJsonValue& cue : cues) {
        if (cue.toObject().value(QStringLiteral("id")).toString() == id)
            return true;
    }
    return false;
}

}

DirectTriggerPage::DirectTriggerPage(const Engine& engine, int startAddress, bool cue16bit, const QJsonArray& stored,
                                     QWidget* parent)
    : QWidget(parent)
    , engine(engine)
    , start(startAddress)
    , cueExtra(cue16bit ? 1 : 0)
{
    // buildTable() and buildButtons() fetch this layout through layout() and cast it to
    // QVBoxLayout, so it has to exist, with this type, before they run.
    auto* page = new QVBoxLayout(this);
    auto* title = new QLabel(ui("Direkte Cue-Trigger (feste Cue-ID, unabhängig von Playlist-Reihenfolge)"));
    title->setWordWrap(true);
    page->addWidget(title);
    auto* hint = new QLabel(engine.cues.isEmpty()
                                ? ui("Zuerst Medien zur Cue-Liste hinzufügen. Danach Kanaladressen festen Cues zuordnen.")
                                : ui("Adresse im Empfangs-Universe wählen und den gewünschten Cue zuordnen. Das "
                                     "Steuerprofil reserviert seine eigenen Kanäle; direkte Trigger benötigen freie "
                                     "Adressen."));
    hint->setWordWrap(true);
    page->addWidget(hint);
    buildTable();
    // The buttons must exist before the first row is appended: making a row current calls
    // updateRemovable(), which uses removeButton.
    buildButtons();
    // appendRow() does not check, so a long stored list is checked once at the end and not once
    // per row.
    for (const QJsonValue& mapping : stored)
        appendRow(mapping.toObject());
    updateRemovable();
    check();
}

// A focus change while the children go must not reach the filter of a half-dismantled table.
DirectTriggerPage::~DirectTriggerPage()
{
    delete focusFilter;
    focusFilter = nullptr;
}

void DirectTriggerPage::buildTable()
{
    table = new QTableWidget(0, ColumnCount);
    table->setObjectName(QStringLiteral("DirectDmxMappings"));
    table->setHorizontalHeaderLabels({ui("Adresse im Steuer-Universe"), ui("Cue starten")});
    QHeaderView* header = table->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(AddressColumn, QHeaderView::Fixed);
    header->resizeSection(AddressColumn, AddressColumnWidth);
    header->setSectionResizeMode(CueColumn, QHeaderView::Stretch);
    table->verticalHeader()->setDefaultSectionSize(RowHeight);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setMinimumHeight(MinimumTableHeight);
    // Has to exist before any row does, because appendRow() hands each new cell to it.
    focusFilter = new MappingFocusFilter(table);
    static_cast<QVBoxLayout*>(layout())->addWidget(table, 1);
    validationLabel = new QLabel;
    validationLabel->setObjectName(QStringLiteral("DmxMappingValidation"));
    validationLabel->setWordWrap(true);
    layout()->addWidget(validationLabel);
    connect(table, &QTableWidget::currentCellChanged, this, [this] { updateRemovable(); });
}

void DirectTriggerPage::buildButtons()
{
    auto* add = new QPushButton(ui("+ Cue-Trigger"));
    add->setObjectName(QStringLiteral("AddDirectDmxTrigger"));
    // Decided once: a trigger needs a cue to point at, and the list does not change under
    // the modal dialog in normal use.
    add->setEnabled(!engine.cues.isEmpty());
    removeButton = new QPushButton(ui("Entfernen"));
    removeButton->setObjectName(QStringLiteral("RemoveDirectDmxTrigger"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(removeButton);
    buttons->addStretch();
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, [this] { addRow(QJsonObject()); });
    connect(removeButton, &QPushButton::clicked, this, [this] { removeCurrentRow(); });
}

void DirectTriggerPage::setProfile(int startAddress, bool cue16bit)
{
    start = startAddress;
    cueExtra = cue16bit ? 1 : 0;
    check();
}

bool DirectTriggerPage::inProfile(int address) const
{
    // Both ends belong to the profile: from start 1 it holds 1 to 7, or 1 to 8 when a second cue
    // channel is used.
    return address >= start && address <= start + cueExtra + ProfileButtons;
}

// The first address from 20 upward, then from 1, that no row holds and the profile leaves
// free; 20 when there is none, which the check then reports.
int DirectTriggerPage::defaultAddress() const
{
    QSet<int> held;
    for (int row = 0; row < table->rowCount(); ++row)
        held.insert(addressBox(row)->value());
    for (int step = 0; step < DmxWire::UniverseSize; ++step) {
        // The address is made 0-based for the wrap and 1-based again: step 0 gives 20, and after
        // the last address of the universe the walk goes on at 1, so each address is tried once.
        const int candidate = (FirstProposedAddress - 1 + step) % DmxWire::UniverseSize + 1;
        if (!held.contains(candidate) && !inProfile(candidate))
            return candidate;
    }
    return FirstProposedAddress;
}

void DirectTriggerPage::appendRow(const QJsonObject& mapping)
{
    const int row = table->rowCount();
    auto* address = new QSpinBox;
    address->setRange(1, DmxWire::UniverseSize);
    const QJsonValue stored = mapping.value(QStringLiteral("address"));
    // The clamp works on the double before the cast, so a huge stored number cannot overflow the
    // int; a fraction is cut off, 7.9 giving 7. defaultAddress() has to run before insertRow(),
    // because it reads the address box of each row and the new one has none yet.
    address->setValue(stored.isDouble() ? int(qBound(1.0, stored.toDouble(), double(DmxWire::UniverseSize)))
                                        : defaultAddress());
    // Going through a variant turns an id that was stored as a number into text as well.
    auto* cue = new CuePicker(engine.cues, mapping.value(QStringLiteral("cueId")).toVariant().toString());
    table->insertRow(row);
    const QList<QWidget*> cells{address, cue};
    for (int column = 0; column < ColumnCount; ++column) {
        cells[column]->setMinimumHeight(CellHeight);
        table->setCellWidget(row, column, cells[column]);
        focusFilter->watch(cells[column]);
    }
    // Connected after the values are set, so filling a row does not count as an edit. The lambdas
    // capture the widget and not the row number, which shifts when a row above is removed.
    connect(address, &QSpinBox::valueChanged, this, [this, address] { touchedRow(address); });
    connect(cue, &QComboBox::currentIndexChanged, this, [this, cue] { touchedRow(cue); });
    table->setCurrentCell(row, AddressColumn);
}

void DirectTriggerPage::addRow(const QJsonObject& mapping)
{
    appendRow(mapping);
    check();
}

// Finds the row that holds the cell now and makes it current, so that "Entfernen" acts on the row
// last edited even if it was changed without being selected first.
void DirectTriggerPage::touchedRow(const QWidget* cell)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < ColumnCount; ++column) {
            if (table->cellWidget(row, column) == cell)
                table->setCurrentCell(row, column);
        }
    }
    check();
}

void DirectTriggerPage::removeCurrentRow()
{
    // -1 when no cell is current; then nothing is removed.
    const int row = table->currentRow();
    if (row >= 0)
        table->removeRow(row);
    check();
    // Asked again once the removal is complete, so the button follows the row that is current
    // afterwards, if there is one.
    updateRemovable();
}

void DirectTriggerPage::updateRemovable()
{
    removeButton->setEnabled(table->currentRow() >= 0);
}

// The unchecked casts here and in cueBox() rely on appendRow() having put these types into the two
// columns; the row must exist.
QSpinBox* DirectTriggerPage::addressBox(int row) const
{
    return static_cast<QSpinBox*>(table->cellWidget(row, AddressColumn));
}

CuePicker* DirectTriggerPage::cueBox(int row) const
{
    return static_cast<CuePicker*>(table->cellWidget(row, CueColumn));
}

// Reports one problem per row, the first that applies: reserved, then double, then no valid cue.
// `holders` counts this row too, hence the test for more than 1: two rows at address 20 give a
// count of 2, and both are reported.
QString DirectTriggerPage::rowProblem(int row, const QHash<int, int>& holders) const
{
    const int address = addressBox(row)->value();
    if (inProfile(address))
        return ui("Adresse ist vom Steuerprofil reserviert");
    if (holders.value(address) > 1)
        return ui("Adresse doppelt vergeben");
    if (!cueExists(engine.cues, cueBox(row)->cueId()))
        return ui("Gültigen Cue wählen oder Zuordnung entfernen");
    return QString();
}

bool DirectTriggerPage::check()
{
    // All addresses are counted before any row is judged; otherwise the first of two equal ones
    // would pass.
    QHash<int, int> holders;
    for (int row = 0; row < table->rowCount(); ++row)
        ++holders[addressBox(row)->value()];
    QStringList problems;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString problem = rowProblem(row, holders);
        // Style sheets re-polish the widget, so a long table only pays for rows that change.
        const QString mark = problem.isEmpty() ? QString() : QStringLiteral("border:1px solid #ff657c;");
        if (addressBox(row)->styleSheet() != mark)
            addressBox(row)->setStyleSheet(mark);
        // The border goes on the address box whatever the problem is, its text on the cue box; an
        // empty text clears an earlier one.
        cueBox(row)->setToolTip(problem);
        if (!problem.isEmpty())
            problems << ui("Zeile %1: %2").arg(QString::number(row + 1), problem);
    }
    // A table without rows counts as valid and only gets its own text.
    if (!problems.isEmpty())
        validationLabel->setText(problems.join(QLatin1Char('\n')));
    else if (table->rowCount() > 0)
        validationLabel->setText(ui("%1 gültige Cue-Trigger · Speicherung mit Save").arg(table->rowCount()));
    else
        validationLabel->setText(ui("Noch keine direkten Cue-Trigger angelegt."));
    validationLabel->setStyleSheet(problems.isEmpty() ? QStringLiteral("color:#91adbd;")
                                                      : QStringLiteral("color:#ff8697;"));
    validationLabel->setProperty("valid", problems.isEmpty());
    return problems.isEmpty();
}

QString DirectTriggerPage::validationText() const
{
    return validationLabel->text();
}

// Does not judge the rows: one with a problem or without a cue is listed too, so a caller that
// stores the result has to run check() as well.
QJsonArray DirectTriggerPage::mappings() const
{
    QJsonArray list;
    for (int row = 0; row < table->rowCount(); ++row) {
        list.append(QJsonObject{
            {QStringLiteral("address"), addressBox(row)->value()},
            {QStringLiteral("cueId"), cueBox(row)->cueId()},
        });
    }
    return list;
}
