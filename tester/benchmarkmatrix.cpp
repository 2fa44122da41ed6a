/*
 * Turns the machine's screens and output inventory into lists of routes. paths() comes first: it
 * gives one route per real output and notes what is missing. Its result feeds modes(), which keeps
 * the monitor routes and spreads NDI and the inventory's devices over formats, and combinations(),
 * which joins routes through together(). The kind text inside an output record is what the later
 * steps sort routes by, so the record builders and kindOf() must agree on it. No state is kept
 * between calls.
 */
#include "tester/benchmarkmatrix.h"

#include <algorithm>
#include <cmath>

namespace BenchmarkMatrix {

namespace {

const QString monitorKind = QStringLiteral("Monitor");
const QString ndiKind = QStringLiteral("NDI");
// Output records carry this kind, while route names and the unavailable records say Blackmagic.
const QString deckLinkKind = QStringLiteral("DeckLink");

struct Size
{
    int width;
    int height;
};
const Size sweepSizes[] = { { 1280, 720 }, { 1920, 1080 }, { 3840, 2160 } };
const char* const ndiRates[] = { "25", "29.97", "30", "50", "59.94", "60" };
const int ndiAudioCounts[] = { 0, 2, 8 };

constexpr double maximumModeFps = 60.01;
constexpr int maximumModeWidth = 7680;
constexpr int maximumModeHeight = 4320;
// Past this many routes the route that drives them all is left out: it would not be a case a
// machine can carry, and the pairs already cover every output.
constexpr int allRoutesMaximum = 16;
// With two routes their single pair already drives them all.
constexpr int allRoutesMinimum = 3;

QString kindOf(const Route& route)
{
    return route.output.value(QStringLiteral("kind")).toString();
}

// The rate of a mode as the inventory writes it ("25.000"); 0 when it is no number.
double modeFps(const QJsonObject& mode)
{
    bool ok = false;
    // Only text counts: a rate stored as a JSON number reads as an empty string, gives 0 and so
    // fails usableMode().
    const double fps = mode.value(QStringLiteral("fps")).toString().toDouble(&ok);
    return ok ? fps : 0.0;
}

int deviceChannels(const QJsonObject& device)
{
    // Stereo is assumed when the inventory gives no number.
    return device.value(QStringLiteral("maxAudioChannels")).toInt(2);
}

QJsonObject unavailableRecord(const QString& kind, const QString& reason)
{
    return { { QStringLiteral("kind"), kind }, { QStringLiteral("reason"), reason } };
}

QJsonObject monitorOutput(const QJsonObject& screen)
{
    // The refresh rate becomes text with three decimals, 60 giving 60.000, which is the form
    // modeFps() reads from a device mode.
    return { { QStringLiteral("kind"), monitorKind },
             { QStringLiteral("monitorId"), screen.value(QStringLiteral("id")).toString() },
             { QStringLiteral("width"), screen.value(QStringLiteral("width")).toInt() },
             { QStringLiteral("height"), screen.value(QStringLiteral("height")).toInt() },
             { QStringLiteral("fps"), QString::number(screen.value(QStringLiteral("refreshHz")).toDouble(), 'f', 3) },
             { QStringLiteral("audioChannels"), 8 },
             { QStringLiteral("embeddedAudio"), false } };
}

QJsonObject ndiOutput(int width, int height, const QString& fps, bool embeddedAudio, int audioChannels)
{
    return { { QStringLiteral("kind"), ndiKind },
             { QStringLiteral("width"), width },
             { QStringLiteral("height"), height },
             { QStringLiteral("fps"), fps },
             { QStringLiteral("embeddedAudio"), embeddedAudio },
             { QStringLiteral("audioChannels"), audioChannels } };
}

// The mode record as the inventory has it, made into a DeckLink output record of the device.
QJsonObject deckLinkOutput(const QJsonObject& device, const QJsonObject& mode, bool embeddedAudio, int audioChannels)
{
    // Starting from the mode keeps its size and rate fields; the inserts come afterwards and win
    // over fields of the same name. The mode's own id stays in the record and is repeated as
    // modeId.
    QJsonObject output = mode;
    output.insert(QStringLiteral("kind"), deckLinkKind);
    output.insert(QStringLiteral("deviceId"), device.value(QStringLiteral("id")));
    output.insert(QStringLiteral("modeId"), mode.value(QStringLiteral("id")));
    output.insert(QStringLiteral("embeddedAudio"), embeddedAudio);
    output.insert(QStringLiteral("audioChannels"), audioChannels);
    return output;
}

QJsonArray devicesOf(const QJsonObject& inventory)
{
    return inventory.value(QStringLiteral("blackmagic")).toArray();
}

// The first usable mode, replaced by each later usable 1920-wide 25p mode: a device that offers
// HD at 25 frames is measured there, the rate shows are mostly played at.
QJsonObject chosenMode(const QJsonObject& device)
{
    QJsonObject choice;
    for (const QJsonValue& value : device.value(QStringLiteral("modes")).toArray()) {
        const QJsonObject mode = value.toObject();
        if (!usableMode(mode))
            continue;
        const bool hd25 = mode.value(QStringLiteral("width")).toInt() == 1920 && std::abs(modeFps(mode) - 25.0) < 0.01;
        // With 1280x720p50, 1920x1080p25 and 1920x1080p50 in that order, the first is taken
        // because the choice is still empty, the second replaces it and the third is passed over.
        // A choice that stays empty tells appendDeviceRoutes() that the device has no usable mode.
        if (choice.isEmpty() || hd25)
            choice = mode;
    }
    return choice;
}

void appendMonitorRoutes(QList<Route>& routes, const QJsonArray& screens, QJsonArray& unavailable)
{
    for (const QJsonValue& value : screens) {
        const QJsonObject screen = value.toObject();
        routes.append({ QStringLiteral("Monitor / ") + screen.value(QStringLiteral("name")).toString(), monitorOutput(screen),
                        {} });
    }
    if (screens.isEmpty())
        unavailable.append(unavailableRecord(monitorKind, QStringLiteral("No attached desktop screen")));
}

void appendDeviceRoutes(QList<Route>& routes, const QJsonObject& inventory, QJsonArray& unavailable)
{
    const QJsonArray devices = devicesOf(inventory);
    if (devices.isEmpty())
        unavailable.append(
            unavailableRecord(QStringLiteral("Blackmagic"), QStringLiteral("No output device / driver detected")));
    for (const QJsonValue& value : devices) {
        const QJsonObject device = value.toObject();
        const QString name = device.value(QStringLiteral("name")).toString();
        const QJsonObject mode = chosenMode(device);
        if (mode.isEmpty()) {
            QJsonObject record = unavailableRecord(QStringLiteral("Blackmagic"),
                                                   QStringLiteral("No supported progressive mode at <=60 fps"));
            record.insert(QStringLiteral("device"), name);
            unavailable.append(record);
            // Only this device is given up; the ones after it still get their routes.
            continue;
        }
        // Just two layouts are planned: 16 channels are driven as 8, and 6 as 2.
        const int channels = deviceChannels(device) >= 8 ? 8 : 2;
        routes.append({ QStringLiteral("Blackmagic / ") + name, deckLinkOutput(device, mode, true, channels), {} });
    }
}

// 3 sizes x 6 rates x 3 audio layouts give 54 routes. selfTest() counts them, so a new entry in
// one of the tables changes its expected number too.
void appendNdiSweep(QList<Route>& sweep, bool largeMemory)
{
    for (const Size& size : sweepSizes) {
        for (const char* rate : ndiRates) {
            for (int audio : ndiAudioCounts) {
                const QString fps = QString::fromLatin1(rate);
                const QString name =
                    QStringLiteral("NDI / %1x%2p%3 / audio %4").arg(size.width).arg(size.height).arg(fps).arg(audio);
                // With audio off the record still says 2 channels, and embeddedAudio alone tells
                // it from stereo: 0 gives false and 2, 2 gives true and 2, 8 gives true and 8.
                sweep.append({ name, ndiOutput(size.width, size.height, fps, audio > 0, audio == 8 ? 8 : 2), {} });
            }
        }
    }
    if (largeMemory) {
        sweep.append({ QStringLiteral("NDI / 7680x4320p25 experimental"), ndiOutput(7680, 4320, QStringLiteral("25"), true, 8),
                       {} });
    }
}

QString audioSuffix(int audio)
{
    switch (audio) {
    case 0:
        return QStringLiteral(" / audio off");
    case 2:
        return QStringLiteral(" / stereo");
    default:
        return QStringLiteral(" / 7.1");
    }
}

// Works from the inventory and not from the routes, since paths() keeps just one mode per device.
// A device without a usable mode adds nothing here; paths() is where it is recorded.
void appendDeviceSweep(QList<Route>& sweep, const QJsonObject& inventory)
{
    for (const QJsonValue& deviceValue : devicesOf(inventory)) {
        const QJsonObject device = deviceValue.toObject();
        QList<int> audioCounts { 0, 2 };
        // A device with 16 channels gets three routes per usable mode, one with 2 channels gets
        // two.
        if (deviceChannels(device) >= 8)
            audioCounts << 8;
        const QString prefix =
            QStringLiteral("Blackmagic / ") + device.value(QStringLiteral("name")).toString() + QStringLiteral(" / ");
        for (const QJsonValue& modeValue : device.value(QStringLiteral("modes")).toArray()) {
            const QJsonObject mode = modeValue.toObject();
            if (!usableMode(mode))
                continue;
            for (int audio : audioCounts) {
                sweep.append({ prefix + mode.value(QStringLiteral("name")).toString() + audioSuffix(audio),
                               deckLinkOutput(device, mode, audio > 0, std::max(audio, 2)), {} });
            }
        }
    }
}

// The others add only their primary records; extra outputs they may hold are not carried over. The
// records are copied into the new route, so the pointers have to stay valid for the call alone.
Route together(const QString& name, const Route& primary, const QList<const Route*>& others)
{
    Route route { name, primary.output, primary.extraOutputs };
    for (const Route* other : others)
        route.extraOutputs.append(other->output);
    return route;
}

// The route that leads the "all outputs" case: the last NDI route, else the first route.
qsizetype primaryIndex(const QList<Route>& routes)
{
    for (qsizetype at = routes.size() - 1; at >= 0; --at) {
        if (kindOf(routes.at(at)) == ndiKind)
            return at;
    }
    // A valid index only when the list is not empty; combinations() asks with at least three
    // routes.
    return 0;
}

} // namespace

bool usableMode(const QJsonObject& mode)
{
    // modeFps() gives 0 for an unreadable rate, so the test for more than 0 also drops those
    // modes. The upper limits themselves still pass, and a mode without a progressive flag does
    // not.
    const double fps = modeFps(mode);
    return mode.value(QStringLiteral("progressive")).toBool() && fps > 0 && fps <= maximumModeFps
        && mode.value(QStringLiteral("width")).toInt() <= maximumModeWidth
        && mode.value(QStringLiteral("height")).toInt() <= maximumModeHeight;
}

QList<Route> paths(const QJsonArray& screens, const QJsonObject& inventory, QJsonArray& unavailable)
{
    // The order is monitors, NDI, then devices. combinations() forms its pairs by position, so
    // changing it changes the names and the order of the cases.
    QList<Route> routes;
    appendMonitorRoutes(routes, screens, unavailable);
    if (inventory.value(QStringLiteral("ndiRuntime")).toBool())
        routes.append({ ndiKind, ndiOutput(1920, 1080, QStringLiteral("50"), true, 8), {} });
    else
        unavailable.append(unavailableRecord(ndiKind, QStringLiteral("NDI runtime unavailable or probe failed")));
    appendDeviceRoutes(routes, inventory, unavailable);
    return routes;
}

QList<Route> modes(const QList<Route>& routes, const QJsonObject& inventory, bool largeMemory)
{
    QList<Route> sweep;
    bool ndi = false;
    for (const Route& route : routes) {
        if (kindOf(route) == monitorKind)
            sweep.append(route);
        // Just noted, not appended: the sweep stands in for the NDI route of paths() and holds its
        // 1920x1080p50 format with 7.1 audio as one of the 54.
        ndi = ndi || kindOf(route) == ndiKind;
    }
    if (ndi)
        appendNdiSweep(sweep, largeMemory);
    appendDeviceSweep(sweep, inventory);
    return sweep;
}

QList<Route> combinations(const QList<Route>& routes)
{
    // n routes give n x (n - 1) / 2 pairs: 3 routes give 3 and 16 give 120, before the route that
    // drives them all is added.
    QList<Route> result;
    for (qsizetype first = 0; first < routes.size(); ++first) {
        for (qsizetype second = first + 1; second < routes.size(); ++second) {
            // The NDI output leads: its receiver measures the pair.
            const bool swap = kindOf(routes.at(second)) == ndiKind;
            const Route& a = swap ? routes.at(second) : routes.at(first);
            const Route& b = swap ? routes.at(first) : routes.at(second);
            result.append(together(QStringLiteral("Simultaneous ") + a.name + QStringLiteral(" + ") + b.name, a, { &b }));
        }
    }
    if (routes.size() >= allRoutesMinimum && routes.size() <= allRoutesMaximum) {
        const qsizetype primary = primaryIndex(routes);
        QList<const Route*> others;
        for (qsizetype at = 0; at < routes.size(); ++at) {
            if (at != primary)
                others.append(&routes.at(at));
        }
        result.append(together(QStringLiteral("Simultaneous all attached output devices"), routes.at(primary), others));
    }
    return result;
}

// Each return code belongs to one stage, and the first stage that fails ends the test.
int selfTest()
{
    const QJsonArray screen { QJsonObject { { QStringLiteral("id"), QStringLiteral("A") },
                                            { QStringLiteral("name"), QStringLiteral("A") },
                                            { QStringLiteral("width"), 3840 },
                                            { QStringLiteral("height"), 2160 },
                                            { QStringLiteral("refreshHz"), 60 } } };
    QJsonArray unavailable;
    const QList<Route> routes = paths(screen, { { QStringLiteral("ndiRuntime"), true } }, unavailable);
    // One screen and NDI make two routes; the missing Blackmagic device is the one thing recorded.
    if (routes.size() != 2 || unavailable.size() != 1)
        return 41;
    // 1 monitor route and 54 NDI formats make 55, with no devices in the empty inventory. Two
    // routes make one pair and are too few for the route with all outputs.
    if (modes(routes, {}, false).size() != 55 || combinations(routes).size() != 1)
        return 42;
    QJsonArray nothing;
    // With nothing attached, monitor, NDI and Blackmagic leave one record each.
    if (!paths({}, {}, nothing).isEmpty() || nothing.size() != 3)
        return 43;
    const Route monitorB { QStringLiteral("Monitor B"), { { QStringLiteral("kind"), monitorKind } }, {} };
    const QList<Route> three = routes + QList<Route> { monitorB };
    // Three pairs and the route that drives all three.
    if (combinations(three).size() != 4)
        return 44;
    return 0;
}

}
