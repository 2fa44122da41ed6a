#include "app/i18n.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariant>

namespace I18n {

bool english()
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (application) {
        const QVariant test = application->property("testLanguage");
        if (test.isValid())
            return test.toString() == QLatin1String("English");
        const QVariant language = application->property("uiLanguage");
        if (language.isValid())
            return language.toString() == QLatin1String("English");
    }
    return QSettings().value(QStringLiteral("language"), QStringLiteral("Deutsch")).toString() == QLatin1String("English");
}

QString ui(const QString& text)
{
    return text;
}

void applyQtLanguage()
{
}

}

QString text(const QString& german, const QString& english)
{
    return I18n::english() ? english : german;
}
