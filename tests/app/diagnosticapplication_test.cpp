// Slow events and long dispatcher waits of the GUI thread become timing records during a run.
#include "app/diagnosticapplication.h"
#include "app/playbackdiagnostics.h"

#include <QJsonArray>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

QList<QJsonObject> recordsOf(const QJsonArray& records, const QString& operation)
{
    QList<QJsonObject> found;
    for (const QJsonValue& value : records) {
        if (value.toObject().value(QLatin1String("operation")).toString() == operation)
            found << value.toObject();
    }
    return found;
}

// Runs the event loop until the callable has run from a posted event.
void postAndRun(int delayMs, std::function<void()> work)
{
    QEventLoop loop;
    QTimer::singleShot(delayMs, &loop, [&] {
        work();
        loop.quit();
    });
    loop.exec();
}

} // namespace

class DiagnosticApplicationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void slowEventIsRecorded()
    {
        PlaybackDiagnostics::begin();
        postAndRun(0, [] { QThread::msleep(90); });
        const QList<QJsonObject> events = recordsOf(PlaybackDiagnostics::finish(), QStringLiteral("gui.event"));
        QVERIFY(!events.isEmpty());
        const QJsonObject slowest = *std::max_element(events.begin(), events.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value("durationMs").toDouble() < b.value("durationMs").toDouble();
        });
        QVERIFY(slowest.value("durationMs").toDouble() >= 90.0);
        QVERIFY(!slowest.value("receiverClass").toString().isEmpty());
        QVERIFY(slowest.value("eventType").isDouble());
    }

    // A busy machine may stretch any event, so the rule checked is the threshold itself: no
    // record below 20 ms, whatever was dispatched.
    void shortEventsAreNotRecorded()
    {
        PlaybackDiagnostics::begin();
        for (int i = 0; i < 20; ++i)
            postAndRun(0, [] { QThread::msleep(2); });
        for (const QJsonObject& record : recordsOf(PlaybackDiagnostics::finish(), QStringLiteral("gui.event")))
            QVERIFY(record.value("durationMs").toDouble() >= 20.0);
    }

    void nothingOutsideARun()
    {
        postAndRun(0, [] { QThread::msleep(30); });
        PlaybackDiagnostics::begin();
        QVERIFY(PlaybackDiagnostics::finish().isEmpty());
    }

    void longDispatcherWaitIsRecorded()
    {
        PlaybackDiagnostics::begin();
        // The GUI thread idles in the dispatcher until the timer fires.
        postAndRun(150, [] {});
        QVERIFY(!recordsOf(PlaybackDiagnostics::finish(), QStringLiteral("gui.dispatcher_wait")).isEmpty());
    }

    void shortDispatcherWaitIsNotRecorded()
    {
        PlaybackDiagnostics::begin();
        for (int i = 0; i < 10; ++i)
            postAndRun(20, [] {});
        for (const QJsonObject& record : recordsOf(PlaybackDiagnostics::finish(), QStringLiteral("gui.dispatcher_wait")))
            QVERIFY(record.value("durationMs").toDouble() >= 80.0);
    }
};

int main(int argc, char** argv)
{
    DiagnosticApplication application(argc, argv);
    DiagnosticApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "diagnosticapplication_test.moc"
