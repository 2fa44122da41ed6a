/*
 * Lets the operator edit one DMX marker record in a modal dialog and writes the result back into
 * the caller's JSON object. editDmxMarker() runs DmxMarkerDialog, whose constructor turns each
 * stored action into a table row through addRow(). The table then holds the working state as cell
 * text and combo box choices; on Save, actionOf() parses a row back into a JSON action and save()
 * collects the results. Loading is lenient and falls back to defaults, while saving is strict. The
 * caller's record is changed after the dialog was accepted, so a cancelled edit leaves no trace.
 */
#include "timeline/dmxmarkereditor.h"

#include "app/i18n.h"
#include "control/dmx/dmxwire.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QUuid>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// The order is the table's column order and also indexes the header array in the constructor;
// ColumnCount sizes both, so it stays last.
enum Column { Protocol, Universe, From, To, Value, Transition, FadeMs, DelayS, HoldMs, EndAction, ColumnCount };

// 24 hours in milliseconds, the upper limit for fade and hold; the delay has the same limit,
// written as 86400 seconds in actionOf().
constexpr qint64 LongestMs = 86400000;

// A JSON number that is a whole number within the 32-bit range.
std::optional<int> wholeNumber(const QJsonValue& value)
{
    // Text such as "5" and a missing key both end here, so the callers' value_or() supplies the
    // default.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is tested before the cast because converting a double outside int's range is
    // undefined. 255.0 passes as 255, 2.5 is refused.
    if (number != std::floor(number) || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

// Tries the action, then the defaults, then the fallback. Each step needs a usable whole number:
// with universe 2.5 in the action and 3 in the defaults the result is 3.
int numberOr(const QJsonObject& action, const QJsonObject& defaults, const char* key, int fallback)
{
    const QLatin1String name(key);
    return wholeNumber(action.value(name)).value_or(wholeNumber(defaults.value(name)).value_or(fallback));
}

QString textOr(const QJsonValue& value, const QString& fallback)
{
    return value.isString() ? value.toString() : fallback;
}

// A delay in seconds as the operator reads and types it: whole milliseconds survive, so a marker
// saved unchanged keeps its timing (1500 reads 1.5, 1234567 reads 1234.567).
QString delaySeconds(const QJsonValue& delayMs)
{
    const qint64 ms = std::llround(delayMs.toDouble(0.0));
    // QString::number() writes a decimal point whatever the system language, which matches the C
    // locale that actionOf() parses with.
    QString text = QString::number(double(ms) / 1000.0, 'f', 3);
    // The loop stops at the decimal point, so zeros of the whole part survive: 10000 ms gives
    // "10.000", then "10." and finally "10".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// Shows translated words but carries the untranslated word as item data. cell() reads that data,
// so the saved record does not depend on the display language. The box has no parent here;
// setCellWidget() hands it to the table.
QComboBox* wordChoice(const QStringList& words, const QString& current, QSize minimum)
{
    auto* box = new QComboBox;
    box->setMinimumSize(minimum);
    for (const QString& word : words)
        box->addItem(I18n::ui(word), word);
    // findData() returns -1 for a word that is not in the list; qMax() turns that into the first
    // entry, so an unknown transition opens as Cut.
    box->setCurrentIndex(qMax(0, box->findData(current, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive)));
    return box;
}

class DmxMarkerDialog : public QDialog
{
public:
    DmxMarkerDialog(const QJsonObject& marker, const QJsonObject& defaults, QWidget* parent);

    QString name() const { return nameField->text(); }
    QJsonArray actions() const { return saved; }

private:
    void addRow(const QJsonObject& action);
    void showDelayColumn();
    QString cell(int row, int column) const;
    std::optional<QJsonObject> actionOf(int row) const;
    void save();

    // Kept as a copy for the rows added later with the add button, which start from the same
    // defaults.
    QJsonObject defaults;
    QLineEdit* nameField = nullptr;
    QTableWidget* table = nullptr;
    // Stays empty until save() has accepted the whole table.
    QJsonArray saved;
};

DmxMarkerDialog::DmxMarkerDialog(const QJsonObject& marker, const QJsonObject& defaults, QWidget* parent)
    : QDialog(parent)
    , defaults(defaults)
{
    setWindowTitle(I18n::ui(QStringLiteral("DMX / Kanalaktionen")));
    resize(1050, 500);
    auto* layout = new QVBoxLayout(this);
    nameField = new QLineEdit(textOr(marker.value(QStringLiteral("name")), QString()));
    nameField->setObjectName(QStringLiteral("DmxMarkerName"));
    nameField->setPlaceholderText(I18n::ui(QStringLiteral("Markername")));
    layout->addWidget(nameField);
    table = new QTableWidget(0, ColumnCount);
    table->setObjectName(QStringLiteral("DmxMarkerActions"));
    table->verticalHeader()->setDefaultSectionSize(54);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The two null entries belong to Universe and Transition, whose titles the conditional below
    // picks without reading the array.
    const char* headers[ColumnCount] = { "Protokoll", nullptr, "Von", "Bis", "Wert", nullptr, "Fade ms", "Delay s", "Hold ms", "Ende" };
    QStringList labels;
    for (int column = 0; column < ColumnCount; ++column) {
        labels << (column == Universe       ? QStringLiteral("Universe")
                       : column == Transition ? QStringLiteral("Cut/Fade")
                                              : I18n::ui(QString::fromLatin1(headers[column])));
    }
    table->setHorizontalHeaderLabels(labels);
    layout->addWidget(table);
    const QJsonArray stored = marker.value(QStringLiteral("actions")).toArray();
    for (const QJsonValue& action : stored)
        addRow(action.toObject());
    if (stored.isEmpty())
        addRow({});
    // Typing into a cell can make the delay column necessary or superfluous. Choices in the combo
    // boxes do not emit cellChanged, and showDelayColumn() does not depend on them.
    connect(table, &QTableWidget::cellChanged, this, [this] { showDelayColumn(); });
    auto* add = new QPushButton(I18n::ui(QStringLiteral("+ Kanalaktion hinzufügen")));
    add->setObjectName(QStringLiteral("AddDmxAction"));
    connect(add, &QPushButton::clicked, this, [this] { addRow({}); });
    layout->addWidget(add);
    layout->addWidget(new QLabel(I18n::ui(QStringLiteral("Delay: Sekunden ab Markerzeitpunkt. Ende: Hold / Reset / Restore."))));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Save goes through save() instead of straight to accept(), so that an invalid row can keep
    // the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { save(); });
    layout->addWidget(buttons);
}

void DmxMarkerDialog::addRow(const QJsonObject& action)
{
    // Each setItem() would emit cellChanged and run showDelayColumn() on a half filled row; the
    // blocker holds that back and the call at the end does it once.
    const QSignalBlocker blocker(table);
    const int row = table->rowCount();
    table->insertRow(row);
    const int channel = numberOr(action, defaults, "channel", 1);
    const auto put = [&](int column, const QString& text) { table->setItem(row, column, new QTableWidgetItem(text)); };
    put(Protocol, textOr(action.value(QStringLiteral("protocol")), textOr(defaults.value(QStringLiteral("protocol")), DmxWire::sacn())));
    put(Universe, QString::number(numberOr(action, defaults, "universe", 1)));
    put(From, QString::number(channel));
    // Without an end the range is the single start channel: channel 10 alone fills both From and
    // To with 10.
    put(To, QString::number(wholeNumber(action.value(QStringLiteral("channelEnd"))).value_or(channel)));
    put(Value, QString::number(wholeNumber(action.value(QStringLiteral("value"))).value_or(255)));
    put(FadeMs, QString::number(wholeNumber(action.value(QStringLiteral("fadeMs"))).value_or(0)));
    put(DelayS, delaySeconds(action.value(QStringLiteral("delayMs"))));
    put(HoldMs, QString::number(wholeNumber(action.value(QStringLiteral("holdMs"))).value_or(-1)));
    table->setCellWidget(row, Transition,
                         wordChoice({ QStringLiteral("Cut"), QStringLiteral("Fade") },
                                    textOr(action.value(QStringLiteral("transition")), QStringLiteral("Cut")), QSize(100, 32)));
    table->setCellWidget(row, EndAction,
                         wordChoice({ QStringLiteral("Hold"), QStringLiteral("Reset"), QStringLiteral("Restore") },
                                    textOr(action.value(QStringLiteral("endAction")), QStringLiteral("Hold")), QSize(150, 32)));
    showDelayColumn();
}

// The delay column stays out of the way of the common one-cut marker and appears as soon as
// timing within the marker matters.
void DmxMarkerDialog::showDelayColumn()
{
    bool needed = table->rowCount() > 1;
    for (int row = 0; row < table->rowCount() && !needed; ++row)
        needed = cell(row, To).toInt() > cell(row, From).toInt() || cell(row, DelayS).toDouble() > 0.0;
    // Hiding does not clear the cells: actionOf() still reads and saves the delay of a hidden
    // column.
    table->setColumnHidden(DelayS, !needed);
}

QString DmxMarkerDialog::cell(int row, int column) const
{
    // Transition and EndAction have a cell widget and no table item, so the widget is asked first.
    if (auto* box = qobject_cast<QComboBox*>(table->cellWidget(row, column)))
        return box->currentData().toString();
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

std::optional<QJsonObject> DmxMarkerDialog::actionOf(int row) const
{
    // toInt() also reports failure for empty text, for "12.5" and for numbers that overflow int,
    // so these are refused like a value outside the limits.
    const auto integer = [&](int column, qint64 lowest, qint64 highest) -> std::optional<int> {
        bool ok = false;
        const int value = cell(row, column).toInt(&ok, 10);
        return ok && value >= lowest && value <= highest ? std::optional<int>(value) : std::nullopt;
    };
    bool delayOk = false;
    const double delay = QLocale::c().toDouble(cell(row, DelayS), &delayOk);
    const QString protocol = cell(row, Protocol);
    // The full int range passes here because the real limits depend on the protocol;
    // validUniverse() applies them below.
    const auto universe = integer(Universe, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    const auto from = integer(From, 1, 512);
    const auto to = integer(To, 1, 512);
    const auto value = integer(Value, 0, 255);
    const auto fade = integer(FadeMs, 0, LongestMs);
    const auto hold = integer(HoldMs, -1, LongestMs);
    const QString transition = cell(row, Transition);
    const QString end = cell(row, EndAction);
    const bool valid = universe && from && to && value && fade && hold && delayOk && std::isfinite(delay) && delay >= 0.0
        && delay <= 86400.0 && *to >= *from && DmxWire::validUniverse(protocol, *universe)
        && (transition == QLatin1String("Cut") || transition == QLatin1String("Fade"))
        && (end == QLatin1String("Hold") || end == QLatin1String("Reset") || end == QLatin1String("Restore"));
    if (!valid)
        return std::nullopt;
    // The delay goes back from seconds to whole milliseconds, rounded rather than truncated so
    // that binary fractions do not lose one: 1.5 becomes 1500.
    return QJsonObject{ { QStringLiteral("protocol"), protocol },     { QStringLiteral("universe"), *universe },
                        { QStringLiteral("channel"), *from },         { QStringLiteral("channelEnd"), *to },
                        { QStringLiteral("value"), *value },          { QStringLiteral("transition"), transition },
                        { QStringLiteral("fadeMs"), *fade },          { QStringLiteral("delayMs"), qint64(std::llround(delay * 1000.0)) },
                        { QStringLiteral("holdMs"), *hold },          { QStringLiteral("endAction"), end } };
}

void DmxMarkerDialog::save()
{
    // Collected in a local array, so one refused row leaves the saved actions untouched.
    QJsonArray actions;
    for (int row = 0; row < table->rowCount(); ++row) {
        const std::optional<QJsonObject> action = actionOf(row);
        if (!action) {
            QMessageBox::warning(this, QStringLiteral("DMX"), I18n::ui(QStringLiteral("Ungültige Kanalaktion / Invalid channel action")),
                                 QMessageBox::Ok);
            return;
        }
        actions.append(*action);
    }
    if (nameField->text().trimmed().isEmpty())
        return;
    saved = actions;
    accept();
}

}

bool editDmxMarker(QJsonObject& marker, const QJsonObject& dmxDefaults, QWidget* parent)
{
    DmxMarkerDialog dialog(marker, dmxDefaults, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    marker.insert(QStringLiteral("actions"), dialog.actions());
    marker.insert(QStringLiteral("name"), dialog.name());
    if (!marker.value(QStringLiteral("id")).isString())
        marker.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    return true;
}
