/*
 * Item presses keep the base class's selection handling; other presses are consumed here without
 * reaching it.
 */
#include "ui/inspector/effectchainlist.h"

#include <QMouseEvent>

void EffectChainList::mousePressEvent(QMouseEvent* event)
{
    if (itemAt(event->position().toPoint())) {
        QListWidget::mousePressEvent(event);
        return;
    }
    clearSelection();
    setCurrentRow(-1);
    event->accept();
}
