#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The output routes a profile run drives: the attached screens and the engine's output inventory
// become one route per output the machine really has, the format sweep over every supported
// raster, rate and audio layout, and the routes that drive several outputs at once. Each route
// carries output records in the show program's own format, so a real-GUI engine run plays them as
// a show would. Pure functions of their JSON inputs; what a machine lacks is recorded with its
// kind and reason, never planned.
namespace BenchmarkMatrix {

struct Route
{
    QString name; // becomes part of the case name
    QJsonObject output; // the primary output record
    QJsonArray extraOutputs; // further records driven at the same time; empty for a single route
};

// One route per screen (in the given order), one NDI route when the runtime is there, one
// Blackmagic route per device with a usable mode. Whatever is missing is appended to
// `unavailable` as {"kind", "reason"} (and "device" for a device without a usable mode).
QList<Route> paths(const QJsonArray& screens, const QJsonObject& inventory, QJsonArray& unavailable);

// The format sweep: the monitor routes unchanged, 54 NDI formats when an NDI route is among
// `routes` (and the 8K one with large memory), and every usable mode of every device of the
// inventory at each of its audio layouts.
QList<Route> modes(const QList<Route>& routes, const QJsonObject& inventory, bool largeMemory);

// Every pair of routes, an NDI output leading its pair, and one route with all of them when
// there are 3 to 16.
QList<Route> combinations(const QList<Route>& routes);

// A Blackmagic mode the engine can drive: progressive, above 0 and at most 60.01 frames per
// second, at most 7680 x 4320.
bool usableMode(const QJsonObject& mode);

// 0 when the three functions give the expected counts on fixed fixtures, else 41..44.
int selfTest();

}
