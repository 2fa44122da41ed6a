/*
 * Names a physical screen by a text and finds it again by building that text anew for the
 * connected screens and comparing. Both directions share identityText, so a change to its format
 * makes identities saved earlier match nothing. The topology report uses the same text as its id.
 */
#include "video/displayidentity.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace DisplayIdentity {

QString identityText(const QString& name, const QString& manufacturer, const QString& model, const QString& serial)
{
    // With a serial number the name is left out, so a changed name keeps the identity; without one
    // the name is what separates two screens of the same model.
    if (!serial.isEmpty())
        return manufacturer + QLatin1Char('|') + model + QLatin1Char('|') + serial;
    return name + QLatin1Char('|') + manufacturer + QLatin1Char('|') + model;
}

int devicePixels(int logical, double ratio)
{
    // 1707 at ratio 1.5 is 2560.5 and gives 2561.
    return int(std::round(double(logical) * ratio));
}

}

QString monitorIdentity(QScreen* screen)
{
    if (!screen)
        return {};
    return DisplayIdentity::identityText(screen->name(), screen->manufacturer(), screen->model(), screen->serialNumber());
}

QScreen* resolveMonitor(const QString& identity)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        // A real screen's text holds at least its two separators, so an empty identity matches
        // none.
        if (monitorIdentity(screen) == identity)
            return screen;
    }
    return nullptr;
}

QJsonArray displayTopology()
{
    QJsonArray topology;
    QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect geometry = screen->geometry();
        const double ratio = screen->devicePixelRatio();
        QJsonObject entry;
        entry.insert(QStringLiteral("id"), monitorIdentity(screen));
        entry.insert(QStringLiteral("name"), screen->name());
        entry.insert(QStringLiteral("primary"), screen == primary);
        // Only width and height are scaled to device pixels: 1280 at ratio 1.5 reports width 1920
        // but desktopWidth 1280.
        entry.insert(QStringLiteral("width"), DisplayIdentity::devicePixels(geometry.width(), ratio));
        entry.insert(QStringLiteral("height"), DisplayIdentity::devicePixels(geometry.height(), ratio));
        entry.insert(QStringLiteral("desktopX"), geometry.x());
        entry.insert(QStringLiteral("desktopY"), geometry.y());
        entry.insert(QStringLiteral("desktopWidth"), geometry.width());
        entry.insert(QStringLiteral("desktopHeight"), geometry.height());
        entry.insert(QStringLiteral("devicePixelRatio"), ratio);
        entry.insert(QStringLiteral("refreshHz"), screen->refreshRate());
        topology.append(entry);
    }
    return topology;
}
