#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The machine a run measured: processor, memory, power, system, screens and video controllers,
// read once when the run starts. The /proc and /sys roots are parameters so that tests can read
// fixture trees.
namespace SystemInformation {

struct Roots
{
    QString proc = QStringLiteral("/proc");
    QString sys = QStringLiteral("/sys");
};

// `outputInventory`: the outputs detected so far, recorded beside the screens.
QJsonObject read(const QJsonObject& outputInventory, const Roots& roots = {});

// One object per attached screen in the system's order, sizes in device pixels.
QJsonArray displays();

}
