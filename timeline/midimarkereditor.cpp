/*
 * Edits one MIDI marker record in a modal dialog with a name field and a table of actions.
 * editMidiMarker() runs MidiMarkerDialog; its constructor fills the table through addRow(), which
 * shows stored values even when they are out of range. On Save, save() has actionOf() check and
 * convert the rows, and the dialog closes once the name and all rows pass. After that the caller's
 * record receives the name and actions; on cancel it is not touched.
 */
#include "timeline/midimarkereditor.h"

#include "app/i18n.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QUuid>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// The order is the table's column order and must match the header labels in the constructor. Spare
// holds no data and takes up the remaining width.
enum Column { Type, Channel, Number, Value, DelayMs, HoldMs, Spare, ColumnCount };

// 24 hours in milliseconds, the limit for delay and hold. It fits an int, so the casts in
// actionOf() lose nothing.
constexpr qint64 LongestMs = 86400000;

// A JSON number that is a whole number within [lowest, highest]; else the fallback.
qint64 wholeOr(const QJsonValue& value, qint64 lowest, qint64 highest, qint64 fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // Checked before the cast, which is undefined for a double outside the target range. With
    // limits 0 to 127, both 64.5 and 200 give the fallback.
    if (number != std::floor(number) || number < double(lowest) || number > double(highest))
        return fallback;
    return qint64(number);
}

// With int's own limits the result of wholeOr() fits the cast. Musical limits such as 1 to 16 are
// left to actionOf(), so a stored channel 20 is shown as 20.
int int32Or(const QJsonValue& value, int fallback)
{
    return int(wholeOr(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), fallback));
}

qint64 int64Or(const QJsonValue& value, qint64 fallback)
{
    // Doubles hold whole numbers exactly only up to 2^53; beyond that a time is no time.
    constexpr qint64 Exact = qint64(1) << 53;
    // The wide range lets an overlong stored time appear as it is: 3000000000 is shown in full and
    // then refused on Save, instead of turning into a default unnoticed.
    return wholeOr(value, -Exact, Exact, fallback);
}

class MidiMarkerDialog : public QDialog
{
public:
    explicit MidiMarkerDialog(const QJsonObject& marker, QWidget* parent);

    // Trimmed here, so the emptiness check in save() and the stored name use the same text.
    QString name() const { return nameField->text().trimmed(); }
    QJsonArray actions() const { return saved; }

private:
    void addRow(const QJsonObject& action);
    void removeRow();
    QString cell(int row, int column) const;
    std::optional<QJsonObject> actionOf(int row) const;
    void save();

    QLineEdit* nameField = nullptr;
    QTableWidget* table = nullptr;
    // Stays empty until save() has accepted the table; editMidiMarker() reads it afterwards.
    QJsonArray saved;
};

MidiMarkerDialog::MidiMarkerDialog(const QJsonObject& marker, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(I18n::ui(QStringLiteral("MIDI-Marker / Kanalaktionen")));
    resize(960, 480);
    auto* layout = new QVBoxLayout(this);
    const QJsonValue name = marker.value(QStringLiteral("name"));
    nameField = new QLineEdit(name.isString() ? name.toString() : QString());
    nameField->setObjectName(QStringLiteral("MidiMarkerName"));
    nameField->setPlaceholderText(I18n::ui(QStringLiteral("Markername")));
    layout->addWidget(nameField);
    table = new QTableWidget(0, ColumnCount);
    table->setObjectName(QStringLiteral("MidiMarkerActions"));
    table->setHorizontalHeaderLabels({ I18n::ui(QStringLiteral("Typ")), I18n::ui(QStringLiteral("Kanal 1–16")),
                                       I18n::ui(QStringLiteral("Nummer 0–127")), I18n::ui(QStringLiteral("Wert 0–127")),
                                       I18n::ui(QStringLiteral("Delay ms")), I18n::ui(QStringLiteral("Hold ms")), QString() });
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Has to follow the call above, which sets the mode of all columns and would undo this one.
    table->horizontalHeader()->setSectionResizeMode(Spare, QHeaderView::Stretch);
    table->verticalHeader()->setDefaultSectionSize(38);
    layout->addWidget(table, 1);
    const QJsonArray stored = marker.value(QStringLiteral("actions")).toArray();
    for (const QJsonValue& action : stored)
        addRow(action.toObject());
    // A marker without actions opens with one default row, so there is something to fill in.
    if (stored.isEmpty())
        addRow({});
    auto* rowButtons = new QHBoxLayout;
    auto* add = new QPushButton(I18n::ui(QStringLiteral("+ MIDI-Aktion")));
    auto* remove = new QPushButton(I18n::ui(QStringLiteral("Aktion entfernen")));
    add->setObjectName(QStringLiteral("AddMidiAction"));
    remove->setObjectName(QStringLiteral("RemoveMidiAction"));
    connect(add, &QPushButton::clicked, this, [this] { addRow({}); });
    connect(remove, &QPushButton::clicked, this, [this] { removeRow(); });
    rowButtons->addWidget(add);
    rowButtons->addWidget(remove);
    rowButtons->addStretch();
    layout->addLayout(rowButtons);
    auto* hint = new QLabel(I18n::ui(QStringLiteral(
        "Typ: Note / NoteOff / CC / PC. Hold −1 hält bis Stop; Note sendet danach Note Off, CC setzt danach auf 0. PC verwendet "
        "die Nummer als Programm und ignoriert Hold/Wert. Ausgangsport unter Externe Steuerung → MIDI einstellen. "
        "Editor-Vorschau sendet keine MIDI-Daten.")));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Save runs the checks first; accept() is called from save() when they pass.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { save(); });
    layout->addWidget(buttons);
}

// A new row is filled as stored, without checks: the Save check judges what the operator leaves.
void MidiMarkerDialog::addRow(const QJsonObject& action)
{
    const int row = table->rowCount();
    table->insertRow(row);
    const QJsonValue type = action.value(QStringLiteral("type"));
    const auto put = [&](int column, const QString& text) { table->setItem(row, column, new QTableWidgetItem(text)); };
    // A stored type is shown even if it is unknown. An empty action becomes a Note on channel 1
    // with number 60, value 127, no delay and a hold of 200 ms.
    put(Type, type.isString() ? type.toString() : QStringLiteral("Note"));
    put(Channel, QString::number(int32Or(action.value(QStringLiteral("channel")), 1)));
    put(Number, QString::number(int32Or(action.value(QStringLiteral("number")), 60)));
    put(Value, QString::number(int32Or(action.value(QStringLiteral("value")), 127)));
    put(DelayMs, QString::number(int64Or(action.value(QStringLiteral("delayMs")), 0)));
    put(HoldMs, QString::number(int64Or(action.value(QStringLiteral("holdMs")), 200)));
    put(Spare, QString());
}

void MidiMarkerDialog::removeRow()
{
    const int row = table->currentRow();
    // currentRow() is -1 when no cell is current. The last remaining row may be removed too;
    // save() then refuses the empty table.
    if (row >= 0 && row < table->rowCount())
        table->removeRow(row);
}

QString MidiMarkerDialog::cell(int row, int column) const
{
    const QTableWidgetItem* item = table->item(row, column);
    // Trimming lets " CC " count as CC, and the trimmed text is what gets stored. A cell without
    // an item reads as empty.
    return item ? item->text().trimmed() : QString();
}

// The row as the MIDI marker output plays it, or nothing when the output would skip it.
std::optional<QJsonObject> MidiMarkerDialog::actionOf(int row) const
{
    const auto integer = [&](int column, int lowest, int highest) -> std::optional<int> {
        bool ok = false;
        // Base 10 is fixed, so "0x10" is refused. Empty text, fractions and numbers too large for
        // int also clear ok.
        const int value = cell(row, column).toInt(&ok, 10);
        return ok && value >= lowest && value <= highest ? std::optional<int>(value) : std::nullopt;
    };
    const QString type = cell(row, Type);
    // The comparison is case-sensitive: "note" is not accepted for "Note".
    const bool knownType = type == QLatin1String("Note") || type == QLatin1String("NoteOff") || type == QLatin1String("CC")
        || type == QLatin1String("PC");
    const auto channel = integer(Channel, 1, 16);
    const auto number = integer(Number, 0, 127);
    const auto value = integer(Value, 0, 127);
    const auto delay = integer(DelayMs, 0, int(LongestMs));
    // -1 is the one negative value allowed, the hold until stop that the hint describes.
    const auto hold = integer(HoldMs, -1, int(LongestMs));
    // The check is the same for all types, so a PC row also needs a valid value and hold.
    if (!knownType || !channel || !number || !value || !delay || !hold)
        return std::nullopt;
    return QJsonObject{ { QStringLiteral("type"), type },     { QStringLiteral("channel"), *channel },
                        { QStringLiteral("number"), *number }, { QStringLiteral("value"), *value },
                        { QStringLiteral("delayMs"), *delay }, { QStringLiteral("holdMs"), *hold } };
}

void MidiMarkerDialog::save()
{
    QJsonArray actions;
    // Starts from the name and the row count, so a blank name or an empty table skips the loop and
    // goes straight to the warning.
    bool valid = !name().isEmpty() && table->rowCount() > 0;
    // Ends at the first bad row; the operator sees one warning and the dialog stays open with the
    // text as typed.
    for (int row = 0; row < table->rowCount() && valid; ++row) {
        const std::optional<QJsonObject> action = actionOf(row);
        valid = action.has_value();
        if (valid)
            actions.append(*action);
    }
    if (!valid) {
        QMessageBox::warning(this, QStringLiteral("MIDI"), I18n::ui(QStringLiteral("Markername und gültige MIDI-Aktionen eingeben.")),
                             QMessageBox::Ok);
        return;
    }
    // Set before accept(), because the caller reads actions() as soon as exec() returns.
    saved = actions;
    accept();
}

}

bool editMidiMarker(QJsonObject& marker, QWidget* parent)
{
    MidiMarkerDialog dialog(marker, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // A text id is kept so that references to the marker still match; a missing id or one of
    // another type is replaced by a new UUID.
    if (!marker.value(QStringLiteral("id")).isString())
        marker.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    // insert() replaces these two keys and leaves the record's other keys, such as a position, as
    // they were.
    marker.insert(QStringLiteral("name"), dialog.name());
    marker.insert(QStringLiteral("actions"), dialog.actions());
    return true;
}
