/*
 * Supplies the workspace's DMX page; the stack becomes its parent.
 */
#include "ui/shell/window.h"

#include "ui/project/dmxpresetspage.h"

QWidget* Window::makeDmxPage()
{
    return new DmxPresetsPage(engine);
}
