// The screen and output inventory: the monitor records the route matrix names screens by, the
// output probe started with stand-in engines that answer, fail, flood their output or hang, and
// the real engine's probe on the test display, with and without the NDI runtime in the
// environment the tester passes on.

#include "tester/enginereportfile.h"
#include "tester/outputinventory.h"
#include "video/displayidentity.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// A stand-in engine: a shell script run from its argument list, as the real engine would be.
QString writeEngine(const QTemporaryDir& dir, const QByteArray& body)
{
    const QString path = dir.filePath("engine");
    QFile engine(path);
    if (!engine.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    engine.write("#!/bin/sh\n" + body);
    engine.close();
    engine.setPermissions(engine.permissions() | QFileDevice::ExeOwner);
    return path;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool processExists(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class OutputInventoryTest : public QObject
{
    Q_OBJECT

private slots:
    void monitorRecords_data();
    void monitorRecords();
    void applicationScreens();
    void probeAnswers_data();
    void probeAnswers();
    void probeGetsExactlyItsArguments();
    void hungProbeIsEndedWithItsChildren();
    void reportIsBounded_data();
    void reportIsBounded();
    void realEngineProbe();
};

void OutputInventoryTest::monitorRecords_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QSize>("logical");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QSize>("physical");
    QTest::newRow("no serial") << "DP-1" << "Dell" << "U2720Q" << "" << QSize(3840, 2160) << 1.0 << "DP-1|Dell|U2720Q"
                               << QSize(3840, 2160);
    QTest::newRow("no serial, no manufacturer") << "HDMI-1" << "" << "Panel" << "" << QSize(1920, 1080) << 1.0
                                                << "HDMI-1||Panel" << QSize(1920, 1080);
    QTest::newRow("serial") << "DP-2" << "Dell" << "U2720Q" << "ABC123" << QSize(1920, 1080) << 1.0 << "Dell|U2720Q|ABC123"
                            << QSize(1920, 1080);
    QTest::newRow("Xvfb screen") << ":99.0" << "" << "" << "" << QSize(1280, 1024) << 1.0 << ":99.0||" << QSize(1280, 1024);
    QTest::newRow("scaled 1.5") << "eDP-1" << "" << "" << "" << QSize(1280, 720) << 1.5 << "eDP-1||" << QSize(1920, 1080);
    QTest::newRow("scaled 1.25, halves rounded") << "eDP-1" << "" << "" << "" << QSize(1366, 767) << 1.25 << "eDP-1||"
                                                 << QSize(1708, 959);
}

void OutputInventoryTest::monitorRecords()
{
    QFETCH(QString, name);
    QFETCH(QString, manufacturer);
    QFETCH(QString, model);
    QFETCH(QString, serial);
    QFETCH(QSize, logical);
    QFETCH(double, ratio);
    QFETCH(QString, id);
    QFETCH(QSize, physical);
    const QJsonObject record = OutputInventory::monitorRecord({ name, manufacturer, model, serial, logical, ratio, 59.94 });
    QCOMPARE(record.value("id").toString(), id);
    QCOMPARE(record.value("name").toString(), name);
    QCOMPARE(record.value("width").toInt(), physical.width());
    QCOMPARE(record.value("height").toInt(), physical.height());
    QCOMPARE(record.value("refreshHz").toDouble(), 59.94);
    QCOMPARE(record.keys(), QStringList({ "height", "id", "name", "refreshHz", "width" }));
    // Two screens of one model without serial numbers still differ by their names.
    const QJsonObject twin = OutputInventory::monitorRecord({ name + "-b", manufacturer, model, "", logical, ratio, 60 });
    QCOMPARE(twin.value("id").toString() == record.value("id").toString(), false);
}

// On the test display: one record per screen, named by the identity the show program resolves.
void OutputInventoryTest::applicationScreens()
{
    const QJsonArray screens = OutputInventory::screens();
    QCOMPARE(screens.size(), QGuiApplication::screens().size());
    QVERIFY(!screens.isEmpty());
    QScreen* primary = QGuiApplication::screens().first();
    const QJsonObject first = screens.first().toObject();
    QCOMPARE(first.value("id").toString(), monitorIdentity(primary));
    QCOMPARE(resolveMonitor(first.value("id").toString()), primary);
    QCOMPARE(first.value("width").toInt(), qRound(primary->geometry().width() * primary->devicePixelRatio()));
}

void OutputInventoryTest::probeAnswers_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QJsonObject>("inventory");
    // "$3" is the report path.
    const QJsonObject device = QJsonDocument::fromJson(R"({"ndiRuntime":false,"blackmagic":[{"id":"d","name":"Deck"}]})").object();
    QTest::newRow("report") << QByteArray(R"(printf '%s' '{"ndiRuntime":false,"blackmagic":[{"id":"d","name":"Deck"}]}' > "$3")")
                            << device;
    QTest::newRow("report, then failure") << QByteArray(R"(printf '{"ndiRuntime":true}' > "$3"; exit 1)")
                                          << OutputInventory::probeFailed();
    QTest::newRow("killed by a signal") << QByteArray(R"(printf '{"ndiRuntime":true}' > "$3"; kill -9 $$)")
                                        << OutputInventory::probeFailed();
    QTest::newRow("no report") << QByteArray("exit 0") << QJsonObject();
    QTest::newRow("report is an array") << QByteArray(R"(printf '[1,2]' > "$3")") << QJsonObject();
    QTest::newRow("report is not JSON") << QByteArray(R"(printf 'NDI: yes' > "$3")") << QJsonObject();
    // Megabytes on both output channels go nowhere: the probe ends as usual and its report is
    // read.
    QTest::newRow("floods its output")
        << QByteArray(R"(head -c 8000000 /dev/zero; head -c 8000000 /dev/zero >&2; printf '{"ndiRuntime":true}' > "$3")")
        << OutputInventory::assumed();
}

void OutputInventoryTest::probeAnswers()
{
    QFETCH(QByteArray, script);
    QFETCH(QJsonObject, inventory);
    QTemporaryDir dir;
    const QString engine = writeEngine(dir, script);
    QVERIFY(!engine.isEmpty());
    QCOMPARE(OutputInventory::detect(engine, 60000), inventory);
}

// Exactly three arguments, the report in a folder of its own that is gone afterwards; and a
// missing engine answers at once with the failed inventory.
void OutputInventoryTest::probeGetsExactlyItsArguments()
{
    QTemporaryDir dir;
    const QString seen = dir.filePath("seen");
    const QString engine =
        writeEngine(dir, "printf '%s\\n' \"$#\" \"$@\" > '" + seen.toUtf8() + "'\nprintf '{\"ndiRuntime\":true}' > \"$3\"\n");
    QCOMPARE(OutputInventory::detect(engine), OutputInventory::assumed());
    const QStringList lines = QString::fromUtf8(readAll(seen)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.mid(0, 3), QStringList({ "3", "--output-probe", "--output-report" }));
    QCOMPARE(QFileInfo(lines.at(3)).fileName(), QString("outputs.json"));
    QVERIFY(QFileInfo(lines.at(3)).isAbsolute());
    QVERIFY(!QFileInfo::exists(QFileInfo(lines.at(3)).path()));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(OutputInventory::detect(dir.filePath("no-such-engine")), OutputInventory::probeFailed());
    QVERIFY(clock.elapsed() < OutputInventory::ProbeTimeoutMs);
}

// A probe that ignores SIGTERM and has started a helper is ended with the helper at its time-out.
void OutputInventoryTest::hungProbeIsEndedWithItsChildren()
{
    QTemporaryDir dir;
    const QString helperPid = dir.filePath("helper.pid");
    const QString engine = writeEngine(dir, "trap '' TERM\nsleep 120 &\necho $! > '" + helperPid.toUtf8()
                                                + "'\nprintf '{\"ndiRuntime\":true}' > \"$3\"\nwait\n");
    QCOMPARE(OutputInventory::detect(engine, 5000), OutputInventory::probeFailed());
    const qint64 helper = readAll(helperPid).trimmed().toLongLong();
    QVERIFY(helper > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(helper), 10000);
}

void OutputInventoryTest::reportIsBounded_data()
{
    QTest::addColumn<qint64>("padding");
    QTest::addColumn<bool>("read");
    QTest::newRow("within the limit") << qint64(1000) << true;
    QTest::newRow("past the limit") << OutputInventory::ReportLimitBytes << false;
}

void OutputInventoryTest::reportIsBounded()
{
    QFETCH(qint64, padding);
    QFETCH(bool, read);
    QTemporaryDir dir;
    const QString path = dir.filePath("outputs.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"ndiRuntime\":true,\"pad\":\"" + QByteArray(padding, 'x') + "\"}");
    file.close();
    QCOMPARE(EngineReportFile::read(path, OutputInventory::ReportLimitBytes).value("ndiRuntime").toBool(), read);
    QCOMPARE(EngineReportFile::read(dir.filePath("missing.json"), OutputInventory::ReportLimitBytes), QJsonObject());
}

// The show program's own probe: no device here; the NDI runtime only when the environment the
// tester passes on names it (the build's stand-in).
void OutputInventoryTest::realEngineProbe()
{
    const QByteArray saved = qgetenv("NDI_RUNTIME_DIR_V6");
    qputenv("NDI_RUNTIME_DIR_V6", LUMORIN_NDI_STANDIN);
    const QJsonObject withRuntime = OutputInventory::detect(LUMORIN_ENGINE);
    qunsetenv("NDI_RUNTIME_DIR_V6");
    const QJsonObject without = OutputInventory::detect(LUMORIN_ENGINE);
    if (!saved.isNull())
        qputenv("NDI_RUNTIME_DIR_V6", saved);
    QVERIFY2(!withRuntime.contains("probeError"), QJsonDocument(withRuntime).toJson().constData());
    QVERIFY(withRuntime.value("ndiRuntime").toBool());
    QVERIFY(withRuntime.value("ndiRuntimeStandIn").toBool());
    QVERIFY(withRuntime.value("blackmagic").isArray());
    QVERIFY2(!without.contains("probeError"), QJsonDocument(without).toJson().constData());
    QVERIFY(!without.value("ndiRuntimeStandIn").toBool());
}

QTEST_MAIN(OutputInventoryTest)
#include "outputinventory_test.moc"
