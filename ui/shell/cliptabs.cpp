/*
 * Sizes the tab widget by its collapsed state and puts pages into scroll areas as they are added.
 */
#include "ui/shell/cliptabs.h"

#include <QScrollArea>
#include <QTabBar>

ClipTabs::ClipTabs(QWidget* parent)
    : QTabWidget(parent)
{
}

// Hides the QTabWidget method, which is not virtual: a call through a QTabWidget pointer would
// skip the wrapping.
int ClipTabs::addTab(QWidget* page, const QString& title)
{
    auto* area = qobject_cast<QScrollArea*>(page);
    if (!area) {
        area = new QScrollArea;
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidget(page);
    }
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return QTabWidget::addTab(area, title);
}

int ClipTabs::barHeight() const
{
    return qMax(42, tabBar()->sizeHint().height());
}

QSize ClipTabs::sizeHint() const
{
    return collapsed ? QSize(600, barHeight()) : QSize(600, 230);
}

QSize ClipTabs::minimumSizeHint() const
{
    return QSize(100, barHeight());
}
