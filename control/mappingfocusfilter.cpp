/*
 * Ties input events on cell widgets back to a table position. watch() hooks up a cell widget with
 * its children, and eventFilter() then searches the grid for the cell that holds the touched
 * widget. No row number is stored, so removing rows cannot make one stale.
 */
#include "control/mappingfocusfilter.h"

#include <QEvent>
#include <QTableWidget>

MappingFocusFilter::MappingFocusFilter(QTableWidget* table)
    : QObject(table)
    , table(table)
{
}

void MappingFocusFilter::watch(QWidget* cellWidget)
{
    cellWidget->installEventFilter(this);
    // findChildren() returns the children that exist now; one created later is not watched.
    const QList<QWidget*> inner = cellWidget->findChildren<QWidget*>();
    for (QWidget* widget : inner)
        widget->installEventFilter(this);
}

bool MappingFocusFilter::eventFilter(QObject* watched, QEvent* event)
{
    const bool touched = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (touched && widget) {
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < table->columnCount(); ++column) {
                QWidget* cell = table->cellWidget(row, column);
                if (cell && (cell == widget || cell->isAncestorOf(widget)))
                    table->setCurrentCell(row, column);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
