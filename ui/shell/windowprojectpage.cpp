#include "ui/shell/window.h"

#include "app/i18n.h"

QWidget* Window::makeProjectPage()
{
    return unavailablePage(text(QStringLiteral("Projekteinstellungen"), QStringLiteral("Project settings")));
}
