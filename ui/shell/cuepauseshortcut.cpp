/*
 * Claims an unmodified P during Qt's shortcut override phase when the focus is in an editing
 * field, so the key arrives there as a normal key press and the pause shortcut does not fire.
 */
#include "ui/shell/cuepauseshortcut.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

bool takesTypedText(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
        || qobject_cast<const QComboBox*>(widget);
}

}

CuePauseShortcut::CuePauseShortcut(QWidget* window)
    : QObject(window)
    , window(window)
{
}

bool CuePauseShortcut::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_P || key->modifiers() != Qt::NoModifier)
        return false;
    QWidget* focus = QApplication::focusWidget();
    // A dialog is a window of its own, and isAncestorOf does not reach across windows, so a P
    // typed there is left alone.
    if (!focus || (focus != window && !window->isAncestorOf(focus)))
        return false;
    for (QWidget* widget = focus; widget && widget != window; widget = widget->parentWidget()) {
        if (takesTypedText(widget)) {
            event->accept();
            return true;
        }
    }
    return false;
}
