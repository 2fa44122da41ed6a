// The measurement event between two engine processes: a set in one is seen by the other, the
// name rule keeps every other name away from the system, and nothing is left behind.
#include "measure/benchmarkmeasurement.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

// This program, started again, sets the named event and ends: the sending engine.
constexpr const char* SenderRole = "LUMORIN_TEST_SET_EVENT";

int actAsSender()
{
    BenchmarkMeasurement event(qEnvironmentVariable(SenderRole));
    return event.exists() && event.signal() ? 0 : 1;
}

bool sharedObjectExists(const QString& name)
{
    return QFileInfo::exists(QStringLiteral("/dev/shm") + QString::fromLatin1(MeasurementEvent::objectName(name)));
}

} // namespace

class BenchmarkMeasurementTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nameRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("allowed");
        const QString uuid = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
        QTest::newRow("prefix and UUID") << QStringLiteral("Local\\LumorinBench-") + uuid << true;
        QTest::newRow("upper-case UUID") << QStringLiteral("Local\\LumorinBench-") + uuid.toUpper() << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("prefix in other case") << QStringLiteral("local\\lumorinbench-") + uuid << false;
        QTest::newRow("braces") << QStringLiteral("Local\\LumorinBench-{") + uuid + QStringLiteral("}") << false;
        QTest::newRow("UUID and more") << QStringLiteral("Local\\LumorinBench-") + uuid + QStringLiteral("-x") << false;
        QTest::newRow("a path") << QStringLiteral("Local\\LumorinBench-../../tmp/aaaaaaaaaaaaaaaaaaaaaaaaaaaa") << false;
        QTest::newRow("127 characters, not a UUID") << QStringLiteral("Local\\LumorinBench-") + QString(108, QLatin1Char('a')) << false;
    }
    void nameRule()
    {
        QFETCH(QString, name);
        QFETCH(bool, allowed);
        QCOMPARE(BenchmarkMeasurement::nameAllowed(name), allowed);
        const BenchmarkMeasurement event(name);
        QCOMPARE(event.exists(), allowed);
    }

    // The receiver opens first, the sender sets it from its own process and ends; the receiver
    // sees it set, and once the receiver closes too, the name is gone from the system.
    void setInAnotherProcessIsSeen()
    {
        const QString name = BenchmarkMeasurement::newName();
        {
            const BenchmarkMeasurement receiver(name);
            QVERIFY(receiver.exists());
            QVERIFY(!receiver.isSignalled());
            QProcess sender;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(SenderRole), name);
            sender.setProcessEnvironment(environment);
            sender.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(sender.waitForFinished(10000));
            QCOMPARE(sender.exitCode(), 0);
            QVERIFY(receiver.isSignalled());
            QVERIFY(sharedObjectExists(name));
        }
        QVERIFY(!sharedObjectExists(name));
    }

    void selfCheckPasses()
    {
        QCOMPARE(BenchmarkMeasurement::selfTest(), 0);
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(SenderRole))
        return actAsSender();
    QCoreApplication application(argc, argv);
    BenchmarkMeasurementTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "benchmarkmeasurement_test.moc"
