#pragma once

#include <QObject>

class QWidget;

// Lets the letter P reach a text, number or choice field of the main window as typed text
// instead of pausing the show: installed on the whole application, it accepts the shortcut
// override of a plain P while such a field (or a widget inside one) has the focus.
class CuePauseShortcut : public QObject
{
public:
    explicit CuePauseShortcut(QWidget* window);

    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* const window;
};
