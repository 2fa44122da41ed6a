#pragma once

#include <QString>

// Interface language. Every user-visible text is written in German and passed through ui();
// English comes from the compiled text catalog.
namespace I18n {

// True when the interface language is English: the application property "testLanguage" when
// set, else "uiLanguage" when set, else the setting "language"; compared with "English".
bool english();

// The catalog pair of a German, English or older source text, in the interface language; a
// text outside the catalog comes back unchanged.
QString ui(const QString& text);

// Installs the German Qt base translation unless the interface is English.
void applyQtLanguage();

}

// Chooses between a German and an English literal by the interface language.
QString text(const QString& german, const QString& english);
