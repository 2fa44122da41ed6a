/*
 * Walks the power supplies in name order and lets the first battery decide the result.
 */
#include "platform/system/batterycharge.h"

#include "platform/system/procfields.h"

#include <QDir>

namespace BatteryCharge {

int percent(const QString& sysRoot)
{
    const QDir supplies(sysRoot + QStringLiteral("/class/power_supply"));
    for (const QString& name : supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir supply(supplies.filePath(name));
        if (ProcFields::readSmallFile(supply.filePath(QStringLiteral("type"))).trimmed() != "Battery")
            continue;
        bool ok = false;
        const int capacity = ProcFields::readSmallFile(supply.filePath(QStringLiteral("capacity"))).trimmed().toInt(&ok);
        // A reading that is no number or lies outside 0 to 100 gives -1 at once, without trying a
        // later battery.
        return ok && capacity >= 0 && capacity <= 100 ? capacity : -1;
    }
    return -1;
}

}
