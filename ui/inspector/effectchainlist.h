#pragma once

#include <QListWidget>

// The effect chain's list: a press on empty space clears the selection and the current row, so
// the parameter pane hides.
class EffectChainList : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
