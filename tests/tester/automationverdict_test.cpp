// The exit code of an automatic run: a plain run passes only with every planned case exactly
// "Measured" and its ZIP written; the cancel check only when it was stopped part-way by itself.
#include "tester/automationverdict.h"

#include <QTest>

// Table-driven: Qt Test calls verdict() once for each row that verdict_data() adds, and a failure
// is reported under the row's name.
class AutomationVerdictTest : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("planned");
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<bool>("cancelCheck");
        QTest::addColumn<int>("code");
        QTest::newRow("all measured") << true << false << "" << 2 << QStringList{ "Measured", "Measured" } << false << 0;
        // Same as the row above but for the ZIP, so the ZIP alone turns 0 into 1.
        QTest::newRow("ZIP failed") << false << false << "" << 2 << QStringList{ "Measured", "Measured" } << false << 1;
        // A state that merely begins with "Measured" does not pass.
        QTest::newRow("measured with issues") << true << false << "" << 1 << QStringList{ "Measured / Below target" } << false << 1;
        // Two cases planned and one recorded: good states are not enough when the counts differ.
        QTest::newRow("a case missing") << true << false << "" << 2 << QStringList{ "Measured" } << false << 1;
        // An empty list has no bad state in it, yet it must not pass.
        QTest::newRow("no case") << true << false << "" << 0 << QStringList() << false << 1;
        QTest::newRow("stopped") << true << true << "" << 1 << QStringList{ "Measured" } << false << 1;
        // The one cancel row that passes: stopped, no reason given, and one of three planned cases
        // recorded.
        QTest::newRow("cancelled part-way") << true << true << "" << 3 << QStringList{ "Cancelled" } << true << 0;
        QTest::newRow("cancel without stop") << true << false << "" << 3 << QStringList{ "Measured" } << true << 1;
        // A reason means that something other than the check's own stop ended the run.
        QTest::newRow("cancel by memory guard") << true << true << "Memory guard: reserve" << 3 << QStringList{ "Memory guard: reserve" }
                                                << true << 1;
        // One planned and one recorded leaves nothing pending, so the stop did not come part-way.
        QTest::newRow("cancel after every case") << true << true << "" << 1 << QStringList{ "Cancelled" } << true << 1;
        QTest::newRow("cancel, ZIP failed") << false << true << "" << 3 << QStringList{ "Cancelled" } << true << 1;
    }
    void verdict()
    {
        QFETCH(bool, zip);
        QFETCH(bool, stopped);
        QFETCH(QString, reason);
        QFETCH(int, planned);
        QFETCH(QStringList, states);
        QFETCH(bool, cancelCheck);
        QFETCH(int, code);
        // The braces fill the run's fields by position, so their order matters.
        QCOMPARE(AutomationVerdict::code({ zip, stopped, reason, planned, states }, cancelCheck), code);
    }
};

QTEST_GUILESS_MAIN(AutomationVerdictTest)
#include "automationverdict_test.moc"
