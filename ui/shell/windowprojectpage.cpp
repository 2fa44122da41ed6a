/*
 * Builds the project settings page on the engine, anew per call.
 */
#include "ui/shell/window.h"

#include "ui/project/projectsettingspage.h"

QWidget* Window::makeProjectPage()
{
    return new ProjectSettingsPage(engine);
}
