/*
 * Fills the list once from the cue array and keeps the ids as item data, so the choice is read
 * back as an id whatever text is shown.
 */
#include "ui/cuepicker.h"

#include "app/i18n.h"

#include <QJsonObject>

using I18n::ui;

CuePicker::CuePicker(const QJsonArray& cues, const QString& cueId, QWidget* parent)
    : QComboBox(parent)
{
    addItem(ui(QStringLiteral("Cue wählen …")), QString());
    for (int i = 0; i < cues.size(); ++i) {
        const QJsonObject cue = cues.at(i).toObject();
        addItem(QString::number(i + 1) + QStringLiteral(" · ") + cue.value(QStringLiteral("name")).toString(),
                cue.value(QStringLiteral("id")).toString());
    }
    // findData() gives -1 for an id that no item holds, which leads to the extra entry.
    int current = cueId.isEmpty() ? 0 : findData(cueId);
    if (current < 0) {
        addItem(ui(QStringLiteral("Nicht verfügbar: ")) + cueId, cueId);
        current = count() - 1;
    }
    setCurrentIndex(current);
}

QString CuePicker::cueId() const
{
    return currentData().toString();
}
