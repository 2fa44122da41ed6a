#pragma once

#include <QString>

class QWidget;

// Switching the interface language of widgets that are already built. Every user-visible text
// of the program comes from the text catalog, so a text that reads as a catalog row (in either
// language, or in this platform's wording of it) is replaced by that row in the current
// interface language; any other text (names of cues, devices, files) stays as it is.
namespace InterfaceLanguage {

// Relabels the widget and everything in it: texts, titles, tips, place-holders, list entries,
// tab and header texts, and the texts of its actions and menus.
void relabel(QWidget& root);

}
