#include "ui/shell/window.h"

#include "app/i18n.h"

QWidget* Window::makeOutputsPage()
{
    return unavailablePage(QStringLiteral("Screens / Outputs"));
}
