// The output route matrix over fixture inventories: which routes a machine's screens and devices
// give and which missing outputs are recorded, the exact output records the engine is given, the
// format sweep and the routes that drive several outputs at once.

#include "tester/benchmarkmatrix.h"

#include <QJsonDocument>
#include <QTest>

using BenchmarkMatrix::Route;

// Runs the planner on inventories written as JSON and compares the routes it returns. Data flows
// in stages: paths() turns screens and devices into single routes, modes() expands routes into
// formats, and combinations() joins routes so that one output leads and the others travel in
// extraOutputs. The stages are checked separately, mostly with small routes made by hand. The
// declaration must stand at global scope and before the tables, because QTest stores column values
// as QVariant and needs Route as a known metatype.
Q_DECLARE_METATYPE(BenchmarkMatrix::Route)

namespace {

// Text that does not parse gives an empty object without an error, so a typo in a fixture looks
// like a machine without devices.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QJsonArray jsonArray(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

// The id differs from the name by the added "||", which lets the record rows show that monitorId
// is taken from the id and not from the name.
QJsonObject screen(const QString& name, int width = 1920, int height = 1080, double refreshHz = 60)
{
    return { { "id", name + "||" }, { "name", name }, { "width", width }, { "height", height }, { "refreshHz", refreshHz } };
}

QStringList names(const QList<Route>& routes)
{
    QStringList list;
    for (const Route& route : routes)
        list << route.name;
    return list;
}

// QJsonObject keeps its keys sorted, so two objects with equal content give the same text whatever
// the order of insertion. Arrays keep their order, and that is compared too. A value that is
// neither array nor object comes out as {}.
QString compact(const QJsonValue& value)
{
    return value.isArray() ? QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact))
                           : QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// The tag repeats the name inside the output record, so that a record found in extraOutputs can be
// traced to the route it came from.
Route route(const QString& name, const QString& kind)
{
    return { name, { { "kind", kind }, { "tag", name } }, {} };
}

// Names count from R1, as the expected pair names below do.
QList<Route> routesOf(int count, const QString& kind = "Monitor")
{
    QList<Route> routes;
    for (int at = 1; at <= count; ++at)
        routes << route(QString("R%1").arg(at), kind);
    return routes;
}

// Several tables share this device, so a changed mode shifts more than one expectation. The order
// matters: 1080p25 stands between a usable mode before it and another 1920-wide one after it, and
// the interlaced mode shares its size and rate.
const char* const hdDevice = R"({"blackmagic":[{"id":"dev-1","name":"UltraStudio","maxAudioChannels":16,"modes":[
    {"id":1,"name":"720p50","width":1280,"height":720,"fps":"50.000","progressive":true},
    {"id":2,"name":"1080i50","width":1920,"height":1080,"fps":"25.000","progressive":false},
    {"id":3,"name":"1080p25","width":1920,"height":1080,"fps":"25.000","progressive":true},
    {"id":4,"name":"1080p30","width":1920,"height":1080,"fps":"30.000","progressive":true}]}]})";

} // namespace

// QTest pairs slots by name: a slot ending in _data fills the table, and the slot without that
// ending then runs once per row. Renaming one of a pair without the other breaks the link, and
// QFETCH finds no data.
class BenchmarkMatrixTest : public QObject
{
    Q_OBJECT

private slots:
    void pathsFollowTheMachine_data();
    void pathsFollowTheMachine();
    void outputRecords_data();
    void outputRecords();
    void modesSweepFormats_data();
    void modesSweepFormats();
    void sweepRecords();
    void combinationsPairAndAll_data();
    void combinationsPairAndAll();
    void combinationsCarryExtraOutputs();
    void selfTestPasses();
};

void BenchmarkMatrixTest::pathsFollowTheMachine_data()
{
    QTest::addColumn<QJsonArray>("screens");
    QTest::addColumn<QJsonObject>("inventory");
    QTest::addColumn<QStringList>("routes");
    QTest::addColumn<QString>("unavailable");
    // These are the records for missing outputs. Their order in the expected arrays is fixed:
    // Monitor, then NDI, then Blackmagic.
    const QString noDevice = R"({"kind":"Blackmagic","reason":"No output device / driver detected"})";
    const QString noNdi = R"({"kind":"NDI","reason":"NDI runtime unavailable or probe failed"})";
    const QString noScreen = R"({"kind":"Monitor","reason":"No attached desktop screen"})";
    QTest::newRow("one screen and NDI") << QJsonArray { screen("A") } << json(R"({"ndiRuntime":true})")
                                        << QStringList { "Monitor / A", "NDI" } << "[" + noDevice + "]";
    QTest::newRow("two screens, no NDI") << QJsonArray { screen("A"), screen("B") } << json(R"({"ndiRuntime":false})")
                                         << QStringList { "Monitor / A", "Monitor / B" } << "[" + noNdi + "," + noDevice + "]";
    // Empty input is valid: no routes result, and all three kinds are recorded as missing.
    QTest::newRow("nothing at all") << QJsonArray() << QJsonObject() << QStringList() << "[" + noScreen + "," + noNdi + "," + noDevice + "]";
    // The error text itself is not recorded. NDI and Blackmagic are missing just as if nothing had
    // been found, while the monitor route stays, because screens arrive in an argument of their
    // own.
    QTest::newRow("failed probe") << QJsonArray { screen("A") }
                                  << json(R"({"probeError":"Output inventory failed / timed out"})")
                                  << QStringList { "Monitor / A" } << "[" + noNdi + "," + noDevice + "]";
    // toBool() on a JSON string gives false, so "true" in quotes does not count as a runtime.
    QTest::newRow("NDI runtime as text is no runtime") << QJsonArray { screen("A") } << json(R"({"ndiRuntime":"true"})")
                                                       << QStringList { "Monitor / A" } << "[" + noNdi + "," + noDevice + "]";
    // One usable mode is enough for a route, and the interlaced mode on the same device leaves no
    // record of its own.
    QTest::newRow("device with a usable mode") << QJsonArray { screen("A") } << json(hdDevice)
                                               << QStringList { "Monitor / A", "Blackmagic / UltraStudio" } << "[" + noNdi + "]";
    // The five modes fail for one reason each: interlaced, over 60 fps, one pixel wider than 7680,
    // one line higher than 4320, and a rate that is no number. The record names the device, unlike
    // the one for no device at all.
    QTest::newRow("device without a usable mode")
        << QJsonArray { screen("A") }
        << json(R"({"ndiRuntime":true,"blackmagic":[{"id":"d","name":"Old Deck","modes":[
               {"id":1,"name":"1080i50","width":1920,"height":1080,"fps":"25.000","progressive":false},
               {"id":2,"name":"1080p120","width":1920,"height":1080,"fps":"120.000","progressive":true},
               {"id":3,"name":"8K+","width":7681,"height":4320,"fps":"25.000","progressive":true},
               {"id":4,"name":"tall","width":7680,"height":4321,"fps":"25.000","progressive":true},
               {"id":5,"name":"no rate","width":1920,"height":1080,"fps":"fast","progressive":true}]}]})")
        << QStringList { "Monitor / A", "NDI" }
        << R"([{"device":"Old Deck","kind":"Blackmagic","reason":"No supported progressive mode at <=60 fps"}])";
}

void BenchmarkMatrixTest::pathsFollowTheMachine()
{
    QFETCH(QJsonArray, screens);
    QFETCH(QJsonObject, inventory);
    QFETCH(QStringList, routes);
    QFETCH(QString, unavailable);
    // What was recorded before stays: the planner's array is appended to, never replaced.
    QJsonArray missing { QJsonObject { { "kind", "earlier" } } };
    // This call fills the array as a side effect, so it has to come before the checks on it.
    QCOMPARE(names(BenchmarkMatrix::paths(screens, inventory, missing)), routes);
    QCOMPARE(missing.first().toObject().value("kind").toString(), QString("earlier"));
    // The earlier entry has done its work. Without removing it the comparison below would find one
    // record too many.
    missing.removeFirst();
    // The expected text is parsed and written again, so spacing and key order in the table do not
    // matter.
    QCOMPARE(compact(missing), compact(QJsonDocument::fromJson(unavailable.toUtf8()).array()));
}

// Each row holds the complete output records, so an added or lost key fails as well as a wrong
// value. The shared device reports 16 audio channels while its record has 8: the channel count is
// capped at 7.1.
void BenchmarkMatrixTest::outputRecords_data()
{
    QTest::addColumn<QJsonArray>("screens");
    QTest::addColumn<QJsonObject>("inventory");
    QTest::addColumn<QString>("outputs");
    // The screen's refresh rate becomes text with three decimals, 60 to "60.000". A monitor record
    // has eight channels but no embedded audio.
    QTest::newRow("monitor at 60 Hz")
        << QJsonArray { screen("DP-1", 3840, 2160, 60) } << QJsonObject()
        << R"([{"audioChannels":8,"embeddedAudio":false,"fps":"60.000","height":2160,"kind":"Monitor","monitorId":"DP-1||","width":3840}])";
    QTest::newRow("monitor at 59.94 Hz") << QJsonArray { screen("X", 1280, 720, 59.94) } << QJsonObject()
                                         << R"([{"audioChannels":8,"embeddedAudio":false,"fps":"59.940","height":720,"kind":"Monitor","monitorId":"X||","width":1280}])";
    // An NDI route does not depend on a screen or device, so its size and rate are fixed values.
    QTest::newRow("NDI") << QJsonArray() << json(R"({"ndiRuntime":true})")
                         << R"([{"audioChannels":8,"embeddedAudio":true,"fps":"50","height":1080,"kind":"NDI","width":1920}])";
    // The last usable 1920-wide 25p mode wins over the first usable one (720p50); the 1080p30
    // after it does not.
    QTest::newRow("Blackmagic, eight channels") << QJsonArray() << json(hdDevice)
                                                << R"([{"audioChannels":8,"deviceId":"dev-1","embeddedAudio":true,"fps":"25.000","height":1080,"id":3,"kind":"DeckLink","modeId":3,"name":"1080p25","progressive":true,"width":1920}])";
    // Without maxAudioChannels the record falls back to two channels. With no 1920-wide mode at 25
    // fps to prefer, the one usable mode is taken. Its own keys are carried over, and its id
    // appears again as modeId beside the deviceId.
    QTest::newRow("Blackmagic, channels unknown, only 2160p30")
        << QJsonArray()
        << json(R"({"blackmagic":[{"id":"d","name":"4K Mini","modes":[
               {"id":9,"name":"2160p30","width":3840,"height":2160,"fps":"30.000","progressive":true}]}]})")
        << R"([{"audioChannels":2,"deviceId":"d","embeddedAudio":true,"fps":"30.000","height":2160,"id":9,"kind":"DeckLink","modeId":9,"name":"2160p30","progressive":true,"width":3840}])";
}

void BenchmarkMatrixTest::outputRecords()
{
    QFETCH(QJsonArray, screens);
    QFETCH(QJsonObject, inventory);
    QFETCH(QString, outputs);
    // paths() needs an array to append to. Its content is the subject of the previous test and is
    // not looked at here.
    QJsonArray missing;
    QJsonArray records;
    for (const Route& route : BenchmarkMatrix::paths(screens, inventory, missing)) {
        // A route for a single device has no extra outputs; those come from combinations().
        QVERIFY(route.extraOutputs.isEmpty());
        records.append(route.output);
    }
    QCOMPARE(compact(records), compact(jsonArray(outputs.toUtf8().constData())));
}

// The count column covers the whole sweep, while firstNames holds just its beginning. That is
// enough to fix the nesting: audio changes fastest, then the rate or the mode.
void BenchmarkMatrixTest::modesSweepFormats_data()
{
    QTest::addColumn<QList<Route>>("routes");
    QTest::addColumn<QJsonObject>("inventory");
    QTest::addColumn<bool>("largeMemory");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("firstNames");
    const Route monitor = route("Monitor / A", "Monitor");
    const Route ndi = route("NDI", "NDI");
    // The monitor passes through as one route and NDI grows to 54, three audio settings for 18
    // pairs of size and rate: 1 + 54 = 55.
    QTest::newRow("monitor and NDI") << QList<Route> { monitor, ndi } << QJsonObject() << false << 55
                                     << QStringList { "Monitor / A", "NDI / 1280x720p25 / audio 0", "NDI / 1280x720p25 / audio 2",
                                                      "NDI / 1280x720p25 / audio 8", "NDI / 1280x720p29.97 / audio 0" };
    // The same total comes about differently here: 54 regular NDI formats and one experimental
    // format that large memory adds at the end.
    QTest::newRow("NDI with large memory") << QList<Route> { ndi } << QJsonObject() << true << 55
                                           << QStringList { "NDI / 1280x720p25 / audio 0" };
    // Large memory adds nothing without an NDI route, and monitors are not multiplied by format.
    QTest::newRow("monitors only") << QList<Route> { monitor, route("Monitor / B", "Monitor") } << QJsonObject() << true << 2
                                   << QStringList { "Monitor / A", "Monitor / B" };
    // Usable modes 720p50, 1080p25, 1080p30 at audio off, stereo and 7.1; the interlaced one
    // gives nothing. Read from the inventory even without a Blackmagic route.
    QTest::newRow("eight-channel device") << QList<Route>() << json(hdDevice) << false << 9
                                          << QStringList { "Blackmagic / UltraStudio / 720p50 / audio off",
                                                           "Blackmagic / UltraStudio / 720p50 / stereo",
                                                           "Blackmagic / UltraStudio / 720p50 / 7.1",
                                                           "Blackmagic / UltraStudio / 1080p25 / audio off" };
    // With two channels at most, 7.1 is left out: two modes with audio off and stereo make 4
    // routes.
    QTest::newRow("stereo device")
        << QList<Route>()
        << json(R"({"blackmagic":[{"id":"d","name":"Mini","maxAudioChannels":2,"modes":[
               {"id":1,"name":"1080p25","width":1920,"height":1080,"fps":"25.000","progressive":true},
               {"id":2,"name":"1080p24","width":1920,"height":1080,"fps":"24.000","progressive":true}]}]})")
        << false << 4
        << QStringList { "Blackmagic / Mini / 1080p25 / audio off", "Blackmagic / Mini / 1080p25 / stereo",
                         "Blackmagic / Mini / 1080p24 / audio off", "Blackmagic / Mini / 1080p24 / stereo" };
    QTest::newRow("device without usable modes")
        << QList<Route>()
        << json(R"({"blackmagic":[{"id":"d","name":"Old","modes":[{"id":1,"name":"1080i50","width":1920,"height":1080,"fps":"25.000","progressive":false}]}]})")
        << false << 0 << QStringList();
}

void BenchmarkMatrixTest::modesSweepFormats()
{
    QFETCH(QList<Route>, routes);
    QFETCH(QJsonObject, inventory);
    QFETCH(bool, largeMemory);
    QFETCH(int, count);
    QFETCH(QStringList, firstNames);
    const QList<Route> sweep = BenchmarkMatrix::modes(routes, inventory, largeMemory);
    QCOMPARE(sweep.size(), count);
    // An empty list of names compares equal to the empty start of the sweep, so the row without
    // usable modes is decided by its count.
    QCOMPARE(names(sweep).mid(0, firstNames.size()), firstNames);
    // The experimental format has to come last, after the regular ones. Rows without NDI have no
    // such entry and skip the check.
    if (largeMemory && names(routes).contains("NDI"))
        QCOMPARE(sweep.last().name, QString("NDI / 7680x4320p25 experimental"));
}

// The records the sweep gives the engine: the NDI rates as text, audio off sent as two silent
// channels, and a DeckLink mode with its own keys.
void BenchmarkMatrixTest::sweepRecords()
{
    // Large memory is on, so the list has 55 entries: 0 to 53 are the regular formats and 54 is
    // the experimental one.
    const QList<Route> ndi = BenchmarkMatrix::modes({ route("NDI", "NDI") }, {}, true);
    QCOMPARE(compact(ndi.at(0).output),
             QString(R"({"audioChannels":2,"embeddedAudio":false,"fps":"25","height":720,"kind":"NDI","width":1280})"));
    // The last regular entry has the largest size, the highest rate and the most channels, which
    // shows where all three loops end.
    QCOMPARE(ndi.at(53).name, QString("NDI / 3840x2160p60 / audio 8"));
    QCOMPARE(compact(ndi.at(53).output),
             QString(R"({"audioChannels":8,"embeddedAudio":true,"fps":"60","height":2160,"kind":"NDI","width":3840})"));
    QCOMPARE(compact(ndi.at(54).output),
             QString(R"({"audioChannels":8,"embeddedAudio":true,"fps":"25","height":4320,"kind":"NDI","width":7680})"));
    // No routes are passed in, because the DeckLink formats are read from the inventory. Modes
    // follow in device order with three audio settings each, so 0 is 720p50 with audio off and 2
    // is the same mode with 7.1.
    const QList<Route> deck = BenchmarkMatrix::modes({}, json(hdDevice), false);
    QCOMPARE(compact(deck.at(0).output),
             QString(R"({"audioChannels":2,"deviceId":"dev-1","embeddedAudio":false,"fps":"50.000","height":720,"id":1,"kind":"DeckLink","modeId":1,"name":"720p50","progressive":true,"width":1280})"));
    QCOMPARE(deck.at(2).output.value("audioChannels").toInt(), 8);
    QVERIFY(deck.at(2).output.value("embeddedAudio").toBool());
}

// n routes give n(n - 1) / 2 pairs, and from 3 to 16 routes one more that joins them all. An empty
// list of names means that just the count is compared, which keeps the long rows short.
void BenchmarkMatrixTest::combinationsPairAndAll_data()
{
    QTest::addColumn<QList<Route>>("routes");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("count");
    // The NDI route leads its pair although it comes second in the input, and the name follows the
    // new order.
    QTest::newRow("monitor then NDI: NDI leads") << QList<Route> { route("Monitor / A", "Monitor"), route("NDI", "NDI") }
                                                 << QStringList { "Simultaneous NDI + Monitor / A" } << 1;
    QTest::newRow("two screens keep their order") << QList<Route> { route("Monitor / A", "Monitor"), route("Monitor / B", "Monitor") }
                                                  << QStringList { "Simultaneous Monitor / A + Monitor / B" } << 1;
    // A single route has no partner, so the result is empty and does not repeat the route.
    QTest::newRow("one route") << routesOf(1) << QStringList() << 0;
    // Three pairs and the joint route make 4. With two routes the joint one would equal the pair,
    // so it starts at three.
    QTest::newRow("three routes") << routesOf(3)
                                  << QStringList { "Simultaneous R1 + R2", "Simultaneous R1 + R3", "Simultaneous R2 + R3",
                                                   "Simultaneous all attached output devices" }
                                  << 4;
    // 16 x 15 / 2 = 120 pairs and the joint route, which is still allowed at sixteen, make 121.
    QTest::newRow("sixteen routes") << routesOf(16) << QStringList() << 121;
    // 17 x 16 / 2 = 136 pairs and nothing more, one past the limit for the joint route.
    QTest::newRow("seventeen routes: no all") << routesOf(17) << QStringList() << 136;
}

void BenchmarkMatrixTest::combinationsPairAndAll()
{
    QFETCH(QList<Route>, routes);
    QFETCH(QStringList, expected);
    QFETCH(int, count);
    const QList<Route> together = BenchmarkMatrix::combinations(routes);
    QCOMPARE(together.size(), count);
    if (!expected.isEmpty())
        QCOMPARE(names(together), expected);
    // This holds for all rows, also for those that give no names, so the range of 3 to 16 is
    // checked at both ends.
    QCOMPARE(names(together).contains("Simultaneous all attached output devices"), routes.size() >= 3 && routes.size() <= 16);
}

// A pair's primary output and its extras; the "all" route is led by the last NDI route and
// carries every other output in input order.
void BenchmarkMatrixTest::combinationsCarryExtraOutputs()
{
    // Two NDI routes stand between and after the monitors, so that a wrong choice of the leading
    // route or a changed order of the extras shows up.
    const QList<Route> routes { route("Monitor / A", "Monitor"), route("NDI", "NDI"), route("Monitor / B", "Monitor"),
                                route("NDI 2", "NDI") };
    const QList<Route> together = BenchmarkMatrix::combinations(routes);
    // 4 x 3 / 2 = 6 pairs and the joint route.
    QCOMPARE(together.size(), 7);
    // This refers into the list and is used again further down, so the list has to stay alive and
    // unchanged until then.
    const Route& first = together.first();
    QCOMPARE(first.name, QString("Simultaneous NDI + Monitor / A"));
    QCOMPARE(first.output, routes.at(1).output);
    // The leading output must not appear among its own extras, or the engine would be given the
    // same output twice.
    QCOMPARE(first.extraOutputs, QJsonArray { routes.at(0).output });
    const Route& all = together.last();
    // Index 3 is "NDI 2". With several NDI routes the joint route takes the last one, and the
    // first, at index 1, moves to the extras.
    QCOMPARE(all.output, routes.at(3).output);
    QCOMPARE(all.extraOutputs, (QJsonArray { routes.at(0).output, routes.at(1).output, routes.at(2).output }));

    // Routes that already drive several outputs keep their extras ahead of the partner's output.
    const QList<Route> again = BenchmarkMatrix::combinations({ first, route("Monitor / C", "Monitor") });
    // A joined route counts as one route here, so two inputs give one pair.
    QCOMPARE(again.size(), 1);
    // The joined route still leads, and its primary output stays the NDI record.
    QCOMPARE(again.first().output, routes.at(1).output);
    QCOMPARE(again.first().extraOutputs, (QJsonArray { routes.at(0).output, QJsonObject { { "kind", "Monitor" }, { "tag", "Monitor / C" } } }));
}

void BenchmarkMatrixTest::selfTestPasses()
{
    QCOMPARE(BenchmarkMatrix::selfTest(), 0);
}

// Needs no display: the screens are JSON fixtures, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(BenchmarkMatrixTest)
#include "benchmarkmatrix_test.moc"
