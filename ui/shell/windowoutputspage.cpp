/*
 * Creates the outputs page for the engine and passes it the window.
 */
#include "ui/shell/window.h"

#include "ui/outputs/outputspage.h"

QWidget* Window::makeOutputsPage()
{
    return new OutputsPage(engine, this);
}
