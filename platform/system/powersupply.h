#pragma once

#include <QString>

#include <optional>

// Whether the machine runs on mains power, from the power supplies the system lists below
// `sysRoot` (class/power_supply). A machine that lists no supply at all is a desktop on
// mains; nothing when supplies are listed but none tells.
namespace PowerSupply {

std::optional<bool> onMains(const QString& sysRoot = QStringLiteral("/sys"));

}
