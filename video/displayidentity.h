#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class QScreen;

// Monitor outputs are bound to physical screens, not to positions or indices, so an output keeps
// its screen when screens are rearranged, reconnected or renumbered. GUI thread; nothing cached.

// "manufacturer|model|serial", or "name|manufacturer|model" when the serial number is empty.
QString monitorIdentity(QScreen* screen);
// The first screen in the application's list with exactly this identity; null when none.
QScreen* resolveMonitor(const QString& identity);
// One entry per screen for the measurement reports.
QJsonArray displayTopology();

namespace DisplayIdentity {

// The identity text from a screen's reported properties.
QString identityText(const QString& name, const QString& manufacturer, const QString& model, const QString& serial);
// Device pixels of a logical length, halves rounded away from zero.
int devicePixels(int logical, double ratio);

}
