// The tester's case record: what appending a case adds to its argument list, the record's
// defaults, and the plan the report stores.

#include "tester/testcase.h"

#include <QTest>

class TestCaseTest : public QObject
{
    Q_OBJECT

private slots:
    void addMarksGpuModes_data();
    void addMarksGpuModes();
    void addedCaseHasDefaults();
    void planShowsEffectiveLengthsAndLoops();
    void planKeepsOrderAndDuplicates();
};

void TestCaseTest::addMarksGpuModes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("gpuAppended");
    QTest::newRow("decode") << "decode" << true;
    QTest::newRow("ndi") << "ndi" << true;
    QTest::newRow("hardware") << "hardware" << true;
    // A GUI list holds "--gpu-video" in its second place already.
    QTest::newRow("gui") << "gui" << false;
    QTest::newRow("other letter case") << "Decode" << false;
    QTest::newRow("empty") << "" << false;
}

// The planned list comes back unchanged, with "--gpu-video" after it only for the three modes
// that play on the CPU unless told.
void TestCaseTest::addMarksGpuModes()
{
    QFETCH(QString, kind);
    QFETCH(bool, gpuAppended);
    const QStringList planned { "--benchmark-media", "/media/a b", "--players", "4" };
    QList<TestCase> cases;
    TestCases::add(cases, "case", kind, planned, false, false);
    QCOMPARE(cases.size(), 1);
    QStringList expected = planned;
    if (gpuAppended)
        expected << "--gpu-video";
    QCOMPARE(cases.first().args, expected);
}

void TestCaseTest::addedCaseHasDefaults()
{
    QList<TestCase> cases;
    TestCases::add(cases, "NDI 4K / audio disabled", "ndi", { "--output-test" }, true, false);
    const TestCase& added = cases.first();
    QCOMPARE(added.name, QString("NDI 4K / audio disabled"));
    QCOMPARE(added.kind, QString("ndi"));
    QVERIFY(added.receiver);
    QVERIFY(!added.audio);
    QCOMPARE(added.seconds, 0);
    QCOMPARE(added.loopRangeMs, 3000);
    QCOMPARE(added.presentationClock, QString("cadence-slot"));
    QVERIFY(added.output.isEmpty());
    QVERIFY(added.extraOutputs.isEmpty());
}

// A case without its own length shows the seconds-per-case field; only a GUI case shows a loop
// range; the argument list and the audio flag stay out of the plan.
void TestCaseTest::planShowsEffectiveLengthsAndLoops()
{
    QList<TestCase> cases;
    TestCases::add(cases, "decode", "decode", { "--benchmark-media" }, false, true);
    TestCases::add(cases, "gui", "gui", { "--gui-output-self-test" }, true, true);
    TestCases::add(cases, "soak", "gui", { "--gui-output-self-test" }, false, true);
    cases[1].loopRangeMs = 2500;
    cases[2].seconds = 7200;
    cases[2].loopRangeMs = 45000;
    cases[2].presentationClock = "arrival";
    cases[2].output = QJsonObject { { "kind", "NDI" } };
    cases[2].extraOutputs = QJsonArray { QJsonObject { { "kind", "Monitor" } } };
    cases[0].seconds = -4;

    const QJsonArray plan = TestCases::plan(cases, 8);
    QCOMPARE(plan.size(), 3);
    const QJsonObject decode = plan[0].toObject();
    QCOMPARE(decode.keys(), QStringList({ "extraOutputs", "kind", "loopRangeMs", "name", "output",
                                          "presentationClock", "receiver", "seconds" }));
    QCOMPARE(decode["seconds"].toInt(), 8);
    QCOMPARE(decode["loopRangeMs"].toInt(), 0);
    QCOMPARE(decode["receiver"].toBool(), false);
    QCOMPARE(decode["presentationClock"].toString(), QString("cadence-slot"));
    QCOMPARE(plan[1].toObject()["seconds"].toInt(), 8);
    QCOMPARE(plan[1].toObject()["loopRangeMs"].toInt(), 2500);
    QCOMPARE(plan[1].toObject()["receiver"].toBool(), true);
    const QJsonObject soak = plan[2].toObject();
    QCOMPARE(soak["seconds"].toInt(), 7200);
    QCOMPARE(soak["loopRangeMs"].toInt(), 45000);
    QCOMPARE(soak["presentationClock"].toString(), QString("arrival"));
    QCOMPARE(soak["output"].toObject()["kind"].toString(), QString("NDI"));
    QCOMPARE(soak["extraOutputs"].toArray().size(), 1);

    // The field's value at the time the plan is made, not at the time the case was added.
    QCOMPARE(TestCases::plan(cases, 20)[0].toObject()["seconds"].toInt(), 20);
}

void TestCaseTest::planKeepsOrderAndDuplicates()
{
    QList<TestCase> cases;
    for (const char* name : { "b", "a", "a" })
        TestCases::add(cases, name, "ndi", {}, false, false);
    const QJsonArray plan = TestCases::plan(cases, 5);
    QStringList names;
    for (const QJsonValue& entry : plan)
        names << entry.toObject()["name"].toString();
    QCOMPARE(names, QStringList({ "b", "a", "a" }));
}

QTEST_GUILESS_MAIN(TestCaseTest)
#include "testcase_test.moc"
