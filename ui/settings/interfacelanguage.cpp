#include "ui/settings/interfacelanguage.h"

#include "app/i18n.h"
#include "platform/texts/platformwording.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

namespace InterfaceLanguage {

namespace {

// Every way a catalog row can be shown, to the row as shown on this platform.
QHash<QString, I18n::Wording> shownRows()
{
    QHash<QString, I18n::Wording> rows;
    const QHash<QString, I18n::Wording>& catalog = I18n::catalog();
    // A row's older or internal wording is never shown (the window shows "play" as a command
    // name, not as the row it keys), so only the two shown wordings count.
    for (auto row = catalog.constBegin(); row != catalog.constEnd(); ++row) {
        if (row.key() == row->german || row.key() == row->english)
            rows.insert(row.key(), PlatformWording::shown(row.value()));
    }
    for (auto row = catalog.constBegin(); row != catalog.constEnd(); ++row) {
        const I18n::Wording shown = PlatformWording::shown(row.value());
        for (const QString& text : { shown.german, shown.english }) {
            if (!rows.contains(text))
                rows.insert(text, shown);
        }
    }
    return rows;
}

// The row each relabelled text was found as, by object and place: two rows may share a wording
// in one language ("DMX markers" for "DMX-Marker" and "DMX Marker"), so the way back takes the
// row the text came from. An entry counts only while the place still shows one of its wordings,
// so an entry of a deleted object never renames an unrelated text.
QHash<QPair<const void*, QString>, I18n::Wording>& rowsShown()
{
    static QHash<QPair<const void*, QString>, I18n::Wording> rows;
    return rows;
}

// Sets a text only where the language changes it: setting a label's text would drop its picture.
template<typename Set>
void replace(const QObject& owner, const QString& place, const QString& text, Set set)
{
    if (text.isEmpty())
        return;
    const QPair<const void*, QString> key{ &owner, place };
    auto remembered = rowsShown().constFind(key);
    I18n::Wording row;
    if (remembered != rowsShown().constEnd() && (remembered->german == text || remembered->english == text)) {
        row = *remembered;
    } else {
        static const QHash<QString, I18n::Wording> rows = shownRows();
        const auto found = rows.constFind(text);
        // Only a text in the language being left is relabelled: "Stop" on a German window is a
        // command name, not the English of "Stopp".
        if (found == rows.constEnd() || (I18n::english() ? found->german : found->english) != text)
            return;
        row = *found;
    }
    rowsShown().insert(key, row);
    const QString shown = I18n::english() ? row.english : row.german;
    if (shown != text)
        set(shown);
}

void relabelAction(QAction& action)
{
    const QString text = action.text();
    // An action without a tip of its own shows its text as tip; that follows the text.
    const bool ownTip = action.toolTip() != QString(text).remove(u'&');
    replace(action, QStringLiteral("text"), text, [&](const QString& shown) { action.setText(shown); });
    if (ownTip)
        replace(action, QStringLiteral("tip"), action.toolTip(), [&](const QString& shown) { action.setToolTip(shown); });
}

void relabelItems(QWidget& widget)
{
    if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
        for (int index = 0; index < combo->count(); ++index)
            replace(*combo, QStringLiteral("item%1").arg(index), combo->itemText(index), [&](const QString& shown) { combo->setItemText(index, shown); });
    } else if (auto* tabs = qobject_cast<QTabWidget*>(&widget)) {
        for (int index = 0; index < tabs->count(); ++index) {
            replace(*tabs, QStringLiteral("tab%1").arg(index), tabs->tabText(index), [&](const QString& shown) { tabs->setTabText(index, shown); });
            replace(*tabs, QStringLiteral("tabtip%1").arg(index), tabs->tabToolTip(index), [&](const QString& shown) { tabs->setTabToolTip(index, shown); });
        }
    } else if (auto* table = qobject_cast<QTableWidget*>(&widget)) {
        for (int column = 0; column < table->columnCount(); ++column) {
            if (QTableWidgetItem* header = table->horizontalHeaderItem(column))
                replace(*table, QStringLiteral("header%1").arg(column), header->text(), [&](const QString& shown) { header->setText(shown); });
        }
    }
}

void relabelText(QWidget& widget)
{
    if (auto* label = qobject_cast<QLabel*>(&widget))
        replace(widget, QStringLiteral("text"), label->text(), [&](const QString& shown) { label->setText(shown); });
    else if (auto* button = qobject_cast<QAbstractButton*>(&widget))
        replace(widget, QStringLiteral("text"), button->text(), [&](const QString& shown) { button->setText(shown); });
    else if (auto* group = qobject_cast<QGroupBox*>(&widget))
        replace(widget, QStringLiteral("text"), group->title(), [&](const QString& shown) { group->setTitle(shown); });
    else if (auto* line = qobject_cast<QLineEdit*>(&widget))
        replace(widget, QStringLiteral("text"), line->placeholderText(), [&](const QString& shown) { line->setPlaceholderText(shown); });
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(&widget))
        replace(widget, QStringLiteral("special"), spin->specialValueText(), [&](const QString& shown) { spin->setSpecialValueText(shown); });
    if (auto* spin = qobject_cast<QSpinBox*>(&widget)) {
        replace(widget, QStringLiteral("prefix"), spin->prefix(), [&](const QString& shown) { spin->setPrefix(shown); });
        replace(widget, QStringLiteral("suffix"), spin->suffix(), [&](const QString& shown) { spin->setSuffix(shown); });
    }
}

void relabelWidget(QWidget& widget)
{
    relabelText(widget);
    relabelItems(widget);
    replace(widget, QStringLiteral("tip"), widget.toolTip(), [&](const QString& shown) { widget.setToolTip(shown); });
    if (widget.isWindow())
        replace(widget, QStringLiteral("title"), widget.windowTitle(), [&](const QString& shown) { widget.setWindowTitle(shown); });
}

}

void relabel(QWidget& root)
{
    relabelWidget(root);
    for (QWidget* widget : root.findChildren<QWidget*>())
        relabelWidget(*widget);
    for (QAction* action : root.findChildren<QAction*>())
        relabelAction(*action);
}

}
