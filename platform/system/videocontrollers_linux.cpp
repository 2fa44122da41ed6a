/*
 * Lists the display cards by scanning class/drm below the given root, keeping the entries named
 * card plus digits and ordering them by number. Each card is then described from its device
 * directory: bus ids, the driver link's target and that driver's module version.
 */
#include "platform/system/videocontrollers.h"

#include "platform/system/procfields.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace VideoControllers {

namespace {

QString field(const QDir& device, const QString& name)
{
    return QString::fromUtf8(ProcFields::readSmallFile(device.filePath(name)).trimmed());
}

// "0x8086" as the bus lists it, shown as "8086".
QString busId(const QString& text)
{
    return text.startsWith(QLatin1String("0x")) ? text.mid(2) : text;
}

Controller controller(const QString& sysRoot, const QDir& card)
{
    const QDir device(card.filePath(QStringLiteral("device")));
    // The last part of the link's target is the driver: ".../drivers/i915" gives "i915". Without a
    // link it is empty, which drops both the suffix and the version below.
    const QString driver = QFileInfo(device.filePath(QStringLiteral("driver"))).symLinkTarget().section(QLatin1Char('/'), -1);
    const QString vendor = busId(field(device, QStringLiteral("vendor")));
    const QString model = busId(field(device, QStringLiteral("device")));
    // Ids 0x8086 and 0x1234 with driver i915 give "8086:1234 (i915)"; without a vendor id the
    // directory name, such as "card0", stands in.
    QString name = vendor.isEmpty() ? card.dirName() : QStringLiteral("%1:%2").arg(vendor, model);
    if (!driver.isEmpty())
        name += QStringLiteral(" (%1)").arg(driver);
    const QString version = driver.isEmpty() ? QString() : field(QDir(sysRoot + QStringLiteral("/module/") + driver),
                                                                 QStringLiteral("version"));
    return { name, version };
}

}

QList<Controller> read(const QString& sysRoot)
{
    // Cards only; their connectors ("card0-HDMI-A-1") and render nodes are not controllers.
    static const QRegularExpression cardName(QStringLiteral("^card(\\d+)$"));
    const QDir drm(sysRoot + QStringLiteral("/class/drm"));
    QList<std::pair<int, QString>> cards;
    for (const QString& entry : drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = cardName.match(entry);
        if (match.hasMatch())
            cards.append({ match.captured(1).toInt(), entry });
    }
    // Pairs compare by number first, so card2 comes before card10; by name it would come after.
    std::sort(cards.begin(), cards.end());
    QList<Controller> controllers;
    for (const auto& card : cards)
        controllers << controller(sysRoot, QDir(drm.filePath(card.second)));
    return controllers;
}

}
