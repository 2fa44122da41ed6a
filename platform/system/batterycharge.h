#pragma once

#include <QString>

// The charge of the machine's first battery in percent, from the power supplies the system lists
// below `sysRoot` (class/power_supply); -1 when there is no battery or it does not tell.
namespace BatteryCharge {

int percent(const QString& sysRoot = QStringLiteral("/sys"));

}
