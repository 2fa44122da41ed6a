/*
 * Gives the whole application its dark look in two layers: Qt's Fusion style draws the controls,
 * and one constant style sheet recolours and resizes them. apply() takes the text from
 * application() and hands it to the QApplication, which uses it for existing widgets and for those
 * created later. Many rules find their widgets by object name, so renaming such a widget silently
 * drops its special look.
 */
#include "app/stylesheet.h"

#include <QApplication>
#include <QStyleFactory>

namespace StyleSheet {

// Returns the same text on each call. States such as :checked and :disabled are matched by Qt, so
// a state change needs no new sheet. Where rules conflict, the more specific selector wins, and
// among equals the later one: a plain checked button under the pointer takes its background
// #1a4651 from :checked, which stands after :hover, but keeps the #47d9e5 border that only :hover
// sets.
QString application()
{
    // An object name outranks a state, so Go and OutlineAccent need their own :disabled selectors:
    // without them a disabled Go button would keep its #29d3df background. QLabel is transparent
    // because the QWidget rule would otherwise paint a dark box behind text on the lighter panels.
    // The transparent 2px border of a tab reserves room for the selected tab's line. Negative
    // margins let slider handles overhang the groove: 6px plus 8px on either side gives 22px. The
    // raw string ends at the first closing parenthesis followed directly by a double quote, so no
    // rule may contain that pair.
    return QStringLiteral(R"(
QWidget { background: #0c111b; color: #e2e9f4; font: 13px "Segoe UI"; }
QLabel { background: transparent; }
QFrame#TitleStrip { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #101621, stop:1 #38204f); }
QFrame#Footer { background: #101621; border-bottom: 1px solid #273043; }
QFrame#Sidebar { background: #101722; border-right: 1px solid #252e40; }
QFrame#Inspector { background: #101722; border-right: 1px solid #252e40; border-left: 1px solid #252e40; }
QFrame#ClipPanel, QFrame#MasterPanel, QFrame#PlayerCard { background: #121b29; border: 1px solid #29364a; border-radius: 7px; }
QFrame#DetailRow { border-bottom: 1px solid #263044; }
QLabel#Muted { color: #8795ab; font-size: 11px; }
QLabel#Eyebrow { color: #899ab2; font-size: 10px; font-weight: 600; }
QLabel#Heading { font-size: 23px; font-weight: 600; }
QLabel#Accent { color: #43dbe6; }
QLabel#Timecode { font: 25px "Consolas"; color: #f0f5fc; }
QPushButton#NavButton { text-align: left; background: transparent; border: none; padding: 13px 9px; }
QPushButton#NavButton:checked { color: #5be3ed; background: #183543; border-left: 3px solid #3ad5e3; }
QPushButton#Go { background: #29d3df; color: #071b23; font-weight: bold; }
QPushButton#OutlineAccent { border-color: #2d8c99; color: #6ae5eb; }
QSplitter#CueSettingsSplitter::handle:vertical { background: #26374b; border-top: 1px solid #445d76; border-bottom: 1px solid #111b29; }
QSplitter#CueSettingsSplitter::handle:vertical:hover { background: #36b7c7; }
QRadioButton::indicator { width: 16px; height: 16px; border-radius: 8px; border: 2px solid #ffffff; background: #101722; }
QRadioButton::indicator:checked { background: #35d4df; border: 3px solid #ffffff; }
QRadioButton::indicator:hover { border-color: #64ecf5; }
QRadioButton::indicator:disabled { background: #273345; border-color: #8d98a7; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid #ffffff; background: #101722; }
QCheckBox::indicator:checked { background: #35d4df; border: 2px solid #ffffff; }
QPushButton { background: #182334; border: 1px solid #2b394e; border-radius: 5px; padding: 8px 10px; }
QPushButton:hover { border-color: #47d9e5; background: #203146; }
QPushButton:checked { color: #6de6ee; background: #1a4651; }
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { background: #101a29; border: 1px solid #314057; border-radius: 4px; padding: 7px; }
QTableWidget, QListWidget, QTreeView { background: #101722; border: 1px solid #273448; border-radius: 5px; selection-background-color: #19424f; selection-color: #c5f7fa; outline: 0; }
QTableWidget::item { padding: 10px; border-bottom: 1px solid #1f2b3c; }
QHeaderView::section { background: #151f2e; color: #8ea0b8; border: none; border-bottom: 1px solid #2a374a; padding: 12px 7px; font-size: 10px; font-weight: 600; }
QTabWidget::pane { border-top: 1px solid #2a374a; background: #0c121d; }
QTabBar::tab { background: #121b29; color: #8c9db5; padding: 12px 7px; font-size: 11px; border-bottom: 2px solid transparent; }
QTabBar::scroller { width: 52px; }
QTabBar QToolButton { background: #182334; border: 1px solid #3c5068; border-radius: 3px; }
QTabBar QToolButton:hover { border-color: #47d9e5; }
QTabBar QToolButton:disabled { background: #101722; border-color: #222c3b; }
QTabBar::tab:selected { color: #66e4eb; border-bottom: 2px solid #3ed9e5; }
QGroupBox { border: 1px solid #2a374a; border-radius: 6px; margin-top: 14px; padding: 18px; }
QGroupBox::title { subcontrol-origin: margin; left: 14px; color: #69d9e3; }
QMenuBar { background: #0e1520; padding: 3px 14px; border-bottom: 1px solid #263044; }
QMenuBar::item { padding: 5px 10px; }
QMenuBar::item:selected, QMenu::item:selected { background: #20434f; }
QSlider::groove:vertical { background: #060c15; width: 6px; }
QSlider::sub-page:vertical { background: #253348; }
QSlider::add-page:vertical { background: #27aebe; }
QSlider::handle:vertical { background: #c7edf1; border: 1px solid #45dbe7; height: 12px; margin: 0 -8px; }
QSlider::groove:horizontal { background: #29364a; height: 4px; }
QSlider::sub-page:horizontal { background: #38c4d2; }
QSlider::handle:horizontal { background: #bceef0; width: 9px; margin: -3px 0; }
QWidget:disabled { color: #5b687c; }
QPushButton:disabled, QPushButton#Go:disabled, QPushButton#OutlineAccent:disabled { color: #536176; background: #121a27; border-color: #222c3b; }
QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled { color: #5b687c; background: #0e1521; border-color: #222c3b; }
QMenuBar::item:disabled, QMenu::item:disabled { color: #5b687c; }
QTabBar::tab:disabled { color: #4f5c70; }
QTabBar::tab:selected:disabled { color: #4f6a73; border-bottom-color: #2c4a52; }
QCheckBox::indicator:disabled { background: #273345; border-color: #8d98a7; }
QSlider::handle:horizontal:disabled, QSlider::handle:vertical:disabled { background: #5b687c; border-color: #3b475a; }
QSlider::sub-page:horizontal:disabled, QSlider::add-page:vertical:disabled { background: #2b4450; }
)");
}

// Needs an existing QApplication, since qApp is used as one. A second call replaces the style and
// the sheet instead of adding to them.
void apply()
{
    // Fusion is built into Qt Widgets, so the base does not depend on the platform's own style.
    // The application takes ownership of the created style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    qApp->setStyleSheet(application());
}

}
