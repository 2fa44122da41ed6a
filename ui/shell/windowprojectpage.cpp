#include "ui/shell/window.h"

#include "app/i18n.h"

QWidget* Window::makeProjectPage()
{
    return unavailablePage(I18n::ui(QStringLiteral("Projekteinstellungen")));
}
