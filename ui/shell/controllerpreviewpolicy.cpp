/*
 * Combines an environment switch with an application property to decide about the preview.
 */
#include "ui/shell/controllerpreviewpolicy.h"

#include <QCoreApplication>
#include <QVariant>

bool controllerRasterPreviewAllowed()
{
    const char* variable = "LUMORIN_CONTROLLER_RASTER_PREVIEW";
    bool numeric = false;
    const int value = qEnvironmentVariableIntValue(variable, &numeric);
    // A variable that is set but not a number, such as "yes", refuses.
    const bool allowed = !qEnvironmentVariableIsSet(variable) || (numeric && value == 1);
    return allowed && QCoreApplication::instance() && QCoreApplication::instance()->property("gpuVideoEnabled").toBool();
}
