#pragma once

#include <QObject>

class QTableWidget;

// Makes the row of a table's cell widget the current row when that widget (or one inside it)
// is clicked or takes the focus, so "remove" acts on the row the user last touched even though
// cell widgets do not select their row by themselves. Never consumes an event.
class MappingFocusFilter : public QObject
{
public:
    explicit MappingFocusFilter(QTableWidget* table);

    // Installs the filter on a cell widget and every widget inside it.
    void watch(QWidget* cellWidget);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableWidget* const table;
};
