#pragma once

#include <QHash>
#include <QString>

// Interface language. Every user-visible text is written in German and passed through ui();
// English comes from the compiled text catalog.
namespace I18n {

// One catalog row's wording in both languages.
struct Wording
{
    QString german;
    QString english;
};

// The catalog: each row's German text, English text and older or internal wording, each a key
// to that row's pair; where a key occurs in several rows the later row wins. Loaded from the
// resource on first use and never changed afterwards; empty when the resource is unreadable.
const QHash<QString, Wording>& catalog();

// True when the interface language is English: the application property "testLanguage" when
// set, else "uiLanguage" when set, else the setting "language"; compared with "English".
bool english();

// The catalog pair of a German, English or older source text, in the interface language; a
// text outside the catalog comes back unchanged. A row that states a fact of another platform
// reads as this platform's wording of it (PlatformWording).
QString ui(const QString& text);

// Installs the German Qt base translation unless the interface is English, and removes it
// when it is; only one translator object is ever created.
void applyQtLanguage();

}

// Chooses between a German and an English literal by the interface language; for labels that
// are not in the catalog.
QString text(const QString& german, const QString& english);
