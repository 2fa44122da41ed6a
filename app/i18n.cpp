/*
 * Translates interface texts through one hash and keeps Qt's own translator in step with the
 * chosen language. ui() finds a text's pair in catalog(), passes it through PlatformWording and
 * picks a side by english(). The language is looked up anew on each call, so ui() follows a change
 * at once, while Qt's texts change only when applyQtLanguage() is called again.
 */
#include "app/i18n.h"

#include "platform/texts/platformwording.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTranslator>
#include <QVariant>

namespace I18n {

namespace {

const QString catalogResource = QStringLiteral(":/i18n/catalog.json");
const QString qtGermanResource = QStringLiteral(":/i18n/qtbase_de.qm");
const QString qtGermanName = QStringLiteral("LumorinQtGerman");

QHash<QString, Wording> loadCatalog()
{
    QHash<QString, Wording> messages;
    QFile file(catalogResource);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    const QJsonArray rows = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        const Wording wording{row.value(QStringLiteral("de")).toString(), row.value(QStringLiteral("en")).toString()};
        // A row with de "Ende", en "End" and source "Schluss" becomes three keys to the same pair,
        // so ui() accepts a text in either language.
        messages.insert(wording.german, wording);
        messages.insert(wording.english, wording);
        if (row.contains(QStringLiteral("source")))
            messages.insert(row.value(QStringLiteral("source")).toString(), wording);
    }
    return messages;
}

}

const QHash<QString, Wording>& catalog()
{
    // Initialised once on the first call, even if several threads make it together; the returned
    // reference stays valid until the program's static objects are destroyed.
    static const QHash<QString, Wording> messages = loadCatalog();
    return messages;
}

bool english()
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (application) {
        // A valid property decides alone: "testLanguage" set to "Deutsch" gives German even when
        // "uiLanguage" says "English".
        const QVariant test = application->property("testLanguage");
        if (test.isValid())
            return test.toString() == QLatin1String("English");
        const QVariant language = application->property("uiLanguage");
        if (language.isValid())
            return language.toString() == QLatin1String("English");
    }
    // Reached without an application object or when neither property is set; a missing setting
    // counts as "Deutsch".
    return QSettings().value(QStringLiteral("language"), QStringLiteral("Deutsch")).toString() == QLatin1String("English");
}

QString ui(const QString& text)
{
    const QHash<QString, Wording>& messages = catalog();
    const auto found = messages.constFind(text);
    if (found == messages.constEnd())
        return text;
    const Wording wording = PlatformWording::shown(*found);
    return english() ? wording.english : wording.german;
}

void applyQtLanguage()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    // The translator is found again by its object name among the application's children, which
    // also means the application owns and deletes it.
    QTranslator* german = application->findChild<QTranslator*>(qtGermanName);
    if (!german) {
        german = new QTranslator(application);
        german->setObjectName(qtGermanName);
        // A missing translation leaves Qt's own texts English; nothing else depends on it.
        (void)german->load(qtGermanResource);
    }
    // Removed first in every case, so that repeated calls in German do not install the same
    // translator twice.
    QCoreApplication::removeTranslator(german);
    if (!english())
        QCoreApplication::installTranslator(german);
}

}

QString text(const QString& german, const QString& english)
{
    return I18n::english() ? english : german;
}
