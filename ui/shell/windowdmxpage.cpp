#include "ui/shell/window.h"

#include "app/i18n.h"

QWidget* Window::makeDmxPage()
{
    return unavailablePage(text(QStringLiteral("DMX-Marker"), QStringLiteral("DMX markers")));
}
