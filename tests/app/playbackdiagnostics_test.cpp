// Timing records: bounded ring, critical list of the longest, merge on finish, thread rule.
#include "app/playbackdiagnostics.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTest>
#include <QThread>

using namespace PlaybackDiagnostics;

// Exercises the recorder between begin() and finish(): records go in through add() or a Scope, and
// finish() hands them back as one sorted JSON array. The recorder's state is shared by all tests
// in the process, so cleanup() ends whatever run a test left open. Times go in as microseconds and
// come out as milliseconds.
class PlaybackDiagnosticsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { finish(); }

    void finishWithoutBeginIsEmpty()
    {
        QCOMPARE(finish().size(), 0);
    }

    void recordsOutsideARunAreDropped()
    {
        // At 30 ms this record is as long as those the critical list keeps further down, so its
        // absence is not a matter of being too short.
        add(QStringLiteral("x.y"), 0, 30000, {});
        begin();
        QCOMPARE(finish().size(), 0);
    }

    void criticalRecordIsReturnedOnce()
    {
        begin();
        add(QStringLiteral("runtime.tick"), 1000, 25000, { { "id", "a" } });
        const QJsonArray records = finish();
        // A long record sits in both the ring and the critical list; a single result shows that
        // the two copies were merged.
        QCOMPARE(records.size(), 1);
        const QJsonObject record = records.first().toObject();
        QCOMPARE(record.value("operation").toString(), QStringLiteral("runtime.tick"));
        QCOMPARE(record.value("startMs").toDouble(), 1.0);
        QCOMPARE(record.value("durationMs").toDouble(), 25.0);
        QCOMPARE(record.value("id").toString(), QStringLiteral("a"));
    }

    void ringKeepsTheNewest384Sorted()
    {
        begin();
        // Added out of order so the result has to be sorted.
        for (int i = 399; i >= 0; --i)
            add(QStringLiteral("op"), qint64(i) * 1000, 1000, {});
        const QJsonArray records = finish();
        // 400 records go in with starts from 399 ms down to 0. The ring keeps the last 384 added,
        // which are the starts 383 down to 0. Each lasts only 1 ms, so the critical list is not
        // expected to bring back a dropped one.
        QCOMPARE(records.size(), EventCapacity);
        // The first 16 added (the latest starts) fell out of the ring.
        QCOMPARE(records.first().toObject().value("startMs").toDouble(), 0.0);
        QCOMPARE(records.last().toObject().value("startMs").toDouble(), 383.0);
        for (int i = 1; i < records.size(); ++i)
            QVERIFY(records.at(i - 1).toObject().value("startMs").toDouble() <= records.at(i).toObject().value("startMs").toDouble());
    }

    void criticalListKeepsTheLongest()
    {
        begin();
        // Fills the critical list with equal 30 ms records. The 25 ms record then finds no place,
        // while the 40 ms one pushes out a 30 ms record.
        for (int i = 0; i < CriticalCapacity; ++i)
            add(QStringLiteral("slow"), qint64(i) * 100000, 30000, {});
        add(QStringLiteral("shorter"), 900000000, 25000, {});
        add(QStringLiteral("longer"), 900100000, 40000, {});
        // Push every critical record out of the ring, so only the critical list remains.
        for (int i = 0; i < EventCapacity; ++i)
            add(QStringLiteral("filler"), 1000000000 + qint64(i) * 1000, 10, {});
        const QJsonArray records = finish();
        QList<double> critical;
        QStringList operations;
        for (const QJsonValue& value : records) {
            const QJsonObject record = value.toObject();
            // Fillers last 10 microseconds and only occupy the ring, so what is left after
            // skipping them came from the critical list.
            if (record.value("operation").toString() != QLatin1String("filler")) {
                critical << record.value("durationMs").toDouble();
                operations << record.value("operation").toString();
            }
        }
        QCOMPARE(critical.size(), CriticalCapacity);
        QVERIFY(!operations.contains(QStringLiteral("shorter")));
        QVERIFY(operations.contains(QStringLiteral("longer")));
        // The first 30 ms record was the one replaced.
        QCOMPARE(records.first().toObject().value("startMs").toDouble(), 100.0);
    }

    void sameOperationAndStartMerge()
    {
        begin();
        add(QStringLiteral("op"), 5000, 1000, { { "version", 1 } });
        add(QStringLiteral("op"), 5000, 2000, { { "version", 2 } });
        // Same start but another operation: both parts form the key, so this one stays separate
        // and two records remain. Of the two equal keys, the one added later wins.
        add(QStringLiteral("other"), 5000, 1000, {});
        const QJsonArray records = finish();
        QCOMPARE(records.size(), 2);
        for (const QJsonValue& value : records) {
            if (value.toObject().value("operation") == QLatin1String("op"))
                QCOMPARE(value.toObject().value("version").toInt(), 2);
        }
    }

    void scopeThreshold_data()
    {
        QTest::addColumn<int>("sleepMs");
        QTest::addColumn<qint64>("thresholdUs");
        QTest::addColumn<int>("records");
        // 1 ms of sleep against a threshold of 200 ms leaves ample room for a slow machine.
        QTest::newRow("below threshold") << 1 << qint64(200000) << 0;
        QTest::newRow("above threshold") << 12 << qint64(10000) << 1;
        // Even a measured time of 0 must reach a threshold of 0, so the comparison has to include
        // equality.
        QTest::newRow("zero threshold always records") << 0 << qint64(0) << 1;
    }
    void scopeThreshold()
    {
        QFETCH(int, sleepMs);
        QFETCH(qint64, thresholdUs);
        QFETCH(int, records);
        begin();
        {
            // The inner block matters: the scope records when it is destroyed, which must happen
            // before finish() collects the result.
            Scope scope(QStringLiteral("transport.tick"), QStringLiteral("track"), thresholdUs);
            QThread::msleep(sleepMs);
        }
        const QJsonArray result = finish();
        QCOMPARE(result.size(), records);
        if (records)
            QCOMPARE(result.first().toObject().value("id").toString(), QStringLiteral("track"));
    }

    void scopeBegunBeforeTheRunRecordsNothing()
    {
        // Created on the heap so that its life can straddle begin(). With threshold 0 it would
        // otherwise record, so an empty result comes from the early start alone.
        Scope* early = new Scope(QStringLiteral("early"), QString(), 0);
        begin();
        delete early;
        QCOMPARE(finish().size(), 0);
    }

    void workerThreadRecordsAreDropped()
    {
        begin();
        QThread* worker = QThread::create([] { add(QStringLiteral("decoder.start"), 0, 50000, {}); });
        worker->start();
        // The worker must have ended before it is deleted and before the result is read;
        // destroying a running QThread aborts the program.
        worker->wait();
        delete worker;
        QCOMPARE(finish().size(), 0);
    }

    void deferredDeletionDeletesItsTarget()
    {
        // QPointer becomes null when its object is destroyed, which makes the deletion visible
        // without touching freed memory.
        QPointer<QObject> target = new QObject;
        auto* deletion = new DeferredDeletion(nullptr, target, QStringLiteral("transport.release"));
        delete deletion;
        QVERIFY(target.isNull());
        // A target that is already gone is not deleted twice.
        auto* gone = new QObject;
        auto* second = new DeferredDeletion(nullptr, gone, QStringLiteral("transport.release"));
        delete gone;
        delete second;
    }
};

QTEST_GUILESS_MAIN(PlaybackDiagnosticsTest)
#include "playbackdiagnostics_test.moc"
