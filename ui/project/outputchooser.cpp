/*
 * Rebuilds a combo box from the project's JSON outputs and restores the selection by id, so
 * reordered or renamed outputs do not move it.
 */
#include "ui/project/outputchooser.h"

#include "app/i18n.h"

#include <QComboBox>
#include <QJsonObject>

void fillOutputChooser(QComboBox& chooser, const QJsonArray& outputs, const QString& selectedId)
{
    const bool wasBlocked = chooser.blockSignals(true);
    chooser.clear();
    chooser.addItem(I18n::ui(QStringLiteral("Kein Video")), QString());
    for (const QJsonValue& value : outputs) {
        const QJsonObject output = value.toObject();
        chooser.addItem(output.value(QStringLiteral("name")).toString(), output.value(QStringLiteral("id")).toString());
    }
    const auto exact = Qt::MatchExactly | Qt::MatchCaseSensitive;
    if (!selectedId.isEmpty() && chooser.findData(selectedId, Qt::UserRole, exact) < 0)
        chooser.addItem(I18n::ui(QStringLiteral("Nicht verfügbar: ")) + selectedId, selectedId);
    // An empty id ends at index 0 whether findData() matches the first entry or returns -1; any
    // other id has an entry by now.
    chooser.setCurrentIndex(qMax(0, chooser.findData(selectedId, Qt::UserRole, exact)));
    chooser.blockSignals(wasBlocked);
}
