// The rules of long runs: which reasons halt the run, when memory growth asks for a review, and
// the warm-up, measured and soak steps of a plan.
#include "tester/benchmarkevent.h"

#include <QTest>

namespace {

// Samples every 5 s from 0 to `lengthMs`; the sender holds `before` MiB until `switchMs`, then
// `after`; samples before `firstSenderMs` have no sender figure yet.
QJsonArray samples(qint64 lengthMs, double before, double after, qint64 switchMs, qint64 firstSenderMs = 0)
{
    QJsonArray result;
    // The end is included: a length of 600000 ends with a sample at exactly ten minutes, while
    // 595000 ends 5 s short of it.
    for (qint64 ms = 0; ms <= lengthMs; ms += 5000) {
        QJsonObject sample{ { "elapsedMs", ms } };
        // The key is left out rather than set to 0, so that a missing figure cannot pass for a
        // sender that uses no memory.
        if (ms >= firstSenderMs)
            sample.insert("senderPrivateMiB", ms < switchMs ? before : after);
        result.append(sample);
    }
    return result;
}

}

// Checks three independent rules on hand-made input: the reason text that halts a run, the memory
// assessment over a series of samples, and the list of steps in a plan. Nothing here waits, since
// times are just numbers in the samples and steps.
class BenchmarkEventTest : public QObject
{
    Q_OBJECT

private slots:
    void builtInCheckPasses() { QCOMPARE(BenchmarkEvent::selfTest(), 0); }

    // A reason halts the run when it starts with "Memory guard:" in exactly this case. What
    // follows the prefix is free text.
    void haltRule_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("halts");
        QTest::newRow("reserve") << "Memory guard: insufficient system reserve" << true;
        QTest::newRow("private") << "Memory guard: sender private memory 7000 MiB exceeds 6 GiB" << true;
        QTest::newRow("timeout") << "Timeout" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("lower case") << "memory guard: insufficient system reserve" << false;
        QTest::newRow("not at the start") << "Engine: Memory guard:" << false;
    }
    void haltRule()
    {
        QFETCH(QString, reason);
        QFETCH(bool, halts);
        QCOMPARE(BenchmarkEvent::haltRunFor(reason), halts);
    }

    void assessment_data()
    {
        QTest::addColumn<QJsonArray>("samples");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("review");
        QTest::addColumn<double>("growth");
        // Growth is 900 - 500 = 400 MiB, over 256 MiB and over a fifth of the baseline (100 MiB).
        // Both limits must be passed for a review.
        QTest::newRow("exactly ten minutes") << samples(600000, 500, 900, 540000) << true << true << 400.0;
        // The helper only makes steps of 5 s, so the lambda adds one last sample at 599999 ms by
        // hand and is called on the spot.
        QTest::newRow("one ms short of ten minutes")
            << [] { QJsonArray s = samples(595000, 500, 900, 540000); s.append(QJsonObject{ { "elapsedMs", 599999 }, { "senderPrivateMiB", 900 } }); return s; }()
            << false << false << 0.0;
        // 300 MiB is over 256 MiB, but a fifth of 2000 MiB is 400 MiB, so no review is asked for.
        QTest::newRow("300 MiB on 2000 MiB is under a fifth") << samples(900000, 2000, 2300, 840000) << true << false << 300.0;
        // The reverse case: 200 MiB is over a fifth of 500 MiB, but not over 256 MiB.
        QTest::newRow("200 MiB on 500 MiB is not over 256 MiB") << samples(900000, 500, 700, 840000) << true << false << 200.0;
        QTest::newRow("257 MiB on 1000 MiB") << samples(900000, 1000, 1257, 840000) << true << true << 257.0;
        // The first figure comes at 125 s, after the baseline window has closed. The later rise of
        // 400 MiB has nothing to be compared with, so there is no result.
        QTest::newRow("no sender figure in the baseline window")
            << samples(900000, 500, 900, 840000, 125000) << false << false << 0.0;
        QTest::newRow("two samples") << QJsonArray{ QJsonObject{ { "elapsedMs", 0 } }, QJsonObject{ { "elapsedMs", 700000 } } }
                                     << false << false << 0.0;
    }
    void assessment()
    {
        QFETCH(QJsonArray, samples);
        QFETCH(bool, available);
        QFETCH(bool, review);
        QFETCH(double, growth);
        const QJsonObject result = BenchmarkEvent::memoryAssessment(samples);
        QCOMPARE(result.value("available").toBool(), available);
        QCOMPARE(result.value("review").toBool(), review);
        // The growth column is filler in rows without a result. Those rows are checked by their
        // reason instead, and a series of two samples gives no reason, just the two flags.
        if (available)
            QCOMPARE(result.value("growthMiB").toDouble(), growth);
        else if (samples.size() > 2)
            QCOMPARE(result.value("reason").toString(), QString("At least ten minutes and post-warmup samples required"));
        else
            QCOMPARE(result.keys(), QStringList({ "available", "review" }));
    }

    void receiverCountsInTheCombinedFigure()
    {
        QJsonArray both;
        // The sender stays at 100 MiB throughout, so the rise from 100 + 100 to 100 + 500 MiB
        // comes from the receiver alone.
        for (qint64 ms = 0; ms <= 600000; ms += 5000)
            both.append(QJsonObject{ { "elapsedMs", ms }, { "senderPrivateMiB", 100 }, { "receiverPrivateMiB", ms >= 540000 ? 500 : 100 } });
        const QJsonObject result = BenchmarkEvent::memoryAssessment(both);
        QCOMPARE(result.value("baselinePrivateMiB").toDouble(), 200.0);
        QCOMPARE(result.value("finalPrivateMiB").toDouble(), 600.0);
        QVERIFY(result.value("review").toBool());
    }

    void plans_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("longIndex");
        QTest::addColumn<bool>("event");
        QTest::addColumn<int>("hours");
        QTest::addColumn<bool>("quick");
        QTest::addColumn<QList<int>>("seconds");
        // Valid indices run from 0 to count - 1. An index outside gives an empty plan, not a plan
        // without its soak.
        QTest::newRow("index equal to the count") << 2 << 2 << true << 2 << false << QList<int>{};
        QTest::newRow("negative index") << 2 << -1 << false << 2 << false << QList<int>{};
        // Outside event mode the soak is 900 s, and the 2 hours passed here have no effect.
        QTest::newRow("development") << 1 << 0 << false << 2 << false << QList<int>{ 60, 300, 900 };
        // The hours are held between 1 and 4: 0 becomes 3600 s here, and 5 becomes 14400 s below.
        QTest::newRow("event, 0 hours") << 1 << 0 << true << 0 << false << QList<int>{ 120, 900, 3600 };
        QTest::newRow("event, 1 hour") << 1 << 0 << true << 1 << false << QList<int>{ 120, 900, 3600 };
        QTest::newRow("event, 3 hours") << 1 << 0 << true << 3 << false << QList<int>{ 120, 900, 10800 };
        QTest::newRow("event, 5 hours") << 1 << 0 << true << 5 << false << QList<int>{ 120, 900, 14400 };
        // Quick wins over event mode and hours: two cases with a warm-up and a measured step of 8
        // s each, then a soak of 12 s.
        QTest::newRow("quick, two cases") << 2 << 1 << true << 4 << true << QList<int>{ 8, 8, 8, 8, 12 };
    }
    void plans()
    {
        QFETCH(int, count);
        QFETCH(int, longIndex);
        QFETCH(bool, event);
        QFETCH(int, hours);
        QFETCH(bool, quick);
        QFETCH(QList<int>, seconds);
        const QList<BenchmarkEvent::Step> steps = BenchmarkEvent::plan(count, longIndex, event, hours, quick);
        QList<int> got;
        for (const BenchmarkEvent::Step& step : steps)
            got << step.seconds;
        QCOMPARE(got, seconds);
        // The loop leaves out the last step, which is the soak. Before it the steps come in pairs,
        // so step 3 is the measured one (3 % 2 == 1) of case 1 (3 / 2).
        for (int i = 0; i + 1 < steps.size(); ++i) {
            QCOMPARE(steps[i].caseIndex, i / 2);
            QCOMPARE(steps[i].measured, i % 2 == 1);
            QVERIFY(!steps[i].finalSoak);
        }
        // Plans for an invalid index are empty, and last() must not be called on an empty list.
        if (!steps.isEmpty()) {
            QCOMPARE(steps.last().caseIndex, longIndex);
            QVERIFY(steps.last().measured && steps.last().finalSoak);
        }
    }
};

QTEST_APPLESS_MAIN(BenchmarkEventTest)
#include "benchmarkevent_test.moc"
