/*
 * Converts between a stored string and an audio device in both directions; valueOf makes the
 * string for each, so what the combo box holds is exactly what the later lookup compares.
 */
#include "ui/project/audiooutputchoice.h"

#include "app/i18n.h"

#include <QComboBox>
#include <QMediaDevices>

namespace {

QString valueOf(const QAudioDevice& device)
{
    return QString::fromLatin1(device.id().toHex());
}

}

void fillAudioOutputChoice(QComboBox& choice, const QString& storedValue)
{
    choice.clear();
    choice.addItem(I18n::ui(QStringLiteral("Standardgerät")), QString());
    for (const QAudioDevice& device : QMediaDevices::audioOutputs())
        choice.addItem(device.description(), valueOf(device));
    const auto exact = Qt::MatchExactly | Qt::MatchCaseSensitive;
    if (!storedValue.isEmpty() && choice.findData(storedValue, Qt::UserRole, exact) < 0)
        choice.addItem(I18n::ui(QStringLiteral("Gerät nicht verfügbar")), storedValue);
    // A non-empty stored value has an entry by now, while an empty one matches the first; the
    // lower bound keeps an entry selected if the search finds nothing.
    choice.setCurrentIndex(qMax(0, choice.findData(storedValue, Qt::UserRole, exact)));
}

QAudioDevice audioOutputOf(const QString& value)
{
    if (value.isEmpty())
        return QMediaDevices::defaultAudioOutput();
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
        if (valueOf(device) == value)
            return device;
    }
    return {};
}
