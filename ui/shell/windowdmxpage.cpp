#include "ui/shell/window.h"

#include "app/i18n.h"

QWidget* Window::makeDmxPage()
{
    return unavailablePage(I18n::ui(QStringLiteral("DMX-Marker")));
}
