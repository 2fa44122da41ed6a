#pragma once

#include <QList>
#include <QString>

// The machine's video controllers as the kernel's display subsystem lists them below `sysRoot`
// (class/drm/cardN). The name carries the bus ids and the kernel driver, since no vendor name
// list is at hand; the version is the driver module's where the module states one.
namespace VideoControllers {

struct Controller
{
    QString name;
    QString driverVersion;
};

// In card number order; empty when the system lists none.
QList<Controller> read(const QString& sysRoot = QStringLiteral("/sys"));

}
