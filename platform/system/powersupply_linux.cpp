/*
 * Decides between mains and battery by reading the type of each supply folder and then its online
 * or status file. A supply of type Mains that is online ends the search at once; other findings
 * are kept until the whole list has been seen.
 */
#include "platform/system/powersupply.h"

#include "platform/system/procfields.h"

#include <QDir>

namespace PowerSupply {

namespace {

QByteArray field(const QDir& supply, const QString& name)
{
    return ProcFields::readSmallFile(supply.filePath(name)).trimmed();
}

}

std::optional<bool> onMains(const QString& sysRoot)
{
    const QDir supplies(sysRoot + QStringLiteral("/class/power_supply"));
    const QStringList names = supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (names.isEmpty())
        return true;
    // Both stay empty until a supply tells something, so a lone battery whose status is Unknown
    // leads to no answer rather than to false.
    std::optional<bool> mains;
    std::optional<bool> charging;
    for (const QString& name : names) {
        const QDir supply(supplies.filePath(name));
        const QByteArray type = field(supply, QStringLiteral("type"));
        if (type == "Mains") {
            const QByteArray online = field(supply, QStringLiteral("online"));
            if (online == "1")
                return true;
            if (online == "0")
                mains = false;
        } else if (type == "Battery") {
            const QByteArray status = field(supply, QStringLiteral("status"));
            if (status == "Discharging")
                charging = false;
            else if (!status.isEmpty() && status != "Unknown")
                charging = true;
        }
    }
    // An adapter that says it is off wins; without one a battery that is not discharging is fed.
    if (mains)
        return mains;
    return charging;
}

}
